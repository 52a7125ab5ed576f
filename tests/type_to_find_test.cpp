// Find by typing: the match (GBK characters, ASCII case), the search order that wraps round, the
// one-second pause on a fake clock, and the list's selection it moves without changing the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"
#include "ui/type_to_find.h"

namespace ob::test {
namespace {

TEST(TypeToFindMatch, CharactersAndCase) {
    struct Case {
        std::string_view text, part;
        bool holds;
    };
    const Case cases[] = {
        {"Taobao.com", "TAOB", true},
        {"taobao.com", "Bao.C", true},
        {"taobao.com", "", true},
        {"", "a", false},
        {"taobao", "taobaox", false},
        {"淘宝网", "宝", true},
        {"淘宝网", "网", true},
        {"账号 Alice", "alice", true},
        // "臂" is 0xB1 0xDB, "么" is 0xC3 0xB4: neither holds a letter. "艾" (0xB0 0xAC) and
        // "癮" (0xF1 0x61: the second byte is "a") must not let "a" or "A" match inside them.
        {"癮", "a", false},
        {"癮", "A", false},
        {"x癮", "a", false},
        {"癮a", "A", true},
        // A part whose second byte is a letter matches only the same character, not its case.
        {"癮", "\xF1\x41", false},
        {"癮", "癮", true},
        // Bytes other than letters compare exactly.
        {"a-b_c", "-B_", true},
        {"a-b_c", "=b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoldsTypedText(c.text, c.part), c.holds)
            << Readable(c.text) << " / " << Readable(c.part);
    }
}

TEST(TypeToFindSearch, GoesDownFromStartAndWrapsRoundInUrlAccountAndRemark) {
    // Columns: number, URL, account, password, remark.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "taobao.com", "a1", "zz", ""},
        {"2", "jd.com", "taobao-fan", "", ""},
        {"3", "qq.com", "b", "taobao", ""},  // only the password holds it: not searched
        {"4", "mail.163.com", "c", "", "淘宝 taobao 备用"},
        {"5", "example.org", "d", "", ""},
    };
    auto cell = [&](int r, int c) -> std::string_view {
        return rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    };
    const int n = static_cast<int>(rows.size());
    struct Case {
        int start;
        std::string_view part;
        int found;
    };
    const Case cases[] = {
        {0, "taobao", 0},   {1, "taobao", 1}, {2, "taobao", 3}, {4, "taobao", 0},
        {3, "TAOBAO", 3},   {0, "淘宝", 3},   {4, "淘宝", 3},   {0, "zz", -1},
        {0, "nothing", -1}, {-1, "jd", 1},    {99, "a1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindTypedRow(n, c.start, c.part, cell), c.found)
            << c.start << " " << Readable(c.part);
    }
    EXPECT_EQ(FindTypedRow(0, 0, "a", cell), -1);
}

TEST(TypeToFindText, APauseOfMoreThanASecondStartsAgain) {
    TypedText t;
    EXPECT_TRUE(t.Add("t", 5000));
    EXPECT_FALSE(t.Add("a", 5400));
    EXPECT_FALSE(t.Add("o", 6400));  // exactly one second after the last: still the same text
    EXPECT_EQ(t.Text(), "tao");
    EXPECT_TRUE(t.Add("j", 7401));
    EXPECT_EQ(t.Text(), "j");
    // Across a wrap of the 32-bit tick count.
    EXPECT_TRUE(t.Add("x", 0xFFFFFF00u));
    EXPECT_FALSE(t.Add("y", 0x00000100u));
    EXPECT_EQ(t.Text(), "xy");
}

const PlainRecord kTaobao{"https://www.taobao.com/", "buyer", "pw1", ""};
const PlainRecord kJd{"https://jd.com/", "TaoFan", "pw2", ""};
const PlainRecord kMail{"mail.example", "me", "taobao", "淘宝备用"};
const PlainRecord kBank{"bank.example", "saver", "pw4", "工资卡"};

class FindInList : public MainWindowTest {
  protected:
    void SetUp() override {
        db.WriteAccounts({kTaobao, kJd, kMail, kBank});
        OpenMain();
        rows_ = Rows();
    }

    void Type(std::string_view text, int ms_after = 100) {
        sp.AdvanceTime(ms_after);
        sp.TypeInList(main_, kAccountList, text);
    }

    std::vector<std::vector<std::string>> rows_;
};

TEST_F(FindInList, TypingSelectsTheNextMatchNarrowsAndWrapsWithoutChangingTheRows) {
    Type("tao");  // URL of row 0
    EXPECT_EQ(SelectedRow(), 0);
    Type("f");  // "taof": the account of row 1
    EXPECT_EQ(SelectedRow(), 1);
    Type("x");  // "taofx": nothing, the selection stays
    EXPECT_EQ(SelectedRow(), 1);

    // After a pause the text starts again, and the search goes on below the selected row.
    Type("t", 1500);
    EXPECT_EQ(SelectedRow(), 0)
        << "from row 2 down, round to row 0 (row 2's password is not searched)";
    Type("淘宝", 1500);
    EXPECT_EQ(SelectedRow(), 2);
    Type("工资", 1500);
    EXPECT_EQ(SelectedRow(), 3);
    Type("BANK", 1500);
    EXPECT_EQ(SelectedRow(), 3) << "the selected row itself, found last after going round";

    // Every selection was made by the code, scrolled into view; the rows never changed.
    EXPECT_FALSE(sp.ListRowsSelectedByCode(main_, kAccountList).empty());
    EXPECT_EQ(Rows(), rows_);
    EXPECT_TRUE(sp.MessageBoxes().empty());
}

TEST_F(FindInList, ControlCharactersAreNoText) {
    sp.SelectRow(main_, kAccountList, 3);
    Type("\x08\x1b\x03\x0d");  // Backspace, Esc, Ctrl+C, Enter as typed characters
    EXPECT_EQ(SelectedRow(), 3);
    EXPECT_TRUE(sp.ListRowsSelectedByCode(main_, kAccountList).empty());
    Type("jd");
    EXPECT_EQ(SelectedRow(), 1);
}

}  // namespace
}  // namespace ob::test
