// The account list's rebuild: which records get rows, their numbers and cells, batches, the
// selection, and the fatal error for fields of another kind than text.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "store/field_cipher.h"
#include "tests/support/main_window_fixture.h"
#include "ui/account_list.h"

namespace ob::test {
namespace {

// The main window's look at the disk keeps its timer running while the window exists.
constexpr int kWatchTimers = 1;

using AccountList = MainWindowTest;

// prefix followed by n in decimal.
std::string Numbered(std::string prefix, int n) {
    return prefix.append(std::to_string(n));
}

// n accounts, each URL and account name numbered.
std::vector<PlainRecord> NumberedAccounts(int n) {
    std::vector<PlainRecord> accounts;
    for (int i = 0; i < n; ++i) {
        accounts.push_back({Numbered("u", i), Numbered("a", i), "p", "r"});
    }
    return accounts;
}

TEST_F(AccountList, EmptyTableGivesAnEmptyListAndNoMessage) {
    db.WriteAccounts({});
    OpenMain();
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(sp.MessageBoxes().empty());
    // The rebuild cleared the list and added nothing.
    EXPECT_EQ(sp.ListRowCountHistory(main_, kAccountList), std::vector<int>{0});
}

TEST_F(AccountList, RecordsWithEmptyStoredUrlGetNoRowAndNumbersHaveNoGaps) {
    const PlainRecord a{"https://a.example", "alice", "pw-a", "first"};
    const PlainRecord b{"b.example", "bob", "", ""};  // empty fields stay empty cells
    const PlainRecord c{"网址三", "账号三", "密码三", "备注三"};
    db.WriteAccounts({{"", "no-url-1", "x", "y"}, a, {"", "no-url-2", "", ""}, b, c});
    OpenMain();
    EXPECT_EQ(Rows(), RowsOf({a, b, c}));
}

TEST_F(AccountList, RecordUnderAnotherKeyShowsItsNumberAndFourEmptyCells) {
    const PlainRecord a{"a.example", "alice", "pw", "r"};
    const PlainRecord foreign{"f.example", "fred", "pw-f", "rf"};
    db.WriteDatabase({Enciphered(a),
                      Enciphered(foreign, "another key"),
                      {FieldValue::OfText("not a cipher text"), FieldValue::OfText("x"),
                       FieldValue::OfText(""), FieldValue::OfText("")}});
    OpenMain();
    const std::vector<std::vector<std::string>> want = {
        {"1", "a.example", "alice", "pw", "r"}, {"2", "", "", "", ""}, {"3", "", "", "", ""}};
    EXPECT_EQ(Rows(), want);
}

TEST_F(AccountList, RowNumbersArePlainDecimals) {
    std::vector<PlainRecord> accounts;
    for (int i = 0; i < 12; ++i) {
        accounts.push_back({Numbered("u", i), "a", "p", "r"});
    }
    db.WriteAccounts(accounts);
    OpenMain();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(rows[8][0], "9");
    EXPECT_EQ(rows[9][0], "10");
    EXPECT_EQ(rows[11][0], "12");
}

// A table larger than one batch, with long stretches of unlisted records (more than one hold of
// the lock reads), comes out whole and in order, and each row names its own record.
TEST_F(AccountList, LargeTableArrivesInBatchesWholeAndInOrder) {
    std::vector<std::vector<FieldValue>> records;
    std::vector<PlainRecord> listed;
    const std::vector<FieldValue> unlisted = {FieldValue::OfText(""), FieldValue::OfText("x"),
                                              FieldValue::OfText("y"), FieldValue::OfText("z")};
    for (int i = 0; i < 12000; ++i) {
        // Records 1000 to 6999 are all unlisted; elsewhere every third is.
        if ((i >= 1000 && i < 7000) || i % 3 == 0) {
            records.push_back(unlisted);
        } else {
            const PlainRecord p{Numbered("u", i), Numbered("a", i), "p", "r"};
            // Stored without the cipher's cost per record: the rows then show empty cells, but
            // the number and the record identity still tell order and completeness.
            records.push_back({FieldValue::OfText(EncryptField(p.url, kFixturePassword)),
                               FieldValue::OfText(EncryptField(p.account, kFixturePassword)),
                               FieldValue::OfText(""), FieldValue::OfText("")});
            listed.push_back({p.url, p.account, "", ""});
        }
    }
    db.WriteDatabase(records);
    OpenMain();
    EXPECT_EQ(Rows(), RowsOf(listed));

    // More than one hand-over: the row count grew in steps, each larger than the one before.
    const std::vector<int> history = sp.ListRowCountHistory(main_, kAccountList);
    ASSERT_GT(history.size(), 2u);
    EXPECT_EQ(history.front(), 0);
    // The first rows come in a small hand-over of their own, so they show at once.
    EXPECT_LE(history[1], 100);
    for (std::size_t i = 1; i < history.size(); ++i) {
        EXPECT_GT(history[i], history[i - 1]);
    }

    const std::vector<TableRecord> table = db.ReadTable();
    std::size_t row = 0;
    for (const TableRecord& r : table) {
        if (r.listed) {
            EXPECT_EQ(RecordIdOfRow(static_cast<int>(row)), r.id) << "row " << row;
            ++row;
        }
    }
    EXPECT_EQ(row, listed.size());
    EXPECT_EQ(RecordIdOfRow(static_cast<int>(row)), 0u);
    EXPECT_EQ(RecordIdOfRow(-1), 0u);
}

TEST_F(AccountList, RebuildRemovesTheSelectionFirst) {
    db.WriteAccounts({{"a", "1", "", ""}, {"b", "2", "", ""}, {"c", "3", "", ""}});
    OpenMain();
    sp.SelectRow(main_, kAccountList, 2);
    ASSERT_EQ(SelectedRow(), 2);
    const std::size_t changes = sp.ListRowCountHistory(main_, kAccountList).size();

    StartAccountListRefresh();
    ASSERT_TRUE(
        sp.PumpUntil([&] { return sp.ListRowCountHistory(main_, kAccountList).size() > changes; }));
    EXPECT_EQ(sp.ListRowCountHistory(main_, kAccountList)[changes], 0);
    EXPECT_EQ(SelectedRow(), -1);
    EXPECT_EQ(RowsWhenIdle().size(), 3u);
    EXPECT_EQ(SelectedRow(), -1);
}

// A rebuild requested while another is running, whose thread cannot be started, leaves the running
// one going: the list still ends equal to the table.
TEST_F(AccountList, RebuildWhoseThreadCannotStartLeavesTheRunningOneGoing) {
    const std::vector<PlainRecord> accounts = NumberedAccounts(1000);
    db.WriteAccounts(accounts);
    main_ = sp.Open(WindowKind::Main);
    ASSERT_NE(main_, 0u);
    // The first rows are shown; the rest wait for the user-interface thread to take them.
    ASSERT_TRUE(sp.PumpUntil([&] { return sp.ListShownRowCount(main_, kAccountList) > 0; }));
    ASSERT_LT(sp.ListShownRowCount(main_, kAccountList), 1000);
    const int started = sp.ThreadsStarted();
    sp.FailThreadStarts(1);
    StartAccountListRefresh();
    EXPECT_EQ(sp.ThreadsStarted(), started);
    EXPECT_EQ(RowsWhenIdle(), RowsOf(accounts));
}

// The window's first rows are read while it is created and the thread for the rest cannot start:
// the rest is read there too, so the window never shows its first rows as if they were all.
TEST_F(AccountList, FirstFillWhoseThreadCannotStartStillShowsEveryRow) {
    const std::vector<PlainRecord> accounts = NumberedAccounts(300);
    db.WriteAccounts(accounts);
    sp.FailThreadStarts(1);
    main_ = sp.Open(WindowKind::Main);
    ASSERT_NE(main_, 0u);
    EXPECT_EQ(sp.ThreadsStarted(), 1);  // the window's look at the disk only
    EXPECT_EQ(Rows(), RowsOf(accounts));  // nothing pumped: all of it came with the window
    EXPECT_TRUE(sp.MessageBoxes().empty());
    EXPECT_EQ(sp.RunningTimers(), kWatchTimers);
    // The list goes on as usual.
    StartAccountListRefresh();
    EXPECT_EQ(RowsWhenIdle(), RowsOf(accounts));
}

// Rows handed over between the first ones and the end of a rebuild reach the list control within
// kRowCountDelayMs of their arrival, by the window's timer, however long the walk then takes; the
// timer runs only while rows wait.
TEST_F(AccountList, RowsHandedOverReachTheControlWithinTheDelay) {
    const std::vector<PlainRecord> accounts = NumberedAccounts(1000);
    db.WriteAccounts(accounts);
    main_ = sp.Open(WindowKind::Main);
    ASSERT_NE(main_, 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the window's first rebuild" : "a rebuild by request");
        if (round == 1) {
            ASSERT_TRUE(sp.WaitForIdle());
            StartAccountListRefresh();
        }
        const std::size_t before = sp.ListRowCountHistory(main_, kAccountList).size();
        // Take hand-overs until one leaves rows the control was not told of; the walk then waits
        // for the user-interface thread, which handles nothing but the timer from here on.
        ASSERT_TRUE(sp.PumpEachUntil(
            [&] { return AccountListRowCount() > sp.ListShownRowCount(main_, kAccountList); }));
        const int arrived = AccountListRowCount();
        ASSERT_LT(arrived, 1000);
        EXPECT_EQ(sp.RunningTimers(), kWatchTimers + 1);
        sp.AdvanceTime(kRowCountDelayMs);
        EXPECT_EQ(sp.ListShownRowCount(main_, kAccountList), arrived);
        EXPECT_EQ(sp.RunningTimers(), kWatchTimers);
        sp.AdvanceTime(10 * kRowCountDelayMs);  // nothing new: the count is not set again
        const std::vector<int> history = sp.ListRowCountHistory(main_, kAccountList);
        EXPECT_EQ(history.back(), arrived);
        EXPECT_EQ(std::count(history.begin() + static_cast<std::ptrdiff_t>(before), history.end(),
                             arrived),
                  1);
        EXPECT_EQ(RowsWhenIdle(), RowsOf(accounts));
        EXPECT_EQ(sp.RunningTimers(), kWatchTimers);
    }
}

// A table that ends in records without a row: the walk's last hand-over is not its end, and the
// end still tells the control of every row at once.
TEST_F(AccountList, AWalkEndingInRecordsWithoutRowShowsEveryRowAtItsEnd) {
    std::vector<std::vector<FieldValue>> records;
    std::vector<PlainRecord> listed;
    for (int i = 0; i < 64 + 512; ++i) {  // the first two hand-overs exactly
        listed.push_back({Numbered("u", i), "", "", ""});
        records.push_back({FieldValue::OfText(EncryptField(listed.back().url, kFixturePassword)),
                           FieldValue::OfText(""), FieldValue::OfText(""), FieldValue::OfText("")});
    }
    for (int i = 0; i < 5; ++i) {
        records.push_back({FieldValue::OfText(""), FieldValue::OfText("x"), FieldValue::OfText(""),
                           FieldValue::OfText("")});
    }
    db.WriteDatabase(records);
    OpenMain();  // no time passes on the platform's clock
    EXPECT_EQ(Rows(), RowsOf(listed));
    EXPECT_EQ(sp.RunningTimers(), kWatchTimers);
}

// The window reads its first rows while it is created, so it appears with them; the rest follow.
TEST_F(AccountList, WindowAppearsWithItsFirstRows) {
    const std::vector<PlainRecord> accounts = NumberedAccounts(1000);
    db.WriteAccounts(accounts);
    main_ = sp.Open(WindowKind::Main);
    ASSERT_NE(main_, 0u);
    // Nothing was taken from the rebuild's thread yet.
    const std::vector<std::vector<std::string>> first = sp.ListRows(main_, kAccountList);
    ASSERT_GT(first.size(), 0u);
    ASSERT_LT(first.size(), 1000u);
    EXPECT_EQ(first,
              RowsOf(std::vector<PlainRecord>(
                  accounts.begin(), accounts.begin() + static_cast<std::ptrdiff_t>(first.size()))));
    EXPECT_EQ(RowsWhenIdle(), RowsOf(accounts));
}

// Every rebuild, the rest of the window's first one and a later one, runs below the
// user-interface thread so that the window answers while it works.
TEST_F(AccountList, RebuildsRunBelowTheUserInterfaceThread) {
    db.WriteAccounts(NumberedAccounts(200));  // more than the window reads at its creation
    main_ = sp.Open(WindowKind::Main);
    ASSERT_NE(main_, 0u);
    ASSERT_EQ(RowsWhenIdle().size(), 200u);
    StartAccountListRefresh();
    ASSERT_EQ(RowsWhenIdle().size(), 200u);
    // The rest of the first fill, the window's look at the disk, the later rebuild.
    const std::vector<ThreadPriority> started = sp.ThreadPriorities();
    ASSERT_EQ(started.size(), 3u);
    for (ThreadPriority p : started) {
        EXPECT_EQ(p, ThreadPriority::Background);
    }
}

// A field that yields another kind than text ends the program with the fatal error of code 5, a
// field that is missing with the one of code 0; both shown from the user-interface thread while
// the store is free, so the window stays usable until the box is answered. Each case is a process
// of its own.
TEST(AccountListFatal, FieldOfAnotherKindOrMissingIsFatal) {
    struct Case {
        const char* name;
        int odd_field;    // which of the four fields is a number field, or renamed when missing
        bool missing;     // the field is missing rather than of another kind
        bool url_empty;   // the stored "网址" of the one record
        bool no_records;  // an empty table: nothing is read
        bool fatal;
    };
    const Case cases[] = {
        {"number url", 0, false, false, false, true},
        {"number account", 1, false, false, false, true},
        {"number remark", 3, false, false, false, true},
        {"missing url", 0, true, false, false, true},
        {"missing password", 2, true, false, false, true},
        // A record with an empty stored "网址" reads no other field.
        {"number account, unlisted record", 1, false, true, false, false},
        {"missing account, unlisted record", 1, true, true, false, false},
        {"number url, empty table", 0, false, false, true, false},
    };
    const FatalErrorHandler previous = SetFatalErrorHandler(&ShowFatalErrorAndExit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture db;
        std::vector<db::FieldDef> fields = db::AccountFields();
        db::FieldDef& odd = fields[static_cast<std::size_t>(c.odd_field)];
        if (c.missing) {
            odd.name = "其他";
        } else {
            odd.kind = FieldKind::Number;
        }
        std::vector<FieldValue> record;
        for (int f = 0; f < 4; ++f) {
            if (f == c.odd_field && !c.missing) {
                record.push_back(FieldValue::OfNumber(7));
            } else if (f == 0 && c.url_empty) {
                record.push_back(FieldValue::OfText(""));
            } else {
                record.push_back(FieldValue::OfText(EncryptField("v", kFixturePassword)));
            }
        }
        db.WriteDatabase(c.no_records ? std::vector<std::vector<FieldValue>>{}
                                      : std::vector<std::vector<FieldValue>>{record},
                         fields);

        ScriptedPlatform sp;
        if (c.fatal) {
            sp.ExpectMessageBox({.text = c.missing ? FatalErrorText(0, "指定字段不存在")
                                                   : FatalErrorText(5, "数据或数组类型不匹配"),
                                 .caption = "错误",
                                 .style = 0x10 | kTaskModal,
                                 // What a click in the main window would do: use the store.
                                 .while_shown = [] { (void)GetRecordCount(); }});
        }
        // The window's first rows are read while it is created, the rest afterwards: the error
        // may end the process in either.
        bool ended = false;
        try {
            ASSERT_NE(sp.Open(WindowKind::Main), 0u);
            sp.WaitForIdle();
        } catch (const ProcessExit& e) {
            ended = true;
            EXPECT_EQ(e.code, -1);
        }
        const WindowRef w = sp.Newest(WindowKind::Main);
        ASSERT_NE(w, 0u);
        EXPECT_EQ(ended, c.fatal);
        if (c.fatal) {
            const auto boxes = sp.MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].ui_thread);
            EXPECT_EQ(boxes[0].owner, 0u);
        } else {
            EXPECT_TRUE(sp.ListRows(w, kAccountList).empty());
            EXPECT_TRUE(sp.MessageBoxes().empty());
        }
        // The scripted process ended without destroying its window: close it, which closes the
        // database, before the next case.
        sp.Close(w);
        sp.WaitForIdle();
    }
    SetFatalErrorHandler(previous);
}

