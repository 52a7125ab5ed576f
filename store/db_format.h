// The database file format: a clear header, then the table's body (store/table.h) sealed with
// AES-256-GCM under a password key, or in clear with a SHA-256 check; the key derivation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "store/crypto.h"
#include "store/table.h"

namespace ob::db {

// File layout, all integers little-endian:
//   header (64 bytes, clear; the associated data of the seal)
//     0  magic "OBACCDB" 0x1A     8  version (u16)          10 protection (u8)
//     11 key derivation (u8: none, PBKDF2 or Argon2id)
//     version 1 (no password, or a PBKDF2 key):
//       12 header size (u32) = 64   16 iterations (u32)
//     versions 2 (an Argon2id key) and 3 (any key, or none):
//       12 header size (u16) = 64   14 lanes (u16)            16 passes or iterations (u32)
//     all:
//       20 salt (16)                36 nonce / write stamp (12) 48 change counter (u64)
//     version 1: 56 body size (u64)
//     versions 2 and 3: 56 body size (u32) 60 memory in KiB (u32)
//   Version 2 is version 1 with lanes and memory in bytes that version 1 keeps zero (the upper
//   halves of its header size and body size), so both are read by one parser. Version 3 has the
//   header of version 2 for every derivation (a PBKDF2 key: iterations at 16, lanes and memory 0;
//   no password: all three 0) and its body has identities (BodyLayout::WithIdentities).
//   body (body size bytes: cipher text, or the clear body when unprotected)
//   trailer: the GCM tag (16 bytes), or SHA-256 of header and body (32 bytes) when unprotected.
// The clear body is laid out in store/table.h.
inline constexpr std::size_t kHeaderSize = 64;
// Versions 1 and 2 have Plain bodies: a file sealed with an Argon2id key was version 2; a file
// without password, or sealed with a PBKDF2 key, version 1. Every table with identities is
// written as version 3.
inline constexpr std::uint16_t kPbkdf2FormatVersion = 1;
inline constexpr std::uint16_t kArgon2FormatVersion = 2;
inline constexpr std::uint16_t kIdentityFormatVersion = 3;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kShaTrailerSize = crypto::kSha256Size;
inline constexpr std::size_t kTagTrailerSize = crypto::kGcmTagSize;
// Every password the program or the tool sets gets an Argon2id key at this cost (64 MiB, 3 passes,
// 4 lanes on threads of their own: about 0.5 s a derivation on the machine it was measured on).
inline constexpr crypto::Argon2Cost kDefaultArgon2Cost{64 * 1024, 3, 4};
// The PBKDF2 iteration count that the program gave passwords before Argon2id (version-1 files).
inline constexpr std::uint32_t kPbkdf2Iterations = 600'000;
// Derivation parameters read from a file must lie within these bounds (a few seconds at most):
// PBKDF2 iterations 1 ... kMaxKdfIterations; Argon2id lanes 1 ... kMaxArgon2Lanes, passes
// 1 ... kMaxArgon2Passes, memory 8 KiB per lane ... kMaxArgon2MemoryKib, and memory times passes
// at most kMaxArgon2Work (KiB).
inline constexpr std::uint32_t kMaxKdfIterations = 10'000'000;
inline constexpr std::uint32_t kMaxArgon2Lanes = crypto::kArgon2MaxLanes;
inline constexpr std::uint32_t kMaxArgon2Passes = 32;
inline constexpr std::uint32_t kMaxArgon2MemoryKib = crypto::kArgon2MaxMemoryKib;
inline constexpr std::uint64_t kMaxArgon2Work = std::uint64_t{2} << 20;

enum class Protection : std::uint8_t { None = 0, Password = 1 };

// A 256-bit key, wiped when it dies.
struct Key {
    std::array<std::uint8_t, crypto::kAesKeySize> bytes{};
    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key() { SecureWipe(bytes.data(), bytes.size()); }
};

enum class KdfKind : std::uint8_t { None = 0, Pbkdf2Sha256 = 1, Argon2id = 2 };

// How the key of a file is derived from its password; all zero without password.
struct KdfParams {
    KdfKind kind = KdfKind::None;
    std::uint32_t iterations = 0;  // PBKDF2 only
    crypto::Argon2Cost argon2;     // Argon2id only

