// The table over a database's clear body: parsing and checking it, reading values through the
// index, appending, marking, purging and rewriting records.
#include "store/table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>

#include "store/account_fields.h"
#include "store/crypto.h"
#include "store/db_testing.h"
#include "store/le_bytes.h"

namespace ob::db {
namespace {

constexpr std::uint8_t kDeletedFlag = 1;
constexpr std::size_t kRecordFixedSize = 9;  // id and flags
// Offsets in a record with identity, and the size of its part before the values.
constexpr std::size_t kIdentityAt = kRecordFixedSize;
constexpr std::size_t kChangedAt = kIdentityAt + kIdentitySize;
constexpr std::size_t kIdentityFixedSize = kChangedAt + 8;
constexpr std::size_t kDeletionRecordSize = kIdentitySize + 8;
constexpr std::size_t kCountsSize = 12;  // next id and record count

std::atomic<std::uint64_t (*)()> g_wall_clock{nullptr};

std::size_t FixedSizeOf(BodyLayout layout) {
    return layout == BodyLayout::WithIdentities ? kIdentityFixedSize : kRecordFixedSize;
}

bool IsZero(const Identity& x) {
    return std::all_of(x.begin(), x.end(), [](std::uint8_t b) { return b == 0; });
}

Identity IdentityFrom(const std::uint8_t* p) {
    Identity x;
    std::memcpy(x.data(), p, kIdentitySize);
    return x;
}

// Identities are random: their first bytes, mixed, are hash enough.
std::size_t SlotOf(const std::uint8_t* x, std::size_t mask) {
    return static_cast<std::size_t>((Get64(x) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

// Open-addressing index operations (Table::IdentityIndex); key_at(position) gives the identity
// bytes of a position.
template <class Index, class KeyAt>
std::optional<std::size_t> SlotFind(const Index& index, const std::uint8_t* x, KeyAt key_at) {
    if (index.slots.empty()) {
        return std::nullopt;
    }
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t i = SlotOf(x, mask);; i = (i + 1) & mask) {
        const std::uint32_t v = index.slots[i];
        if (v == 0) {
            return std::nullopt;
        }
        if (std::memcmp(key_at(v - 1), x, kIdentitySize) == 0) {
            return v - 1;
        }
    }
}

// Makes room for n entries at a load of at most one half.
template <class Index, class KeyAt>
void SlotReserve(Index& index, std::size_t n, KeyAt key_at) {
    std::size_t capacity = 16;
    while (capacity < 2 * n) {
        capacity *= 2;
    }
    if (capacity <= index.slots.size()) {
        return;
    }
    std::vector<std::uint32_t> slots(capacity, 0);  // the index stays whole if this throws
    const std::size_t mask = capacity - 1;
    for (const std::uint32_t v : index.slots) {
        if (v != 0) {
            std::size_t i = SlotOf(key_at(v - 1), mask);
            while (slots[i] != 0) {
                i = (i + 1) & mask;
            }
            slots[i] = v;
        }
    }
    index.slots.swap(slots);
}

// Adds position pos under identity x; false (nothing added) when x is there already.
template <class Index, class KeyAt>
bool SlotInsert(Index& index, const std::uint8_t* x, std::size_t pos, KeyAt key_at) {
    SlotReserve(index, index.count + 1, key_at);
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t i = SlotOf(x, mask);; i = (i + 1) & mask) {
        const std::uint32_t v = index.slots[i];
        if (v == 0) {
            index.slots[i] = static_cast<std::uint32_t>(pos + 1);
            ++index.count;
            return true;
        }
        if (std::memcmp(key_at(v - 1), x, kIdentitySize) == 0) {
            return false;
        }
    }
}

// Removes identity x (backward-shift deletion, so that no probe sequence is cut); allocates
// nothing.
template <class Index, class KeyAt>
void SlotErase(Index& index, const std::uint8_t* x, KeyAt key_at) {
    if (index.slots.empty()) {
        return;
    }
    const std::size_t mask = index.slots.size() - 1;
    std::size_t i = SlotOf(x, mask);
    while (index.slots[i] != 0 && std::memcmp(key_at(index.slots[i] - 1), x, kIdentitySize) != 0) {
        i = (i + 1) & mask;
    }
    if (index.slots[i] == 0) {
        return;
    }
    for (std::size_t j = (i + 1) & mask; index.slots[j] != 0; j = (j + 1) & mask) {
        // The entry at j may move back to i unless its home lies cyclically in (i, j].
        const std::size_t home = SlotOf(key_at(index.slots[j] - 1), mask);
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            index.slots[i] = index.slots[j];
            i = j;
        }
    }
    index.slots[i] = 0;
    --index.count;
}

// The time of a change to a record last changed at old: now, and always after old.
std::uint64_t ChangeTimeAfter(std::uint64_t old) {
    return std::max(WallNowMs(), old == UINT64_MAX ? old : old + 1);
}
constexpr std::size_t kNumberSize = 8;
constexpr std::size_t kTextPrefixSize = 4;

// Sequential reader that never reads past the end; every failed read sticks.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    bool Skip(std::size_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }
    std::uint8_t U8() { return Take(1) ? b_[pos_ - 1] : 0; }
    std::uint16_t U16() { return Take(2) ? Get16(&b_[pos_ - 2]) : 0; }
    std::uint32_t U32() { return Take(4) ? Get32(&b_[pos_ - 4]) : 0; }
    std::uint64_t U64() { return Take(8) ? Get64(&b_[pos_ - 8]) : 0; }

