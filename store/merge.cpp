// The merge of two copies of one database by identity (rules in store/merge.h).
#include "store/merge.h"

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

namespace ob::db {
namespace {

bool SameFields(const Table& a, const Table& b) {
    const std::vector<FieldDef>& x = a.fields();
    const std::vector<FieldDef>& y = b.fields();
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const FieldDef& p, const FieldDef& q) {
               return p.name == q.name && p.kind == q.kind;
           });
}

// True when record j of b beats record i of a: a later change, or at the same time greater
// stored bytes (so that both sides of a merge pick the same one).
bool Beats(const Table& b, std::size_t j, const Table& a, std::size_t i) {
    if (b.ChangedAt(j) != a.ChangedAt(i)) {
        return b.ChangedAt(j) > a.ChangedAt(i);
    }
    const std::span<const std::uint8_t> x = b.RecordBytes(j);
    const std::span<const std::uint8_t> y = a.RecordBytes(i);
    return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

std::optional<Table> Merge(const Table& ours, const Table& theirs, const MergeOptions& options,
                           MergeCounts& counts) {
    // The deletion records of both, the later time per identity, in ours' order then theirs'.
    std::vector<DeletionRecord> deletions(ours.Deletions().begin(), ours.Deletions().end());
    std::vector<DeletionRecord> later;  // of theirs, later than ours' of the same identity
    for (const DeletionRecord& d : theirs.Deletions()) {
        const std::optional<std::uint64_t> at = ours.DeletedAt(d.identity);
        if (!at) {
            deletions.push_back(d);
        } else if (*at < d.deleted_at_ms) {
            later.push_back(d);
        }
    }
    if (!later.empty()) {
        const auto by_identity = [](const DeletionRecord& a, const DeletionRecord& b) {
            return a.identity < b.identity;
        };
        std::sort(later.begin(), later.end(), by_identity);
        for (std::size_t i = 0; i < ours.Deletions().size(); ++i) {
            const auto it = std::lower_bound(later.begin(), later.end(), deletions[i], by_identity);
            if (it != later.end() && it->identity == deletions[i].identity) {
                deletions[i].deleted_at_ms = it->deleted_at_ms;
            }
        }
    }
    // The time of the deletion of an identity in the union, or nothing.
    auto deleted_at = [&](const Identity& x) -> std::optional<std::uint64_t> {
        const std::optional<std::uint64_t> a = ours.DeletedAt(x);
        const std::optional<std::uint64_t> b = theirs.DeletedAt(x);
        if (a && b) {
            return std::max(*a, *b);
        }
        return a ? a : b;
    };
    std::vector<Identity> outlived;  // deletion records that a later change outlived
    std::vector<Table::RecordSource> records;
    records.reserve(ours.size() + theirs.size());
    // A record stays unless a deletion at or after its change covers it.
    auto stays = [&](const Table& t, std::size_t i) {
        const std::optional<std::uint64_t> at = deleted_at(t.IdentityAt(i));
        if (!at) {
            return true;
        }
        if (*at >= t.ChangedAt(i)) {
            return false;
        }
        outlived.push_back(t.IdentityAt(i));
        return true;
    };
    // Copies of one database mostly hold their common records in the same order: the record
    // after the last one found is tried before the index, so that both tables are read in order.
    std::vector<bool> matched(theirs.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const Identity x = ours.IdentityAt(i);
        std::optional<std::size_t> j;
        if (next < theirs.size() && theirs.IdentityAt(next) == x) {
            j = next;
        } else {
            j = theirs.FindIdentity(x);
        }
        const Table* from = &ours;
        std::size_t at = i;
        if (j) {
            matched[*j] = true;
            next = *j + 1;
            const bool tie = theirs.ChangedAt(*j) == ours.ChangedAt(i);
            if (!(tie && options.ours_at_equal_times) && Beats(theirs, *j, ours, i)) {
                from = &theirs;
                at = *j;
            }
        }
        if (!stays(*from, at)) {
            ++counts.deleted;
            continue;
        }
        if (from == &theirs) {
            ++counts.updated;  // it won, so its bytes differ
        }
        records.push_back({from, at, ours.Id(i)});
    }
    // Every identity of ours was looked for in theirs: the records not found are new to ours.
    std::uint64_t next_id = ours.NextId();
    for (std::size_t j = 0; j < theirs.size(); ++j) {
        if (matched[j] || !stays(theirs, j)) {
            continue;
        }
        if (options.skip_new && options.skip_new(theirs, j)) {
            ++counts.skipped;
            continue;
        }
        if (next_id == UINT64_MAX) {
            return std::nullopt;
        }
        records.push_back({&theirs, j, next_id++});
        ++counts.added;
    }
    if (!outlived.empty()) {
        std::sort(outlived.begin(), outlived.end());
        std::erase_if(deletions, [&outlived](const DeletionRecord& d) {
            return std::binary_search(outlived.begin(), outlived.end(), d.identity);
        });
    }
    for (const DeletionRecord& d : deletions) {
        if (ours.DeletedAt(d.identity) != d.deleted_at_ms) {
            ++counts.deletion_records;
        }
    }
    return Table::Assemble(ours.fields(), next_id, deletions, records);
}

}  // namespace

std::optional<Table> MergeTables(const Table& ours, const Table& theirs, MergeCounts* counts,
                                 const MergeOptions& options) {
    if (!ours.HasIdentities() || !theirs.HasIdentities() || !SameFields(ours, theirs)) {
        return std::nullopt;
    }
    MergeCounts local;
    try {
        std::optional<Table> merged = Merge(ours, theirs, options, local);
        if (merged && counts != nullptr) {
            *counts = local;
        }
        return merged;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace ob::db
