// The program's shell: end routines, the sign-in password, the end of the program and the
// quit request when the last window goes.
#include "app/program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fatal.h"
#include "platform/dialogs.h"
#include "tests/support/account_fixture.h"

#include "tests/support/program_dir.h"
#include "tests/support/scripted_platform.h"
#include "ui/main_window.h"
#include "ui/sign_in_password.h"

namespace ob::test {
namespace {

std::string g_log;
void RoutineA() {
    g_log += 'A';
}
void RoutineB() {
    g_log += 'B';
}

TEST(Program, EndRoutinesRunOnceInOrderOfRegistration) {
    ResetProgramStateForTesting();
    g_log.clear();
    RegisterEndRoutine(&RoutineA);
    RegisterEndRoutine(&RoutineB);
    RegisterEndRoutine(&RoutineA);  // already listed: no change
    RunEndRoutines();
    RunEndRoutines();
    EXPECT_EQ(g_log, "AB");

    // EndProgram runs them and then ends the process with its code.
    ScriptedPlatform sp;
    ResetProgramStateForTesting();
    g_log.clear();
    SetSignInPassword("geheim");
    try {
        EndProgram(3);
        ADD_FAILURE() << "EndProgram returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_EQ(g_log, "AB");
    ResetProgramStateForTesting();
}

TEST(Program, TheSignInPasswordIsReplacedAndReleased) {
    ResetProgramStateForTesting();
    EXPECT_TRUE(SignInPassword().empty());
    SetSignInPassword("a rather long first password, past any short-string buffer");
    SetSignInPassword("second");
    EXPECT_EQ(SignInPassword().view(), "second");
    ReleaseSignInPassword();
    EXPECT_TRUE(SignInPassword().empty());
}

TEST(Program, ClosingTheSignInWindowSkipsTheMainLoopAndReleasesThePassword) {
    ScriptedPlatform sp;
    TempProgramDir dir;
    dir.CreateProtectedDatabase("secret1");
    SetSignInPassword("left over");
    sp.SetUser(WindowKind::SignIn, [](ScriptedPlatform& p, WindowRef w) {
        EXPECT_TRUE(p.setup_called());
        EXPECT_FALSE(MainLoopStarted());
        p.Close(w);  // the last window goes before the main loop: no quit request
    });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(MainLoopStarted());
    EXPECT_EQ(sp.QuitsPosted(), 0);
    EXPECT_TRUE(SignInPassword().empty());
}

// A fatal run-time error ends the program with exit code -1 after its box; a password the user
// copied is not left on the clipboard that way either, and the sign-in password is released.
TEST(Program, AFatalErrorLeavesNoCopyOnTheClipboard) {
    const PlainRecord account{"a.example", "alice", "pw-alice", ""};
    AccountFixture db;
    db.WriteAccounts({account});
    ReleaseSignInPassword();
    ScriptedPlatform sp;
    sp.ExpectMessageBox({.text = FatalErrorText(5, "数据或数组类型不匹配"), .caption = "错误"});
    sp.SetUser(WindowKind::SignIn, [](ScriptedPlatform& p, WindowRef w) {
        p.Type(w, "编辑框1", kFixturePassword);
        p.PressEnter(w);
    });
    sp.SetUser(WindowKind::Main, [&](ScriptedPlatform& p, WindowRef w) {
        ASSERT_TRUE(p.WaitForIdle());
        p.SelectRow(w, main_window::kAccountList, 0);
        p.QueuePopupMenu(3);  // 复制密码
        ASSERT_TRUE(p.RightClick(w, main_window::kAccountList));
        ASSERT_EQ(p.Clipboard(), account.password);
        RaiseFatalError(5, "数据或数组类型不匹配");
    });
    std::optional<int> code;
    try {
        RunProgram();
    } catch (const ProcessExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, -1);
    EXPECT_EQ(sp.Clipboard(), std::nullopt);
    EXPECT_TRUE(SignInPassword().empty());
    // The scripted process ended with its main window open: close it, which closes the database.
    if (const WindowRef w = sp.Newest(WindowKind::Main); w != 0) {
        sp.Close(w);
    }
    ResetProgramStateForTesting();
}

}  // namespace
}  // namespace ob::test