  private:
    bool Take(std::size_t n) { return Skip(n); }
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

bool ValidSchema(const std::vector<FieldDef>& fields) {
    if (fields.empty() || fields.size() > kMaxFields) {
        return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        if (f.kind != FieldKind::Text && f.kind != FieldKind::Number) {
            return false;
        }
        if (f.name.empty() || f.name.size() > kMaxFieldNameSize ||
            f.name.find('\0') != std::string::npos) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (fields[j].name == f.name) {
                return false;
            }
        }
    }
    return true;
}

std::size_t MinRecordSize(const std::vector<FieldDef>& fields, BodyLayout layout) {
    std::size_t n = FixedSizeOf(layout);
    for (const FieldDef& f : fields) {
        n += f.kind == FieldKind::Text ? kTextPrefixSize : kNumberSize;
    }
    return n;
}

// The bytes of a record with these values (kinds already checked), its fixed part included.
std::uint64_t RecordSize(const std::vector<FieldDef>& fields, BodyLayout layout,
                         std::span<const FieldValue> values) {
    std::uint64_t n = FixedSizeOf(layout);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        n += fields[k].kind == FieldKind::Text
                 ? kTextPrefixSize + (k < values.size() ? values[k].text.size() : 0)
                 : kNumberSize;
    }
    return n;
}

// Writes the values of a record from p on (values[k] for field k, missing ones the empty text or
// 0), calling at(offset) with the position of each value; returns the end.
template <class At>
std::uint8_t* PutValues(std::uint8_t* p, const std::vector<FieldDef>& fields,
                        std::span<const FieldValue> values, At&& at) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        at(p);
        if (fields[k].kind == FieldKind::Text) {
            const std::string_view v = k < values.size() ? values[k].text.view() : "";
            Put32(p, static_cast<std::uint32_t>(v.size()));
            if (!v.empty()) {
                std::memcpy(p + kTextPrefixSize, v.data(), v.size());
            }
            p += kTextPrefixSize + v.size();
        } else {
            const double d = k < values.size() ? values[k].number : 0.0;
            Put64(p, std::bit_cast<std::uint64_t>(d));
            p += kNumberSize;
        }
    }
    return p;
}

}  // namespace

