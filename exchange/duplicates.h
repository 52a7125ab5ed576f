// Which accounts of an incoming list a database does not hold yet: the one rule of "the same
// account" that the tool's import and merge and the window's import of a dropped list go by.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/secure.h"
#include "exchange/formats.h"

namespace ob::exchange {

// What makes two accounts the same: URL, account name and password, and with_remark the remark,
// byte for byte. A GBK text holds no zero byte, so the zero byte separates the values.
SecureString SameAccountKey(const Account& a, bool with_remark);

// The accounts met so far, by SameAccountKey (the keys wiped when released).
class KnownAccounts {
  public:
    KnownAccounts(const std::vector<Account>& existing, bool with_remark);
    // True when an account the same as a was met before; else a is met now, and false.
    bool Seen(const Account& a);

  private:
    struct KeyHash {
        std::size_t operator()(const SecureString& s) const noexcept {
            return std::hash<std::string_view>{}(s.view());
        }
    };
    bool with_remark_;
    std::unordered_set<SecureString, KeyHash> keys_;
};

// The accounts of incoming that are not in existing and not earlier in incoming, in their order.
std::vector<const Account*> NewAccounts(const std::vector<Account>& existing,
                                        const std::vector<Account>& incoming, bool with_remark);

}  // namespace ob::exchange
