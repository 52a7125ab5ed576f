// Seams of the account store for tests: its clocks, a look at the derived-key cache, and files
// of the old format versions for fixtures.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "store/db_format.h"

namespace ob::db {

// Replaces the steady clock behind the key cache's time limits (nullptr restores it).
using StoreClock = std::chrono::steady_clock::time_point (*)();
void SetStoreClockForTesting(StoreClock clock) noexcept;

// True while the one-slot cache holds a derived key.
bool KeyCacheHeldForTesting();

// Replaces the wall clock behind WallNowMs (change and deletion times; nullptr restores it).
void SetWallClockForTesting(std::uint64_t (*clock)()) noexcept;

// The file of table's records (ids, deletion marks, values; no identities, change times or
// deletion records) as the builds before identities wrote it: version 1 without password or with
// a PBKDF2 key, version 2 with an Argon2id key.
std::optional<std::vector<std::uint8_t>> EncodeOldVersionFileForTesting(const Table& table,
                                                                        Header h, const Key* key);

}  // namespace ob::db
