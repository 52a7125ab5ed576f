// The lines accountdb asks for: access passwords and an account's values, read through the
// console and turned into GBK as the store keeps them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/secure.h"
#include "tools/cli.h"

namespace ob::tool {

// The least length of an access password the program, import, merge and passwd accept.
inline constexpr std::size_t kMinNewPassword = 6;

enum class Echo { Off, On };

// A line of the console as GBK, asked with the text what (a prompt of the table); nothing after a
// message at the end of input or for a character GBK lacks. The message never shows what was read.
std::optional<SecureString> ReadGbkLine(Cli& cli, std::string_view what, Echo echo);

// A new access password, typed twice; nothing after a message when the two differ or it is shorter
// than kMinNewPassword (the empty one passes when may_be_empty: it removes the password).
std::optional<SecureString> ReadNewPassword(Cli& cli, bool may_be_empty);

}  // namespace ob::tool
