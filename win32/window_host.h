// Real Win32 windows built from the portable window templates, with the program's window rules:
// creation before visibility, modal and modeless showing, destruction requests and focus (the keys
// are in window_keys.h, DPI and fonts in window_dpi.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/window_template.h"

namespace ob::win32 {

// Control settings that only the front end's own dialogs use (beyond ControlFlag).
enum HostControlFlag : std::uint32_t {
    kPasswordInput = 1u << 16,  // an edit box that shows its characters masked
};

// Registers the window classes and creates the hidden owner window; false when that failed.
// hidden_owner_proc is the hidden owner's window procedure (it carries out cross-thread calls);
// window_destroyed runs after each window of the program (not a front-end dialog) is destroyed.
bool SetupWindowHost(HINSTANCE instance, WNDPROC hidden_owner_proc,
                     std::function<void()> window_destroyed);
HINSTANCE Instance();
HWND HiddenOwner();
void DestroyHiddenOwner();

// Window rules 1-4: both return 1 when the window was created, else 0. ShowModalWindow returns
// once the window is destroyed. internal marks the front end's own dialogs, which count as no
// window of the program (they never end the main loop).
int ShowModalWindow(const WindowClass& cls, bool internal = false);
int ShowModelessWindow(const WindowClass& cls);
// Window rule 5: destroyed once no handler of the window runs any more.
void RequestWindowDestroy(WindowRef w);
// True while a window of the program (not a front-end dialog) exists.
bool AnyProgramWindowExists();

// Handles of a window and of its control by template name; null when there is none.
HWND WindowHandle(WindowRef w);
HWND ControlHandle(WindowRef w, std::string_view control);

// Runs the message loop until WM_QUIT.
void RunMainMessageLoop();

}  // namespace ob::win32
