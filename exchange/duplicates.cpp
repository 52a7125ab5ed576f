// Duplicate detection over accounts: a set of their joined values, wiped when released.
#include "exchange/duplicates.h"

#include <functional>
#include <string_view>
#include <unordered_set>

namespace ob::exchange {
namespace {

struct SecretHash {
    std::size_t operator()(const SecureString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};

}  // namespace

SecureString SameAccountKey(const Account& a, bool with_remark) {
    SecureString k;
    k.reserve(a.url.size() + a.account.size() + a.password.size() + a.remark.size() + 3);
    k += a.url;
    k += '\0';
    k += a.account;
    k += '\0';
    k += a.password;
    if (with_remark) {
        k += '\0';
        k += a.remark;
    }
    return k;
}

std::vector<const Account*> NewAccounts(const std::vector<Account>& existing,
                                        const std::vector<Account>& incoming, bool with_remark) {
    std::unordered_set<SecureString, SecretHash> seen;
    seen.reserve(existing.size() + incoming.size());
    for (const Account& a : existing) {
        seen.insert(SameAccountKey(a, with_remark));
    }
    std::vector<const Account*> fresh;
    for (const Account& a : incoming) {
        if (seen.insert(SameAccountKey(a, with_remark)).second) {
            fresh.push_back(&a);
        }
    }
    return fresh;
}

}  // namespace ob::exchange
