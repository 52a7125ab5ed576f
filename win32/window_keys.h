// The keys of the window rules (Enter, Esc, Tab, Alt+mnemonic) and what edit boxes do with typed
// characters and with copy and cut.
#pragma once

#include <windows.h>

#include <cstdint>

namespace ob::win32 {

// The keys the window rules give (Enter, Esc, Tab, Alt+mnemonic), looked at before a message of
// any of the front end's loops is dispatched, and before them a list's keys and typed characters
// (RouteListInput); true when msg was used up.
bool PreTranslateWindowMessage(MSG& msg);

// Gives a new edit box of the program the behaviour its template flags ask for: kDigitsAndMinus
// drops typed characters other than 0-9 and "-"; kOwnCopy hands the selection of every copy and
// cut (Ctrl+C, Ctrl+X, Ctrl+Insert, Shift+Delete, the context menu) to the window's
// copy_selection handler instead of the clipboard.
void SetUpEditBox(HWND edit, std::uint32_t flags);

}  // namespace ob::win32
