// Reading access passwords and values through the console, with messages that never show them.
#include "tools/prompts.h"

#include <string>

#include "exchange/encoding.h"

namespace ob::tool {

std::optional<SecureString> ReadGbkLine(Cli& cli, std::string_view what, Echo echo) {
    std::optional<SecureString> line =
        echo == Echo::Off ? cli.console().ReadSecret(what) : cli.console().ReadLine(what);
    if (!line) {
        cli.Note(Msg::InputEnded, {what});
        return std::nullopt;
    }
    std::optional<SecureString> gbk = exchange::Utf8ToGbk(*line);
    if (!gbk) {
        cli.Note(Msg::NotGbk, {what});
        return std::nullopt;
    }
    return gbk;
}

std::optional<SecureString> ReadNewPassword(Cli& cli, bool may_be_empty) {
    std::optional<SecureString> a = ReadGbkLine(cli, cli.Say(Msg::PromptNewPassword), Echo::Off);
    if (!a) {
        return std::nullopt;
    }
    std::optional<SecureString> b =
        ReadGbkLine(cli, cli.Say(Msg::PromptNewPasswordAgain), Echo::Off);
    if (!b) {
        return std::nullopt;
    }
    if (*a != *b) {
        cli.Note(Msg::NewPasswordsDiffer);
        return std::nullopt;
    }
    if (may_be_empty && a->empty()) {
        return a;
    }
    if (a->size() < kMinNewPassword || *a == "?") {
        // "?" makes the store ask through its password dialog.
        cli.Note(may_be_empty ? Msg::NewPasswordTooShortOrEmpty : Msg::NewPasswordTooShort,
                 {std::to_string(kMinNewPassword)});
        return std::nullopt;
    }
    return a;
}

}  // namespace ob::tool
