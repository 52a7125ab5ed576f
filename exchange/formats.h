// The account lists that other programs export as CSV: recognising one by its header, and mapping
// its rows onto the four values the store keeps (URL, account name, password, remark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "exchange/csv.h"
#include "exchange/encoding.h"

namespace ob::exchange {

enum class Format { Chrome, Firefox, Bitwarden, KeePassXc, KeePass, OnePassword, LastPass };

// The name given to --format ("chrome", "keepassxc", ...), and the name shown in reports.
std::string_view FormatName(Format f) noexcept;
std::string_view FormatLabel(Format f) noexcept;
std::optional<Format> FormatByName(std::string_view name) noexcept;

// The format whose header this is; nothing for an unknown header.
std::optional<Format> RecogniseHeader(const std::vector<SecureString>& header);

// One line per known format: its name, label and the header it starts with.
std::string KnownHeaders();

// The header a format starts with, as it writes it ("name,url,username,password,note").
std::string_view FormatHeader(Format f) noexcept;

// An account as the store keeps its four values, in GBK, before enciphering.
struct Account {
    SecureString url, account, password, remark;
};

// Counts of what an import leaves out because the store has no place for it.
struct DroppedCounts {
    std::size_t totp = 0;           // one-time password secrets
    std::size_t custom_fields = 0;  // extra named fields of an entry
    std::size_t folders = 0;        // entries whose folder, group or tags were not kept
};

// Why a row is not imported (never a value of it).
enum class RowProblem : std::uint8_t {
    Csv,              // malformed CSV: see csv
    WrongFieldCount,  // `fields` fields where the header has `columns`
    NoUrlOrTitle,     // neither a URL nor a title
    NotGbk,           // the value `value` holds a character that GBK cannot store
};

// The four values the store keeps, in its order (网址, 账号, 密码, 备注).
enum class Value : std::uint8_t { Url, Account, Password, Remark };

struct InvalidRow {
    std::size_t line = 0;       // from 1
    std::size_t opened_on = 0;  // Csv QuoteNeverClosed: the line the quote opened on
    RowProblem problem = RowProblem::Csv;
    CsvProblem csv = CsvProblem::None;
    Value value = Value::Url;   // NotGbk
    std::uint16_t field = 0;    // Csv: the field (from 1) the problem is in
    std::uint16_t fields = 0;   // WrongFieldCount: the row's fields (at most kMaxCsvFields)
    std::uint16_t columns = 0;  // WrongFieldCount: the header's columns
};

// The rows (after the header) a list may have: far more accounts than anyone keeps, and a bound
// on the memory the parsed rows take whatever their length.
inline constexpr std::size_t kMaxImportRows = 1'000'000;

struct ParsedImport {
    Format format = Format::Chrome;
    Encoding encoding = Encoding::Utf8;
    std::vector<Account> accounts;   // the valid rows, in file order
    std::vector<std::size_t> lines;  // the line of each valid row
    std::vector<InvalidRow> invalid;
    DroppedCounts dropped;
};

// Why a file cannot be read as a list at all. Never holds a value of the file: of a header it
// keeps the number of columns and which of them bear a column name of a known format.
enum class ImportProblem {
    Undecodable,     // the bytes fit no encoding: see decode
    NoHeader,        // no first line, or a malformed one
    TooManyColumns,  // the header has more than kMaxCsvFields columns
    TooManyRows,     // more than kMaxImportRows rows
    UnknownHeader,   // the header is none of a known format: columns, known_columns
    HeaderMismatch,  // the header lacks the columns that identify `format`, which was asked for:
                     // missing_columns
    OutOfMemory,     // the list does not fit in memory
};

struct ImportError {
    ImportProblem problem = ImportProblem::NoHeader;
    DecodeFailure decode;                           // Undecodable
    bool encoding_forced = false;                   // Undecodable: the encoding was asked for
    std::size_t columns = 0;                        // UnknownHeader, TooManyColumns
    std::vector<std::string_view> known_columns;    // UnknownHeader: the known names in the header,
                                                    // in its order, lower case
    Format format = Format::Chrome;                 // HeaderMismatch
    std::vector<std::string_view> missing_columns;  // HeaderMismatch
};

// Reads an exported file: recognises its encoding (unless encoding is given) and its format from
// the header (unless format is given), and maps every row. False with error set when the file
// cannot be read as a list of that format at all; invalid rows are not an error. Memory taken
// stays within a few times the file's size; when it runs out, the error says so and out is empty.
bool ParseImport(std::span<const std::uint8_t> bytes, std::optional<Format> format,
                 std::optional<Encoding> encoding, ParsedImport& out, ImportError& error);

// The language of the texts below: English for logs and the tool's English messages, Chinese for
// users; both in UTF-8.
enum class Language { English, Chinese };

// The message for an import error, one or more lines without a final line end; the one of an
// unknown header lists the known formats with their headers.
std::string ImportErrorText(const ImportError& error, Language language);

// Why a row is invalid, without its line ("a quoted field opened on line 3 is never closed").
std::string InvalidRowText(const InvalidRow& row, Language language);

// The host of a URL ("https://user@www.example.com:8080/a" gives "www.example.com"); the text
// itself when it has no scheme.
std::string_view UrlHost(std::string_view url) noexcept;

}  // namespace ob::exchange
