// The commands of accountdb: create, info, passwd, add, list, import, export and merge.
#include "tools/accountdb_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "exchange/encoding.h"
#include "exchange/export.h"
#include "exchange/formats.h"
#include "store/account_database.h"
#include "store/db_format.h"
#include "store/field_cipher.h"
#include "store/file_io.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ob::tool {
namespace {

namespace fs = std::filesystem;
using exchange::Account;

const char kHelp[] =
    "Usage: accountdb COMMAND PATH [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Creates, inspects, fills and empties the account database files of the password keeper.\n"
    "\n"
    "Commands:\n"
    "  create PATH [--fields LIST]\n"
    "      Makes an empty database without access password. Without --fields it has the\n"
    "      four text fields of the program (URL, account, password, remark). LIST is a\n"
    "      comma-separated list of NAME or NAME:text or NAME:number. An existing file is\n"
    "      never overwritten.\n"
    "  info PATH\n"
    "      Tells whether PATH is a database of this format and whether it has an access\n"
    "      password; shows its fields and records when it has none.\n"
    "  passwd PATH [--force]\n"
    "      Gives the database a new access password (an empty one removes it) and, in the\n"
    "      same write, re-enciphers every stored value under it. When a value does not\n"
    "      decipher under the current password nothing changes, unless --force is given:\n"
    "      then such values are kept as they are (and stay unreadable).\n"
    "  add PATH URL ACCOUNT PASSWORD REMARK\n"
    "      Appends one account, each value enciphered with the program's field cipher under\n"
    "      the access password, as the program does after sign-in.\n"
    "  list PATH\n"
    "      Prints every record, the values deciphered under the access password.\n"
    "  import PATH FILE [--format F] [--skip-invalid]\n"
    "      Adds the accounts of a CSV file exported by another program, all in one write.\n"
    "      F: auto (the default: recognised by the header line), chrome (also Edge),\n"
    "      firefox, bitwarden, keepassxc, keepass (KeePass CSV 1.x), 1password, lastpass.\n"
    "      The file may be UTF-8 (with or without BOM), UTF-16 LE with BOM, or GBK/GB18030.\n"
    "      A row that is invalid (no URL and no title, a character GBK cannot store, a\n"
    "      malformed line) stops the import and nothing is written, unless --skip-invalid\n"
    "      is given: then the valid rows go in. Accounts whose URL, account name and\n"
    "      password the file already holds are skipped as duplicates. Folders, one-time\n"
    "      password secrets and custom fields have no place in the file; they are counted.\n"
    "  export PATH [--format chrome|keepassxc] [--output FILE] [--bom]\n"
    "      Writes every listed account, deciphered, as CSV in UTF-8 (--bom: with a byte\n"
    "      order mark, for Excel): chrome (the default: name,url,username,password,note,\n"
    "      which browsers and other keepers import) or keepassxc. The CSV goes to standard\n"
    "      output, or to FILE, which must not exist yet (on POSIX made readable by the owner\n"
    "      only). Anyone who can read the CSV can read every password.\n"
    "  merge PATH OTHER\n"
    "      Adds to PATH, in one write, every account of OTHER whose four values PATH does not\n"
    "      hold yet. OTHER is left unchanged. Deletions are not carried over.\n"
    "\n"
    "Passwords are never arguments. Each command that needs one reads it from the terminal\n"
    "without echo or, when standard input is not a terminal, one line per password from\n"
    "standard input, in this order:\n"
    "  passwd: the current password (only when the file has one), then the new one twice;\n"
    "  add, list, import, export: the access password;\n"
    "  merge: the password of PATH, then the password of OTHER.\n"
    "import and merge on a file without access password first ask for a new access\n"
    "password twice (at least 6 bytes), set it, then go on with it.\n"
    "\n"
    "Texts are given in the terminal's encoding and stored as GBK, as the program keeps them.\n"
    "Exit codes: 0 success, 1 failure (missing or damaged file, wrong password, invalid\n"
    "rows, file exists, write failed), 2 wrong usage.\n";

constexpr std::size_t kMinNewPassword = 6;
// Exported lists hold a few hundred bytes per account; anything bigger is not one.
constexpr std::uintmax_t kMaxImportFileSize = std::uintmax_t{256} << 20;

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

fs::path PathOf(const std::string& utf8) {
#if defined(_WIN32)
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return fs::path(utf8);
#endif
}

SecureString Shown(std::string_view gbk) {
    std::optional<SecureString> s = exchange::GbkToUtf8(gbk);
    return s ? std::move(*s) : SecureString("?");
}

// Raised by the store when a field the tool reads is not in the table.
struct MissingField {};
[[noreturn]] void ThrowMissingField(int, std::string_view) {
    throw MissingField{};
}

class Tool {
  public:
    Tool(std::span<const std::string> args, Console& console) : args_(args), con_(console) {}
    int Run();

