// accountdb export: the listed accounts, deciphered, as CSV to standard output or to a new file.
#include <optional>
#include <string>
#include <vector>

#include "exchange/export.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {

namespace fs = std::filesystem;

int RunExport(Cli& cli) {
    exchange::ExportFormat format = exchange::ExportFormat::Chrome;
    if (cli.Has("--format")) {
        const std::string f = cli.Value("--format");
        const std::optional<exchange::ExportFormat> ef = exchange::ExportFormatByName(f);
        if (!ef) {
            return cli.Fail(Msg::UnknownExportFormat, {f}, kUsage);
        }
        format = *ef;
    }
    const std::string& path = cli.positional[0];
    const std::string output = cli.Value("--output");
    std::error_code ec;
    if (cli.Has("--output") && fs::exists(fs::symlink_status(PathOf(output), ec))) {
        return cli.Fail(Msg::AlreadyExists, {output});
    }
    Session s(cli);
    std::vector<Account> all;
    if (!s.Start(path, WhenNone::Key) || !s.ReadAccounts(s.key(), all)) {
        return kFailed;
    }
    s.Close();
    // As the list shows them: the records with a URL.
    std::vector<Account> listed;
    listed.reserve(all.size());
    for (Account& a : all) {
        if (!a.url.empty()) {
            listed.push_back(std::move(a));
        }
    }
    SecureString csv;
    exchange::ExportReport report;
    if (!exchange::BuildExportCsv(listed, format, cli.Has("--bom"), csv, report)) {
        return cli.Fail(report.out_of_memory ? Msg::OutOfMemory : Msg::ExportNotGbk, {path});
    }
    cli.console().Err("accountdb: " + cli.Say(Msg::ExportWarning));
    // With --bom such cells got a leading ' already.
    if (!cli.Has("--bom") && report.formula_cells > 0) {
        cli.console().Err("accountdb: " +
                          cli.Say(Msg::FormulaCells, {cli.Counted(report.formula_cells,
                                                                  Msg::NounCell)}));
    }
    if (cli.Has("--output")) {
        bool existed = false;
        if (!fileio::WriteNewFile(PathOf(output), csv.view(), existed)) {
            return cli.Fail(existed ? Msg::AlreadyExists : Msg::CannotWrite, {output});
        }
        cli.console().Err("accountdb: " + cli.Say(Msg::Exported,
                                                  {std::to_string(listed.size()), output}));
    } else {
        cli.console().Out(csv.view());
    }
    return kOk;
}

}  // namespace ob::tool
