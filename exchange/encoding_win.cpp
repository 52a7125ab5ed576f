// The encoding conversions on Windows, through the code page functions: strict, so that an
// unmappable character is detected instead of being replaced by "?" or a best-fit look-alike.
#include <windows.h>

#include <climits>

#include "exchange/encoding.h"

namespace ob::exchange {
namespace {

constexpr UINT kGbk = 936;
constexpr UINT kGb18030 = 54936;

using Wide = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

struct WipedWide : Wide {
    ~WipedWide() { SecureWipe(data(), capacity() * sizeof(wchar_t)); }
};

// Bytes of code page cp to UTF-16; false when a byte sequence is invalid.
bool ToWide(std::string_view s, UINT cp, WipedWide& out) {
    out.clear();
    if (s.empty()) {
        return true;
    }
    if (s.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int len = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, out.data(), n) == n;
}

// UTF-16 to code page cp; nothing when a character has no counterpart there.
std::optional<SecureString> FromWide(const wchar_t* w, std::size_t size, UINT cp) {
    SecureString out;
    if (size == 0) {
        return out;
    }
    if (size > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int len = static_cast<int>(size);
    const bool utf8 = cp == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = utf8 ? nullptr : &used_default;
    const int n = WideCharToMultiByte(cp, flags, w, len, nullptr, 0, nullptr, used);
    if (n <= 0 || used_default) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n));
    if (WideCharToMultiByte(cp, flags, w, len, out.data(), n, nullptr, used) != n || used_default) {
        return std::nullopt;
    }
    return out;
}

std::optional<SecureString> Recode(std::string_view s, UINT from, UINT to) {
    WipedWide w;
    if (!ToWide(s, from, w)) {
        return std::nullopt;
    }
    return FromWide(w.data(), w.size(), to);
}

}  // namespace

std::optional<SecureString> WideToUtf8(std::wstring_view wide) {
    return FromWide(wide.data(), wide.size(), CP_UTF8);
}

std::wstring Utf8ToWide(std::string_view utf8) {
    WipedWide w;
    if (!ToWide(utf8, CP_UTF8, w)) {
        return {};
    }
    return std::wstring(w.data(), w.size());
}

std::optional<SecureString> Utf8ToGbk(std::string_view utf8) {
    if (IsPlainAscii(utf8)) {
        return SecureString(utf8);
    }
    if (utf8.find('\0') != std::string_view::npos || !IsUtf8(utf8)) {
        return std::nullopt;
    }
    return Recode(utf8, CP_UTF8, kGbk);
}

std::optional<SecureString> GbkToUtf8(std::string_view gbk) {
    if (IsPlainAscii(gbk)) {
        return SecureString(gbk);
    }
    return Recode(gbk, kGbk, CP_UTF8);
}

std::optional<SecureString> Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    WipedWide w;
    w.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return FromWide(w.data(), w.size(), CP_UTF8);
}

std::optional<SecureString> Gb18030ToUtf8(std::string_view bytes) {
    // Code page 54936 when the system has it, else GBK, which covers what Excel writes.
    if (std::optional<SecureString> r = Recode(bytes, kGb18030, CP_UTF8)) {
        return r;
    }
    return Recode(bytes, kGbk, CP_UTF8);
}

}  // namespace ob::exchange