  private:
    int Fail(std::string_view s, int code = kFailed) {
        con_.Err("accountdb: ");
        con_.Err(s);
        con_.Err("\n");
        return code;
    }

    // Splits the arguments after the command name; false (after a message) on a bad option.
    bool ParseOptions();
    bool Has(std::string_view option) const;
    int Usage(std::string_view line) {
        return Fail(std::string("usage: ") + std::string(line), kUsage);
    }

    // A line of the console as GBK; nothing (after a message) at the end of input or for a
    // character GBK lacks. The message never shows what was read.
    std::optional<SecureString> ReadPassword(std::string_view prompt);
    // The new access password, typed twice; nothing after a message when the two differ or it is
    // shorter than min_size.
    std::optional<SecureString> ReadNewPassword(std::size_t min_size);
    // What is read for a file without access password.
    enum class WhenNone {
        Key,          // one line all the same: the key of the field cipher
        NewPassword,  // a new access password, twice, to be set before the first write
        Nothing,      // nothing
    };
    struct Opened {
        SecureString key;             // the access password: the field cipher's key
        bool needs_password = false;  // the file has none yet: key is the new one, not yet set
    };
    // Reads the password of the database at path from the console after making sure the file is
    // a database; nothing after a message.
    std::optional<Opened> Prompt(const std::string& path, WhenNone when_none);
    // Opens path as the current database, with the key when the file has an access password.
    bool Open(const std::string& path, const Opened& o);
    // The four values of every record of the current database, deciphered under key. False after
    // a message when the table lacks the account fields.
    bool ReadAccounts(const std::string& path, std::string_view key, std::vector<Account>& out,
                      std::size_t* undecipherable = nullptr);
    // Gives the current database the access password new_key and re-enciphers every stored value
    // from old_key to new_key, in one write; a value already under new_key stays as it is.
    // unreadable receives how many non-empty values decipher under neither; they are kept as
    // they are when keep_unreadable, else nothing is written. False when nothing was written.
    static bool Rekey(std::string_view old_key, std::string_view new_key, bool keep_unreadable,
                      std::size_t& unreadable);
    // Appends the accounts, enciphered under key, in one write.
    int Append(const std::string& path, const std::vector<const Account*>& accounts,
               std::string_view key);
    // Adds to the open database at path those of incoming that it does not hold yet (the same
    // URL, account and password, and with all_four also the same remark), first setting the
    // access password when the file has none; then closes the database. added receives the
    // number added.
    int AddMissing(const std::string& path, const Opened& o, const std::vector<Account>& incoming,
                   bool all_four, std::size_t& added);

    int Create();
    int Info();
    int Passwd();
    int Add();
    int List();
    int Import();
    int Export();
    int Merge();

