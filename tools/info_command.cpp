// accountdb info: what a file is, read from its header first, and for a file without access
// password its fields and records.
#include <optional>
#include <string>
#include <vector>

#include "store/db_format.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/field_list.h"

namespace ob::tool {
namespace {

// The derivation of a file's key and its parameters.
std::string DescribeKdf(const Cli& cli, const db::KdfParams& kdf) {
    if (kdf.kind == db::KdfKind::Argon2id) {
        return cli.Say(Msg::KdfArgon2, {std::to_string(kdf.argon2.memory_kib),
                                        std::to_string(kdf.argon2.passes),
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
    } else {
        s += cli.Say(Msg::InfoSealed);
    }
    cli.console().Out(s);
    return kOk;
}

}  // namespace ob::tool