std::uint64_t WallNowMs() {
    if (std::uint64_t(*clock)() = g_wall_clock.load(std::memory_order_relaxed)) {
        return clock();
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void SetWallClockForTesting(std::uint64_t (*clock)()) noexcept {
    g_wall_clock.store(clock, std::memory_order_relaxed);
}

std::vector<FieldDef> AccountFields() {
    std::vector<FieldDef> fields;
    for (std::string_view name : kAccountFieldNames) {
        fields.push_back({std::string(name), FieldKind::Text});
    }
    return fields;
}

std::size_t Table::PrefixSize(const std::vector<FieldDef>& fields, BodyLayout layout,
                              std::size_t deletions) {
    std::size_t size = 4;
    for (const FieldDef& f : fields) {
        size += 3 + f.name.size();
    }
    if (layout == BodyLayout::WithIdentities) {
        size += 4 + deletions * kDeletionRecordSize;
    }
    return size + kCountsSize;
}

std::uint8_t* Table::PutPrefix(std::uint8_t* p, const std::vector<FieldDef>& fields,
                               BodyLayout layout, std::span<const DeletionRecord> deletions) {
    Put32(p, static_cast<std::uint32_t>(fields.size()));
    p += 4;
    for (const FieldDef& f : fields) {
        *p++ = static_cast<std::uint8_t>(f.kind);
        Put16(p, static_cast<std::uint16_t>(f.name.size()));
        p += 2;
        std::memcpy(p, f.name.data(), f.name.size());
        p += f.name.size();
    }
    if (layout == BodyLayout::WithIdentities) {
        Put32(p, static_cast<std::uint32_t>(deletions.size()));
        p += 4;
        for (const DeletionRecord& d : deletions) {
            std::memcpy(p, d.identity.data(), kIdentitySize);
            Put64(p + kIdentitySize, d.deleted_at_ms);
            p += kDeletionRecordSize;
        }
    }
    std::memset(p, 0, kCountsSize);
    return p + kCountsSize;
}

std::optional<Table> Table::Create(std::vector<FieldDef> fields, BodyLayout layout) {
    if (!ValidSchema(fields)) {
        return std::nullopt;
    }
    Table t;
    t.layout_ = layout;
    t.body_.resize(PrefixSize(fields, layout, 0));
    PutPrefix(t.body_.data(), fields, layout, {});
    t.counts_offset_ = t.body_.size() - kCountsSize;
    t.min_record_size_ = MinRecordSize(fields, layout);
    t.fields_ = std::move(fields);
    t.WriteCounts();
    return t;
}

std::optional<Table> Table::Parse(SecureBytes body, BodyLayout layout, bool* out_of_memory) {
    // The index grows with the counts the file claims (bounded by its size): a file too large for
    // the memory left is not read, like a malformed one.
    try {
        return ParseIndexed(std::move(body), layout);
    } catch (const std::bad_alloc&) {
        if (out_of_memory != nullptr) {
            *out_of_memory = true;
        }
        return std::nullopt;
    }
}

std::optional<Table> Table::ParseIndexed(SecureBytes body, BodyLayout layout) {
    if (body.size() > kMaxBodySize) {
        return std::nullopt;
    }
    Table t;
    t.layout_ = layout;
    Reader r(body);
    const std::uint32_t field_count = r.U32();
    if (!r.ok() || field_count < 1 || field_count > kMaxFields) {
        return std::nullopt;
    }
    t.fields_.reserve(field_count);
    for (std::uint32_t i = 0; i < field_count; ++i) {
        FieldDef f;
        const std::uint8_t kind = r.U8();
        const std::uint16_t name_size = r.U16();
        const std::size_t name_at = r.pos();
        if (!r.Skip(name_size)) {
            return std::nullopt;
        }
        f.kind = static_cast<FieldKind>(kind);
        f.name.assign(reinterpret_cast<const char*>(body.data() + name_at), name_size);
        t.fields_.push_back(std::move(f));
    }
    if (!ValidSchema(t.fields_)) {
        return std::nullopt;
    }
    const bool identities = layout == BodyLayout::WithIdentities;
    if (identities) {
        const std::uint32_t deletions = r.U32();
        if (!r.ok() || deletions > r.left() / kDeletionRecordSize) {
            return std::nullopt;
        }
        t.deletions_.reserve(deletions);
        for (std::uint32_t i = 0; i < deletions; ++i) {
            DeletionRecord d;
            d.identity = IdentityFrom(body.data() + r.pos());
            r.Skip(kIdentitySize);
            d.deleted_at_ms = r.U64();
            if (!r.ok() || IsZero(d.identity)) {
                return std::nullopt;
            }
            t.deletions_.push_back(d);
        }
        if (!t.IndexDeletions()) {
            return std::nullopt;  // two deletion records of one identity
        }
    }
    t.counts_offset_ = r.pos();
    t.next_id_ = r.U64();
    const std::uint32_t count = r.U32();
    t.min_record_size_ = MinRecordSize(t.fields_, layout);
    if (!r.ok() || t.next_id_ < 1 || count > r.left() / t.min_record_size_) {
        return std::nullopt;
    }
    t.records_.reserve(count);
    t.values_.reserve(static_cast<std::size_t>(count) * field_count);
    std::uint64_t previous_id = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t offset = r.pos();
        const std::uint64_t id = r.U64();
        const std::uint8_t flags = r.U8();
        if (!r.ok() || id <= previous_id || id >= t.next_id_ || (flags & ~kDeletedFlag) != 0) {
            return std::nullopt;
        }
        if (identities && (!r.Skip(kIdentitySize + 8) ||
                           IsZero(IdentityFrom(body.data() + offset + kIdentityAt)))) {
            return std::nullopt;
        }
        previous_id = id;
        t.records_.push_back({id, static_cast<std::uint32_t>(offset)});
        for (const FieldDef& f : t.fields_) {
            t.values_.push_back(static_cast<std::uint32_t>(r.pos()));
            if (f.kind == FieldKind::Text) {
                const std::uint32_t size = r.U32();
                r.Skip(size);
            } else {
                r.Skip(kNumberSize);
            }
        }
        if (!r.ok()) {
            return std::nullopt;
        }
    }
    if (r.left() != 0) {
        return std::nullopt;
    }
    t.body_ = std::move(body);
    if (identities && !t.IndexRecords()) {
        return std::nullopt;  // two records of one identity
    }
    return t;
}

bool Table::IndexRecords() {
    identity_index_ = {};
    if (!HasIdentities()) {
        return true;
    }
    const auto key_at = [this](std::size_t p) {
        return body_.data() + records_[p].offset + kIdentityAt;
    };
    SlotReserve(identity_index_, records_.size(), key_at);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!SlotInsert(identity_index_, key_at(i), i, key_at)) {
            return false;
        }
    }
    return true;
}

