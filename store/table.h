// The account table in memory: the clear body of a database file exactly as it is stored (the
// schema and the records), with an index of record and value offsets over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "store/field_value.h"

namespace ob::db {

// Clear body, all integers little-endian, in one of two layouts:
//   field count (u32); per field: kind (u8), name size (u16), name bytes
//   WithIdentities only: deletion record count (u32); per deletion record: identity (16 bytes),
//     deleted at (u64, ms since 1970-01-01 UTC)
//   next record id (u64); record count (u32)
//   per record: id (u64), flags (u8, bit 0 = deletion mark),
//     WithIdentities only: identity (16 bytes), changed at (u64, ms since 1970-01-01 UTC),
//     per field: text = size (u32) and bytes, number = IEEE double (8 bytes).
// Record ids are local to one file (they grow along the table); identities are random, never all
// zero, unique within a table and shared by the copies of one database.
// Upper bounds that every length read from a body is checked against before use.
inline constexpr std::uint64_t kMaxBodySize = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaxFields = 255;
inline constexpr std::size_t kMaxFieldNameSize = 255;

// Bytes wiped when released, left uninitialised when added (a buffer about to be filled by a
// cipher need not be zeroed first).
using SecureBytes = std::vector<std::uint8_t, WipingUninitAllocator<std::uint8_t>>;

struct FieldDef {
    std::string name;  // GBK bytes, 1 ... kMaxFieldNameSize, no zero byte
    FieldKind kind = FieldKind::Text;
};

inline constexpr std::size_t kIdentitySize = 16;
using Identity = std::array<std::uint8_t, kIdentitySize>;

// What is left of a purged record: its identity and when it was purged, so that a merge with an
// older copy does not bring it back.
struct DeletionRecord {
    Identity identity{};
    std::uint64_t deleted_at_ms = 0;
    bool operator==(const DeletionRecord&) const = default;
};

enum class BodyLayout {
    Plain,           // format versions 1 and 2: no identities, change times or deletion records
    WithIdentities,  // format version 3
};

// Milliseconds since 1970-01-01 UTC from the system clock (or the test clock of db_testing.h):
// the time of a change or a deletion.
std::uint64_t WallNowMs();

// The four account fields of a new database: the text fields named by kAccountFieldNames.
std::vector<FieldDef> AccountFields();

// The table in memory: the clear body exactly as it is stored, with an index over it, so that
// writing needs no serialisation and reading no allocation per value.
class Table {
  public:
    // An empty table with these fields; nothing when the schema is not valid.
    static std::optional<Table> Create(std::vector<FieldDef> fields,
                                       BodyLayout layout = BodyLayout::WithIdentities);
    // Parses and checks a clear body of that layout; nothing when it is malformed in any way
    // (two records with one identity, an all-zero identity, two deletion records of one identity
    // included), or when the memory for its index cannot be had (out_of_memory, when given, then
    // receives true).
    static std::optional<Table> Parse(SecureBytes body, BodyLayout layout,
                                      bool* out_of_memory = nullptr);

    BodyLayout Layout() const { return layout_; }
    bool HasIdentities() const { return layout_ == BodyLayout::WithIdentities; }

    const std::vector<FieldDef>& fields() const { return fields_; }
    // Index of the first field of that name, or -1.
    int FieldIndex(std::string_view name) const;

    std::size_t size() const { return records_.size(); }
    std::uint64_t Id(std::size_t i) const { return records_[i].id; }
    bool Deleted(std::size_t i) const;
    std::string_view TextAt(std::size_t i, std::size_t field) const;
    double NumberAt(std::size_t i, std::size_t field) const;
    // Position of the record with that id, or nothing (ids grow along the table).
    std::optional<std::size_t> Find(std::uint64_t id) const;
    // Position of the first record whose id is at least id, or size().
    std::size_t FirstFrom(std::uint64_t id) const;
    std::uint64_t NextId() const { return next_id_; }
    bool AnyDeleted() const;

    // The record's identity (all zero in a Plain table) and the time of its last change (0 in a
    // Plain table).
    Identity IdentityAt(std::size_t i) const;
    std::uint64_t ChangedAt(std::size_t i) const;
    // Position of the record with that identity, or nothing (always nothing in a Plain table).
    std::optional<std::size_t> FindIdentity(const Identity& identity) const;
    // The deletion records in body order, and the time of the one of that identity.
    std::span<const DeletionRecord> Deletions() const { return deletions_; }
    std::optional<std::uint64_t> DeletedAt(const Identity& identity) const;

