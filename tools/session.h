// One database as a command works on it: its access password asked once, the file opened once,
// and the reads and writes of account records on it; closed when the session ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "exchange/formats.h"
#include "store/account_database.h"
#include "store/backup.h"
#include "tools/cli.h"

namespace ob::tool {

using exchange::Account;

// What is asked for a file without access password.
enum class WhenNone {
    Key,          // one line all the same: the key of the field cipher
    NewPassword,  // a new access password, twice, to be set before the first write
    Nothing,      // nothing
};

class Session {
  public:
    explicit Session(Cli& cli) : cli_(cli) {}
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Makes sure path is a database, then asks for its password; false after a message.
    bool Ask(const std::string& path, WhenNone when_none);
    // Opens the database asked for as the store's current one; false after a message.
    bool Open();
    // Ask, then Open.
    bool Start(const std::string& path, WhenNone when_none) {
        return Ask(path, when_none) && Open();
    }
    void Close();

    const std::string& path() const { return path_; }
    // The access password given: the field cipher's key (for a file without one: what was typed).
    std::string_view key() const { return key_.view(); }
    // The file has no access password yet: key() is the new one, to be set at the first write.
    bool needs_password() const { return needs_password_; }

    // The four values of every record, deciphered under key. False after a message when the table
    // lacks the account fields. undecipherable receives how many records hold a value that does
    // not decipher.
    bool ReadAccounts(std::string_view key, std::vector<Account>& out,
                      std::size_t* undecipherable = nullptr);
    // Gives the database the access password new_key and re-enciphers every stored value from
    // old_key to new_key, in one write; a value already under new_key stays as it is. unreadable
    // receives how many non-empty values decipher under neither; they are kept as they are when
    // keep_unreadable, else nothing is written. False when nothing was written.
    static bool Rekey(std::string_view old_key, std::string_view new_key, bool keep_unreadable,
                      std::size_t& unreadable);
    // The rewrite that Rekey hands the store, for a write that also does more.
    static TextRewrite RekeyRewrite(std::string_view old_key, std::string_view new_key,
                                    bool keep_unreadable, std::size_t& unreadable);
    // Appends the accounts, enciphered under key(), in one write of that kind (Change when they
    // come back or in from another copy); false after a message.
    bool Append(const std::vector<const Account*>& accounts,
                backup::WriteKind kind = backup::WriteKind::Add);
    // Adds those of incoming that the database does not hold yet (the same URL, account and
    // password, and with all_four also the same remark), first setting the access password when
    // the file has none; then closes. added receives the number added. False after a message.
    bool AddMissing(const std::vector<Account>& incoming, bool all_four, std::size_t& added,
                    backup::WriteKind kind = backup::WriteKind::Add);

  private:
    // The four values of each account enciphered under key(), as records for the store.
    std::vector<std::vector<FieldValue>> Enciphered(const std::vector<const Account*>& accounts) const;

    Cli& cli_;
    std::string path_;
    SecureString key_;
    bool needs_password_ = false;
    bool open_ = false;
};

// Every account of the database at path, opened as when_none says, for a command that adds them
// to another (merge, restore); false after a message, also when one does not decipher under the
// password given (the file named as shown).
bool ReadEveryAccount(Cli& cli, const std::string& path, WhenNone when_none,
                      const std::string& shown, std::vector<Account>& out);

}  // namespace ob::tool
