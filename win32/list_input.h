// What reaches a window's list control from the keyboard (keys and typed characters), a
// double-click on a row, and files dropped on a window from the shell: each to its handler.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>

#include "win32/host.h"

namespace ob::win32 {

// A key (WM_KEYDOWN) or a typed character (WM_CHAR, WM_IME_CHAR) for a list control of a window
// that handles it, looked at before the window rules' keys. Keys go to the key_down handler and
// are used up when it takes them; typed characters go, as GBK with the message's time, to the
// typed handler and are always used up, so the list's own type-ahead never runs. True when msg was
// used up.
bool RouteListInput(Host& h, const MSG& msg);

// NM_DBLCLK of the list control at index: a double-click on a row (not on the empty area below
// the rows) runs the window's double_clicked handler.
void OnListDoubleClick(Host& h, std::size_t index, const NMITEMACTIVATE& activate);

// Lets a window with a files_dropped handler accept files dropped from the shell.
void AcceptDroppedFiles(const Host& h);
// WM_DROPFILES: the dropped files, in the shell's order, to the window's files_dropped handler;
// the drop is released first. A window that takes no input (a modal window is open) ignores it.
void OnFilesDropped(Host& h, HDROP drop);

}  // namespace ob::win32
