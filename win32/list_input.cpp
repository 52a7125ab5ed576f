// Keys, typed characters and double-clicks of list controls, and dropped files, handed to the
// portable handlers of the window.
#include "win32/list_input.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "win32/gbk.h"

namespace ob::win32 {
namespace {

bool Held(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace

bool RouteListInput(Host& h, const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_CHAR && msg.message != WM_IME_CHAR) {
        return false;
    }
    const int index = ControlIndex(h, msg.hwnd);
    if (index < 0 || ControlAt(h, static_cast<std::size_t>(index)).kind != ControlKind::List) {
        return false;
    }
    const WindowRef ref = h.ref;
    const std::string_view name = ControlAt(h, static_cast<std::size_t>(index)).name;
    if (msg.message == WM_KEYDOWN) {
        auto fn = h.cls.handlers.key_down;
        if (!fn) {
            return false;
        }
        const KeyPress key{.key = static_cast<std::uint32_t>(msg.wParam),
                           .ctrl = Held(VK_CONTROL),
                           .shift = Held(VK_SHIFT),
                           .alt = Held(VK_MENU)};
        bool taken = false;
        CallHandler(ref, [&] { taken = fn(ref, name, key); });
        return taken;
    }
    auto fn = h.cls.handlers.typed;
    if (!fn) {
        return false;
    }
    // The program's windows are Unicode windows: a typed character, also one an input method
    // composed, comes as one UTF-16 code unit (WM_IME_CHAR too), never as two GBK bytes. A
    // character GBK cannot hold (a surrogate half among them) finds nothing and is dropped.
    const wchar_t ch = static_cast<wchar_t>(msg.wParam);
    if (ch >= 0xD800 && ch <= 0xDFFF) {
        return true;
    }
    const std::optional<SecureString> gbk = WideToGbkStrict(std::wstring_view(&ch, 1));
    if (gbk && !gbk->empty()) {
        const std::uint32_t time = static_cast<std::uint32_t>(msg.time);
        CallHandler(ref, [&] { fn(ref, name, gbk->view(), time); });
    }
    return true;
}

void OnListDoubleClick(Host& h, std::size_t index, const NMITEMACTIVATE& activate) {
    auto fn = h.cls.handlers.double_clicked;
    if (!fn || activate.iItem < 0) {
        return;
    }
    const WindowRef ref = h.ref;
    const std::string_view name = ControlAt(h, index).name;
    CallHandler(ref, [&] { fn(ref, name); });
}

void AcceptDroppedFiles(const Host& h) {
    if (h.cls.handlers.files_dropped) {
        DragAcceptFiles(h.hwnd, TRUE);
    }
}

void OnFilesDropped(Host& h, HDROP drop) {
    std::vector<std::filesystem::path> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) {
            continue;
        }
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
        files.emplace_back(std::move(path));
    }
    DragFinish(drop);
    auto fn = h.cls.handlers.files_dropped;
    if (!fn || files.empty() || !IsWindowEnabled(h.hwnd)) {
        return;
    }
    const WindowRef ref = h.ref;
    CallHandler(ref, [&] { fn(ref, files); });
}

}  // namespace ob::win32
