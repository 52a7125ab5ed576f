// The clipboard that forgets: a copied account name or password is cleared ten seconds after the
// last copy and when the main window closes, only while the clipboard still holds the program's own
// copy, with a few retries over about a second when another program holds the clipboard open.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"
#include "ui/add_record_window.h"
#include "ui/clipboard_clear.h"

namespace ob::test {
namespace {

using Clear = Platform::ClipboardClear;

constexpr int kCopyAccount = 2;
constexpr int kCopyPassword = 3;
constexpr int kAddRecord = 4;

const PlainRecord kA{"a.example", "alice", "pw-a", ""};
const PlainRecord kB{"b.example", "bob", "pw-b", ""};

class ClipboardClear : public MainWindowTest {
  protected:
    void SetUp() override {
        db.WriteAccounts({kA, kB});
        OpenMain();
        ASSERT_EQ(Rows(), RowsOf({kA, kB}));
    }

    void Copy(int row, int item) {
        sp.SelectRow(main_, kAccountList, row);
        sp.QueuePopupMenu(item);
        ASSERT_TRUE(sp.RightClick(main_, kAccountList));
    }
};

TEST_F(ClipboardClear, NoTimerRunsWhileNothingWasCopied) {
    EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
    sp.AdvanceTime(60000);
    EXPECT_TRUE(sp.ClipboardClearings().empty());
}

TEST_F(ClipboardClear, EmptiesTheClipboardTenSecondsAfterTheCopyAndStopsCounting) {
    Copy(0, kCopyPassword);
    EXPECT_EQ(sp.Clipboard(), kA.password);
    sp.AdvanceTime(kClipboardClearMs - 1);
    EXPECT_EQ(sp.Clipboard(), kA.password);
    sp.AdvanceTime(1);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
    EXPECT_EQ(sp.ClipboardClearings(), std::vector<Clear>{Clear::kCleared});
    EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
    EXPECT_TRUE(sp.MessageBoxes().empty());  // nothing is shown
}

TEST_F(ClipboardClear, LeavesWhatAnotherProgramPutThereSince) {
    Copy(1, kCopyAccount);
    sp.AdvanceTime(4000);
    sp.OtherProgramCopies("the user's own text");
    sp.AdvanceTime(kClipboardClearMs);
    EXPECT_EQ(sp.Clipboard(), "the user's own text");
    EXPECT_EQ(sp.ClipboardClearings(), std::vector<Clear>{Clear::kChangedSince});
    EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
    // Nor is it cleared at the end.
    sp.Close(main_);
    EXPECT_EQ(sp.Clipboard(), "the user's own text");
}

TEST_F(ClipboardClear, ANewCopyRestartsTheCount) {
    Copy(0, kCopyAccount);
    sp.AdvanceTime(6000);
    Copy(1, kCopyPassword);
    sp.AdvanceTime(kClipboardClearMs - 1);  // 16 s after the first copy, 10 s less 1 ms after this
    EXPECT_EQ(sp.Clipboard(), kB.password);
    EXPECT_TRUE(sp.ClipboardClearings().empty());
    sp.AdvanceTime(1);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
}

TEST_F(ClipboardClear, ACopyThatFailedLeavesTheEarlierCountRunning) {
    Copy(0, kCopyPassword);
    sp.AdvanceTime(5000);
    sp.HoldClipboard(1);
    Copy(1, kCopyPassword);  // refused: the clipboard still holds the first copy
    EXPECT_EQ(sp.Clipboard(), kA.password);
    sp.AdvanceTime(5000);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
}

TEST_F(ClipboardClear, ClosingTheMainWindowClearsTheProgramsCopyAtOnce) {
    Copy(0, kCopyPassword);
    sp.AdvanceTime(1000);
    sp.Close(main_);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
    EXPECT_EQ(sp.ClipboardClearings(), std::vector<Clear>{Clear::kCleared});
    EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
    EXPECT_EQ(sp.Paused(), 0);
}

TEST_F(ClipboardClear, ClosingAfterTheClearingTouchesTheClipboardNoMore) {
    Copy(0, kCopyPassword);
    sp.AdvanceTime(kClipboardClearMs);
    sp.Close(main_);
    EXPECT_EQ(sp.ClipboardClearings().size(), 1u);
}

// A clipboard held open by another program: tried again every kClipboardRetryMs, kClipboardRetries
// times at most (about a second), then left; the timer never waits, the end waits at most that.
TEST_F(ClipboardClear, AHeldClipboardIsTriedAgainForAboutASecondThenLeft) {
    struct Case {
        int held;     // opens refused
        bool at_end;  // the clearing at the close of the window rather than the timer's
        bool cleared;
    };
    const Case cases[] = {
        {2, false, true},
        {kClipboardRetries, false, true},
        {kClipboardRetries + 1, false, false},
        {3, true, true},
        {100, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << (c.at_end ? " at the end" : ""));
        if (!sp.Exists(main_)) {
            OpenMain();
        }
        const std::size_t before = sp.ClipboardClearings().size();
        const long long paused = sp.Paused();
        Copy(0, kCopyPassword);
        sp.HoldClipboard(c.held);
        if (c.at_end) {
            sp.Close(main_);
            EXPECT_EQ(
                sp.Paused() - paused,
                static_cast<long long>(std::min(c.held, kClipboardRetries)) * kClipboardRetryMs);
        } else {
            sp.AdvanceTime(kClipboardClearMs + kClipboardRetries * kClipboardRetryMs + 5000);
            EXPECT_EQ(sp.Paused(), paused);
        }
        const int tries = std::min(c.held, kClipboardRetries) + 1;
        std::vector<Clear> want(static_cast<std::size_t>(tries - 1), Clear::kHeld);
        want.push_back(c.cleared ? Clear::kCleared : Clear::kHeld);
        const std::vector<Clear> all = sp.ClipboardClearings();
        EXPECT_EQ(std::vector<Clear>(all.begin() + static_cast<long>(before), all.end()), want);
        EXPECT_EQ(sp.Clipboard(),
                  c.cleared ? std::nullopt : std::optional<std::string>(kA.password));
        EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
        sp.HoldClipboard(0);
    }
}

// Copy and cut in the add-record window's password box (a generated password on its way to a
// site's sign-up form) are the program's own copies: cleared ten seconds later, or when the main
// window closes; a cut empties the box. The other boxes copy as the system does.
TEST_F(ClipboardClear, PasswordBoxCopyAndCutAreTheProgramsOwn) {
    using namespace add_record;
    struct Case {
        const char* name;
        bool cut;
        bool close_main;  // the main window is closed at once instead of waiting
    };
    const Case cases[] = {
        {"copy, then ten seconds", false, false},
        {"cut, then ten seconds", true, false},
        {"copy, then the main window closed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!sp.Exists(main_)) {
            OpenMain();
        }
        std::string password;
        sp.SetUser(WindowKind::AddRecord, [&](ScriptedPlatform& p, WindowRef w) {
            p.SetText(w, kUrlBox, "site.example");
            p.CopyFromBox(w, kUrlBox);  // the system's copy: not the program's to clear
            p.OtherProgramCopies("before");
            ASSERT_TRUE(p.Click(w, kRandomButton));
            password = p.Text(w, kPasswordBox);
            ASSERT_EQ(password.size(), 10u);
            if (c.cut) {
                p.CutFromBox(w, kPasswordBox);
            } else {
                p.CopyFromBox(w, kPasswordBox);
            }
            EXPECT_EQ(p.Clipboard(), password);
            EXPECT_EQ(p.Text(w, kPasswordBox), c.cut ? "" : password);
        });
        sp.QueuePopupMenu(kAddRecord);
        ASSERT_TRUE(sp.RightClick(main_, kAccountList));
        ASSERT_EQ(sp.Clipboard(), password);
        // Put there by the program, not by the box.
        const std::vector<std::string> copies = sp.ClipboardTexts();
        ASSERT_FALSE(copies.empty());
        EXPECT_EQ(copies.back(), password);
        if (c.close_main) {
            sp.Close(main_);
        } else {
            sp.AdvanceTime(kClipboardClearMs - 1);
            EXPECT_EQ(sp.Clipboard(), password);
            sp.AdvanceTime(1);
        }
        EXPECT_EQ(sp.Clipboard(), std::nullopt);
        EXPECT_FALSE(sp.TimerRunning(main_, kClipboardTimer));
    }
}

}  // namespace
}  // namespace ob::test
