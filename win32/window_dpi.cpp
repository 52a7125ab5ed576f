// DPI and fonts: the DPI functions of newer Windows looked up at run time, the UI font, and the
// layout of a window again for a new DPI.
#include "win32/window_dpi.h"

#include <commctrl.h>

#include "platform/window_logic.h"

namespace ob::win32 {
namespace {

// DPI functions of Windows 10 1607 and later, looked up so that the program still starts where
// they are missing (it then runs at the system DPI).
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using SpiForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <class Fn>
Fn User32Function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// Places the controls, their font and the list's column widths for the window's DPI again (the
// controls are made in place; this is for a change of DPI).
void ApplyLayout(Host& h) {
    const auto& controls = h.cls.tmpl->controls;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& c = controls[i];
        HWND w = h.controls[i];
        if (w == nullptr) {
            continue;
        }
        SetWindowPos(w, nullptr, ScaleForDpi(c.x, h.dpi), ScaleForDpi(c.y, h.dpi),
                     ScaleForDpi(c.width, h.dpi), ScaleForDpi(c.height, h.dpi),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(h.font), TRUE);
        if (c.kind == ControlKind::List) {
            const auto& columns = h.cls.tmpl->list_columns;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                ListView_SetColumnWidth(w, static_cast<int>(k),
                                        ScaleForDpi(columns[k].width, h.dpi));
            }
        }
    }
}

}  // namespace

int SystemDpi() {
    static const GetDpiForSystemFn fn = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
    if (fn != nullptr) {
        return static_cast<int>(fn());
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : kBaseDpi;
}

int WindowDpi(HWND hwnd) {
    static const GetDpiForWindowFn fn = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (fn != nullptr && hwnd != nullptr) {
        const UINT dpi = fn(hwnd);
        if (dpi != 0) {
            return static_cast<int>(dpi);
        }
    }
    return SystemDpi();
}

HFONT CreateUiFont(int dpi) {
    static const SpiForDpiFn spi = User32Function<SpiForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    bool ok = spi != nullptr &&
              spi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi)) != FALSE;
    if (!ok) {
        ncm = {};
        ncm.cbSize = sizeof ncm;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0) == FALSE) {
            return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        }
        ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, SystemDpi());
    }
    return CreateFontIndirectW(&ncm.lfMessageFont);
}

void OnDpiChanged(Host& h, int dpi, const RECT& suggested) {
    h.dpi = dpi;
    HFONT old = h.font;
    h.font = CreateUiFont(dpi);
    SetWindowPos(h.hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyLayout(h);
    if (old != nullptr) {
        DeleteObject(old);
    }
    InvalidateRect(h.hwnd, nullptr, TRUE);
}

}  // namespace ob::win32
