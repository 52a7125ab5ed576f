// Keys and edit boxes: Enter clicks the default button, Esc closes where the template says so,
// Tab moves in reading order, Alt+letter clicks a button; the digit filter and the program's own
// copy and cut of a box.
#include "win32/window_keys.h"

#include <commctrl.h>

#include <cwctype>
#include <optional>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "platform/window_logic.h"
#include "win32/gbk.h"
#include "win32/host.h"
#include "win32/list_input.h"
#include "win32/text_dialogs.h"

namespace ob::win32 {
namespace {

constexpr UINT_PTR kDigitsSubclassId = 1;
constexpr UINT_PTR kOwnCopySubclassId = 2;

LRESULT CALLBACK DigitsEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
    if (msg == WM_CHAR && !DigitsAndMinusAccepts(static_cast<std::uint32_t>(wp))) {
        return 0;  // refused without a sound
    }
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, DigitsEditProc, id);
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// Hands the selection of the edit box to its window's copy_selection handler; false when nothing
// was handed over (nothing selected, a selection that GBK cannot hold, no such handler).
bool CopySelectionThroughProgram(HWND edit) {
    Host* h = HostOf(GetParent(edit));
    if (h == nullptr || h->destroying || !h->cls.handlers.copy_selection) {
        return false;
    }
    const int index = ControlIndex(*h, edit);
    if (index < 0) {
        return false;
    }
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const WideSecret text = WindowTextWide(edit);
    if (start >= end || end > text.size()) {
        return false;
    }
    const std::optional<SecureString> selection =
        WideToGbkStrict(text.view().substr(start, end - start));
    if (!selection) {
        return false;
    }
    const WindowRef ref = h->ref;
    const std::string_view name = ControlAt(*h, static_cast<std::size_t>(index)).name;
    auto fn = h->cls.handlers.copy_selection;
    CallHandler(ref, [&] { fn(ref, name, selection->view()); });
    return true;
}

// The edit box sends itself WM_COPY and WM_CUT for every way of copying and cutting; the standard
// ones would put the text on the clipboard where the program neither marks nor clears it.
LRESULT CALLBACK OwnCopyEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                 DWORD_PTR) {
    if (msg == WM_COPY || msg == WM_CUT) {
        if (CopySelectionThroughProgram(hwnd) && msg == WM_CUT && IsWindow(hwnd)) {
            DefSubclassProc(hwnd, WM_CLEAR, 0, 0);  // the rest of a cut, undoable as usual
        }
        return 0;
    }
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, OwnCopyEditProc, id);
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

// Alt+letter clicks the button whose caption marks that letter with "&".
bool ClickMnemonic(Host& h, wchar_t key) {
    const wchar_t want = static_cast<wchar_t>(std::towupper(key));
    for (std::size_t i = 0; i < h.controls.size(); ++i) {
        if (ControlAt(h, i).kind != ControlKind::Button) {
            continue;
        }
        const WideSecret caption = GbkToWide(ControlAt(h, i).text);
        const std::size_t amp = caption.find(L'&');
        if (amp == WideSecret::npos || amp + 1 >= caption.size() ||
            static_cast<wchar_t>(std::towupper(caption[amp + 1])) != want) {
            continue;
        }
        HWND b = h.controls[i];
        if (IsWindowEnabled(b) && IsWindowVisible(b)) {
            ClickButton(h, i);
            return true;
        }
    }
    return false;
}

// Window rule 7: the focused default button, else the first usable one.
void PressEnter(Host& h) {
    std::vector<ButtonState> buttons(h.controls.size());
    for (std::size_t i = 0; i < h.controls.size(); ++i) {
        const ControlTemplate& c = ControlAt(h, i);
        HWND w = h.controls[i];
        buttons[i] = {c.kind == ControlKind::Button && (c.flags & kDefaultButton) != 0,
                      IsWindowEnabled(w) != FALSE, IsWindowVisible(w) != FALSE};
    }
    const int target = EnterTarget(buttons, ControlIndex(h, GetFocus()));
    if (target >= 0) {
        ClickButton(h, static_cast<std::size_t>(target));
    }
}

// Tab and Shift+Tab: the next control in reading order, its text selected.
void MoveFocus(Host& h, bool back) {
    HWND next = GetNextDlgTabItem(h.hwnd, GetFocus(), back ? TRUE : FALSE);
    if (next != nullptr) {
        SetFocus(next);
        if (IsEditControl(next)) {
            SendMessageW(next, EM_SETSEL, 0, -1);
        }
    }
}

}  // namespace

bool PreTranslateWindowMessage(MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_SYSCHAR && msg.message != WM_CHAR &&
        msg.message != WM_IME_CHAR) {
        return false;
    }
    Host* h = HostOf(GetAncestor(msg.hwnd, GA_ROOT));
    if (h == nullptr || h->destroying) {
        return false;
    }
    // A list's own keys and typed characters come before the window rules' keys: Enter on the
    // account list is its command, not a search for a default button.
    if (RouteListInput(*h, msg)) {
        return true;
    }
    if (msg.message == WM_CHAR || msg.message == WM_IME_CHAR) {
        return false;
    }
    if (msg.message == WM_SYSCHAR) {
        return ClickMnemonic(*h, static_cast<wchar_t>(msg.wParam));
    }
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (alt || ctrl) {
        return false;
    }
    switch (msg.wParam) {
        case VK_RETURN:
            PressEnter(*h);
            return true;
        case VK_ESCAPE:
            if (EscCloses(*h->cls.tmpl)) {
                RequestClose(*h);
            }
            return true;  // no effect elsewhere, and no beep from the edit box
        case VK_TAB:
            MoveFocus(*h, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
            return true;
        default:
            return false;
    }
}

void SetUpEditBox(HWND edit, std::uint32_t flags) {
    SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);  // no length limit of its own
    if (flags & kDigitsAndMinus) {
        SetWindowSubclass(edit, DigitsEditProc, kDigitsSubclassId, 0);
    }
    if (flags & kOwnCopy) {
        SetWindowSubclass(edit, OwnCopyEditProc, kOwnCopySubclassId, 0);
    }
}

}  // namespace ob::win32
