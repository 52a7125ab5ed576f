// The table over a database's clear body: parsing and checking it, reading values through the
// index, appending, marking, purging and rewriting records.
#include "store/table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "store/account_fields.h"
#include "store/le_bytes.h"

namespace ob::db {
namespace {

constexpr std::uint8_t kDeletedFlag = 1;
constexpr std::size_t kRecordFixedSize = 9;  // id and flags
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

std::size_t MinRecordSize(const std::vector<FieldDef>& fields) {
    std::size_t n = kRecordFixedSize;
    for (const FieldDef& f : fields) {
        n += f.kind == FieldKind::Text ? kTextPrefixSize : kNumberSize;
    }
    return n;
}

// The bytes of a record with these values (kinds already checked), its id and flags included.
std::uint64_t RecordSize(const std::vector<FieldDef>& fields, std::span<const FieldValue> values) {
    std::uint64_t n = kRecordFixedSize;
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

std::vector<FieldDef> AccountFields() {
    std::vector<FieldDef> fields;
    for (std::string_view name : kAccountFieldNames) {
        fields.push_back({std::string(name), FieldKind::Text});
    }
    return fields;
}

std::optional<Table> Table::Create(std::vector<FieldDef> fields) {
    if (!ValidSchema(fields)) {
        return std::nullopt;
    }
    Table t;
    std::size_t size = 4;
    for (const FieldDef& f : fields) {
        size += 3 + f.name.size();
    }
    t.counts_offset_ = size;
    t.body_.assign(size + 12, 0);
    std::uint8_t* p = t.body_.data();
    Put32(p, static_cast<std::uint32_t>(fields.size()));
    p += 4;
    for (const FieldDef& f : fields) {
        *p++ = static_cast<std::uint8_t>(f.kind);
        Put16(p, static_cast<std::uint16_t>(f.name.size()));
        p += 2;
        std::memcpy(p, f.name.data(), f.name.size());
        p += f.name.size();
    }
    t.min_record_size_ = MinRecordSize(fields);
    t.fields_ = std::move(fields);
    t.WriteCounts();
    return t;
}

std::optional<Table> Table::Parse(SecureBytes body, bool* out_of_memory) {
    // The index grows with the counts the file claims (bounded by its size): a file too large for
    // the memory left is not read, like a malformed one.
    try {
        return ParseIndexed(std::move(body));
    } catch (const std::bad_alloc&) {
        if (out_of_memory != nullptr) {
            *out_of_memory = true;
        }
        return std::nullopt;
    }
}

std::optional<Table> Table::ParseIndexed(SecureBytes body) {
    if (body.size() > kMaxBodySize) {
        return std::nullopt;
    }
    Table t;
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
    t.counts_offset_ = r.pos();
    t.next_id_ = r.U64();
    const std::uint32_t count = r.U32();
    t.min_record_size_ = MinRecordSize(t.fields_);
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
    return t;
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

bool Table::Append(std::span<const FieldValue> values) {
    const std::uint64_t needed = RecordSize(fields_, values);
    if (needed > kMaxBodySize - body_.size() || next_id_ == UINT64_MAX) {
        return false;
    }
    const Mark mark = Save();
    try {
        const std::size_t offset = body_.size();
        body_.resize(offset + needed);
        records_.push_back({next_id_, static_cast<std::uint32_t>(offset)});
        std::uint8_t* p = body_.data() + offset;
        Put64(p, next_id_);
        p[8] = 0;
        PutValues(p + kRecordFixedSize, fields_, values, [this](const std::uint8_t* v) {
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

void Table::SetDeleted(std::size_t i, bool deleted) {
    std::uint8_t& flags = body_[records_[i].offset + 8];
    flags = deleted ? (flags | kDeletedFlag) : (flags & ~kDeletedFlag);
}

Table Table::WithoutDeleted() const {
    Table t;
    t.fields_ = fields_;
    t.counts_offset_ = counts_offset_;
    t.next_id_ = next_id_;
    t.min_record_size_ = min_record_size_;
    const std::size_t nf = fields_.size();
    const std::size_t prefix = counts_offset_ + 12;
    auto end_of = [&](std::size_t i) {
        return i + 1 < records_.size() ? records_[i + 1].offset : body_.size();
    };
    std::size_t keep = prefix, kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!Deleted(i)) {
            keep += end_of(i) - records_[i].offset;
            ++kept;
        }
    }
    // Sized once and filled with memcpy: the wiping allocator's element-wise construction would
    // make an insert copy byte by byte.
    t.body_.resize(keep);
    std::memcpy(t.body_.data(), body_.data(), prefix);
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
        const std::size_t end = end_of(i - 1);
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
    return t;
}

std::optional<Table> Table::WithTextsRewritten(
    const std::function<std::optional<SecureString>(std::string_view)>& rewrite) const {
    const std::size_t nf = fields_.size();
    const std::size_t prefix = counts_offset_ + 12;
    SecureBytes body;
    body.reserve(body_.size());
    body.insert(body.end(), body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(prefix));
    auto put = [&body](const std::uint8_t* p, std::size_t n) { body.insert(body.end(), p, p + n); };
    bool failed = false;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        put(body_.data() + records_[i].offset, kRecordFixedSize);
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
    return Parse(std::move(body));
}

std::optional<Table> Table::WithRecordReplaced(std::size_t i,
                                               std::span<const FieldValue> values) const {
    const std::size_t begin = records_[i].offset;
    const std::size_t end = i + 1 < records_.size() ? records_[i + 1].offset : body_.size();
    const std::uint64_t needed = RecordSize(fields_, values);
    if (needed > end - begin && needed - (end - begin) > kMaxBodySize - body_.size()) {
        return std::nullopt;
    }
    Table t;
    t.fields_ = fields_;
    t.counts_offset_ = counts_offset_;
    t.next_id_ = next_id_;
    t.min_record_size_ = min_record_size_;
    // Sized once and filled with memcpy: the records before and after are copied whole, and their
    // index is shifted by the change of the record's size rather than built again.
    t.body_.resize(body_.size() - (end - begin) + needed);
    std::memcpy(t.body_.data(), body_.data(), begin);
    std::uint8_t* p = t.body_.data() + begin;
    std::memcpy(p, body_.data() + begin, kRecordFixedSize);  // id and deletion mark
    const std::size_t nf = fields_.size();
    t.records_ = records_;
    t.values_ = values_;
    std::size_t k = i * nf;
    p = PutValues(p + kRecordFixedSize, fields_, values, [&](const std::uint8_t* v) {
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
    return t;
}

void Table::Rollback(const Mark& m) {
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
