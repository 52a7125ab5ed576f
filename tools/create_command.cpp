// accountdb create: a new empty database file, with the program's fields or the ones given.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/encoding.h"
#include "store/db_format.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/field_list.h"

namespace ob::tool {
namespace {

// "NAME,NAME:text,NAME:number" (GBK) as field definitions; nothing for a kind it does not know.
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

}  // namespace

int RunCreate(Cli& cli) {
    const std::string& path = cli.positional[0];
    std::vector<db::FieldDef> fields = db::AccountFields();
    if (cli.Has("--fields")) {
        const std::string given = cli.Value("--fields");
        std::optional<SecureString> list = exchange::Utf8ToGbk(given);
        if (!list) {
            return cli.Fail(Msg::BadFieldsGbk, {}, kUsage);
        }
        std::optional<std::vector<db::FieldDef>> parsed = ParseFields(std::string(list->view()));
        if (!parsed || !db::Table::Create(*parsed)) {
            return cli.Fail(Msg::BadFields, {given}, kUsage);
        }
        fields = std::move(*parsed);
    }
    const std::string described = DescribeFields(cli, fields);
    const std::optional<std::vector<std::uint8_t>> image = db::NewDatabaseImage(std::move(fields));
    if (!image) {
        return cli.Fail(Msg::CannotBuildImage);
    }
    // Under the writers' lock, so that no other writer's new file is overwritten either.
    const std::filesystem::path p = PathOf(path);
    const std::unique_ptr<fileio::WriteLock> lock =
        fileio::AcquireWriteLock(p, fileio::kWriteLockTimeoutMs);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
        return cli.Fail(Msg::AlreadyExists, {path});
    }
    if (!lock || !fileio::AtomicReplace(p, *image)) {
        return cli.Fail(Msg::CannotWrite, {path});
    }
    cli.Out(Msg::Created, {path, described});
    return kOk;
}

}  // namespace ob::tool
