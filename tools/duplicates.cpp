// Duplicate detection over accounts: a set of their joined values, wiped when released.
#include "tools/duplicates.h"

#include <functional>
#include <string_view>
#include <unordered_set>

#include "base/secure.h"

namespace ob::tool {
namespace {

struct SecretHash {
    std::size_t operator()(const SecureString& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};
using SecretSet = std::unordered_set<SecureString, SecretHash>;

// What makes two accounts the same. A GBK text holds no zero byte, so the zero byte separates the
// values unambiguously.
SecureString SameKey(const exchange::Account& a, bool with_remark) {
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

}  // namespace

std::vector<const exchange::Account*> NewAccounts(const std::vector<exchange::Account>& existing,
                                                  const std::vector<exchange::Account>& incoming,
                                                  bool with_remark) {
    SecretSet seen;
    seen.reserve(existing.size() + incoming.size());
    for (const exchange::Account& a : existing) {
        seen.insert(SameKey(a, with_remark));
    }
    std::vector<const exchange::Account*> fresh;
    for (const exchange::Account& a : incoming) {
        if (seen.insert(SameKey(a, with_remark)).second) {
            fresh.push_back(&a);
        }
    }
    return fresh;
}

}  // namespace ob::tool
