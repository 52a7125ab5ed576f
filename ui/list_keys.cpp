// The account list's key table and the lookup that runs a key's menu command.
#include "ui/list_keys.h"

#include <array>

#include "ui/list_menu.h"

namespace ob {
namespace {

constexpr std::array<ListKey, 8> kKeys = {{
    {'C', true, &CopyPasswordCommand},
    {'B', true, &CopyAccountCommand},
    {'U', true, &OpenUrlCommand},
    {kVkDelete, false, &DeleteSelectedCommand},
    {kVkInsert, false, &AddRecordCommand},
    {'N', true, &AddRecordCommand},
    {kVkF5, false, &RefreshCommand},
    {kVkReturn, false, &EditSelectedCommand},
}};

}  // namespace

std::span<const ListKey> AccountListKeys() {
    return kKeys;
}

bool RunAccountListKey(KeyPress key) {
    if (key.shift || key.alt) {
        return false;
    }
    for (const ListKey& k : kKeys) {
        if (k.key == key.key && k.ctrl == key.ctrl) {
            k.command();
            return true;
        }
    }
    return false;
}

}  // namespace ob
