// Encoding recognition for imported files; the conversions themselves are per platform.
#include "exchange/encoding.h"

#include <algorithm>

namespace ob::exchange {
namespace {

constexpr std::size_t kInvalid = 0;

// The length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or kInvalid.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) {
            lo = 0xA0;  // no overlong forms
        } else if (c == 0xED) {
            hi = 0x9F;  // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) {
            lo = 0x90;
        } else if (c == 0xF4) {
            hi = 0x8F;  // nothing past U+10FFFF
        }
    } else {
        return kInvalid;
    }
    if (s.size() - i < len) {
        return kInvalid;
    }
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) {
        return kInvalid;
    }
    for (std::size_t k = 2; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) {
            return kInvalid;
        }
    }
    return len;
}

struct Utf8Scan {
    std::size_t first_invalid = std::string_view::npos;
    std::size_t invalid = 0;         // bytes that begin no well-formed sequence
    std::size_t long_sequences = 0;  // well-formed sequences of three or four bytes
};

Utf8Scan ScanUtf8(std::string_view s) noexcept {
    Utf8Scan scan;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == kInvalid) {
            scan.first_invalid = std::min(scan.first_invalid, i);
            ++scan.invalid;
            ++i;
            continue;
        }
        scan.long_sequences += len >= 3 ? 1 : 0;
        i += len;
    }
    return scan;
}

// Whether a file that is not UTF-8 still holds UTF-8 text. GBK bytes form well-formed UTF-8 here
// and there by chance ("址" is D6 B7, which UTF-8 reads as U+05B7), so the test is one of
// proportion: over 880,000 characters of Chinese text in GBK, one three- or four-byte sequence
// came by chance per 60 bytes that begin none, and in lists of three or more entries never one
// per 4; Chinese in UTF-8 is all three-byte sequences.
bool HoldsUtf8Text(const Utf8Scan& scan) noexcept {
    return scan.long_sequences * 4 >= scan.invalid;
}

// The offset of the first byte that begins no GB18030 character (one byte below 0x80, two bytes
// 81-FE 40-7E|80-FE, four bytes 81-FE 30-39 81-FE 30-39), or npos.
std::size_t FirstNonGb18030(std::string_view s) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    std::size_t i = 0;
    while (i < s.size()) {
        if (at(i) < 0x80) {
            ++i;
        } else if (!lead(at(i)) || i + 1 >= s.size()) {
            return i;
        } else if ((at(i + 1) >= 0x40 && at(i + 1) <= 0xFE && at(i + 1) != 0x7F)) {
            i += 2;
        } else if (digit(at(i + 1)) && i + 3 < s.size() && lead(at(i + 2)) && digit(at(i + 3))) {
            i += 4;
        } else {
            return i;
        }
    }
    return std::string_view::npos;
}

// The offset of the first UTF-16 LE unit that is a lone surrogate or an odd last byte, or npos.
std::size_t FirstNonUtf16(std::span<const std::uint8_t> b) noexcept {
    const auto unit = [&](std::size_t i) { return static_cast<unsigned>(b[i] | (b[i + 1] << 8)); };
    std::size_t i = 0;
    for (; i + 1 < b.size(); i += 2) {
        const unsigned u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) {
            return i;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= b.size() || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF) {
                return i;
            }
            i += 2;
        }
    }
    return i < b.size() ? i : std::string_view::npos;
}

bool SameAsciiName(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Sets failure at the given offset of the file; the line counts the line feeds before it, as
// unit_size-byte units (2 for UTF-16 LE).
bool Fail(DecodeFailure& failure, DecodeProblem problem, std::span<const std::uint8_t> file,
          std::size_t offset, std::size_t unit_size = 1) {
    failure.problem = problem;
    failure.line = 0;
    failure.offset = 0;
    if (offset < file.size()) {
        failure.offset = offset;
        failure.line = 1;
        for (std::size_t i = 0; i + unit_size <= offset; i += unit_size) {
            failure.line += file[i] == '\n' && (unit_size == 1 || file[i + 1] == 0) ? 1 : 0;
        }
    }
    return false;
}

}  // namespace

