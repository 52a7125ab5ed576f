// What every command uses of its run: messages to the console and the options it was given.
#include "tools/cli.h"

#include <optional>
#include <utility>

#include "exchange/encoding.h"

namespace ob::tool {

std::filesystem::path PathOf(const std::string& utf8) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

SecureString Shown(std::string_view gbk) {
    std::optional<SecureString> s = exchange::GbkToUtf8(gbk);
    return s ? std::move(*s) : SecureString("?");
}

void Cli::Note(Msg m, std::initializer_list<std::string_view> args) {
    console_.Err("accountdb: " + Say(m, args) + "\n");
}

int Cli::Fail(Msg m, std::initializer_list<std::string_view> args, int code) {
    Note(m, args);
    return code;
}

bool Cli::Has(std::string_view option) const {
    for (const auto& o : options) {
        if (o.first == option) {
            return true;
        }
    }
    return false;
}

std::string Cli::Value(std::string_view option) const {
    for (const auto& o : options) {
        if (o.first == option) {
            return o.second;
        }
    }
    return {};
}

}  // namespace ob::tool
