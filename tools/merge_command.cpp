// accountdb merge: the accounts of another database that this one does not hold yet, added in one
// write (backed up first: a merge of the wrong copy must be undoable); the other file is only
// read.
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {

int RunMerge(Cli& cli) {
    const std::string& other = cli.positional[1];
    // PATH's password is asked first, OTHER is read first: the store holds one database at a time.
    Session mine(cli);
    if (!mine.Ask(cli.positional[0], WhenNone::NewPassword)) {
        return kFailed;
    }
    std::vector<Account> incoming;
    if (!ReadEveryAccount(cli, other, WhenNone::Key, other, incoming)) {
        return kFailed;
    }
    std::size_t added = 0;
    if (!mine.Open() || !mine.AddMissing(incoming, true, added, backup::WriteKind::Change)) {
        return kFailed;
    }
    cli.Out(Msg::MergeReport,
            {mine.path(), std::to_string(added), std::to_string(incoming.size()), other});
    return kOk;
}

}  // namespace ob::tool
