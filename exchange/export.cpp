// The CSV export of the stored accounts.
#include "exchange/export.h"

#include <array>
#include <new>
#include <stdexcept>
#include <vector>

#include "exchange/csv.h"
#include "exchange/encoding.h"

namespace ob::exchange {

std::optional<ExportFormat> ExportFormatByName(std::string_view name) noexcept {
    if (name == "chrome") {
        return ExportFormat::Chrome;
    }
    if (name == "keepassxc") {
        return ExportFormat::KeePassXc;
    }
    return std::nullopt;
}

bool LooksLikeFormula(std::string_view cell) noexcept {
    return !cell.empty() &&
           std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
}

namespace {

// The cells of one row as written: counted, and with a leading ' when neutralise.
class RowCells {
  public:
    RowCells(bool neutralise, std::size_t& formula_cells)
        : neutralise_(neutralise), formula_cells_(formula_cells) {}

    void Add(std::string_view cell) {
        if (LooksLikeFormula(cell)) {
            ++formula_cells_;
            if (neutralise_) {
                SecureString& held = held_[held_count_++];
                held = "'";
                held += cell;
                cell = held.view();
            }
        }
        cells_.push_back(cell);
    }
    const std::vector<std::string_view>& cells() const { return cells_; }

  private:
    bool neutralise_;
    std::size_t& formula_cells_;
    std::array<SecureString, 6> held_;  // the neutralised cells of the row
    std::size_t held_count_ = 0;
    std::vector<std::string_view> cells_;
};

bool Build(std::span<const Account> accounts, ExportFormat format, bool bom, SecureString& out,
           ExportReport& report) {
    const bool keepassxc = format == ExportFormat::KeePassXc;
    out.reserve(accounts.size() * 128 + 64);
    if (bom) {
        out += "\xEF\xBB\xBF";
    }
    if (keepassxc) {
        AppendCsvRecord(out, {"Group", "Title", "Username", "Password", "URL", "Notes"}, true);
    } else {
        AppendCsvRecord(out, {"name", "url", "username", "password", "note"});
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        std::array<std::optional<SecureString>, 4> v = {GbkToUtf8(a.url), GbkToUtf8(a.account),
                                                        GbkToUtf8(a.password), GbkToUtf8(a.remark)};
        for (const std::optional<SecureString>& s : v) {
            if (!s) {
                report.bad_index = i;
                return false;
            }
        }
        const std::string_view url = v[0]->view();
        const std::string_view host = UrlHost(url).empty() ? url : UrlHost(url);
        RowCells row(bom, report.formula_cells);
        if (keepassxc) {
            for (const std::string_view cell :
                 {std::string_view("Root"), host, v[1]->view(), v[2]->view(), url, v[3]->view()}) {
                row.Add(cell);
            }
        } else {
            for (const std::string_view cell :
                 {host, url, v[1]->view(), v[2]->view(), v[3]->view()}) {
                row.Add(cell);
            }
        }
        AppendCsvRecord(out, row.cells(), keepassxc);
    }
    return true;
}

}  // namespace

bool BuildExportCsv(std::span<const Account> accounts, ExportFormat format, bool bom,
                    SecureString& out, ExportReport& report) {
    out.Wipe();
    report = {};
    try {
        if (Build(accounts, format, bom, out, report)) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        report.out_of_memory = true;
    } catch (const std::length_error&) {
        report.out_of_memory = true;
    }
    out.Wipe();
    return false;
}

}  // namespace ob::exchange
