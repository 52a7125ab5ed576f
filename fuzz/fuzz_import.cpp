// Fuzzes the reading of exported account lists: encoding recognition, the CSV reader in both
// dialects, header recognition and the mapping of rows, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "exchange/csv.h"
#include "exchange/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ob::exchange;
    const std::span<const std::uint8_t> bytes(data, size);
    // The first byte chooses a format to force (or none), the second an encoding; both are also
    // part of the file.
    std::optional<Format> forced;
    if (size > 0 && data[0] < 7) {
        forced = static_cast<Format>(data[0]);
    }
    std::optional<Encoding> encoding;
    if (size > 1 && data[1] < 4) {
        encoding = static_cast<Encoding>(data[1]);
    }
    ParsedImport parsed;
    ImportError error;
    if (!ParseImport(bytes, forced, encoding, parsed, error)) {
        for (const Language l : {Language::English, Language::Chinese}) {
            if (ImportErrorText(error, l).empty()) {
                __builtin_trap();
            }
        }
    } else {
        for (const InvalidRow& r : parsed.invalid) {
            if (InvalidRowText(r, Language::Chinese).empty()) {
                __builtin_trap();
            }
        }
        if (parsed.accounts.size() != parsed.lines.size()) {
            __builtin_trap();
        }
        for (const Account& a : parsed.accounts) {
            // Every value kept is GBK without a zero byte, and every account has a URL.
            if (a.url.empty() || a.url.find('\0') != std::string::npos) {
                __builtin_trap();
            }
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const CsvDialect d : {CsvDialect::Rfc4180, CsvDialect::Backslash}) {
        CsvReader reader(text, d);
        CsvRecord r;
        std::size_t last_line = 0;
        while (reader.Next(r)) {
            if (r.line <= last_line || r.fields.empty() || r.fields.size() > kMaxCsvFields) {
                __builtin_trap();  // records start on later lines and hold a field at least
            }
            for (const SecureString& f : r.fields) {
                if (f.size() > kMaxCsvFieldSize) {
                    __builtin_trap();
                }
            }
            last_line = r.line;
        }
    }
    return 0;
}
