// accountdb add: one account appended, each value enciphered under the access password.
#include <array>
#include <optional>
#include <string>

#include "exchange/encoding.h"
#include "store/account_database.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {

int RunAdd(Cli& cli) {
    static constexpr std::array<Msg, 4> kNames = {Msg::PromptUrl, Msg::PromptAccount,
                                                  Msg::PromptPassword, Msg::PromptRemark};
    Account a;
    std::array<SecureString*, 4> targets = {&a.url, &a.account, &a.password, &a.remark};
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<SecureString> v = exchange::Utf8ToGbk(cli.positional[i + 1]);
        if (!v) {
            return cli.Fail(Msg::NotGbk, {cli.Say(kNames[i])}, kUsage);
        }
        *targets[i] = std::move(*v);
    }
    Session s(cli);
    if (!s.Start(cli.positional[0], WhenNone::Key) || !s.Append({&a})) {
        return kFailed;
    }
    const std::int32_t count = GetRecordCount();
    s.Close();
    cli.Out(Msg::RecordAdded, {s.path(), std::to_string(count)});
    return kOk;
}

}  // namespace ob::tool
