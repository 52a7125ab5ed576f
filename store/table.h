// The account table in memory: the clear body of a database file exactly as it is stored (the
// schema and the records), with an index of record and value offsets over it.
#pragma once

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

// Clear body, all integers little-endian:
//   field count (u32); per field: kind (u8), name size (u16), name bytes
//   next record id (u64); record count (u32)
//   per record: id (u64), flags (u8, bit 0 = deletion mark), per field: text = size (u32) and
//   bytes, number = IEEE double (8 bytes).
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

// The four account fields of a new database: the text fields named by kAccountFieldNames.
std::vector<FieldDef> AccountFields();

// The table in memory: the clear body exactly as it is stored, with an index over it, so that
// writing needs no serialisation and reading no allocation per value.
class Table {
  public:
    // An empty table with these fields; nothing when the schema is not valid.
    static std::optional<Table> Create(std::vector<FieldDef> fields);
    // Parses and checks a clear body; nothing when it is malformed in any way, or when the memory
    // for its index cannot be had (out_of_memory, when given, then receives true).
    static std::optional<Table> Parse(SecureBytes body, bool* out_of_memory = nullptr);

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

    // Appends a record with a new id. values[k] goes to field k; missing values are the empty
    // text or 0; kinds must already match the fields. False (table unchanged) when the body
    // would outgrow kMaxBodySize or the ids are exhausted.
    bool Append(std::span<const FieldValue> values);
    void SetDeleted(std::size_t i, bool deleted);
    // A copy without the deletion-marked records, the others in their order.
    Table WithoutDeleted() const;
    // A copy whose every non-empty text value is rewrite's result for it; ids, deletion marks,
    // numbers and empty texts stay. Nothing when rewrite gives nothing for any value (every value
    // is still offered to it, so a caller can count those it refused) or the body would outgrow
    // kMaxBodySize.
    std::optional<Table> WithTextsRewritten(
        const std::function<std::optional<SecureString>(std::string_view)>& rewrite) const;

    // A copy in which the record at i holds values instead (values[k] for field k; missing
    // values are the empty text or 0; kinds must already match the fields); its id, deletion
    // mark and place stay, and so does every other record. Nothing when the body would outgrow
    // kMaxBodySize.
    std::optional<Table> WithRecordReplaced(std::size_t i, std::span<const FieldValue> values) const;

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
    Table() = default;
    static std::optional<Table> ParseIndexed(SecureBytes body);
    void WriteCounts();

    std::vector<FieldDef> fields_;
    SecureBytes body_;
    std::size_t counts_offset_ = 0;  // offset of next id and record count
    std::uint64_t next_id_ = 1;
    std::size_t min_record_size_ = 0;
    std::vector<Record> records_;
    std::vector<std::uint32_t> values_;  // per record and field: offset of the value's data
};

}  // namespace ob::db
