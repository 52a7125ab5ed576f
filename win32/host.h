// The host of one real window, shared by the files of the window host: the windows and their
// rules (window_host.cpp), the keys and edit boxes (window_keys.cpp), DPI and fonts
// (window_dpi.cpp).
#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "platform/window_logic.h"
#include "platform/window_template.h"

namespace ob::win32 {

// Posted to a window whose destruction was asked for while one of its handlers ran.
inline constexpr UINT kMsgDestroyRequest = WM_APP + 1;

struct Host {
    WindowRef ref = 0;
    HWND hwnd = nullptr;
    WindowClass cls;
    bool internal = false;
    std::vector<HWND> controls;  // by template index
    HWND last_focus = nullptr;   // the control that had the focus when the window lost it
    bool focus_given = false;    // the focus control was given once (its text then selected)
    int busy = 0;                // handlers of this window on the stack
    bool destroy_pending = false;
    bool destroying = false;
    std::vector<HWND> disabled_for_modal;  // windows this modal window disabled
    HWND active_before = nullptr;          // active window when this modal window was shown
    HFONT font = nullptr;
    HICON picture = nullptr;
    int dpi = kBaseDpi;
};

// The host of a window of the program or of a front-end dialog; null when there is none (any
// more). User-interface thread only.
Host* FindHost(WindowRef ref);
Host* HostOf(HWND hwnd);

inline const ControlTemplate& ControlAt(const Host& h, std::size_t i) {
    return h.cls.tmpl->controls[i];
}
// The template index of a control of the window, -1 for none.
int ControlIndex(const Host& h, HWND control);
bool IsEditControl(HWND hwnd);

// A handler of the window has returned: a destruction asked for meanwhile goes ahead.
void HandlerReturned(WindowRef ref);

// Runs one handler of window ref with the window marked busy, so that a destruction asked for
// meanwhile waits until the handler has returned. An exception escaping a handler is a fatal error.
template <class Fn>
void CallHandler(WindowRef ref, Fn&& fn) {
    if (Host* h = FindHost(ref)) {
        ++h->busy;
    } else {
        return;
    }
    CallOrRaiseFatal(fn);
    HandlerReturned(ref);
}

// Runs the window's clicked handler for the button at index.
void ClickButton(Host& h, std::size_t index);
// Window rules 5 and 6: closes the window now, or once its running handler has returned.
void RequestClose(Host& h);

}  // namespace ob::win32