    std::span<const std::string> args_;
    Console& con_;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> options_;  // name, value
};

bool Tool::ParseOptions() {
    static constexpr std::array<std::string_view, 3> kWithValue = {"--fields", "--format",
                                                                   "--output"};
    static constexpr std::array<std::string_view, 3> kFlags = {"--skip-invalid", "--bom",
                                                               "--force"};
    bool options_end = false;
    for (std::size_t i = 1; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        if (options_end || a.size() < 2 || a.compare(0, 2, "--") != 0 || a == "--") {
            if (a == "--" && !options_end) {
                options_end = true;
            } else {
                positional_.push_back(a);
            }
            continue;
        }
        if (a == "--password") {
            Fail(
                "--password is gone: access passwords are read from the terminal, or from "
                "standard input one line each (see accountdb --help)",
                kUsage);
            return false;
        }
        if (std::find(kWithValue.begin(), kWithValue.end(), a) != kWithValue.end()) {
            if (i + 1 >= args_.size()) {
                Fail(a + " needs a value", kUsage);
                return false;
            }
            options_.emplace_back(a, args_[++i]);
        } else if (std::find(kFlags.begin(), kFlags.end(), a) != kFlags.end()) {
            options_.emplace_back(a, "");
        } else {
            // The argument is not shown: it may be a password that begins with "--". A value
            // that really begins so goes after "--".
            Fail("argument " + std::to_string(i + 1) +
                     " is not an option of accountdb; values that begin with \"--\" go after "
                     "the argument \"--\" (see accountdb --help)",
                 kUsage);
            return false;
        }
    }
    return true;
}

bool Tool::Has(std::string_view option) const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](const auto& o) { return o.first == option; });
}

std::optional<SecureString> Tool::ReadPassword(std::string_view prompt) {
    std::optional<SecureString> line = con_.ReadSecret(prompt);
    if (!line) {
        Fail("no " + std::string(prompt) + " given (the input ended)");
        return std::nullopt;
    }
    std::optional<SecureString> gbk = exchange::Utf8ToGbk(*line);
    if (!gbk) {
        Fail("the " + std::string(prompt) + " holds a character that GBK cannot store");
        return std::nullopt;
    }
    return gbk;
}

std::optional<SecureString> Tool::ReadNewPassword(std::size_t min_size) {
    std::optional<SecureString> a = ReadPassword("new access password");
    if (!a) {
        return std::nullopt;
    }
    std::optional<SecureString> b = ReadPassword("new access password again");
    if (!b) {
        return std::nullopt;
    }
    if (*a != *b) {
        Fail("the two new access passwords differ; nothing was changed");
        return std::nullopt;
    }
    if (a->size() < min_size || *a == "?") {
        Fail("the new access password must have at least " + std::to_string(min_size) +
             " bytes (a Chinese character counts two) and cannot be \"?\"; nothing was changed");
        return std::nullopt;
    }
    return a;
}

std::optional<Tool::Opened> Tool::Prompt(const std::string& path, WhenNone when_none) {
    Opened o;
    if (IsDatabaseEncrypted(PathOf(path)) == 1) {
        std::optional<SecureString> pw = ReadPassword("access password of " + path);
        if (!pw) {
            return std::nullopt;
        }
        o.key = std::move(*pw);
        return o;
    }
    // No access password: the file must still be a database before anything is asked.
    if (OpenDatabase(PathOf(path)) != 1) {
        Fail("cannot open " + path + ": missing, or not an account database of this format");
        return std::nullopt;
    }
    CloseDatabase();
    if (when_none == WhenNone::Nothing) {
        return o;
    }
    const bool ask_new = when_none == WhenNone::NewPassword;
    std::optional<SecureString> pw =
        ask_new ? ReadNewPassword(kMinNewPassword) : ReadPassword("access password of " + path);
    if (!pw) {
        return std::nullopt;
    }
    o.key = std::move(*pw);
    o.needs_password = ask_new;
    return o;
}

bool Tool::Open(const std::string& path, const Opened& o) {
    // A file that has an access password opens only with it (the store refuses an oversized or
    // foreign file before deriving any key); one without is opened without.
    const fs::path p = PathOf(path);
    const int r = IsDatabaseEncrypted(p) == 1 ? OpenDatabase(p, o.key.view()) : OpenDatabase(p);
    if (r != 1) {
        Fail("cannot open " + path +
             ": missing, damaged, not an account database, or the access password is wrong");
        return false;
    }
    return true;
}

bool Tool::ReadAccounts(const std::string& path, std::string_view key, std::vector<Account>& out,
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
            for (std::size_t f = 0; f < kAccountFieldNames.size(); ++f) {
                const FieldValue v = ReadField(kAccountFieldNames[f]);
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
    }
    SetFatalErrorHandler(previous);
    if (!ok) {
        Fail(path + " does not have the four text fields of an account table");
    }
    return ok;
}

