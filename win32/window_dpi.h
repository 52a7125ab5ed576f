// DPI and fonts of the program's windows: the DPI of the system and of a window, the UI font for
// a DPI, and a window laid out again when it moves to a monitor of another DPI.
#pragma once

#include <windows.h>

#include "win32/host.h"

namespace ob::win32 {

// The DPI of the system at start, and of a window.
int SystemDpi();
int WindowDpi(HWND hwnd);

// The UI font for a DPI: the system's message font, which renders Chinese.
HFONT CreateUiFont(int dpi);

// WM_DPICHANGED: the window takes the suggested place, a font for the new DPI, and its controls
// and the list's column widths are scaled again.
void OnDpiChanged(Host& h, int dpi, const RECT& suggested);

}  // namespace ob::win32
