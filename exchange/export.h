// Writing the stored accounts as a CSV file that browsers and other keepers import.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/secure.h"
#include "exchange/formats.h"

namespace ob::exchange {

enum class ExportFormat {
    Chrome,     // name,url,username,password,note (name: the URL's host)
    KeePassXc,  // "Group","Title","Username","Password","URL","Notes", every field quoted
};

std::optional<ExportFormat> ExportFormatByName(std::string_view name) noexcept;

// What an export found besides the rows it wrote.
struct ExportReport {
    std::size_t bad_index = 0;      // on failure: the 0-based index of an account that is not GBK
    bool out_of_memory = false;     // on failure: the CSV did not fit in memory
    std::size_t formula_cells = 0;  // cells that begin with = + - @, a tab or a carriage return
};

// True when a spreadsheet would take a cell with this text for a formula (or, with a leading tab
// or carriage return, strip what hides one).
bool LooksLikeFormula(std::string_view cell) noexcept;

// The CSV (UTF-8, CRLF line ends, with a byte order mark when bom) of these accounts, whose values
// are GBK. A byte order mark is what makes a spreadsheet open the file as UTF-8, so with it every
// cell that looks like a formula is written with a leading ' (which the spreadsheet shows as text;
// an import elsewhere keeps it); without it cells are written as they are, and counted in
// report.formula_cells for the caller to warn about. False, with report saying why, when a value
// is not GBK or memory runs out (out is then empty).
bool BuildExportCsv(std::span<const Account> accounts, ExportFormat format, bool bom,
                    SecureString& out, ExportReport& report);

}  // namespace ob::exchange
