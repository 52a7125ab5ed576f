// The user's language, from the Windows UI language or the POSIX locale variables.
#include "tools/language.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ob::tool {

Language LanguageOfLocale(std::string_view lc_all, std::string_view lc_messages,
                          std::string_view lang) {
    for (const std::string_view v : {lc_all, lc_messages, lang}) {
        if (!v.empty()) {
            return v.starts_with("zh") ? Language::Chinese : Language::English;
        }
    }
    return Language::English;
}

Language UserLanguage() {
#if defined(_WIN32)
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? Language::Chinese
                                                                     : Language::English;
#else
    const auto env = [](const char* name) -> std::string_view {
        const char* v = std::getenv(name);
        return v != nullptr ? v : "";
    };
    return LanguageOfLocale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
#endif
}

}  // namespace ob::tool