    static KdfParams Pbkdf2(std::uint32_t iterations) {
        return {KdfKind::Pbkdf2Sha256, iterations, {}};
    }
    static KdfParams Argon2id(const crypto::Argon2Cost& cost) {
        return {KdfKind::Argon2id, 0, cost};
    }
    bool operator==(const KdfParams& o) const {
        return kind == o.kind && iterations == o.iterations &&
               argon2.memory_kib == o.argon2.memory_kib && argon2.passes == o.argon2.passes &&
               argon2.lanes == o.argon2.lanes;
    }
};

// True when the parameters are of a kind a password file has and lie within the bounds above.
bool KdfWithinBounds(const KdfParams& kdf);

struct Header {
    // Set by ParseHeader; EncodeFile writes the version its table's layout needs.
    std::uint16_t version = kIdentityFormatVersion;
    Protection protection = Protection::None;
    KdfParams kdf;  // KdfKind::None when unprotected
    std::array<std::uint8_t, kSaltSize> salt{};
    std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};  // fresh at every write
    std::uint64_t change_counter = 0;
    std::uint64_t body_size = 0;

    std::size_t TrailerSize() const {
        return protection == Protection::Password ? kTagTrailerSize : kShaTrailerSize;
    }
    std::uint64_t FileSize() const { return kHeaderSize + body_size + TrailerSize(); }
    std::uint16_t Version() const { return version; }
    // The layout of the body of a file of this version.
    BodyLayout Layout() const {
        return version >= kIdentityFormatVersion ? BodyLayout::WithIdentities : BodyLayout::Plain;
    }
};

// The version a file of table under h is written as: 3 for a table with identities; for a Plain
// table 2 with an Argon2id key, else 1.
std::uint16_t FormatVersionFor(const Table& table, const Header& h);

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;
// The header bytes of h as its version lays them out (h.version 1, 2 or 3, fitting its
// protection and derivation).
HeaderBytes EncodeHeader(const Header& h);
// The header of a file that starts with bytes, or nothing when they are not one this format
// accepts (every field checked against its bounds). Needs only the first kHeaderSize bytes.
std::optional<Header> ParseHeader(std::span<const std::uint8_t> bytes);

// Derives the key of a password for a file with this salt and derivation. False, without
// deriving, for parameters out of bounds; false too when memory or a thread cannot be had.
bool DeriveKey(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
               const KdfParams& kdf, Key& out);
// Number of key derivations so far (tests check that a derivation was or was not needed).
std::uint64_t KeyDerivationCount() noexcept;

// The whole file for table under header h (protection, derivation, salt, change counter taken
// from h; the version from FormatVersionFor, the nonce fresh from the system's generator and the
// body size from the table). key is needed for a protected file. Nothing on a failure of the
// generator or the cipher.
std::optional<std::vector<std::uint8_t>> EncodeFile(const Table& table, Header h, const Key* key);
// The same into out, whose storage is reused; false (out emptied) on failure.
bool EncodeFileInto(const Table& table, Header h, const Key* key, std::vector<std::uint8_t>& out);

// Why DecodeFile gave nothing.
enum class DecodeFailure {
    None,
    Size,         // the file's size is not the one its header gives
    Seal,         // the tag does not open under the key (a wrong key, or a changed byte), or the
                  // checksum of a file without password disagrees
    Body,         // the clear body is malformed
    OutOfMemory,  // the memory for the body or its index could not be had
};
// The table held in a whole file whose header h was parsed from it: checks the size, then the
// seal (with key) or the checksum, then the body in the layout of h's version. Nothing for a
// damaged file or a wrong key; failure, when given, then receives why.
std::optional<Table> DecodeFile(std::span<const std::uint8_t> file, const Header& h, const Key* key,
                                DecodeFailure* failure = nullptr);
// Number of files decoded so far (tests check that a file was or was not read again).
std::uint64_t FileDecodeCount() noexcept;

// The bytes of an empty, unprotected database (version 3) with these fields (for the tool and
// tests); nothing for an invalid schema.
std::optional<std::vector<std::uint8_t>> NewDatabaseImage(std::vector<FieldDef> fields);

}  // namespace ob::db
