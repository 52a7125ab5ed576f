// The Win32 front end's own work, each case in a process of its own (a window class is registered
// once per process, and the fatal case ends its process): an exception that escapes a worker
// thread is raised on the user-interface thread, and an edit box marked for the program's own copy
// hands copy and cut to its window's handler instead of the clipboard.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "platform/platform.h"
#include "tests/support/self_process.h"
#include "win32/win32_platform.h"
#include "win32/window_host.h"

namespace ob::win32 {
namespace {

constexpr char kChildVar[] = "OB_WIN32_FRONT_END_CHILD";
DWORD g_ui_thread = 0;

// Sets up the real platform on the calling thread, which becomes the user-interface thread.
Win32Platform& SetUpPlatform() {
    g_ui_thread = GetCurrentThreadId();
    static Win32Platform platform(GetModuleHandleW(nullptr));
    SetPlatform(&platform);
    platform.Setup([] {});
    return platform;
}

bool IsChild() {
    return !test::ChildEnvPath(kChildVar).empty();
}

int RunChild(const char* test) {
    test::SelfProcess child(std::string("Win32FrontEndChild.DISABLED_") + test, {{kChildVar, "1"}});
    EXPECT_TRUE(child.started());
    return child.Wait();
}

// The fatal handler ends the process with 41 when it ran on the user-interface thread with the
// worker's message, 42 elsewhere; 43 when it never ran.
TEST(Win32FrontEndChild, DISABLED_WorkerThrows) {
    if (!IsChild()) {
        GTEST_SKIP() << "only run as a child process";
    }
    Win32Platform& p = SetUpPlatform();
    SetFatalErrorHandler([](int code, std::string_view message) {
        const bool ui = GetCurrentThreadId() == g_ui_thread;
        ::ExitProcess(ui && code == 0 && message == "worker failed" ? 41 : 42);
    });
    ASSERT_TRUE(
        p.StartThread([] { throw std::runtime_error("worker failed"); }, ThreadPriority::Normal));
    const DWORD until = GetTickCount() + 20000;
    MSG msg;
    while (GetTickCount() < until) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }
    ::ExitProcess(43);
}

TEST(Win32FrontEnd, AnExceptionOnAWorkerIsRaisedOnTheUserInterfaceThread) {
    EXPECT_EQ(RunChild("WorkerThrows"), 41);
}

// A window with a plain box and a box of the program's own copy; what reaches the copy handler.
std::vector<std::string> g_copied;
WindowRef g_window = 0;

TEST(Win32FrontEndChild, DISABLED_OwnCopyBox) {
    if (!IsChild()) {
        GTEST_SKIP() << "only run as a child process";
    }
    SetUpPlatform();
    static constexpr ControlTemplate kControls[] = {
        {"plain", ControlKind::Edit, 8, 8, 200, 24, "", kNoFlags},
        {"own", ControlKind::Edit, 8, 40, 200, 24, "", kOwnCopy},
    };
    static constexpr WindowTemplate kTemplate = {
        WindowKind::AddRecord, "copy", 300, 120, false, false, false, "plain", kControls, {},
    };
    WindowClass cls{&kTemplate, WindowHandlers{}};
    cls.handlers.created = [](WindowRef w) { g_window = w; };
    cls.handlers.copy_selection = [](WindowRef w, std::string_view control,
                                     std::string_view selection) {
        EXPECT_EQ(w, g_window);
        g_copied.push_back(std::string(control) + "=" + std::string(selection));
    };
    ASSERT_EQ(ShowModelessWindow(cls), 1);
    HWND own = ControlHandle(g_window, "own");
    HWND plain = ControlHandle(g_window, "plain");
    ASSERT_NE(own, nullptr);
    SetWindowTextW(own, L"Pw-2024x");

    const DWORD seq = GetClipboardSequenceNumber();
    SendMessageW(own, EM_SETSEL, 0, -1);
    SendMessageW(own, WM_COPY, 0, 0);  // the context menu's copy, Ctrl+Insert
    SendMessageW(own, EM_SETSEL, 3, 7);
    SendMessageW(own, WM_CHAR, 0x03, 0);  // Ctrl+C as the box receives it
    SendMessageW(own, EM_SETSEL, 0, 3);
    SendMessageW(own, WM_CHAR, 0x18, 0);  // Ctrl+X
    SendMessageW(own, EM_SETSEL, 0, 0);
    SendMessageW(own, WM_CUT, 0, 0);  // nothing selected: nothing copied
    EXPECT_EQ(g_copied, (std::vector<std::string>{"own=Pw-2024x", "own=2024", "own=Pw-"}));
    EXPECT_EQ(GetClipboardSequenceNumber(), seq) << "the box put something on the clipboard";
    wchar_t left[32] = {};
    GetWindowTextW(own, left, 32);
    EXPECT_EQ(std::wstring(left), L"2024x");

    // A plain box copies as the system does, without the handler.
    SetWindowTextW(plain, L"site.example");
    SendMessageW(plain, EM_SETSEL, 0, -1);
    SendMessageW(plain, WM_COPY, 0, 0);
    EXPECT_EQ(g_copied.size(), 3u);
    EXPECT_NE(GetClipboardSequenceNumber(), seq);
}

TEST(Win32FrontEnd, ABoxOfTheProgramsOwnCopyHandsCopyAndCutToItsWindow) {
    EXPECT_EQ(RunChild("OwnCopyBox"), 0);
}

}  // namespace
}  // namespace ob::win32

#endif  // _WIN32