bool Table::IndexDeletions() {
    deletion_index_ = {};
    const auto key_at = [this](std::size_t p) { return deletions_[p].identity.data(); };
    SlotReserve(deletion_index_, deletions_.size(), key_at);
    for (std::size_t i = 0; i < deletions_.size(); ++i) {
        if (!SlotInsert(deletion_index_, key_at(i), i, key_at)) {
            return false;
        }
    }
    return true;
}

std::size_t Table::FixedSize() const {
    return FixedSizeOf(layout_);
}

std::size_t Table::RecordEnd(std::size_t i) const {
    return i + 1 < records_.size() ? records_[i + 1].offset : body_.size();
}

Identity Table::IdentityAt(std::size_t i) const {
    if (!HasIdentities()) {
        return {};
    }
    return IdentityFrom(body_.data() + records_[i].offset + kIdentityAt);
}

std::uint64_t Table::ChangedAt(std::size_t i) const {
    return HasIdentities() ? Get64(body_.data() + records_[i].offset + kChangedAt) : 0;
}

std::optional<std::size_t> Table::FindIdentity(const Identity& identity) const {
    return SlotFind(identity_index_, identity.data(), [this](std::size_t p) {
        return body_.data() + records_[p].offset + kIdentityAt;
    });
}

std::optional<std::uint64_t> Table::DeletedAt(const Identity& identity) const {
    const std::optional<std::size_t> at =
        SlotFind(deletion_index_, identity.data(),
                 [this](std::size_t p) { return deletions_[p].identity.data(); });
    if (!at) {
        return std::nullopt;
    }
    return deletions_[*at].deleted_at_ms;
}

