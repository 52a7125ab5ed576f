// accountdb list: every record, deciphered, one line each with its number.
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {

int RunList(Cli& cli) {
    Session s(cli);
    std::vector<Account> accounts;
    if (!s.Start(cli.positional[0], WhenNone::Key) || !s.ReadAccounts(s.key(), accounts)) {
        return kFailed;
    }
    s.Close();
    SecureString out;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        out += std::to_string(i + 1);
        for (const SecureString* v :
             {&accounts[i].url, &accounts[i].account, &accounts[i].password, &accounts[i].remark}) {
            out += '\t';
            out += Shown(v->view());
        }
        out += '\n';
    }
    cli.console().Out(out.view());
    return kOk;
}

}  // namespace ob::tool
