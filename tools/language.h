// The language accountdb speaks: the user's interface language when it is Chinese, else English.
#pragma once

#include <string_view>

#include "tools/messages.h"

namespace ob::tool {

// Windows: the user's default UI language (primary language Chinese). POSIX: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, as the C library picks the messages' locale.
Language UserLanguage();

// The POSIX rule on given values (an unset variable is the empty text): Chinese when the first
// non-empty one begins with "zh".
Language LanguageOfLocale(std::string_view lc_all, std::string_view lc_messages,
                          std::string_view lang);

}  // namespace ob::tool
