// accountdb merge: another copy of the database brought in by the store's one merge (entries by
// identity, later changes and deletions carried over), in one write backed up first; the other
// file is only read. A copy of an older format, without identities, adds the accounts this one
// does not hold yet.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/duplicates.h"
#include "store/account_database.h"
#include "store/account_fields.h"
#include "store/field_cipher.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {
namespace {

// The older formats' merge: the accounts of other that the database lacks, added.
int AddMissingFrom(Cli& cli, Session& mine, const std::string& other) {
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

// The account that record i of t holds, deciphered under key; nothing when t lacks a text field
// of an account.
std::optional<Account> AccountAt(const db::Table& t, std::size_t i, std::string_view key) {
    Account a;
    SecureString* values[] = {&a.url, &a.account, &a.password, &a.remark};
    for (std::size_t k = 0; k < kAccountFieldNames.size(); ++k) {
        const int f = t.FieldIndex(kAccountFieldNames[k]);
        if (f < 0 || t.fields()[static_cast<std::size_t>(f)].kind != FieldKind::Text) {
            return std::nullopt;
        }
        *values[k] = DecryptField(t.TextAt(i, static_cast<std::size_t>(f)), key);
    }
    return a;
}

}  // namespace

int RunMerge(Cli& cli) {
    const std::string& other = cli.positional[1];
    // PATH's password is asked first, OTHER's after; the store holds one database at a time.
    Session mine(cli);
    if (!mine.Ask(cli.positional[0], WhenNone::NewPassword)) {
        return kFailed;
    }
    if (mine.needs_password()) {
        // A database without password gets one with the merge's write: the older way does both.
        return AddMissingFrom(cli, mine, other);
    }
    // The other copy is opened once to check its password and every value under it.
    Session theirs(cli);
    std::vector<Account> check;
    std::size_t undecipherable = 0;
    if (!theirs.Start(other, WhenNone::Key) ||
        !theirs.ReadAccounts(theirs.key(), check, &undecipherable)) {
        return kFailed;
    }
    const std::uint16_t version = GetDatabaseFacts().version;
    theirs.Close();
    if (undecipherable > 0) {
        return cli.Fail(Msg::MergeUndecipherable,
                        {cli.Counted(undecipherable, Msg::NounRecord), other});
    }
    if (version < 3) {
        return AddMissingFrom(cli, mine, other);
    }
    const bool sealed = IsDatabaseEncrypted(PathOf(other)) == 1;
    std::size_t unreadable = 0;
    const bool rekey = theirs.key() != mine.key();
    const TextRewrite rewrite =
        rekey ? Session::RekeyRewrite(theirs.key(), mine.key(), false, unreadable) : TextRewrite();
    // An entry new to this copy by identity, but an account it already holds (both files filled
    // from one list, say), is not added twice.
    std::vector<Account> existing;
    if (!mine.Open() || !mine.ReadAccounts(mine.key(), existing)) {
        return kFailed;
    }
    exchange::KnownAccounts known(existing, true);
    const db::SkipNew already_held = [&known, &mine](const db::Table& t, std::size_t i) {
        std::optional<Account> a = AccountAt(t, i, mine.key());
        return a && known.Seen(*a);
    };
    db::MergeCounts counts;
    switch (MergeDatabaseFile(PathOf(other), sealed ? theirs.key() : std::string_view{},
                              rekey ? &rewrite : nullptr, &counts, already_held)) {
        case MergeFileStatus::Merged:
            break;
        case MergeFileStatus::NoIdentities:
            mine.Close();
            return AddMissingFrom(cli, mine, other);
        case MergeFileStatus::Unreadable:
            return cli.Fail(Msg::MergeOtherUnreadable, {other});
        case MergeFileStatus::Failed:
            return cli.Fail(Msg::MergeFailed, {mine.path()});
    }
    cli.Out(Msg::MergeByIdentityReport,
            {mine.path(), other, std::to_string(counts.added), std::to_string(counts.updated),
             std::to_string(counts.deleted), std::to_string(counts.skipped)});
    return kOk;
}

}  // namespace ob::tool
