// The edit window on the scripted platform with the real store, cipher and account list: opened
// from the list, filled with the row's values, and what "保存" writes, refuses or leaves alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/file_io.h"
#include "tests/support/main_window_fixture.h"
#include "ui/add_record_window.h"
#include "ui/clipboard_clear.h"
#include "ui/edit_record_window.h"
#include "ui/list_menu.h"

namespace ob::test {
namespace {

using namespace add_record;

const PlainRecord kA{"https://a.example/登录", "alice", "pw-a", "ra"};
const PlainRecord kB{"b.example", "bob", "pw-b", "rb 备注"};
const PlainRecord kC{"c.example", "carol", "pw-c", ""};
const PlainRecord kHidden{"", "hidden", "h", ""};

ScriptedPlatform::ExpectedBox Box(std::string_view text, std::uint32_t code) {
    return {.text = std::string(text), .caption = "信息：", .style = code | 0x2000u};
}

std::vector<std::uint8_t> FileBytes() {
    std::ifstream f(DatabaseFilePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class EditRecord : public MainWindowTest {
  protected:
    // The hidden record stands before B, so B's row index + 1 is not its record number.
    void SetUp() override {
        db.WriteAccounts({kA, kHidden, kB, kC});
        OpenMain();
        ASSERT_EQ(Rows(), RowsOf({kA, kB, kC}));
    }

    // Double-clicks row and lets user work in the edit window.
    void EditRow(int row, const std::function<void(WindowRef)>& user) {
        sp.SetUser(WindowKind::EditRecord, [&](ScriptedPlatform&, WindowRef w) { user(w); });
        ASSERT_TRUE(sp.DoubleClick(main_, kAccountList, row));
        EXPECT_TRUE(sp.WaitForIdle());
    }

    std::vector<std::string> Boxes(WindowRef w) {
        return {sp.Text(w, kUrlBox), sp.Text(w, kAccountBox), sp.Text(w, kPasswordBox),
                sp.Text(w, kRemarkBox), sp.Text(w, kCountBox)};
    }
};

TEST_F(EditRecord, OpensAsTheAddTemplateTitledForEditingAndFilledWithTheRow) {
    EditRow(1, [&](WindowRef w) {
        EXPECT_FALSE(sp.IsEnabled(main_));  // modal
        EXPECT_EQ(Boxes(w),
                  (std::vector<std::string>{kB.url, kB.account, kB.password, kB.remark, "10"}));
        EXPECT_EQ(sp.Text(w, kAddButton), "保存");
    });
    EXPECT_TRUE(sp.IsEnabled(main_));
    EXPECT_EQ(sp.Showings(WindowKind::EditRecord), 1);
    const WindowTemplate& edit = *EditRecordWindowClass().tmpl;
    const WindowTemplate& add = *AddRecordWindowClass().tmpl;
    EXPECT_EQ(edit.title, "修改记录");
    EXPECT_EQ(add.title, "添加记录");
    EXPECT_EQ(edit.width, add.width);
    EXPECT_EQ(edit.height, add.height);
    EXPECT_EQ(edit.show_in_taskbar, add.show_in_taskbar);
    EXPECT_EQ(edit.esc_closes, add.esc_closes);
    EXPECT_EQ(edit.focus_control, add.focus_control);
    ASSERT_EQ(edit.controls.size(), add.controls.size());
    for (std::size_t i = 0; i < add.controls.size(); ++i) {
        const ControlTemplate& e = edit.controls[i];
        const ControlTemplate& a = add.controls[i];
        EXPECT_EQ(e.name, a.name);
        EXPECT_EQ(std::tie(e.x, e.y, e.width, e.height, e.flags),
                  std::tie(a.x, a.y, a.width, a.height, a.flags));
        EXPECT_EQ(e.text, a.name == kAddButton ? std::string_view("保存") : a.text);
    }
    // Like the add window it shows a password in clear: it stays out of screen captures.
    EXPECT_EQ(sp.CaptureExclusions(),
              (std::vector<WindowKind>{WindowKind::Main, WindowKind::EditRecord}));
}

TEST_F(EditRecord, SavedValuesReplaceTheRecordInPlaceAndTheRowKeepsItsNumber) {
    const std::vector<TableRecord> before = db.ReadTable();
    const PlainRecord changed{"b2.example", "bob2", "新密码-b", "rb2"};
    EditRow(1, [&](WindowRef w) {
        sp.SetText(w, kUrlBox, changed.url);
        sp.SetText(w, kAccountBox, changed.account);
        sp.SetText(w, kPasswordBox, changed.password);
        sp.SetText(w, kRemarkBox, changed.remark);
        ScriptedPlatform::ExpectedBox done = Box("修改成功", 64);
        done.while_shown = [&] { EXPECT_TRUE(sp.Exists(w)); };
        sp.ExpectMessageBox(done);
        ASSERT_TRUE(sp.Click(w, kAddButton));
        EXPECT_FALSE(sp.Exists(w)) << "the window closes after the message";
    });
    EXPECT_EQ(sp.PendingAnswers(), 0u);
    // The same records in the same order, with the same identities; only B holds new values.
    const std::vector<TableRecord> after = db.ReadTable();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        const PlainRecord& want = i == 2 ? changed : before[i].plain;
        EXPECT_EQ(std::tie(after[i].plain.url, after[i].plain.account, after[i].plain.password,
                           after[i].plain.remark),
                  std::tie(want.url, want.account, want.password, want.remark));
    }
    EXPECT_EQ(Rows(), RowsOf({kA, changed, kC}));
    // The rebuild selected the edited row and scrolled it into view.
    EXPECT_EQ(SelectedRow(), 1);
    EXPECT_EQ(sp.ListRowsSelectedByCode(main_, kAccountList), std::vector<int>{1});
}

TEST_F(EditRecord, NothingChangedWritesNothingAndCloses) {
    const std::vector<std::uint8_t> file = FileBytes();
    const int threads = sp.ThreadsStarted();
    EditRow(0, [&](WindowRef w) {
        sp.SetText(w, kPasswordBox, "other");
        sp.SetText(w, kPasswordBox, kA.password);  // typed back as it was
        sp.SetText(w, kCountBox, "16");            // the length box is no value of the record
        ASSERT_TRUE(sp.Click(w, kAddButton));
        EXPECT_FALSE(sp.Exists(w));
    });
    EXPECT_TRUE(sp.MessageBoxes().empty());
    EXPECT_EQ(FileBytes(), file);
    EXPECT_EQ(sp.ThreadsStarted(), threads) << "no rebuild";
}

TEST_F(EditRecord, ABlankUrlIsRefusedAndTheWindowKeepsItsTexts) {
    const std::vector<std::uint8_t> file = FileBytes();
    EditRow(2, [&](WindowRef w) {
        for (std::string_view url : {"", " ", "　"}) {
            sp.SetText(w, kUrlBox, url);
            sp.SetText(w, kPasswordBox, "new");
            sp.ExpectMessageBox(Box("请先添加内容", 64));
            ASSERT_TRUE(sp.Click(w, kAddButton));
            ASSERT_TRUE(sp.Exists(w));
            EXPECT_EQ(Boxes(w), (std::vector<std::string>{std::string(url), kC.account, "new",
                                                          kC.remark, "10"}));
        }
    });
    EXPECT_EQ(FileBytes(), file);
}

TEST_F(EditRecord, AFailingWriteSaysSoAndKeepsTheWindowAndTheFile) {
    const std::vector<std::uint8_t> file = FileBytes();
    EditRow(1, [&](WindowRef w) {
        sp.SetText(w, kPasswordBox, "new");
        fileio::SetAtomicReplaceFailureForTesting(2);
        sp.ExpectMessageBox(Box("修改失败", 16));
        sp.SetStrictMessageBoxes(false);  // the failed backup copy is told after it, once
        ASSERT_TRUE(sp.Click(w, kAddButton));
        fileio::SetAtomicReplaceFailureForTesting(0);
        ASSERT_TRUE(sp.Exists(w));
        EXPECT_EQ(sp.Text(w, kPasswordBox), "new");
    });
    EXPECT_EQ(FileBytes(), file);
    EXPECT_EQ(Rows(), RowsOf({kA, kB, kC}));
}

// Another copy of the program changed or deleted the record after the list showed it: nothing
// is overwritten, and the window stays with what the user typed.
TEST_F(EditRecord, ARecordChangedOrDeletedElsewhereIsNotOverwritten) {
    struct Case {
        const char* name;
        std::function<void(db::Table&)> change;
        std::vector<std::string> accounts_after;  // of the whole table
    };
    const Case cases[] = {
        {"changed",
         [](db::Table& t) {
             auto replaced =
                 t.WithRecordReplaced(2, Enciphered({"b.example", "bob", "elsewhere", "rb 备注"}));
             ASSERT_TRUE(replaced.has_value());
             t = std::move(*replaced);
         },
         {kA.account, kHidden.account, kB.account, kC.account}},
        {"deleted",
         [](db::Table& t) {
             t.SetDeleted(2, true);
             t = t.WithoutDeleted();
         },
         {kA.account, kHidden.account, kC.account}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {  // the file as at the start again
            sp.Close(main_);
            db.WriteAccounts({kA, kHidden, kB, kC});
            OpenMain();
        }
        EditRow(1, [&](WindowRef w) {
            db.ChangeFileElsewhere(c.change);
            sp.SetText(w, kPasswordBox, "mine");
            sp.ExpectMessageBox(Box("该记录已被修改或删除，请刷新后再试", 48));
            ASSERT_TRUE(sp.Click(w, kAddButton));
            ASSERT_TRUE(sp.Exists(w));
            EXPECT_EQ(sp.Text(w, kPasswordBox), "mine");
        });
        std::vector<std::string> accounts;
        for (const TableRecord& r : db.ReadTable()) {
            accounts.push_back(r.plain.account);
            EXPECT_NE(r.plain.password, "mine");
        }
        EXPECT_EQ(accounts, c.accounts_after);
        // The refresh the message asks for shows what the file holds now.
        StartAccountListRefresh();
        EXPECT_EQ(RowsWhenIdle().size(), c.accounts_after.size() - 1);
    }
}

// The edit was made in this program while an older list was shown: the row's values are no
// longer the record's, so they are not written over it.
TEST_F(EditRecord, ARecordChangedSinceTheListWasBuiltIsNotOverwritten) {
    const std::uint64_t id = RecordIdOfRow(1);
    ASSERT_EQ(ReplaceRecord(id, StoredDigestOfRow(1), Enciphered({"b.example", "x", "y", "z"})),
              ReplaceStatus::Replaced);
    EditRow(1, [&](WindowRef w) {
        EXPECT_EQ(sp.Text(w, kAccountBox), kB.account);  // the list is not rebuilt yet
        sp.SetText(w, kAccountBox, "bob-new");
        sp.ExpectMessageBox(Box("该记录已被修改或删除，请刷新后再试", 48));
        ASSERT_TRUE(sp.Click(w, kAddButton));
    });
    EXPECT_EQ(db.ReadTable()[2].plain.account, "x");
}

TEST_F(EditRecord, TheMenusSeventhItemAndEnterOpenItAndNeedARow) {
    int showings = 0;
    sp.SetUser(WindowKind::EditRecord, [&](ScriptedPlatform&, WindowRef w) {
        ++showings;
        EXPECT_EQ(sp.Text(w, kUrlBox), kC.url);
    });
    sp.SelectRow(main_, kAccountList, 2);
    sp.QueuePopupMenu(7);
    ASSERT_TRUE(sp.RightClick(main_, kAccountList));
    EXPECT_TRUE(sp.PressKey(main_, kAccountList, KeyPress{.key = 0x0D}));
    EXPECT_EQ(showings, 2);

    sp.SelectRow(main_, kAccountList, -1);
    for (int i = 0; i < 2; ++i) {
        sp.ExpectMessageBox({.text = "未选中内容", .caption = "温馨提示", .style = 0x2000u});
    }
    sp.QueuePopupMenu(7);
    ASSERT_TRUE(sp.RightClick(main_, kAccountList));
    EXPECT_TRUE(sp.PressKey(main_, kAccountList, KeyPress{.key = 0x0D}));
    EXPECT_EQ(showings, 2);
    EXPECT_EQ(sp.Showings(WindowKind::EditRecord), 2);
}

// Like the add window's, the password box copies through the program, which clears the copy.
TEST_F(EditRecord, ThePasswordBoxCopiesThroughTheProgramsOwnCopy) {
    EditRow(1, [&](WindowRef w) {
        sp.CopyFromBox(w, kPasswordBox);
        EXPECT_EQ(sp.Clipboard(), kB.password);
    });
    const std::vector<std::string> copies = sp.ClipboardTexts();
    ASSERT_FALSE(copies.empty()) << "the box put it on the clipboard past the program";
    EXPECT_EQ(copies.back(), kB.password);
    sp.AdvanceTime(kClipboardClearMs);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
}

TEST_F(EditRecord, RandomFillsThePasswordBoxAsInTheAddWindow) {
    EditRow(0, [&](WindowRef w) {
        sp.Type(w, kCountBox, "12");
        ASSERT_TRUE(sp.Click(w, kRandomButton));
        EXPECT_EQ(sp.Text(w, kPasswordBox).size(), 12u);
        EXPECT_EQ(sp.Text(w, kUrlBox), kA.url);
    });
}

}  // namespace
}  // namespace ob::test
