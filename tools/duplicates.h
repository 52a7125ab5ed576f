// Which accounts of an incoming list a database already holds: the test import and merge share.
#pragma once

#include <vector>

#include "exchange/formats.h"

namespace ob::tool {

// The accounts of incoming that are not in existing and not earlier in incoming, in their order.
// Two accounts are the same when URL, account name and password are, and with_remark the remark.
std::vector<const exchange::Account*> NewAccounts(const std::vector<exchange::Account>& existing,
                                                  const std::vector<exchange::Account>& incoming,
                                                  bool with_remark);

}  // namespace ob::tool