// The same errors met by the rebuild's thread instead of the window's first fill: more records
// without a row than one read of the store passes stand before the listed record, so the first
// fill reads none of its fields. The box still comes from the user-interface thread, after the
// window showed its empty list, while the store is free.
TEST(AccountListFatal, FieldErrorsMetByTheRebuildThreadAreFatalToo) {
    constexpr int kWithoutRow = 4096 + 100;
    const FatalErrorHandler previous = SetFatalErrorHandler(&ShowFatalErrorAndExit);
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "no field 帐号" : "帐号 is a number field");
        AccountFixture db;
        std::vector<db::FieldDef> fields = db::AccountFields();
        if (missing) {
            fields[1].name = "其他";
        } else {
            fields[1].kind = FieldKind::Number;
        }
        const FieldValue account = missing ? FieldValue::OfText(EncryptField("a", kFixturePassword))
                                           : FieldValue::OfNumber(1);
        const FieldValue url = FieldValue::OfText(EncryptField("u", kFixturePassword));
        std::vector<std::vector<FieldValue>> records(
            kWithoutRow,
            {FieldValue::OfText(""), account, FieldValue::OfText(""), FieldValue::OfText("")});
        records.push_back({url, account, FieldValue::OfText(""), FieldValue::OfText("")});
        db.WriteDatabase(records, fields);

        ScriptedPlatform sp;
        sp.ExpectMessageBox({.text = missing ? FatalErrorText(0, "指定字段不存在")
                                             : FatalErrorText(5, "数据或数组类型不匹配"),
                             .caption = "错误",
                             .style = 0x10 | kTaskModal,
                             .while_shown = [] { (void)GetRecordCount(); }});
        const WindowRef w = sp.Open(WindowKind::Main);  // the first fill raises nothing
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(sp.IsVisible(w));
        EXPECT_TRUE(sp.ListRows(w, kAccountList).empty());
        EXPECT_TRUE(sp.MessageBoxes().empty());
        EXPECT_EQ(sp.ThreadsStarted(), 2);  // the rest of the fill, the look at the disk
        std::optional<int> code;
        try {
            sp.WaitForIdle();
        } catch (const ProcessExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, -1);
        const auto boxes = sp.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].ui_thread);
        EXPECT_EQ(boxes[0].owner, 0u);
        sp.Close(w);
        sp.WaitForIdle();
    }
    SetFatalErrorHandler(previous);
}

}  // namespace
}  // namespace ob::test