bool Tool::Rekey(std::string_view old_key, std::string_view new_key, bool keep_unreadable,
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

int Tool::Append(const std::string& path, const std::vector<const Account*>& accounts,
                 std::string_view key) {
    std::vector<std::vector<FieldValue>> records;
    records.reserve(accounts.size());
    for (const Account* a : accounts) {
        std::vector<FieldValue> r;
        r.reserve(4);
        for (const SecureString* v : {&a->url, &a->account, &a->password, &a->remark}) {
            r.push_back(FieldValue::OfText(EncryptField(v->view(), key)));
        }
        records.push_back(std::move(r));
    }
    if (records.empty()) {
        return kOk;
    }
    if (AddRecords(records) != 1) {
        return Fail("cannot write " + path + "; it is left as it was");
    }
    return kOk;
}

// --- create, info, passwd, add, list --------------------------------------------------------

std::optional<std::vector<db::FieldDef>> ParseFields(const std::string& list) {
    std::vector<db::FieldDef> fields;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        db::FieldDef f;
        const std::size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            const std::string kind = item.substr(colon + 1);
            if (kind == "text") {
                f.kind = FieldKind::Text;
            } else if (kind == "number") {
                f.kind = FieldKind::Number;
            } else {
                return std::nullopt;
            }
            item.resize(colon);
        }
        f.name = item;
        fields.push_back(std::move(f));
        start = end + 1;
    }
    return fields;
}

std::string DescribeFields(const std::vector<db::FieldDef>& fields) {
    std::string s;
    for (const db::FieldDef& f : fields) {
        s += (s.empty() ? "" : ", ") + std::string(Shown(f.name).view()) +
             (f.kind == FieldKind::Text ? " (text)" : " (number)");
    }
    return s;
}

std::string OptionValue(const std::vector<std::pair<std::string, std::string>>& options,
                        std::string_view name) {
    for (const auto& o : options) {
        if (o.first == name) {
            return o.second;
        }
    }
    return {};
}

int Tool::Create() {
    if (positional_.size() != 1 || std::any_of(options_.begin(), options_.end(), [](const auto& o) {
            return o.first != "--fields";
        })) {
        return Usage("accountdb create PATH [--fields LIST]");
    }
    const std::string& path = positional_[0];
    std::vector<db::FieldDef> fields = db::AccountFields();
    if (Has("--fields")) {
        const std::string given = OptionValue(options_, "--fields");
        std::optional<SecureString> list = exchange::Utf8ToGbk(given);
        if (!list) {
            return Fail("--fields holds a character that GBK cannot store", kUsage);
        }
        std::optional<std::vector<db::FieldDef>> parsed = ParseFields(std::string(list->view()));
        if (!parsed || !db::Table::Create(*parsed)) {
            return Fail("bad --fields '" + given +
                            "': give 1 to 255 distinct names, each NAME, NAME:text or NAME:number",
                        kUsage);
        }
        fields = std::move(*parsed);
    }
    const std::string described = DescribeFields(fields);
    const std::optional<std::vector<std::uint8_t>> image = db::NewDatabaseImage(std::move(fields));
    if (!image) {
        return Fail("cannot build the database image");
    }
    // Under the writers' lock, so that no other writer's new file is overwritten either.
    const fs::path p = PathOf(path);
    const std::unique_ptr<fileio::WriteLock> lock = fileio::AcquireWriteLock(p, 10'000);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) {
        return Fail(path + " already exists; it is left as it is");
    }
    if (!lock || !fileio::AtomicReplace(p, *image)) {
        return Fail("cannot write " + path);
    }
    con_.Out("created " + path + ": an empty database with the fields " + described +
             ", without access password\n");
    return kOk;
}

// The derivation of a file's key and its parameters, as info shows them.
std::string DescribeKdf(const db::KdfParams& kdf) {
    if (kdf.kind == db::KdfKind::Argon2id) {
        return "Argon2id, memory " + std::to_string(kdf.argon2.memory_kib) + " KiB, passes " +
               std::to_string(kdf.argon2.passes) + ", lanes " + std::to_string(kdf.argon2.lanes);
    }
    return "PBKDF2-HMAC-SHA256, " + std::to_string(kdf.iterations) + " iterations";
}

