// The program's shell: start, the end-routine list, the end of the main loop and the end.
#include "app/program.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "app/sign_in_window.h"
#include "base/fatal.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/window_logic.h"
#include "store/account_database.h"
#include "ui/clipboard_clear.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

bool g_main_loop_started = false;  // user-interface thread only

std::mutex g_end_mutex;
std::vector<EndRoutine> g_end_routines;
bool g_end_routines_ran = false;

std::optional<SecureString> AskThroughPlatform(std::string_view status_line) {
    return ThePlatform().PasswordPrompt(status_line);
}

// Window rule 9, given to the front end at set-up: runs after each window of the program is
// destroyed.
void NotifyWindowDestroyed() {
    Platform& p = ThePlatform();
    if (QuitsAfterWindowDestroyed(g_main_loop_started, p.AnyWindowExists())) {
        p.PostQuit();
    }
}

// The running program's fatal-error handler: the error box, then the end routines, so that the
// program leaves nothing of its own on the clipboard this way out either, then exit code -1.
void EndOnFatalError(int code, std::string_view message) {
    ShowFatalErrorBox(code, message);
    RunEndRoutines();
    ThePlatform().ExitProcess(-1);
    std::_Exit(-1);  // not reached: the platform ends the process
}

}  // namespace

void ConnectPlatformServices() {
    SetPasswordPromptHandler(&AskThroughPlatform);
    SetFatalErrorHandler(&EndOnFatalError);
}

void ResetProgramStateForTesting() {
    ReleaseSignInPassword();
    g_main_loop_started = false;
    std::lock_guard lock(g_end_mutex);
    g_end_routines_ran = false;
}

void RegisterEndRoutine(EndRoutine r) {
    std::lock_guard lock(g_end_mutex);
    if (std::find(g_end_routines.begin(), g_end_routines.end(), r) == g_end_routines.end()) {
        g_end_routines.push_back(r);
    }
}

void RunEndRoutines() {
    std::vector<EndRoutine> routines;
    {
        std::lock_guard lock(g_end_mutex);
        if (g_end_routines_ran) {
            return;
        }
        g_end_routines_ran = true;
        routines = g_end_routines;
    }
    for (EndRoutine r : routines) {
        r();
    }
}

void EndProgram(int exit_code) {
    RunEndRoutines();
    ThePlatform().ExitProcess(exit_code);
    std::_Exit(exit_code);  // not reached: the platform ends the process
}

bool MainLoopStarted() noexcept {
    return g_main_loop_started;
}

int RunProgram() {
    Platform& p = ThePlatform();
    p.Setup(&NotifyWindowDestroyed);
    ConnectPlatformServices();
    RegisterEndRoutine(&ReleaseSignInPassword);
    // A copy still on the clipboard is cleared on every way out (closing the main window
    // already cleared it on the usual one).
    RegisterEndRoutine(&ClearClipboardAtEnd);
    p.ShowModal(SignInWindowClass());
    g_main_loop_started = true;
    if (p.AnyWindowExists()) {
        p.RunMessageLoop();
    }
    RunEndRoutines();
    return 0;
}

}  // namespace ob
