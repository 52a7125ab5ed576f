// The keys of the account list: each runs the same command as its item of the pop-up menu.
#pragma once

#include <cstdint>
#include <span>

#include "platform/window_template.h"

namespace ob {

// Windows virtual-key codes of the keys the list takes.
inline constexpr std::uint32_t kVkReturn = 0x0D;
inline constexpr std::uint32_t kVkInsert = 0x2D;
inline constexpr std::uint32_t kVkDelete = 0x2E;
inline constexpr std::uint32_t kVkF5 = 0x74;

struct ListKey {
    std::uint32_t key;  // virtual-key code; letters are their upper-case ASCII code
    bool ctrl;          // Ctrl held, and neither Shift nor Alt
    void (*command)();
};

// The table: Ctrl+C copy password, Ctrl+B copy account, Ctrl+U open URL, Delete delete, Insert and
// Ctrl+N add, F5 refresh, Enter edit.
std::span<const ListKey> AccountListKeys();

// Runs the command of key; false (and nothing runs) for a key the table does not hold, which the
// list then handles as usual (arrows, Home, End, Page Up/Down). A key with Shift or Alt held is
// none of the table's.
bool RunAccountListKey(KeyPress key);

}  // namespace ob
