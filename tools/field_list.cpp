// The fields of a table in words, for create and info.
#include "tools/field_list.h"

namespace ob::tool {

std::string DescribeFields(const Cli& cli, const std::vector<db::FieldDef>& fields) {
    std::string s;
    for (const db::FieldDef& f : fields) {
        s += (s.empty() ? "" : ", ") +
             cli.Say(f.kind == FieldKind::Text ? Msg::FieldText : Msg::FieldNumber,
                     {Shown(f.name).view()});
    }
    return s;
}

}  // namespace ob::tool
