// accountdb export: the listed accounts, deciphered, as CSV to standard output or to a new file.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "exchange/export.h"
#include "tools/commands.h"
#include "tools/session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ob::tool {
namespace {

namespace fs = std::filesystem;

// Creates file for writing, never replacing an existing one; on POSIX readable by the owner only.
bool WriteNewFile(const fs::path& p, std::string_view data, bool& existed) {
    existed = false;
#if defined(_WIN32)
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        existed = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(h, data.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
#else
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        existed = errno == EEXIST;
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
#endif
    if (!ok) {
        std::error_code ec;
        fs::remove(p, ec);  // no half-written list is left behind
    }
    return ok;
}

}  // namespace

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
    std::size_t bad = 0;
    if (!exchange::BuildExportCsv(listed, format, cli.Has("--bom"), csv, bad)) {
        return cli.Fail(Msg::ExportNotGbk, {path});
    }
    cli.console().Err("accountdb: " + cli.Say(Msg::ExportWarning));
    if (cli.Has("--output")) {
        bool existed = false;
        if (!WriteNewFile(PathOf(output), csv.view(), existed)) {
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
