// The crash test's store-side helper: prepares databases with cheap keys, and opens many folder
// states a power cut could leave, telling for each what it holds and whether one more write works.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/account_database.h"
#include "store/account_fields.h"
#include "store/db_format.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "store/table.h"

using namespace ob;

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "crash_check prepare PATH PASSWORD RECORDS PREFIX\n"
        "crash_check check   (lines on stdin: FOLDER<TAB>NAME<TAB>PASSWORD[,PASSWORD...])\n"
        "Passwords are ASCII; '-' stands for none.\n");
    return 2;
}

// A 64-bit FNV-1a digest of the records: their identities and stored texts, each text preceded by
// its length, so that two record lists digest alike only when they are the same.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void Add(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h = (h ^ b[i]) * 1099511628211ull;
        }
    }
    void Add(std::uint64_t v) { Add(&v, sizeof v); }
};

std::vector<FieldValue> Record(const std::string& prefix, int n, std::string_view key) {
    std::vector<FieldValue> r;
    const std::string texts[4] = {"https://" + prefix + std::to_string(n) + ".example/",
                                  prefix + "user" + std::to_string(n),
                                  prefix + "secret" + std::to_string(n), "note " + prefix};
    for (const std::string& t : texts) {
        r.push_back(FieldValue::OfText(EncryptField(t, key)));
    }
    return r;
}

// A new database at path with the given password (cheap Argon2id, so that every later open is
// cheap too) and count records; with append, count records more in the database at path.
int Prepare(const std::filesystem::path& path, std::string_view password, int count,
            const std::string& prefix, bool append) {
    if (append) {
        if (OpenDatabase(path, password) != 1) {
            return 1;
        }
    } else {
        const auto image = db::NewDatabaseImage(db::AccountFields());
        if (!image || !fileio::AtomicReplace(path, *image) || OpenDatabase(path, "") != 1) {
            return 1;
        }
        SetArgon2CostForTesting(32, 1, 1);
        if (!password.empty() && SetDatabasePassword(password) != 1) {
            return 1;
        }
    }
    std::vector<std::vector<FieldValue>> records;
    for (int i = 1; i <= count; ++i) {
        records.push_back(Record(prefix, i, password));
    }
    const int ok = AddRecords(records);
    CloseDatabase();
    return ok == 1 ? 0 : 1;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

const char* FailureName(OpenFailure f) {
    switch (f) {
        case OpenFailure::None:
            return "none";
        case OpenFailure::WrongPassword:
            return "wrong-password";
        case OpenFailure::Damaged:
            return "damaged";
        case OpenFailure::NotFound:
            return "absent";
        case OpenFailure::Locked:
            return "locked";
        case OpenFailure::TooLarge:
            return "too-large";
        case OpenFailure::Cancelled:
            return "cancelled";
        case OpenFailure::Failed:
            return "failed";
    }
    return "?";
}

// One state: "open PASSWORD_INDEX DIGEST COUNT WRITE" (WRITE is "added" or "add-failed") when the
// database opens under one of the passwords, else "fail REASON".
std::string CheckOne(const std::filesystem::path& file, const std::vector<std::string>& passwords) {
    OpenFailure why = OpenFailure::NotFound;
    std::size_t index = 0;
    for (; index < passwords.size(); ++index) {
        const std::string_view pw = passwords[index] == "-" ? "" : passwords[index];
        if (OpenDatabase(file, pw, &why) == 1) {
            break;
        }
        if (why != OpenFailure::WrongPassword) {
            return std::string("fail ") + FailureName(why);
        }
    }
    if (index == passwords.size()) {
        return std::string("fail ") + FailureName(why);
    }
    std::vector<RecordTexts> records;
    if (ReadAllRecords(kAccountFieldNames, records) != BatchStatus::Ok) {
        CloseDatabase();
        return "fail no-table";
    }
    Digest d;
    for (const RecordTexts& r : records) {
        d.Add(r.id);
        for (const SecureString& t : r.texts) {
            d.Add(t.size());
            d.Add(t.data(), t.size());
        }
    }
    const std::string key = passwords[index] == "-" ? "" : passwords[index];
    const std::vector<std::vector<FieldValue>> extra = {Record("after-crash", 1, key)};
    const bool added = AddRecords(extra) == 1;
    CloseDatabase();
    char line[96];
    std::snprintf(line, sizeof line, "open %zu %016llx %zu %s", index,
                  static_cast<unsigned long long>(d.h), records.size(),
                  added ? "added" : "add-failed");
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && (args[0] == "prepare" || args[0] == "append")) {
        return Prepare(args[1], args[2] == "-" ? "" : args[2], std::stoi(args[3]), args[4],
                       args[0] == "append");
    }
    if (args.size() != 1 || args[0] != "check") {
        return Usage();
    }
    // Every password the checked files may carry was set at a cheap cost or by the workload;
    // opening derives with each file's own cost.
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> parts = Split(line, '\t');
        if (parts.size() != 3) {
            std::cout << "fail bad-request\n";
            continue;
        }
        const std::filesystem::path file = std::filesystem::path(parts[0]) / parts[1];
        std::cout << CheckOne(file, Split(parts[2], ',')) << std::endl;
    }
    return 0;
}