int Tool::Info() {
    if (positional_.size() != 1 || !options_.empty()) {
        return Usage("accountdb info PATH");
    }
    const std::string& path = positional_[0];
    const fs::path p = PathOf(path);
    // Only the header is read first: its sizes decide whether the file is a database at all.
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!fileio::ReadFileHead(p, db::kHeaderSize, head, size)) {
        std::error_code ec;
        return Fail(path + (fs::exists(p, ec) ? " cannot be read" : " does not exist"));
    }
    const std::optional<db::Header> h = db::ParseHeader(head);
    if (!h || size != h->FileSize()) {
        return Fail(path + " is not an account database of this format");
    }
    std::string s = path + ": account database, format " + std::to_string(h->Version()) + ", ";
    if (h->protection == db::Protection::Password) {
        s += "access password: yes (" + DescribeKdf(h->kdf) + ", AES-256-GCM)\n";
    } else {
        s += "access password: no\n";
    }
    s += "  writes: " + std::to_string(h->change_counter) + "\n";
    if (h->protection == db::Protection::None) {
        std::vector<std::uint8_t> bytes;
        std::optional<db::Header> again;
        std::optional<db::Table> table;
        if (fileio::ReadWholeFile(p, bytes) == fileio::ReadResult::Ok &&
            (again = db::ParseHeader(bytes)) && bytes.size() == again->FileSize()) {
            table = db::DecodeFile(bytes, *again, nullptr);
        }
        if (!table) {
            return Fail(path + " is an account database, but it is damaged");
        }
        std::size_t marked = 0;
        for (std::size_t i = 0; i < table->size(); ++i) {
            marked += table->Deleted(i);
        }
        s += "  fields: " + DescribeFields(table->fields()) + "\n";
        s += "  records: " + std::to_string(table->size()) + " (" + std::to_string(marked) +
             " marked for deletion)\n";
    } else {
        s += "  fields and records: sealed (accountdb list shows them)\n";
    }
    con_.Out(s);
    return kOk;
}

int Tool::Passwd() {
    if (positional_.size() != 1 || std::any_of(options_.begin(), options_.end(), [](const auto& o) {
            return o.first != "--force";
        })) {
        return Usage("accountdb passwd PATH [--force]");
    }
    const std::string& path = positional_[0];
    std::optional<Opened> o = Prompt(path, WhenNone::Nothing);
    if (!o) {
        return kFailed;
    }
    std::optional<SecureString> next = ReadNewPassword(0);
    if (!next) {
        return kFailed;
    }
    if (!Open(path, *o)) {
        return kFailed;
    }
    // Values are enciphered under the access password (the empty text while the file has none),
    // so each one is deciphered under the old and enciphered under the new in the same write.
    const bool force = Has("--force");
    std::size_t unreadable = 0;
    const bool written = Rekey(o->key.view(), next->view(), force, unreadable);
    CloseDatabase();
    if (!written && unreadable > 0 && !force) {
        return Fail(Count(unreadable, "stored value", "stored values") +
                    " could not be read under the current password; nothing changed, " + path +
                    " is left as it was (--force keeps such values as they are)");
    }
    if (!written) {
        return Fail("cannot write " + path + "; it is left as it was");
    }
    if (unreadable > 0) {
        con_.Out(path + ": " + Count(unreadable, "stored value", "stored values") +
                 " could not be read under the old password and were kept as they are\n");
    }
    con_.Out(path + (next->empty() ? ": access password removed\n" : ": access password set\n"));
    return kOk;
}

