// accountdb delete and edit: one record, named by its number in list, deleted for good or given
// new values (asked for, never arguments) in one write.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/account_database.h"
#include "store/account_fields.h"
#include "store/field_cipher.h"
#include "tools/commands.h"
#include "tools/prompts.h"
#include "tools/session.h"

namespace ob::tool {
namespace {

// N as list numbers the records: decimal digits only, from 1; nothing for any other text.
std::optional<std::size_t> EntryNumber(const std::string& text) {
    std::size_t n = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || text[0] < '0' || text[0] > '9' || ec != std::errc() || ptr != end ||
        n == 0) {
        return std::nullopt;
    }
    return n;
}

struct Entry {
    std::size_t number = 0;  // as list numbers it
    RecordTexts record;      // its identity and stored texts
};

// Opens the database of the command line's PATH (asking what when_none says) and finds the record
// its N names in list's order (every record of the table, as list reads them). Nothing after a
// message, code then being the exit code; N that is no number fails before anything is asked.
std::optional<Entry> StartAtEntry(Cli& cli, Session& s, WhenNone when_none, int& code) {
    code = kFailed;
    const std::optional<std::size_t> n = EntryNumber(cli.positional[1]);
    if (!n) {
        code = cli.Fail(Msg::NotAnEntryNumber, {cli.positional[1]}, kUsage);
        return std::nullopt;
    }
    if (!s.Start(cli.positional[0], when_none)) {
        return std::nullopt;
    }
    std::vector<RecordTexts> records;
    if (ReadAllRecords(kAccountFieldNames, records) != BatchStatus::Ok) {
        cli.Note(Msg::NoAccountTable, {s.path()});
        return std::nullopt;
    }
    if (*n > records.size()) {
        cli.Note(Msg::NoSuchEntry, {s.path(), cli.Counted(records.size(), Msg::NounRecord),
                                    std::to_string(*n)});
        return std::nullopt;
    }
    return Entry{*n, std::move(records[*n - 1])};
}

}  // namespace

int RunDelete(Cli& cli) {
    // Deleting needs no key of the field cipher: a file without access password asks nothing.
    Session s(cli);
    int code = kOk;
    const std::optional<Entry> entry = StartAtEntry(cli, s, WhenNone::Nothing, code);
    if (!entry) {
        return code;
    }
    if (DeleteAndPurgeRecord(entry->record.id) != 1) {
        return cli.Fail(Msg::LeftAsItWas, {s.path()});
    }
    const std::int32_t left = GetRecordCount();
    s.Close();
    cli.Out(Msg::RecordDeleted,
            {s.path(), std::to_string(entry->number),
             cli.Counted(static_cast<std::size_t>(left < 0 ? 0 : left), Msg::NounRecord)});
    return kOk;
}

int RunEdit(Cli& cli) {
    // The record is found before its values are asked for: a wrong number fails first.
    Session s(cli);
    int code = kOk;
    const std::optional<Entry> entry = StartAtEntry(cli, s, WhenNone::Key, code);
    if (!entry) {
        return code;
    }
    struct Value {
        Msg prompt;
        Echo echo;
    };
    // In the order of the account fields, as add asks for them.
    static constexpr std::array<Value, 4> kValues = {{
        {Msg::PromptUrl, Echo::On},
        {Msg::PromptAccount, Echo::On},
        {Msg::PromptPassword, Echo::Off},
        {Msg::PromptRemark, Echo::On},
    }};
    std::vector<FieldValue> values;
    values.reserve(kValues.size());
    bool any_new = false;
    for (std::size_t f = 0; f < kValues.size(); ++f) {
        std::optional<SecureString> line =
            ReadGbkLine(cli, cli.Say(kValues[f].prompt), kValues[f].echo);
        if (!line) {
            return kFailed;
        }
        if (line->empty()) {
            // Kept as stored: not even deciphered and enciphered again.
            values.push_back(FieldValue::OfText(entry->record.texts[f].view()));
            continue;
        }
        if (f == 0 && TextIsBlank(line->view())) {
            // A URL of spaces would hide the record from the program's list, as add refuses it.
            return cli.Fail(Msg::EditBlankUrl);
        }
        values.push_back(FieldValue::OfText(EncryptField(line->view(), s.key())));
        any_new = true;
    }
    if (!any_new) {
        s.Close();
        cli.Out(Msg::EditNothingNew, {s.path(), std::to_string(entry->number)});
        return kOk;
    }
    switch (ReplaceRecord(entry->record.id, StoredTextsDigest(entry->record.texts), values)) {
        case ReplaceStatus::Replaced:
            s.Close();
            cli.Out(Msg::RecordEdited, {s.path(), std::to_string(entry->number)});
            return kOk;
        case ReplaceStatus::Changed:
            return cli.Fail(Msg::EditChangedMeanwhile, {s.path(), std::to_string(entry->number)});
        default:
            return cli.Fail(Msg::LeftAsItWas, {s.path()});
    }
}

}  // namespace ob::tool
