// accountdb info: what a file is, read from its header first, then its fields (for a file without
// access password), records and deletion records (a sealed file's with its access password).
#include <optional>
#include <string>
#include <vector>

#include "store/account_database.h"
#include "store/db_format.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/field_list.h"
#include "tools/session.h"

namespace ob::tool {
namespace {

// The derivation of a file's key and its parameters.
std::string DescribeKdf(const Cli& cli, const db::KdfParams& kdf) {
    if (kdf.kind == db::KdfKind::Argon2id) {
        return cli.Say(Msg::KdfArgon2,
                       {std::to_string(kdf.argon2.memory_kib), std::to_string(kdf.argon2.passes),
                        std::to_string(kdf.argon2.lanes)});
    }
    return cli.Say(Msg::KdfPbkdf2, {std::to_string(kdf.iterations)});
}

}  // namespace

int RunInfo(Cli& cli) {
    const std::string& path = cli.positional[0];
    const std::filesystem::path p = PathOf(path);
    // Only the header is read first: its sizes decide whether the file is a database at all.
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!fileio::ReadFileHead(p, db::kHeaderSize, head, size)) {
        std::error_code ec;
        return cli.Fail(std::filesystem::exists(p, ec) ? Msg::CannotBeRead : Msg::DoesNotExist,
                        {path});
    }
    const std::optional<db::Header> h = db::ParseHeader(head);
    if (!h || size != h->FileSize()) {
        return cli.Fail(Msg::NotThisFormat, {path});
    }
    std::string s = cli.Say(Msg::InfoHead, {path, std::to_string(h->Version())});
    if (h->protection == db::Protection::Password) {
        s += cli.Say(Msg::InfoPasswordYes, {DescribeKdf(cli, h->kdf)});
    } else {
        s += cli.Say(Msg::InfoPasswordNo);
    }
    s += cli.Say(Msg::InfoWrites, {std::to_string(h->change_counter)});
    if (h->protection == db::Protection::None) {
        std::vector<std::uint8_t> bytes;
        std::optional<db::Header> again;
        std::optional<db::Table> table;
        if (fileio::ReadWholeFile(p, bytes) == fileio::ReadResult::Ok &&
            (again = db::ParseHeader(bytes)) && bytes.size() == again->FileSize()) {
            table = db::DecodeFile(bytes, *again, nullptr);
        }
        if (!table) {
            return cli.Fail(Msg::InfoDamaged, {path});
        }
        std::size_t marked = 0;
        for (std::size_t i = 0; i < table->size(); ++i) {
            marked += table->Deleted(i);
        }
        s += cli.Say(Msg::InfoFields, {DescribeFields(cli, table->fields())});
        s += cli.Say(Msg::InfoRecords, {std::to_string(table->size()), std::to_string(marked)});
        s += cli.Say(Msg::InfoDeletionRecords, {std::to_string(table->Deletions().size())});
    } else {
        // The entries of a sealed file are counted with its access password.
        cli.console().Out(s);
        s.clear();
        Session session(cli);
        if (!session.Start(path, WhenNone::Nothing)) {
            return kFailed;
        }
        const DatabaseFacts facts = GetDatabaseFacts();
        s += cli.Say(Msg::InfoRecords,
                     {std::to_string(facts.entries), std::to_string(facts.marked)});
        s += cli.Say(Msg::InfoDeletionRecords, {std::to_string(facts.deletion_records)});
    }
    cli.console().Out(s);
    return kOk;
}

}  // namespace ob::tool