int Tool::Add() {
    if (positional_.size() != 5 || !options_.empty()) {
        return Usage("accountdb add PATH URL ACCOUNT PASSWORD REMARK");
    }
    static constexpr std::array<std::string_view, 4> kNames = {"URL", "ACCOUNT", "PASSWORD",
                                                               "REMARK"};
    Account a;
    std::array<SecureString*, 4> targets = {&a.url, &a.account, &a.password, &a.remark};
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<SecureString> v = exchange::Utf8ToGbk(positional_[i + 1]);
        if (!v) {
            return Fail(
                "the " + std::string(kNames[i]) + " value holds a character that GBK cannot store",
                kUsage);
        }
        *targets[i] = std::move(*v);
    }
    const std::string& path = positional_[0];
    std::optional<Opened> o = Prompt(path, WhenNone::Key);
    if (!o || !Open(path, *o)) {
        return kFailed;
    }
    const int r = Append(path, {&a}, o->key.view());
    const int count = GetRecordCount();
    CloseDatabase();
    if (r != kOk) {
        return r;
    }
    con_.Out(path + ": record " + std::to_string(count) + " added\n");
    return kOk;
}

int Tool::List() {
    if (positional_.size() != 1 || !options_.empty()) {
        return Usage("accountdb list PATH");
    }
    const std::string& path = positional_[0];
    std::optional<Opened> o = Prompt(path, WhenNone::Key);
    if (!o || !Open(path, *o)) {
        return kFailed;
    }
    std::vector<Account> accounts;
    const bool read = ReadAccounts(path, o->key.view(), accounts);
    CloseDatabase();
    if (!read) {
        return kFailed;
    }
    SecureString s;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        s += std::to_string(i + 1);
        for (const SecureString* v :
             {&accounts[i].url, &accounts[i].account, &accounts[i].password, &accounts[i].remark}) {
            s += '\t';
            s += Shown(v->view());
        }
        s += '\n';
    }
    con_.Out(s.view());
    return kOk;
}

// --- import, export, merge ------------------------------------------------------------------

