// Encoding, checking and decoding of database files, and the derivation of their keys.
#include "store/db_format.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "base/timing_marks.h"
#include "store/db_testing.h"
#include "store/le_bytes.h"

namespace ob::db {
namespace {

constexpr std::uint8_t kMagic[8] = {'O', 'B', 'A', 'C', 'C', 'D', 'B', 0x1A};

std::atomic<std::uint64_t> g_derivations{0};
std::atomic<std::uint64_t> g_decodes{0};

}  // namespace

bool KdfWithinBounds(const KdfParams& kdf) {
    const crypto::Argon2Cost& a = kdf.argon2;
    switch (kdf.kind) {
        case KdfKind::Pbkdf2Sha256:
            return kdf.iterations >= 1 && kdf.iterations <= kMaxKdfIterations;
        case KdfKind::Argon2id:
            return a.lanes >= 1 && a.lanes <= kMaxArgon2Lanes && a.passes >= 1 &&
                   a.passes <= kMaxArgon2Passes && a.memory_kib >= 8 * a.lanes &&
                   a.memory_kib <= kMaxArgon2MemoryKib &&
                   std::uint64_t{a.memory_kib} * a.passes <= kMaxArgon2Work;
        case KdfKind::None:
            break;
    }
    return false;
}

std::uint16_t FormatVersionFor(const Table& table, const Header& h) {
    if (table.HasIdentities()) {
        return kIdentityFormatVersion;
    }
    return h.protection == Protection::Password && h.kdf.kind == KdfKind::Argon2id
               ? kArgon2FormatVersion
               : kPbkdf2FormatVersion;
}

HeaderBytes EncodeHeader(const Header& h) {
    HeaderBytes b{};
    const bool sealed = h.protection == Protection::Password;
    std::memcpy(b.data(), kMagic, sizeof kMagic);
    Put16(&b[8], h.version);
    b[10] = static_cast<std::uint8_t>(h.protection);
    b[11] = static_cast<std::uint8_t>(sealed ? h.kdf.kind : KdfKind::None);
    std::memcpy(&b[20], h.salt.data(), kSaltSize);
    std::memcpy(&b[36], h.nonce.data(), h.nonce.size());
    Put64(&b[48], h.change_counter);
    if (h.version == kPbkdf2FormatVersion) {
        Put32(&b[12], static_cast<std::uint32_t>(kHeaderSize));
        Put32(&b[16], sealed ? h.kdf.iterations : 0);
        Put64(&b[56], h.body_size);
    } else {
        const bool argon2 = sealed && h.kdf.kind == KdfKind::Argon2id;
        Put16(&b[12], static_cast<std::uint16_t>(kHeaderSize));
        Put16(&b[14], static_cast<std::uint16_t>(argon2 ? h.kdf.argon2.lanes : 0));
        Put32(&b[16], argon2 ? h.kdf.argon2.passes : sealed ? h.kdf.iterations : 0);
        Put32(&b[56], static_cast<std::uint32_t>(h.body_size));
        Put32(&b[60], argon2 ? h.kdf.argon2.memory_kib : 0);
    }
    return b;
}

std::optional<Header> ParseHeader(std::span<const std::uint8_t> b) {
    if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    const std::uint16_t version = Get16(&b[8]);
    if ((version != kPbkdf2FormatVersion && version != kArgon2FormatVersion &&
         version != kIdentityFormatVersion) ||
        Get16(&b[12]) != kHeaderSize) {
        return std::nullopt;
    }
    Header h;
    h.version = version;
    if (b[10] == static_cast<std::uint8_t>(Protection::Password)) {
        h.protection = Protection::Password;
    } else if (b[10] != static_cast<std::uint8_t>(Protection::None)) {
        return std::nullopt;
    }
    h.kdf.kind = static_cast<KdfKind>(b[11]);
    // The derivation a file may have: none exactly without password; in version 1 PBKDF2, in
    // version 2 Argon2id, in version 3 either.
    const bool sealed = h.protection == Protection::Password;
    const bool kind_fits =
        sealed ? (h.kdf.kind == KdfKind::Pbkdf2Sha256 && version != kArgon2FormatVersion) ||
                     (h.kdf.kind == KdfKind::Argon2id && version != kPbkdf2FormatVersion)
               : h.kdf.kind == KdfKind::None && version != kArgon2FormatVersion;
    if (!kind_fits) {
        return std::nullopt;
    }
    if (version == kPbkdf2FormatVersion) {
        h.body_size = Get64(&b[56]);
        if (Get16(&b[14]) != 0) {
            return std::nullopt;  // the upper half of version 1's header size
        }
        h.kdf.iterations = Get32(&b[16]);
    } else {
        h.body_size = Get32(&b[56]);
        if (h.kdf.kind == KdfKind::Argon2id) {
            h.kdf.argon2 = {Get32(&b[60]), Get32(&b[16]), Get16(&b[14])};
        } else {
            h.kdf.iterations = Get32(&b[16]);
            if (Get16(&b[14]) != 0 || Get32(&b[60]) != 0) {
                return std::nullopt;  // lanes and memory of a derivation that has none
            }
        }
    }
    if (!sealed && h.kdf.iterations != 0) {
        return std::nullopt;
    }
    // Checked before anything else is read, let alone derived.
    if (sealed && !KdfWithinBounds(h.kdf)) {
        return std::nullopt;
    }
    std::memcpy(h.salt.data(), &b[20], kSaltSize);
    std::memcpy(h.nonce.data(), &b[36], h.nonce.size());
    h.change_counter = Get64(&b[48]);
    if (h.body_size > kMaxBodySize) {
        return std::nullopt;
    }
    return h;
}

bool DeriveKey(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
               const KdfParams& kdf, Key& out) {
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    if (!KdfWithinBounds(kdf)) {
        return false;
    }
    const bool ok = kdf.kind == KdfKind::Argon2id
                        ? crypto::Argon2id(password, salt, kdf.argon2, out.bytes)
                        : crypto::Pbkdf2Sha256(password, salt, kdf.iterations, out.bytes);
    TimingMark("derived");
    return ok;
}

std::uint64_t KeyDerivationCount() noexcept {
    return g_derivations.load(std::memory_order_relaxed);
}

std::uint64_t FileDecodeCount() noexcept {
    return g_decodes.load(std::memory_order_relaxed);
}

bool EncodeFileInto(const Table& table, Header h, const Key* key, std::vector<std::uint8_t>& out) {
    const std::span<const std::uint8_t> body = table.Body();
    const bool sealed = h.protection == Protection::Password;
    if (sealed && key == nullptr) {
        out.clear();
        return false;
    }
    if (!sealed) {
        h.kdf = {};
        h.salt = {};
    } else if (!KdfWithinBounds(h.kdf)) {
        out.clear();
        return false;
    }
    h.body_size = body.size();
    h.version = FormatVersionFor(table, h);
    if (!crypto::RandomBytes(h.nonce)) {
        out.clear();
        return false;
    }
    const HeaderBytes header = EncodeHeader(h);
    try {
        out.resize(h.FileSize());
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    std::memcpy(out.data(), header.data(), kHeaderSize);
    const std::span<std::uint8_t> out_body(out.data() + kHeaderSize, body.size());
    bool ok = false;
    if (sealed) {
        const std::span<std::uint8_t, kTagTrailerSize> tag(out.data() + kHeaderSize + body.size(),
                                                           kTagTrailerSize);
        ok = crypto::AesGcmSeal(key->bytes, h.nonce, header, body, out_body, tag);
    } else {
        if (!body.empty()) {
            std::memcpy(out_body.data(), body.data(), body.size());
        }
        const std::span<std::uint8_t, kShaTrailerSize> sum(out.data() + kHeaderSize + body.size(),
                                                           kShaTrailerSize);
        ok = crypto::Sha256(std::span(out.data(), kHeaderSize + body.size()), sum);
    }
    if (!ok) {
        out.clear();
    }
    return ok;
}

std::optional<std::vector<std::uint8_t>> EncodeFile(const Table& table, Header h, const Key* key) {
    std::vector<std::uint8_t> out;
    if (!EncodeFileInto(table, h, key, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Table> DecodeFile(std::span<const std::uint8_t> file, const Header& h, const Key* key,
                                DecodeFailure* failure) {
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    auto fail = [failure](DecodeFailure why) -> std::optional<Table> {
        if (failure != nullptr) {
            *failure = why;
        }
        return std::nullopt;
    };
    if (file.size() != h.FileSize()) {
        return fail(DecodeFailure::Size);
    }
    const std::size_t n = static_cast<std::size_t>(h.body_size);
    const std::span<const std::uint8_t> header = file.first(kHeaderSize);
    const std::span<const std::uint8_t> stored = file.subspan(kHeaderSize, n);
    SecureBytes body;
    try {
        body.resize(n);
    } catch (const std::bad_alloc&) {
        return fail(DecodeFailure::OutOfMemory);
    }
    if (h.protection == Protection::Password) {
        if (key == nullptr) {
            return fail(DecodeFailure::Seal);
        }
        const std::span<const std::uint8_t, kTagTrailerSize> tag(file.data() + kHeaderSize + n,
                                                                 kTagTrailerSize);
        if (!crypto::AesGcmOpen(key->bytes, h.nonce, header, stored, tag, body)) {
            return fail(DecodeFailure::Seal);
        }
    } else {
        std::array<std::uint8_t, kShaTrailerSize> sum{};
        if (!crypto::Sha256(file.first(kHeaderSize + n), sum) ||
            std::memcmp(sum.data(), file.data() + kHeaderSize + n, kShaTrailerSize) != 0) {
            return fail(DecodeFailure::Seal);
        }
        if (n != 0) {
            std::memcpy(body.data(), stored.data(), n);
        }
    }
    bool out_of_memory = false;
    std::optional<Table> t = Table::Parse(std::move(body), h.Layout(), &out_of_memory);
    if (!t) {
        return fail(out_of_memory ? DecodeFailure::OutOfMemory : DecodeFailure::Body);
    }
    return t;
}

std::optional<std::vector<std::uint8_t>> EncodeOldVersionFileForTesting(const Table& table,
                                                                        Header h, const Key* key) {
    // The Plain body of the same records: schema, next id, count, then id, flags and values.
    SecureBytes body;
    auto put = [&body](auto v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            body.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        }
    };
    put(table.fields().size(), 4);
    for (const FieldDef& f : table.fields()) {
        put(static_cast<std::uint8_t>(f.kind), 1);
        put(f.name.size(), 2);
        body.insert(body.end(), f.name.begin(), f.name.end());
    }
    put(table.NextId(), 8);
    put(table.size(), 4);
    for (std::size_t i = 0; i < table.size(); ++i) {
        put(table.Id(i), 8);
        put(table.Deleted(i) ? 1 : 0, 1);
        for (std::size_t k = 0; k < table.fields().size(); ++k) {
            if (table.fields()[k].kind == FieldKind::Text) {
                const std::string_view v = table.TextAt(i, k);
                put(v.size(), 4);
                body.insert(body.end(), v.begin(), v.end());
            } else {
                put(std::bit_cast<std::uint64_t>(table.NumberAt(i, k)), 8);
            }
        }
    }
    std::optional<Table> plain = Table::Parse(std::move(body), BodyLayout::Plain);
    if (!plain) {
        return std::nullopt;
    }
    return EncodeFile(*plain, h, key);
}

std::optional<std::vector<std::uint8_t>> NewDatabaseImage(std::vector<FieldDef> fields) {
    std::optional<Table> t = Table::Create(std::move(fields));
    if (!t) {
        return std::nullopt;
    }
    return EncodeFile(*t, Header{}, nullptr);
}

}  // namespace ob::db
