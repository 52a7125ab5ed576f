// The merge of two copies of one database: the union of their records by identity, the later
// change of a record winning, deletion records carried across.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "store/table.h"

namespace ob::db {

struct MergeCounts {
    std::size_t added = 0;             // records of theirs that ours lacked, appended
    std::size_t updated = 0;           // records of ours that took their later values
    std::size_t deleted = 0;           // records of ours removed by a deletion record
    std::size_t deletion_records = 0;  // deletion records of the result that ours lacked, or
                                       // held with an earlier time
    std::size_t skipped = 0;           // records of theirs new to ours that skip_new left out
};

// Asked of each record of theirs (table, position) that ours lacks and no deletion covers: true
// leaves it out (the tool's merge of another file leaves out an account this one already holds
// under another identity, e.g. both files imported from one list).
using SkipNew = std::function<bool(const Table&, std::size_t)>;

struct MergeOptions {
    SkipNew skip_new;
    // At equal change times ours stays, whatever the bytes: for theirs' values re-enciphered
    // under ours' password, whose bytes differ from ours' for the same text. Copies that sync
    // with each other keep the default, so that both decide alike.
    bool ours_at_equal_times = false;
};

// The union of two copies of one database by identity. nullopt when either table has no
// identities, their fields differ (names and kinds, in order), or the result would be too big.
// Rules (state-based: merging again changes nothing, and both directions give the same records
// up to order and ids):
// - ours' records keep their id, place and number; a record of theirs whose identity ours lacks
//   is appended in theirs' order with a new id of ours;
// - one identity on both sides: the later changed at wins (its flags and values replace ours' in
//   place); at equal times the record whose stored bytes compare greater wins;
// - deletion records: the union, the later time per identity; a deletion at or after a record's
//   change removes the record (the deletion record stays); a record changed after the deletion
//   stays, and that deletion record is dropped.
// The losing values are not kept here: the caller keeps the other copy.
std::optional<Table> MergeTables(const Table& ours, const Table& theirs, MergeCounts* counts,
                                 const MergeOptions& options = {});

}  // namespace ob::db
