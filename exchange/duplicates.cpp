// Duplicate detection over accounts: a set of their joined values, wiped when released.
#include "exchange/duplicates.h"

#include <functional>
#include <string_view>
#include <unordered_set>

namespace ob::exchange {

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

KnownAccounts::KnownAccounts(const std::vector<Account>& existing, bool with_remark)
    : with_remark_(with_remark) {
    keys_.reserve(existing.size());
    for (const Account& a : existing) {
        keys_.insert(SameAccountKey(a, with_remark));
    }
}

bool KnownAccounts::Seen(const Account& a) {
    return !keys_.insert(SameAccountKey(a, with_remark_)).second;
}

std::vector<const Account*> NewAccounts(const std::vector<Account>& existing,
                                        const std::vector<Account>& incoming, bool with_remark) {
    KnownAccounts known(existing, with_remark);
    std::vector<const Account*> fresh;
    for (const Account& a : incoming) {
        if (!known.Seen(a)) {
            fresh.push_back(&a);
        }
    }
    return fresh;
}

}  // namespace ob::exchange
