// The encoding conversions on POSIX, through iconv: strict, so that no character is replaced.
#include <iconv.h>

#include <cerrno>

#include "exchange/encoding.h"

namespace ob::exchange {
namespace {

// Converts all of in; nothing when a byte sequence is invalid or has no counterpart in `to`.
std::optional<SecureString> Convert(std::string_view in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    SecureString out;
    // Room for the usual growth (GBK or UTF-16 to UTF-8: at most half as much again); grown on
    // demand beyond that.
    out.resize(in.size() + in.size() / 2 + 16);
    char* ip = const_cast<char*>(in.data());  // iconv reads the input without writing it
    std::size_t il = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (il > 0) {
        char* op = out.data() + done;
        std::size_t ol = out.size() - done;
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        done = out.size() - ol;
        if (r != static_cast<std::size_t>(-1)) {
            // glibc counts characters it converted irreversibly (a replacement): refuse them.
            ok = r == 0;
            break;
        }
        if (errno != E2BIG) {
            ok = false;
            break;
        }
        out.resize(out.size() * 2);
    }
    iconv_close(cd);
    if (!ok) {
        return std::nullopt;
    }
    out.resize(done);
    out.shrink_to_fit();  // a kept value takes its size, not the room of the conversion
    return out;
}

}  // namespace

std::optional<SecureString> Utf8ToGbk(std::string_view utf8) {
    if (IsPlainAscii(utf8)) {
        return SecureString(utf8);
    }
    if (utf8.find('\0') != std::string_view::npos || !IsUtf8(utf8)) {
        return std::nullopt;
    }
    return Convert(utf8, "GBK", "UTF-8");
}

std::optional<SecureString> GbkToUtf8(std::string_view gbk) {
    if (IsPlainAscii(gbk)) {
        return SecureString(gbk);
    }
    return Convert(gbk, "UTF-8", "GBK");
}

std::optional<SecureString> Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    return Convert(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   "UTF-8", "UTF-16LE");
}

std::optional<SecureString> Gb18030ToUtf8(std::string_view bytes) {
    return Convert(bytes, "UTF-8", "GB18030");
}

}  // namespace ob::exchange