std::span<const std::uint8_t> Table::RecordBytes(std::size_t i) const {
    const std::size_t begin = records_[i].offset + 8;
    return std::span<const std::uint8_t>(body_).subspan(begin, RecordEnd(i) - begin);
}

int Table::FieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool Table::Deleted(std::size_t i) const {
    return (body_[records_[i].offset + 8] & kDeletedFlag) != 0;
}

std::string_view Table::TextAt(std::size_t i, std::size_t field) const {
    if (fields_[field].kind != FieldKind::Text) {
        return {};
    }
    const std::uint8_t* p = body_.data() + values_[i * fields_.size() + field];
    return {reinterpret_cast<const char*>(p + kTextPrefixSize), Get32(p)};
}

double Table::NumberAt(std::size_t i, std::size_t field) const {
    if (fields_[field].kind != FieldKind::Number) {
        return 0;
    }
    return std::bit_cast<double>(Get64(body_.data() + values_[i * fields_.size() + field]));
}

std::size_t Table::FirstFrom(std::uint64_t id) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), id,
                               [](const Record& r, std::uint64_t v) { return r.id < v; });
    return static_cast<std::size_t>(it - records_.begin());
}

std::optional<std::size_t> Table::Find(std::uint64_t id) const {
    const std::size_t i = FirstFrom(id);
    if (i == records_.size() || records_[i].id != id) {
        return std::nullopt;
    }
    return i;
}

bool Table::AnyDeleted() const {
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (Deleted(i)) {
            return true;
        }
    }
    return false;
}

bool Table::FreshIdentity(Identity& out) const {
    // A collision of 128 random bits is not expected; a generator that keeps repeating itself
    // (or gives zeros) is a fault, and the append fails rather than loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!crypto::RandomBytes(out)) {
            return false;
        }
        if (!IsZero(out) && !FindIdentity(out) && !DeletedAt(out)) {
            return true;
        }
    }
    return false;
}

bool Table::Append(std::span<const FieldValue> values) {
    Identity identity{};
    if (HasIdentities() && !FreshIdentity(identity)) {
        return false;
    }
    return AppendRecord(values, identity, HasIdentities() ? WallNowMs() : 0, 0);
}

bool Table::AppendWith(std::span<const FieldValue> values, const Identity& identity,
                       std::uint64_t changed_ms, bool deletion_mark) {
    if (!HasIdentities() || IsZero(identity) || FindIdentity(identity)) {
        return false;
    }
    return AppendRecord(values, identity, changed_ms, deletion_mark ? kDeletedFlag : 0);
}

bool Table::AppendRecord(std::span<const FieldValue> values, const Identity& identity,
                         std::uint64_t changed_ms, std::uint8_t flags) {
    const std::uint64_t needed = RecordSize(fields_, layout_, values);
    if (needed > kMaxBodySize - body_.size() || next_id_ == UINT64_MAX) {
        return false;
    }
    const Mark mark = Save();
    const auto key_at = [this](std::size_t r) {
        return body_.data() + records_[r].offset + kIdentityAt;
    };
    try {
        if (HasIdentities()) {
            SlotReserve(identity_index_, records_.size() + 1,
                        key_at);  // the insert then cannot fail
        }
        const std::size_t offset = body_.size();
        body_.resize(offset + needed);
        records_.push_back({next_id_, static_cast<std::uint32_t>(offset)});
        std::uint8_t* p = body_.data() + offset;
        Put64(p, next_id_);
        p[8] = flags;
        if (HasIdentities()) {
            std::memcpy(p + kIdentityAt, identity.data(), kIdentitySize);
            Put64(p + kChangedAt, changed_ms);
            SlotInsert(identity_index_, identity.data(), records_.size() - 1, key_at);
        }
        PutValues(p + FixedSize(), fields_, values, [this](const std::uint8_t* v) {
            values_.push_back(static_cast<std::uint32_t>(v - body_.data()));
        });
    } catch (const std::bad_alloc&) {
        Rollback(mark);
        return false;
    }
    ++next_id_;
    WriteCounts();
    return true;
}