bool IsUtf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceAt(s, i);
        if (len == kInvalid) {
            return false;
        }
        i += len;
    }
    return true;
}

bool IsPlainAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
}

std::string_view EncodingName(Encoding e) noexcept {
    switch (e) {
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Utf8Bom:
            return "UTF-8 with BOM";
        case Encoding::Utf16Le:
            return "UTF-16 LE";
        case Encoding::Gb18030:
            return "GBK/GB18030";
    }
    return "?";
}

std::optional<Encoding> EncodingByName(std::string_view name) noexcept {
    struct Named {
        std::string_view name;
        Encoding encoding;
    };
    static constexpr Named kNames[] = {
        {"utf-8", Encoding::Utf8},  {"utf8", Encoding::Utf8},      {"gb18030", Encoding::Gb18030},
        {"gbk", Encoding::Gb18030}, {"utf-16", Encoding::Utf16Le}, {"utf-16le", Encoding::Utf16Le},
    };
    for (const Named& n : kNames) {
        if (SameAsciiName(n.name, name)) {
            return n.encoding;
        }
    }
    return std::nullopt;
}

bool DecodeText(std::span<const std::uint8_t> bytes, std::optional<Encoding> forced,
                std::string_view& text, SecureString& converted, Encoding& encoding,
                DecodeFailure& failure) {
    const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    failure = {};
    const bool utf8_bom = file.starts_with("\xEF\xBB\xBF");
    const bool utf16_bom = file.starts_with("\xFF\xFE");
    const bool as_utf8 =
        forced ? *forced == Encoding::Utf8 || *forced == Encoding::Utf8Bom : utf8_bom;
    if (as_utf8) {
        const std::size_t skip = utf8_bom ? 3 : 0;
        text = file.substr(skip);
        encoding = utf8_bom ? Encoding::Utf8Bom : Encoding::Utf8;
        const std::size_t bad = ScanUtf8(text).first_invalid;
        return bad == std::string_view::npos ||
               Fail(failure, DecodeProblem::InvalidUtf8, bytes, skip + bad);
    }
    if (forced ? *forced == Encoding::Utf16Le : utf16_bom) {
        const std::size_t skip = utf16_bom ? 2 : 0;
        std::optional<SecureString> u = Utf16LeToUtf8(bytes.subspan(skip));
        if (!u) {
            const std::size_t bad = FirstNonUtf16(bytes.subspan(skip));
            return Fail(failure, DecodeProblem::InvalidUtf16, bytes,
                        bad == std::string_view::npos ? bad : skip + bad, 2);
        }
        converted = std::move(*u);
        text = converted.view();
        encoding = Encoding::Utf16Le;
        return true;
    }
    if (!forced) {
        const Utf8Scan scan = ScanUtf8(file);
        if (scan.first_invalid == std::string_view::npos) {
            text = file;
            encoding = Encoding::Utf8;
            return true;
        }
        if (HoldsUtf8Text(scan)) {
            return Fail(failure, DecodeProblem::MixedUtf8, bytes, scan.first_invalid);
        }
    }
    std::optional<SecureString> g = Gb18030ToUtf8(file);
    if (!g) {
        return Fail(failure,
                    forced ? DecodeProblem::InvalidGb18030 : DecodeProblem::UnknownEncoding, bytes,
                    FirstNonGb18030(file));
    }
    converted = std::move(*g);
    text = converted.view();
    encoding = Encoding::Gb18030;
    return true;
}

std::optional<DecodedText> DecodeToUtf8(std::span<const std::uint8_t> bytes,
                                        std::optional<Encoding> forced, DecodeFailure* failure) {
    DecodedText out;
    std::string_view text;
    DecodeFailure f;
    if (!DecodeText(bytes, forced, text, out.utf8, out.encoding, f)) {
        if (failure != nullptr) {
            *failure = f;
        }
        return std::nullopt;
    }
    if (text.data() != out.utf8.data()) {
        out.utf8 = SecureString(text);
    }
    return out;
}

}  // namespace ob::exchange
