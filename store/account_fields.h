// The names of the account table's four text fields, in table order, written once for the store,
// the account list and the tool.
#pragma once

#include <array>
#include <string_view>

namespace ob {

// URL, account name, password, remark (GBK bytes in the program: sources are compiled to GB18030).
inline constexpr std::array<std::string_view, 4> kAccountFieldNames = {"网址", "帐号", "密码",
                                                                       "备注"};

}  // namespace ob