void Table::Touch(std::size_t i) {
    if (HasIdentities()) {
        std::uint8_t* p = body_.data() + records_[i].offset + kChangedAt;
        Put64(p, ChangeTimeAfter(Get64(p)));
    }
}

void Table::SetDeleted(std::size_t i, bool deleted) {
    std::uint8_t& flags = body_[records_[i].offset + 8];
    const std::uint8_t before = flags;
    flags = deleted ? (flags | kDeletedFlag) : (flags & ~kDeletedFlag);
    if (flags != before) {
        Touch(i);
    }
}

Table Table::WithoutDeleted() const {
    Table t;
    t.layout_ = layout_;
    t.fields_ = fields_;
    t.next_id_ = next_id_;
    t.min_record_size_ = min_record_size_;
    t.deletions_ = deletions_;
    const std::size_t nf = fields_.size();
    std::size_t records_size = 0, kept = 0;
    const std::uint64_t now = HasIdentities() ? WallNowMs() : 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!Deleted(i)) {
            records_size += RecordEnd(i) - records_[i].offset;
            ++kept;
        } else if (HasIdentities()) {
            // A purged record leaves its identity behind; one deletion record per identity.
            const Identity x = IdentityAt(i);
            if (const std::optional<std::size_t> at =
                    SlotFind(deletion_index_, x.data(),
                             [this](std::size_t p) { return deletions_[p].identity.data(); })) {
                t.deletions_[*at].deleted_at_ms = std::max(t.deletions_[*at].deleted_at_ms, now);
            } else {
                t.deletions_.push_back({x, now});
            }
        }
    }
    const std::size_t prefix = PrefixSize(fields_, layout_, t.deletions_.size());
    t.counts_offset_ = prefix - kCountsSize;
    // Sized once and filled with memcpy: the wiping allocator's element-wise construction would
    // make an insert copy byte by byte.
    t.body_.resize(prefix + records_size);
    PutPrefix(t.body_.data(), fields_, layout_, t.deletions_);
    std::size_t at = prefix;
    t.records_.reserve(kept);
    t.values_.reserve(kept * nf);
    // Records that stay are copied in runs: one copy for every stretch between marked ones.
    std::size_t i = 0;
    while (i < records_.size()) {
        if (Deleted(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < records_.size() && !Deleted(i)) {
            ++i;
        }
        const std::size_t begin = records_[first].offset;
        const std::size_t end = RecordEnd(i - 1);
        std::memcpy(t.body_.data() + at, body_.data() + begin, end - begin);
        for (std::size_t r = first; r < i; ++r) {
            t.records_.push_back(
                {records_[r].id, static_cast<std::uint32_t>(records_[r].offset - begin + at)});
            for (std::size_t k = 0; k < nf; ++k) {
                t.values_.push_back(static_cast<std::uint32_t>(values_[r * nf + k] - begin + at));
            }
        }
        at += end - begin;
    }
    t.WriteCounts();
    t.IndexRecords();
    t.IndexDeletions();
    return t;
}

