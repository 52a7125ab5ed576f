// The session's steps: the password asked, the database opened, its accounts read, rekeyed and
// appended to, through the store's operations.
#include "tools/session.h"

#include <array>
#include <optional>
#include <utility>

#include "exchange/duplicates.h"
#include "store/account_database.h"
#include "store/account_fields.h"
#include "store/field_cipher.h"
#include "tools/prompts.h"

namespace ob::tool {
namespace {

Msg OpenFailureMessage(OpenFailure why) {
    switch (why) {
    case OpenFailure::WrongPassword:
        return Msg::OpenWrongPassword;
    case OpenFailure::Damaged:
        return Msg::OpenDamaged;
    case OpenFailure::NotFound:
        return Msg::OpenNotFound;
    case OpenFailure::Locked:
        return Msg::OpenLocked;
    case OpenFailure::TooLarge:
        return Msg::OpenTooLarge;
    default:
        return Msg::CannotOpen;
    }
}

}  // namespace

bool Session::Ask(const std::string& path, WhenNone when_none) {
    Close();
    path_ = path;
    key_.clear();
    needs_password_ = false;
    if (IsDatabaseEncrypted(PathOf(path)) == 1) {
        std::optional<SecureString> pw =
            ReadGbkLine(cli_, cli_.Say(Msg::PromptAccessPassword, {path}), Echo::Off);
        if (!pw) {
            return false;
        }
        key_ = std::move(*pw);
        return true;
    }
    // No access password: the file must still be a database before anything is asked.
    OpenFailure why = OpenFailure::None;
    if (OpenDatabase(PathOf(path), std::string_view{}, &why) != 1) {
        cli_.Note(why == OpenFailure::Failed ? Msg::NotADatabase : OpenFailureMessage(why),
                  {path});
        return false;
    }
    CloseDatabase();
    if (when_none == WhenNone::Nothing) {
        return true;
    }
    const bool ask_new = when_none == WhenNone::NewPassword;
    std::optional<SecureString> pw =
        ask_new ? ReadNewPassword(cli_, false)
                : ReadGbkLine(cli_, cli_.Say(Msg::PromptAccessPassword, {path}), Echo::Off);
    if (!pw) {
        return false;
    }
    key_ = std::move(*pw);
    needs_password_ = ask_new;
    return true;
}

bool Session::Open() {
    // A file that has an access password opens only with it (the store refuses an oversized or
    // foreign file before deriving any key); one without is opened without.
    const std::filesystem::path p = PathOf(path_);
    const std::string_view password =
        IsDatabaseEncrypted(p) == 1 ? key_.view() : std::string_view{};
    OpenFailure why = OpenFailure::None;
    if (OpenDatabase(p, password, &why) != 1) {
        cli_.Note(OpenFailureMessage(why), {path_});
        return false;
    }
    open_ = true;
    return true;
}

void Session::Close() {
    if (open_) {
        CloseDatabase();
        open_ = false;
    }
}

bool Session::ReadAccounts(std::string_view key, std::vector<Account>& out,
                           std::size_t* undecipherable) {
    std::vector<RecordTexts> records;
    if (ReadAllRecords(kAccountFieldNames, records) != BatchStatus::Ok) {
        cli_.Note(Msg::NoAccountTable, {path_});
        return false;
    }
    out.clear();
    out.reserve(records.size());
    for (RecordTexts& r : records) {
        Account a;
        std::array<SecureString*, 4> targets = {&a.url, &a.account, &a.password, &a.remark};
        bool lost = false;
        for (std::size_t f = 0; f < targets.size(); ++f) {
            *targets[f] = DecryptField(r.texts[f].view(), key);
            lost |= targets[f]->empty() && !r.texts[f].empty();
        }
        if (undecipherable != nullptr && lost) {
            ++*undecipherable;
        }
        out.push_back(std::move(a));
    }
    return true;
}

TextRewrite Session::RekeyRewrite(std::string_view old_key, std::string_view new_key,
                                  bool keep_unreadable, std::size_t& unreadable) {
    unreadable = 0;
    return [old_key, new_key, keep_unreadable,
            &unreadable](std::string_view stored) -> std::optional<SecureString> {
        const SecureString clear = DecryptField(stored, old_key);
        if (clear.empty()) {
            // Already under the new key (add and list on a file without access password take
            // any key): readable after the change as it is.
            if (!DecryptField(stored, new_key).empty()) {
                return SecureString(stored);
            }
            ++unreadable;
            if (!keep_unreadable) {
                return std::nullopt;
            }
            return SecureString(stored);
        }
        return SecureString(EncryptField(clear.view(), new_key));
    };
}

bool Session::Rekey(std::string_view old_key, std::string_view new_key, bool keep_unreadable,
                    std::size_t& unreadable) {
    return SetDatabasePasswordAndRewrite(
               new_key, RekeyRewrite(old_key, new_key, keep_unreadable, unreadable)) == 1;
}

std::vector<std::vector<FieldValue>> Session::Enciphered(
    const std::vector<const Account*>& accounts) const {
    std::vector<std::vector<FieldValue>> records;
    records.reserve(accounts.size());
    for (const Account* a : accounts) {
        std::vector<FieldValue> r;
        r.reserve(4);
        for (const SecureString* v : {&a->url, &a->account, &a->password, &a->remark}) {
            r.push_back(FieldValue::OfText(EncryptField(v->view(), key_.view())));
        }
        records.push_back(std::move(r));
    }
    return records;
}

bool Session::Append(const std::vector<const Account*>& accounts, backup::WriteKind kind) {
    const std::vector<std::vector<FieldValue>> records = Enciphered(accounts);
    if (!records.empty() && AddRecords(records, kind) != 1) {
        cli_.Note(Msg::LeftAsItWas, {path_});
        return false;
    }
    return true;
}

bool Session::AddMissing(const std::vector<Account>& incoming, bool all_four, std::size_t& added,
                         backup::WriteKind kind) {
    // A file without access password holds its values enciphered under the empty text.
    const std::string_view old_key = needs_password_ ? std::string_view{} : key_.view();
    std::vector<const Account*> fresh;
    {
        std::vector<Account> existing;
        if (!ReadAccounts(old_key, existing)) {
            Close();
            return false;
        }
        fresh = exchange::NewAccounts(existing, incoming, all_four);
    }
    bool written = false;
    if (needs_password_) {
        // The first password, the values re-enciphered under it and the new accounts go in one
        // write: a failure leaves the file exactly as it was, without a password.
        std::size_t unreadable = 0;
        written = SetDatabasePasswordAndAddRecords(
                      key_.view(), RekeyRewrite(old_key, key_.view(), true, unreadable),
                      Enciphered(fresh)) == 1;
        if (!written) {
            cli_.Note(Msg::CannotSetPassword, {path_});
        }
    } else {
        written = Append(fresh, kind);
    }
    Close();
    added = fresh.size();
    return written;
}

bool ReadEveryAccount(Cli& cli, const std::string& path, WhenNone when_none,
                      const std::string& shown, std::vector<Account>& out) {
    Session s(cli);
    std::size_t undecipherable = 0;
    if (!s.Start(path, when_none) || !s.ReadAccounts(s.key(), out, &undecipherable)) {
        return false;
    }
    if (undecipherable > 0) {
        cli.Note(Msg::MergeUndecipherable, {cli.Counted(undecipherable, Msg::NounRecord), shown});
        return false;
    }
    return true;
}

}  // namespace ob::tool
