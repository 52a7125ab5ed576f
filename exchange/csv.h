// CSV reading and writing: RFC 4180 (quoted fields holding commas, doubled quotes and line breaks;
// CRLF or LF line ends), and the backslash-escaped variant some keepers write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"

namespace ob::exchange {

enum class CsvDialect {
    Rfc4180,    // a quote inside a quoted field is doubled
    Backslash,  // inside a quoted field \" is a quote and \\ a backslash
};

// What the reader keeps of one record at most: the exported lists have a dozen columns and short
// values, and a record past these bounds (a file of commas, a quote never closed) would otherwise
// take many times its size in memory.
inline constexpr std::size_t kMaxCsvFields = 256;
inline constexpr std::size_t kMaxCsvFieldSize = 64 * 1024;  // bytes of one field

// Why a record is malformed.
enum class CsvProblem : std::uint8_t {
    None,
    QuoteNeverClosed,      // a quoted field opened on `problem_line` runs to the end of the text
    TextAfterQuote,        // text after the closing quote of field `problem_field`
    QuoteInUnquotedField,  // a quote inside the unquoted field `problem_field`
    TooManyFields,         // more than kMaxCsvFields fields (the rest are not kept)
    FieldTooLong,          // field `problem_field` is longer than kMaxCsvFieldSize (cut there)
};

struct CsvRecord {
    std::vector<SecureString> fields;
    std::size_t line = 0;                   // the line (from 1) on which the record starts
    CsvProblem problem = CsvProblem::None;  // when not None, the fields are partial
    std::size_t problem_field = 0;          // the field (from 1) the problem is in
    std::size_t problem_line = 0;           // the line a never-closed quote opened on
};

// Reads the records of a CSV text one after the other. Empty lines are skipped. A malformed
// record (a quote inside an unquoted field, text after a closing quote, a quote never closed, too
// many or too long fields) is returned with its problem; reading goes on at the next line (after
// too many or too long fields, at the end of the record).
class CsvReader {
  public:
    CsvReader(std::string_view text, CsvDialect dialect) : text_(text), dialect_(dialect) {}
    // The next record; false at the end of the text.
    bool Next(CsvRecord& record);

  private:
    void SkipRestOfLine();
    bool AtLineEnd() const;
    void EatLineEnd();
    // Reads a quoted field from the opening quote on; false when it is never closed.
    bool ReadQuoted(CsvRecord& record, SecureString& field);
    // Reads an unquoted field; false when it holds a quote.
    bool ReadUnquoted(CsvRecord& record, SecureString& field);
    // Appends s to the field, up to kMaxCsvFieldSize; beyond that the record is marked.
    void Take(CsvRecord& record, SecureString& field, std::string_view s);

    std::string_view text_;
    CsvDialect dialect_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t field_number_ = 0;  // of the field being read, from 1
};

// Appends one record to out, RFC 4180: a field is quoted when it holds a comma, a quote, a line
// break or leading or trailing blanks (or always, with quote_all), quotes doubled; ends with CRLF.
void AppendCsvRecord(SecureString& out, const std::vector<std::string_view>& fields,
                     bool quote_all = false);

}  // namespace ob::exchange