std::optional<Table> Table::WithIdentities() const {
    if (HasIdentities()) {
        return *this;
    }
    std::uint64_t size = PrefixSize(fields_, BodyLayout::WithIdentities, 0);
    size += body_.size() - (counts_offset_ + kCountsSize);
    size += records_.size() * (kIdentityFixedSize - kRecordFixedSize);
    if (size > kMaxBodySize) {
        return std::nullopt;
    }
    const std::uint64_t now = WallNowMs();
    SecureBytes body;
    body.resize(static_cast<std::size_t>(size));
    std::uint8_t* p = PutPrefix(body.data(), fields_, BodyLayout::WithIdentities, {});
    Put64(p - kCountsSize, next_id_);
    Put32(p - 4, static_cast<std::uint32_t>(records_.size()));
    Identity identity{};
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const std::size_t begin = records_[i].offset;
        const std::size_t end = RecordEnd(i);
        if (!crypto::RandomBytes(identity) || IsZero(identity)) {
            return std::nullopt;
        }
        std::memcpy(p, body_.data() + begin, kRecordFixedSize);
        std::memcpy(p + kIdentityAt, identity.data(), kIdentitySize);
        Put64(p + kChangedAt, now);
        p += kIdentityFixedSize;
        std::memcpy(p, body_.data() + begin + kRecordFixedSize, end - begin - kRecordFixedSize);
        p += end - begin - kRecordFixedSize;
    }
    // Parsing the new body builds its index and checks that no two identities met.
    return Parse(std::move(body), BodyLayout::WithIdentities);
}

std::optional<Table> Table::WithTextsRewritten(
    const std::function<std::optional<SecureString>(std::string_view)>& rewrite) const {
    const std::size_t nf = fields_.size();
    const std::size_t prefix = counts_offset_ + kCountsSize;
    SecureBytes body;
    body.reserve(body_.size());
    body.insert(body.end(), body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(prefix));
    auto put = [&body](const std::uint8_t* p, std::size_t n) { body.insert(body.end(), p, p + n); };
    bool failed = false;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        put(body_.data() + records_[i].offset, FixedSize());
        for (std::size_t k = 0; k < nf; ++k) {
            const std::uint8_t* p = body_.data() + values_[i * nf + k];
            if (fields_[k].kind != FieldKind::Text) {
                put(p, kNumberSize);
                continue;
            }
            const std::string_view old_text = TextAt(i, k);
            std::optional<SecureString> text;
            if (!old_text.empty()) {
                text = rewrite(old_text);
                failed = failed || !text;
            }
            if (failed) {
                continue;
            }
            const std::string_view v = text ? text->view() : std::string_view{};
            if (kTextPrefixSize + v.size() > kMaxBodySize - body.size()) {
                return std::nullopt;
            }
            std::uint8_t size[kTextPrefixSize];
            Put32(size, static_cast<std::uint32_t>(v.size()));
            put(size, kTextPrefixSize);
            put(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
        }
    }
    if (failed) {
        return std::nullopt;
    }
    return Parse(std::move(body), layout_);
}

std::optional<Table> Table::WithRecordReplaced(std::size_t i,
                                               std::span<const FieldValue> values) const {
    const std::size_t begin = records_[i].offset;
    const std::size_t end = RecordEnd(i);
    const std::uint64_t needed = RecordSize(fields_, layout_, values);
    if (needed > end - begin && needed - (end - begin) > kMaxBodySize - body_.size()) {
        return std::nullopt;
    }
    Table t;
    t.layout_ = layout_;
    t.fields_ = fields_;
    t.counts_offset_ = counts_offset_;
    t.next_id_ = next_id_;
    t.min_record_size_ = min_record_size_;
    t.deletions_ = deletions_;
    t.deletion_index_ = deletion_index_;
    t.identity_index_ = identity_index_;  // positions stay
    // Sized once and filled with memcpy: the records before and after are copied whole, and their
    // index is shifted by the change of the record's size rather than built again.
    t.body_.resize(body_.size() - (end - begin) + needed);
    std::memcpy(t.body_.data(), body_.data(), begin);
    std::uint8_t* p = t.body_.data() + begin;
    std::memcpy(p, body_.data() + begin, FixedSize());  // id, mark, identity and change time
    const std::size_t nf = fields_.size();
    t.records_ = records_;
    t.values_ = values_;
    std::size_t k = i * nf;
    p = PutValues(p + FixedSize(), fields_, values, [&](const std::uint8_t* v) {
        t.values_[k++] = static_cast<std::uint32_t>(v - t.body_.data());
    });
    if (end < body_.size()) {
        std::memcpy(p, body_.data() + end, body_.size() - end);
    }
    const std::uint32_t shift = static_cast<std::uint32_t>(needed - (end - begin));  // modulo 2^32
    for (std::size_t r = i + 1; r < records_.size(); ++r) {
        t.records_[r].offset += shift;
    }
    for (std::size_t v = (i + 1) * nf; v < t.values_.size(); ++v) {
        t.values_[v] += shift;
    }
    t.Touch(i);
    return t;
}