    // Appends a record with a new id. values[k] goes to field k; missing values are the empty
    // text or 0; kinds must already match the fields. In a table with identities the record gets
    // a fresh random identity and the time of now. False (table unchanged) when the body would
    // outgrow kMaxBodySize, the ids are exhausted or the random generator fails.
    bool Append(std::span<const FieldValue> values);
    // Appends a record with a new id and this identity, change time and deletion mark (a table
    // with identities only). False (table unchanged) as Append, and when the identity is all zero
    // or already a record's.
    bool AppendWith(std::span<const FieldValue> values, const Identity& identity,
                    std::uint64_t changed_ms, bool deletion_mark = false);
    // Sets or clears the deletion mark; in a table with identities a change of the mark is a
    // change of the record (changed at becomes max(now, changed at + 1)).
    void SetDeleted(std::size_t i, bool deleted);
    // A copy without the deletion-marked records, the others in their order. In a table with
    // identities each removed record leaves a deletion record (its identity, now); the deletion
    // records already there stay.
    Table WithoutDeleted() const;
    // The same records with identities: each a fresh random identity and the time of now; ids,
    // order, deletion marks and values kept. A table that has them already is copied. Nothing when
    // the random generator fails or the body would outgrow kMaxBodySize.
    std::optional<Table> WithIdentities() const;
    // A copy whose every non-empty text value is rewrite's result for it; ids, deletion marks,
    // identities, change times, deletion records, numbers and empty texts stay. Nothing when
    // rewrite gives nothing for any value (every value is still offered to it, so a caller can
    // count those it refused) or the body would outgrow kMaxBodySize.
    std::optional<Table> WithTextsRewritten(
        const std::function<std::optional<SecureString>(std::string_view)>& rewrite) const;

    // A copy in which the record at i holds values instead (values[k] for field k; missing
    // values are the empty text or 0; kinds must already match the fields); its id, deletion
    // mark, identity and place stay, and so does every other record; in a table with identities
    // its changed at becomes max(now, changed at + 1). Nothing when the body would outgrow
    // kMaxBodySize.
    std::optional<Table> WithRecordReplaced(std::size_t i,
                                            std::span<const FieldValue> values) const;

    // Where a record of an assembled table comes from: the record at index of table from (with
    // identities, the same fields), taking its flags, identity, change time and values; it gets
    // the id given.
    struct RecordSource {
        const Table* from;
        std::size_t index;
        std::uint64_t id;
    };
    // A table with identities of these fields, next id, deletion records and records (ids growing,
    // below next_id; identities unique). Nothing when these do not hold or the body would outgrow
    // kMaxBodySize.
    static std::optional<Table> Assemble(const std::vector<FieldDef>& fields, std::uint64_t next_id,
                                         std::span<const DeletionRecord> deletions,
                                         std::span<const RecordSource> records);
    // The stored bytes of record i after its id (flags, identity, change time, values): what two
    // copies of one record are compared by.
    std::span<const std::uint8_t> RecordBytes(std::size_t i) const;

    // Undo of appends: Mark() before, Rollback(mark) to return to it.
    struct Mark {
        std::size_t body_size, records;
        std::uint64_t next_id;
    };
    Mark Save() const { return {body_.size(), records_.size(), next_id_}; }
    void Rollback(const Mark& m);

    std::span<const std::uint8_t> Body() const { return body_; }

  private:
    struct Record {
        std::uint64_t id;
        std::uint32_t offset;  // of the record's id in the body
    };
    // An index of identities by open addressing: a slot holds a position + 1 (0 is empty); the
    // identity itself is read where the position points. Flat, so that building, copying and
    // looking up stay cheap next to the body.
    struct IdentityIndex {
        std::vector<std::uint32_t> slots;
        std::size_t count = 0;
    };
    Table() = default;
    static std::optional<Table> ParseIndexed(SecureBytes body, BodyLayout layout);
    // The bytes before the first record (schema, deletion records, next id and count), and
    // writing them (next id and count zero) from p on; returns the end.
    static std::size_t PrefixSize(const std::vector<FieldDef>& fields, BodyLayout layout,
                                  std::size_t deletions);
    static std::uint8_t* PutPrefix(std::uint8_t* p, const std::vector<FieldDef>& fields,
                                   BodyLayout layout, std::span<const DeletionRecord> deletions);
    void WriteCounts();
    std::size_t RecordEnd(std::size_t i) const;
    std::size_t FixedSize() const;
    bool FreshIdentity(Identity& out) const;
    bool AppendRecord(std::span<const FieldValue> values, const Identity& identity,
                      std::uint64_t changed_ms, std::uint8_t flags);
    void Touch(std::size_t i);
    // Rebuild the indexes from the records or the deletion records; false when two share an
    // identity.
    bool IndexRecords();
    bool IndexDeletions();

    BodyLayout layout_ = BodyLayout::WithIdentities;
    std::vector<FieldDef> fields_;
    SecureBytes body_;
    std::size_t counts_offset_ = 0;  // offset of next id and record count
    std::vector<DeletionRecord> deletions_;
    IdentityIndex deletion_index_;  // identity -> position in deletions_
    IdentityIndex identity_index_;  // identity -> position of its record
    std::uint64_t next_id_ = 1;
    std::size_t min_record_size_ = 0;
    std::vector<Record> records_;
    std::vector<std::uint32_t> values_;  // per record and field: offset of the value's data
};

}  // namespace ob::db
