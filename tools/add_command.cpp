// accountdb add: one account appended, its values asked for (never arguments) and each enciphered
// under the access password.
#include <array>
#include <optional>
#include <string>

#include "base/text.h"
#include "store/account_database.h"
#include "tools/commands.h"
#include "tools/prompts.h"
#include "tools/session.h"

namespace ob::tool {

int RunAdd(Cli& cli) {
    // The values come after the access password: a wrong one fails before anything is typed.
    Session s(cli);
    if (!s.Start(cli.positional[0], WhenNone::Key)) {
        return kFailed;
    }
    struct Value {
        Msg prompt;
        Echo echo;
        SecureString Account::* target;
    };
    static constexpr std::array<Value, 4> kValues = {{
        {Msg::PromptUrl, Echo::On, &Account::url},
        {Msg::PromptAccount, Echo::On, &Account::account},
        {Msg::PromptPassword, Echo::Off, &Account::password},
        {Msg::PromptRemark, Echo::On, &Account::remark},
    }};
    Account a;
    for (const Value& v : kValues) {
        std::optional<SecureString> line = ReadGbkLine(cli, cli.Say(v.prompt), v.echo);
        if (!line) {
            return kFailed;
        }
        a.*v.target = std::move(*line);
    }
    // The program lists, copies and exports only records with a URL: a blank one is refused, as
    // the program's add-record window refuses it.
    if (TextIsBlank(a.url.view())) {
        return cli.Fail(Msg::EmptyUrl);
    }
    if (!s.Append({&a})) {
        return kFailed;
    }
    const std::int32_t count = GetRecordCount();
    s.Close();
    cli.Out(Msg::RecordAdded, {s.path(), std::to_string(count)});
    return kOk;
}

}  // namespace ob::tool