struct SecretHash {
    std::size_t operator()(const SecureString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};
using SecretSet = std::unordered_set<SecureString, SecretHash>;

// What makes two accounts the same: URL, account name and password, and with_remark the remark.
// A GBK text holds no zero byte, so the zero byte separates the values unambiguously.
SecureString SameKey(const Account& a, bool with_remark) {
    SecureString k;
    k.reserve(a.url.size() + a.account.size() + a.password.size() + a.remark.size() + 3);
    k += a.url;
    k += '\0';
    k += a.account;
    k += '\0';
    k += a.password;
    if (with_remark) {
        k += '\0';
        k += a.remark;
    }
    return k;
}

int Tool::AddMissing(const std::string& path, const Opened& o,
                     const std::vector<Account>& incoming, bool all_four, std::size_t& added) {
    // A file without access password holds its values enciphered under the empty text.
    const std::string_view old_key = o.needs_password ? std::string_view{} : o.key.view();
    std::vector<Account> existing;
    if (!ReadAccounts(path, old_key, existing)) {
        CloseDatabase();
        return kFailed;
    }
    SecretSet seen;
    seen.reserve(existing.size() + incoming.size());
    for (const Account& a : existing) {
        seen.insert(SameKey(a, all_four));
    }
    std::vector<const Account*> fresh;
    for (const Account& a : incoming) {
        if (seen.insert(SameKey(a, all_four)).second) {
            fresh.push_back(&a);
        }
    }
    SecretSet().swap(seen);
    std::vector<Account>().swap(existing);
    std::size_t unreadable = 0;
    if (o.needs_password && !Rekey(old_key, o.key.view(), true, unreadable)) {
        CloseDatabase();
        return Fail("cannot set the access password of " + path + "; it is left as it was");
    }
    const int r = Append(path, fresh, o.key.view());
    CloseDatabase();
    added = fresh.size();
    return r;
}

int Tool::Import() {
    if (positional_.size() != 2 || std::any_of(options_.begin(), options_.end(), [](const auto& o) {
            return o.first != "--format" && o.first != "--skip-invalid";
        })) {
        return Usage(
            "accountdb import PATH FILE [--format auto|chrome|firefox|bitwarden|keepassxc|"
            "keepass|1password|lastpass] [--skip-invalid]");
    }
    const std::string& path = positional_[0];
    const std::string& file = positional_[1];
    std::optional<exchange::Format> format;
    if (const std::string f = OptionValue(options_, "--format"); Has("--format") && f != "auto") {
        format = exchange::FormatByName(f);
        if (!format) {
            return Fail("unknown --format '" + f +
                            "': give auto, chrome, firefox, bitwarden, keepassxc, keepass, "
                            "1password or lastpass",
                        kUsage);
        }
    }
    // The list is read and checked before anything is asked or written.
    const fs::path fp = PathOf(file);
    std::error_code ec;
    const std::uintmax_t file_size = fs::file_size(fp, ec);
    if (ec) {
        return Fail("cannot read " + file);
    }
    if (file_size > kMaxImportFileSize) {
        return Fail(file + " is too large for an exported account list (over 256 MiB)");
    }
    std::vector<std::uint8_t> bytes;
    if (fileio::ReadWholeFile(fp, bytes) != fileio::ReadResult::Ok) {
        return Fail("cannot read " + file);
    }
    exchange::ParsedImport parsed;
    exchange::ImportError error;
    const bool parsed_ok = exchange::ParseImport(bytes, format, std::nullopt, parsed, error);
    SecureWipe(bytes.data(), bytes.size());
    std::vector<std::uint8_t>().swap(bytes);  // the parsed rows are all that is needed now
    if (!parsed_ok) {
        return Fail(file + ": " + exchange::ImportErrorText(error, exchange::Language::English));
    }
    con_.Out(file + ": " + std::string(exchange::FormatLabel(parsed.format)) + " (" +
             std::string(format ? "as asked" : "recognised by its header") + "), " +
             std::string(exchange::EncodingName(parsed.encoding)) + "\n");
    const bool skip_invalid = Has("--skip-invalid");
    for (const exchange::InvalidRow& r : parsed.invalid) {
        con_.Err(file + ": line " + std::to_string(r.line) + ": " +
                 exchange::InvalidRowText(r, exchange::Language::English) +
                 (skip_invalid ? " (skipped)\n" : "\n"));
    }
    if (!parsed.invalid.empty() && !skip_invalid) {
        return Fail(Count(parsed.invalid.size(), "invalid row", "invalid rows") +
                    ": nothing imported, " + path +
                    " is unchanged (--skip-invalid imports the valid rows)");
    }

    std::optional<Opened> o = Prompt(path, WhenNone::NewPassword);
    if (!o || !Open(path, *o)) {
        return kFailed;
    }
    std::size_t added = 0;
    if (const int r = AddMissing(path, *o, parsed.accounts, false, added); r != kOk) {
        return r;
    }
    const std::size_t duplicates = parsed.accounts.size() - added;
    std::string report = path + ": imported " + std::to_string(added) +
                         ", duplicates skipped " + std::to_string(duplicates) + ", invalid " +
                         std::to_string(parsed.invalid.size()) + "\n";
    const exchange::DroppedCounts& d = parsed.dropped;
    if (d.totp + d.custom_fields + d.folders > 0) {
        report += "  not kept (the file has no place for them): " +
                  Count(d.totp, "one-time password secret", "one-time password secrets") + ", " +
                  Count(d.custom_fields, "custom field", "custom fields") + ", " +
                  Count(d.folders, "folder or tag", "folders or tags") + "\n";
    }
    if (o->needs_password) {
        report += "  " + path + " now has the access password you gave\n";
    }
    con_.Out(report);
    return kOk;
}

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

int Tool::Export() {
    if (positional_.size() != 1 || std::any_of(options_.begin(), options_.end(), [](const auto& o) {
            return o.first != "--format" && o.first != "--output" && o.first != "--bom";
        })) {
        return Usage("accountdb export PATH [--format chrome|keepassxc] [--output FILE] [--bom]");
    }
    exchange::ExportFormat format = exchange::ExportFormat::Chrome;
    if (Has("--format")) {
        const std::string f = OptionValue(options_, "--format");
        const std::optional<exchange::ExportFormat> ef = exchange::ExportFormatByName(f);
        if (!ef) {
            return Fail("unknown --format '" + f + "': give chrome or keepassxc", kUsage);
        }
        format = *ef;
    }
    const std::string& path = positional_[0];
    const std::string output = OptionValue(options_, "--output");
    std::error_code ec;
    if (Has("--output") && fs::exists(fs::symlink_status(PathOf(output), ec))) {
        return Fail(output + " already exists; it is left as it is");
    }
    std::optional<Opened> o = Prompt(path, WhenNone::Key);
    if (!o || !Open(path, *o)) {
        return kFailed;
    }
    std::vector<Account> all;
    const bool read = ReadAccounts(path, o->key.view(), all);
    CloseDatabase();
    if (!read) {
        return kFailed;
    }
    // As the list shows them: the records with a URL.
    std::vector<Account> listed;
    listed.reserve(all.size());
    for (Account& a : all) {
        if (!a.url.empty()) {
            listed.push_back(std::move(a));
        }
    }
    SecureString csv;
    exchange::ExportReport exported;
    if (!exchange::BuildExportCsv(listed, format, Has("--bom"), csv, exported)) {
        return Fail("an account of " + path + " holds text that is not GBK; nothing exported");
    }
    con_.Err(
        "accountdb: warning: the exported CSV holds every password in plain text; anyone "
        "who can read it can read them\n");
    if (Has("--output")) {
        bool existed = false;
        if (!WriteNewFile(PathOf(output), csv.view(), existed)) {
            return Fail(existed ? output + " already exists; it is left as it is"
                                : "cannot write " + output);
        }
        con_.Err("accountdb: exported " + std::to_string(listed.size()) + " accounts to " + output +
                 "\n");
    } else {
        con_.Out(csv.view());
    }
    return kOk;
}

int Tool::Merge() {
    if (positional_.size() != 2 || !options_.empty()) {
        return Usage("accountdb merge PATH OTHER");
    }
    const std::string& path = positional_[0];
    const std::string& other = positional_[1];
    std::optional<Opened> mine = Prompt(path, WhenNone::NewPassword);
    if (!mine) {
        return kFailed;
    }
    std::optional<Opened> theirs = Prompt(other, WhenNone::Key);
    if (!theirs || !Open(other, *theirs)) {
        return kFailed;
    }
    std::vector<Account> incoming;
    std::size_t undecipherable = 0;
    const bool read = ReadAccounts(other, theirs->key.view(), incoming, &undecipherable);
    CloseDatabase();
    if (!read) {
        return kFailed;
    }
    if (undecipherable > 0) {
        return Fail(Count(undecipherable, "record", "records") + " of " + other +
                    " do not decipher under the password given for it; nothing merged");
    }
    if (!Open(path, *mine)) {
        return kFailed;
    }
    std::size_t added = 0;
    if (const int r = AddMissing(path, *mine, incoming, true, added); r != kOk) {
        return r;
    }
    con_.Out(path + ": added " + std::to_string(added) + " of the " +
             std::to_string(incoming.size()) + " accounts of " + other + "; " + other +
             " is unchanged. Deletions are not carried over: the files keep no record of "
             "them, so an account deleted in one copy and kept in the other comes back.\n");
    return kOk;
}

int Tool::Run() {
    if (args_.empty()) {
        con_.Err(kHelp);
        return kUsage;
    }
    const std::string& name = args_[0];
    if (name == "--help" || name == "-h" || name == "help" ||
        std::find(args_.begin(), args_.end(), "--help") != args_.end()) {
        con_.Out(kHelp);
        return kOk;
    }
    if (!ParseOptions()) {
        return kUsage;
    }
    static constexpr std::array<std::pair<std::string_view, int (Tool::*)()>, 8> kCommands = {{
        {"create", &Tool::Create},
        {"info", &Tool::Info},
        {"passwd", &Tool::Passwd},
        {"add", &Tool::Add},
        {"list", &Tool::List},
        {"import", &Tool::Import},
        {"export", &Tool::Export},
        {"merge", &Tool::Merge},
    }};
    for (const auto& [command, run] : kCommands) {
        if (name == command) {
            return (this->*run)();
        }
    }
    return Fail("unknown command '" + name + "' (see accountdb --help)", kUsage);
}

}  // namespace

int RunAccountDb(std::span<const std::string> args, Console& console) {
    return Tool(args, console).Run();
}

}  // namespace ob::tool
