// Text encodings at the edge of the store: the GBK it keeps, the UTF-8 of terminals and files, and
// the encodings that exported account lists arrive in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secure.h"

namespace ob::exchange {

// UTF-8 to GBK, strictly: nothing when the input is not UTF-8, holds a zero byte, or holds a
// character that GBK lacks (never replaced by "?" or a look-alike).
std::optional<SecureString> Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8; nothing when the bytes are not GBK.
std::optional<SecureString> GbkToUtf8(std::string_view gbk);

// UTF-16 LE (without byte order mark) to UTF-8; nothing for an odd length or a lone surrogate.
std::optional<SecureString> Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// GB18030 (a superset of GBK) to UTF-8; nothing when the bytes are not GB18030.
std::optional<SecureString> Gb18030ToUtf8(std::string_view bytes);

#if defined(_WIN32)
// UTF-16 of the wide Windows functions to UTF-8 and back; nothing for a lone surrogate.
std::optional<SecureString> WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);
#endif

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsUtf8(std::string_view bytes) noexcept;

// True when every byte is ASCII other than zero: the same text in UTF-8 and in GBK.
bool IsPlainAscii(std::string_view bytes) noexcept;

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Gb18030 };

// The English name shown in reports ("UTF-8", "UTF-8 with BOM", "UTF-16 LE", "GBK/GB18030").
std::string_view EncodingName(Encoding e) noexcept;

// The encoding a user names: "utf-8" (or "utf8"), "gb18030" (or "gbk"), "utf-16" (or "utf-16le");
// ASCII case ignored. Nothing for another name.
std::optional<Encoding> EncodingByName(std::string_view name) noexcept;

// Why the bytes of a text file could not be read.
enum class DecodeProblem {
    None,
    InvalidUtf8,      // a UTF-8 byte order mark, or UTF-8 asked for, and bytes that are not UTF-8
    MixedUtf8,        // UTF-8 text (Chinese as UTF-8 writes it) with bytes that are not UTF-8
    InvalidUtf16,     // a UTF-16 LE byte order mark, or UTF-16 asked for: odd length or a lone
                      // surrogate
    InvalidGb18030,   // GB18030 asked for, and bytes that are not GB18030
    UnknownEncoding,  // no byte order mark, neither UTF-8 nor GB18030
};

struct DecodeFailure {
    DecodeProblem problem = DecodeProblem::None;
    std::size_t line = 0;    // of the first byte that does not fit, from 1; 0 when not known
    std::size_t offset = 0;  // that byte's offset in the file, from 0 (when line is not 0)
};

struct DecodedText {
    SecureString utf8;  // without the byte order mark
    Encoding encoding = Encoding::Utf8;
};

// Recognises the encoding of a text file and gives its content as UTF-8: a UTF-8 or UTF-16 LE byte
// order mark decides; without one, valid UTF-8 is UTF-8, and a file with bytes that are not UTF-8
// is read as GB18030 (what a Chinese Windows writes) unless it also holds the UTF-8 of Chinese
// text: such a file is damaged or mixes encodings, and no reading of it keeps every value, so it
// is refused. A forced encoding is taken as it is (a byte order mark of it is dropped). Nothing,
// with failure set when given, when the bytes do not fit.
std::optional<DecodedText> DecodeToUtf8(std::span<const std::uint8_t> bytes,
                                        std::optional<Encoding> forced = std::nullopt,
                                        DecodeFailure* failure = nullptr);

// As DecodeToUtf8, without a copy of a file that is UTF-8 already: text is then a view of bytes
// (after the byte order mark), else of converted.
bool DecodeText(std::span<const std::uint8_t> bytes, std::optional<Encoding> forced,
                std::string_view& text, SecureString& converted, Encoding& encoding,
                DecodeFailure& failure);

}  // namespace ob::exchange
