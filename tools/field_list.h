// A table's fields as create and info show them: "网址 (text), 帐号 (text), ...".
#pragma once

#include <string>
#include <vector>

#include "store/db_format.h"
#include "tools/cli.h"

namespace ob::tool {

std::string DescribeFields(const Cli& cli, const std::vector<db::FieldDef>& fields);

}  // namespace ob::tool
