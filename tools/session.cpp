// The session's steps: the password asked, the database opened, its accounts read, rekeyed and
// appended to, through the store's operations.
#include "tools/session.h"

#include <array>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "exchange/duplicates.h"
#include "store/account_database.h"
#include "store/field_cipher.h"
#include "tools/prompts.h"

namespace ob::tool {
namespace {

// The four fields of the program's account table, in order (GBK names).
constexpr std::array<std::string_view, 4> kAccountFields = {"网址", "帐号", "密码", "备注"};

// Raised by the store when a field the tool reads is not in the table.
struct MissingField {};
[[noreturn]] void ThrowMissingField(int, std::string_view) {
    throw MissingField{};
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
    if (OpenDatabase(PathOf(path)) != 1) {
        cli_.Note(Msg::NotADatabase, {path});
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
    const int r = IsDatabaseEncrypted(p) == 1 ? OpenDatabase(p, key_.view()) : OpenDatabase(p);
    if (r != 1) {
        cli_.Note(Msg::CannotOpen, {path_});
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
    const FatalErrorHandler previous = SetFatalErrorHandler(&ThrowMissingField);
    bool ok = true;
    try {
        const std::int32_t n = GetRecordCount();
        out.clear();
        out.reserve(static_cast<std::size_t>(n));
        GoToFirstRecord();
        for (std::int32_t i = 0; i < n; ++i) {
            Account a;
            std::array<SecureString*, 4> targets = {&a.url, &a.account, &a.password, &a.remark};
            bool lost = false;
            for (std::size_t f = 0; f < kAccountFields.size(); ++f) {
                const FieldValue v = ReadField(kAccountFields[f]);
                if (v.kind != FieldKind::Text) {
                    throw MissingField{};
                }
                *targets[f] = DecryptField(v.text.view(), key);
                lost |= targets[f]->empty() && !v.text.empty();
            }
            if (undecipherable != nullptr && lost) {
                ++*undecipherable;
            }
            out.push_back(std::move(a));
            SkipRecord();
        }
    } catch (const MissingField&) {
        ok = false;
    } catch (...) {
        SetFatalErrorHandler(previous);
        throw;
    }
    SetFatalErrorHandler(previous);
    if (!ok) {
        cli_.Note(Msg::NoAccountTable, {path_});
    }
    return ok;
}

bool Session::Rekey(std::string_view old_key, std::string_view new_key, bool keep_unreadable,
                    std::size_t& unreadable) {
    unreadable = 0;
    const TextRewrite rewrite = [&](std::string_view stored) -> std::optional<SecureString> {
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
    return SetDatabasePasswordAndRewrite(new_key, rewrite) == 1;
}

bool Session::Append(const std::vector<const Account*>& accounts) {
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
    if (!records.empty() && AddRecords(records) != 1) {
        cli_.Note(Msg::LeftAsItWas, {path_});
        return false;
    }
    return true;
}

bool Session::AddMissing(const std::vector<Account>& incoming, bool all_four, std::size_t& added) {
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
    std::size_t unreadable = 0;
    if (needs_password_ && !Rekey(old_key, key_.view(), true, unreadable)) {
        Close();
        cli_.Note(Msg::CannotSetPassword, {path_});
        return false;
    }
    const bool appended = Append(fresh);
    Close();
    added = fresh.size();
    return appended;
}

}  // namespace ob::tool
