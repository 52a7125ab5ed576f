// accountdb backups and restore: the dated backups of a database listed, put under its current
// password, and brought back entry by entry or as a whole; and the failed backup told once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "store/account_database.h"
#include "store/backup.h"
#include "store/db_format.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/prompts.h"
#include "tools/session.h"

namespace ob::tool {
namespace {

namespace fs = std::filesystem;

// What a backup's header says of it; nothing when it is not a whole file of this format.
struct BackupHead {
    std::uint16_t version = 0;
    bool sealed = false;
};
std::optional<BackupHead> HeadOf(const fs::path& p) {
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!fileio::ReadFileHead(p, db::kHeaderSize, head, size)) {
        return std::nullopt;
    }
    const std::optional<db::Header> h = db::ParseHeader(head);
    if (!h || size != h->FileSize()) {
        return std::nullopt;
    }
    return BackupHead{h->Version(), h->protection == db::Protection::Password};
}

// Opens the backup as the store's current database, sealed or not, with key: 1 when it opens.
bool OpenWith(const fs::path& p, const BackupHead& head, std::string_view key) {
    return (head.sealed ? OpenDatabase(p, key) : OpenDatabase(p)) == 1;
}

// The access password of path, asked once when it or any of the backups is sealed (the empty text
// otherwise); nothing after a message.
std::optional<SecureString> AskKey(Cli& cli, const std::string& path,
                                   const std::vector<backup::Entry>& backups) {
    bool sealed = IsDatabaseEncrypted(PathOf(path)) == 1;
    for (const backup::Entry& e : backups) {
        const std::optional<BackupHead> h = HeadOf(e.path);
        sealed |= h && h->sealed;
    }
    if (!sealed) {
        return SecureString();
    }
    return ReadGbkLine(cli, cli.Say(Msg::PromptAccessPassword, {path}), Echo::Off);
}

int List(Cli& cli, const std::string& path, const std::vector<backup::Entry>& backups) {
    std::optional<SecureString> key = AskKey(cli, path, backups);
    if (!key) {
        return kFailed;
    }
    std::string out = cli.Say(Msg::BackupsHead, {path, Utf8Of(backup::FolderFor(PathOf(path)))});
    for (const backup::Entry& e : backups) {
        const std::optional<BackupHead> h = HeadOf(e.path);
        std::string entries = cli.Say(Msg::BackupOtherPassword);
        if (h && OpenWith(e.path, *h, key->view())) {
            entries = cli.Say(Msg::BackupEntries, {std::to_string(GetRecordCount())});
            CloseDatabase();
        }
        out += cli.Say(Msg::BackupLine,
                       {backup::FormatStamp(e.stamp), entries, h ? std::to_string(h->version) : "?",
                        cli.Say(h && h->sealed ? Msg::BackupSealed : Msg::BackupNotSealed),
                        Utf8Of(e.path.filename())});
    }
    cli.console().Out(out);
    return kOk;
}

// Puts the backup at p, which opens with value_key (its values are enciphered under it), under
// current: a copy in a scratch folder beside it is rekeyed by the store (whose own backup of that
// copy goes with the scratch folder), then the copy's bytes replace p atomically. False when p is
// left as it was.
bool ResealOne(const fs::path& p, const BackupHead& head, std::string_view value_key,
               std::string_view current) {
    const fs::path scratch = p.parent_path() / "~reseal";
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!fs::create_directory(scratch, ec)) {
        return false;
    }
    const fs::path copy = scratch / p.filename();
    std::vector<std::uint8_t> bytes;
    bool done = fs::copy_file(p, copy, ec) && OpenWith(copy, head, value_key);
    if (done) {
        std::size_t unreadable = 0;
        done = Session::Rekey(value_key, current, true, unreadable);
        CloseDatabase();
    }
    done = done && fileio::ReadWholeFile(copy, bytes) == fileio::ReadResult::Ok &&
           fileio::AtomicReplace(p, bytes);
    fs::remove_all(scratch, ec);
    return done;
}

int Reseal(Cli& cli, const std::string& path, const std::vector<backup::Entry>& backups) {
    Session s(cli);
    if (!s.Start(path, WhenNone::Nothing)) {
        return kFailed;
    }
    const SecureString current(s.key());
    s.Close();
    std::optional<SecureString> old;  // asked at the first backup that needs it
    std::size_t resealed = 0, already = 0, left = 0;
    std::string out;
    for (const backup::Entry& e : backups) {
        const std::string name = Utf8Of(e.path.filename());
        const std::optional<BackupHead> h = HeadOf(e.path);
        bool opens_now = false;
        if (h && h->sealed == !current.empty()) {
            opens_now = OpenWith(e.path, *h, current.view());
            CloseDatabase();
        }
        if (opens_now) {
            ++already;
            continue;
        }
        // A sealed backup needs the old password; one without access password holds its values
        // under the empty text.
        if (h && h->sealed && !old) {
            old = ReadGbkLine(cli, cli.Say(Msg::PromptOldPassword, {path}), Echo::Off);
            if (!old) {
                return kFailed;
            }
        }
        const std::string_view value_key = h && h->sealed ? old->view() : std::string_view{};
        if (h && ResealOne(e.path, *h, value_key, current.view())) {
            ++resealed;
            out += cli.Say(Msg::ResealLine, {name});
        } else {
            ++left;
            out += cli.Say(Msg::ResealFailed, {name});
        }
    }
    out += cli.Say(Msg::ResealReport,
                   {path, std::to_string(resealed), std::to_string(already), std::to_string(left)});
    cli.console().Out(out);
    return left == 0 ? kOk : kFailed;
}