std::optional<Table> Table::Assemble(const std::vector<FieldDef>& fields, std::uint64_t next_id,
                                     std::span<const DeletionRecord> deletions,
                                     std::span<const RecordSource> records) {
    if (!ValidSchema(fields) || next_id < 1) {
        return std::nullopt;
    }
    const auto same_fields = [&fields](const Table& from) {
        return from.HasIdentities() && from.fields_.size() == fields.size() &&
               std::equal(fields.begin(), fields.end(), from.fields_.begin(),
                          [](const FieldDef& a, const FieldDef& b) {
                              return a.name == b.name && a.kind == b.kind;
                          });
    };
    const std::size_t prefix = PrefixSize(fields, BodyLayout::WithIdentities, deletions.size());
    std::uint64_t size = prefix;
    std::uint64_t previous_id = 0;
    for (const RecordSource& s : records) {
        if (s.from == nullptr || s.index >= s.from->size() || !same_fields(*s.from) ||
            s.id <= previous_id || s.id >= next_id) {
            return std::nullopt;
        }
        previous_id = s.id;
        size += s.from->RecordEnd(s.index) - s.from->records_[s.index].offset;
        if (size > kMaxBodySize) {
            return std::nullopt;
        }
    }
    Table t;
    t.layout_ = BodyLayout::WithIdentities;
    t.fields_ = fields;
    t.next_id_ = next_id;
    t.min_record_size_ = MinRecordSize(fields, t.layout_);
    t.deletions_.assign(deletions.begin(), deletions.end());
    if (!t.IndexDeletions() ||
        std::any_of(deletions.begin(), deletions.end(),
                    [](const DeletionRecord& d) { return IsZero(d.identity); })) {
        return std::nullopt;
    }
    t.counts_offset_ = prefix - kCountsSize;
    t.body_.resize(static_cast<std::size_t>(size));
    std::uint8_t* p = PutPrefix(t.body_.data(), fields, t.layout_, deletions);
    const std::size_t nf = fields.size();
    t.records_.reserve(records.size());
    t.values_.reserve(records.size() * nf);
    for (const RecordSource& s : records) {
        const Table& from = *s.from;
        const std::size_t begin = from.records_[s.index].offset;
        const std::size_t end = from.RecordEnd(s.index);
        const std::size_t at = static_cast<std::size_t>(p - t.body_.data());
        std::memcpy(p, from.body_.data() + begin, end - begin);
        Put64(p, s.id);
        t.records_.push_back({s.id, static_cast<std::uint32_t>(at)});
        for (std::size_t k = 0; k < nf; ++k) {
            t.values_.push_back(
                static_cast<std::uint32_t>(from.values_[s.index * nf + k] - begin + at));
        }
        p += end - begin;
    }
    t.WriteCounts();
    if (!t.IndexRecords()) {
        return std::nullopt;  // two records of one identity
    }
    return t;
}

void Table::Rollback(const Mark& m) {
    if (HasIdentities()) {
        const auto key_at = [this](std::size_t r) {
            return body_.data() + records_[r].offset + kIdentityAt;
        };
        for (std::size_t i = records_.size(); i > m.records; --i) {
            const Identity x = IdentityAt(i - 1);
            SlotErase(identity_index_, x.data(), key_at);
        }
    }
    body_.resize(m.body_size);
    records_.resize(m.records);
    values_.resize(m.records * fields_.size());
    next_id_ = m.next_id;
    WriteCounts();
}

void Table::WriteCounts() {
    Put64(body_.data() + counts_offset_, next_id_);
    Put32(body_.data() + counts_offset_ + 8, static_cast<std::uint32_t>(records_.size()));
}

}  // namespace ob::db
