// accountdb passwd: a new access password (or none), every stored value re-enciphered under it
// in the same write; older backups keep the old password, which the report says.
#include <optional>
#include <string>

#include "store/backup.h"
#include "tools/commands.h"
#include "tools/prompts.h"
#include "tools/session.h"

namespace ob::tool {

int RunPasswd(Cli& cli) {
    Session s(cli);
    if (!s.Ask(cli.positional[0], WhenNone::Nothing)) {
        return kFailed;
    }
    std::optional<SecureString> next = ReadNewPassword(cli, true);
    if (!next || !s.Open()) {
        return kFailed;
    }
    const std::string& path = s.path();
    // Values are enciphered under the access password (the empty text while the file has none),
    // so each one is deciphered under the old and enciphered under the new in the same write.
    const bool force = cli.Has("--force");
    std::size_t unreadable = 0;
    const bool written = Session::Rekey(s.key(), next->view(), force, unreadable);
    s.Close();
    if (!written && unreadable > 0 && !force) {
        return cli.Fail(Msg::PasswdUnreadable,
                        {cli.Counted(unreadable, Msg::NounStoredValue), path});
    }
    if (!written) {
        return cli.Fail(Msg::LeftAsItWas, {path});
    }
    if (unreadable > 0) {
        cli.Out(Msg::PasswdKeptUnreadable, {path, cli.Counted(unreadable, Msg::NounStoredValue)});
    }
    cli.Out(next->empty() ? Msg::PasswordRemoved : Msg::PasswordSet, {path});
    // The backups keep the file as it was, sealed as it was: under the old password.
    const std::filesystem::path p = PathOf(path);
    if (!backup::List(p).empty()) {
        cli.Out(Msg::PasswdOlderBackups, {path, Utf8Of(backup::FolderFor(p))});
    }
    return kOk;
}

}  // namespace ob::tool