// The backup named by the argument: a file's path, or a file name in the database's backups.
std::optional<fs::path> FindBackup(const fs::path& database, const std::string& name) {
    std::error_code ec;
    if (fs::is_regular_file(PathOf(name), ec)) {
        return PathOf(name);
    }
    const fs::path in_folder = backup::FolderFor(database) / PathOf(name);
    if (fs::is_regular_file(in_folder, ec)) {
        return in_folder;
    }
    return std::nullopt;
}

// Replaces the whole database by the backup, once the backup opens with its password: under the
// writers' lock, the current file is backed up first (nothing replaced when that fails), then
// the backup's bytes are put in its place atomically.
int RestoreAll(Cli& cli, const std::string& path, const fs::path& from, const std::string& name) {
    const fs::path database = PathOf(path);
    std::int32_t count = 0;
    {
        Session theirs(cli);
        if (!theirs.Start(Utf8Of(from), WhenNone::Nothing)) {
            return kFailed;
        }
        count = GetRecordCount();
    }
    std::vector<std::uint8_t> bytes;
    if (fileio::ReadWholeFile(from, bytes) != fileio::ReadResult::Ok) {
        return cli.Fail(Msg::CannotBeRead, {name});
    }
    const std::unique_ptr<fileio::WriteLock> lock =
        fileio::AcquireWriteLock(database, fileio::kWriteLockTimeoutMs);
    if (!lock) {
        return cli.Fail(Msg::LeftAsItWas, {path});
    }
    if (backup::BeforeWrite(database, backup::WriteKind::Change).result == backup::Result::Failed) {
        return cli.Fail(Msg::RestoreAllNotBackedUp, {path});
    }
    if (!fileio::AtomicReplace(database, bytes)) {
        return cli.Fail(Msg::LeftAsItWas, {path});
    }
    cli.Out(Msg::RestoreAllReport,
            {path, name, std::to_string(count), Utf8Of(backup::FolderFor(database))});
    return kOk;
}

}  // namespace

int RunBackups(Cli& cli) {
    const std::string& path = cli.positional[0];
    const fs::path database = PathOf(path);
    const std::vector<backup::Entry> backups = backup::List(database);
    if (backups.empty()) {
        cli.Out(Msg::NoBackups, {path, Utf8Of(backup::FolderFor(database))});
        return kOk;
    }
    return cli.Has("--reseal") ? Reseal(cli, path, backups) : List(cli, path, backups);
}

int RunRestore(Cli& cli) {
    const std::string& path = cli.positional[0];
    const std::string& name = cli.positional[1];
    const std::optional<fs::path> from = FindBackup(PathOf(path), name);
    if (!from) {
        return cli.Fail(Msg::NoSuchBackup, {name, Utf8Of(backup::FolderFor(PathOf(path)))});
    }
    if (cli.Has("--all")) {
        return RestoreAll(cli, path, *from, name);
    }
    // As merge does: PATH's password first, the backup read first (the store holds one database
    // at a time); what the backup holds and PATH lacks comes back in one write, backed up first.
    Session mine(cli);
    if (!mine.Ask(path, WhenNone::Nothing)) {
        return kFailed;
    }
    std::vector<Account> incoming;
    if (!ReadEveryAccount(cli, Utf8Of(*from), WhenNone::Nothing, name, incoming)) {
        return kFailed;
    }
    std::size_t added = 0;
    if (!mine.Open() || !mine.AddMissing(incoming, true, added, backup::WriteKind::Change)) {
        return kFailed;
    }
    cli.Out(Msg::RestoreReport,
            {path, std::to_string(added), std::to_string(incoming.size()), name});
    return kOk;
}

void TellBackupFailure(Cli& cli) {
    const std::optional<std::string> told = backup::TakeFailureToTell();
    if (!told) {
        return;
    }
    // The store's message is GBK: "无法创建备份：" and one of its reasons, each in the table.
    constexpr std::string_view kPrefix = "无法创建备份：";
    struct Reason {
        std::string_view gbk;
        Msg msg;
    };
    static constexpr Reason kReasons[] = {
        {"无法建立“备份”文件夹", Msg::BackupReasonNoFolder},
        {"“备份”文件夹无法读取", Msg::BackupReasonFolderUnreadable},
        {"磁盘空间不足", Msg::BackupReasonDiskFull},
        {"“备份”文件夹无法写入", Msg::BackupReasonFolderUnwritable},
        {"数据库文件无法读取", Msg::BackupReasonFileUnreadable},
        {"内存不足", Msg::BackupReasonNoMemory},
    };
    std::string_view reason = *told;
    if (reason.starts_with(kPrefix)) {
        reason.remove_prefix(kPrefix.size());
    }
    std::string shown(Shown(reason).view());
    for (const Reason& r : kReasons) {
        if (r.gbk == reason) {
            shown = cli.Say(r.msg);
        }
    }
    cli.Note(Msg::BackupFailed, {shown});
}

}  // namespace ob::tool
