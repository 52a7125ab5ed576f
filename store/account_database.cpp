// The process-wide current database: its operations, its durable writes that build on other
// processes' changes, the password question and the quick-close slot beside the key cache.
#include "store/account_database.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "base/fatal.h"
#include "base/sys.h"
#include "store/backup.h"
#include "store/conflict_names.h"
#include "store/crypto.h"
#include "store/db_format.h"
#include "store/db_testing.h"
#include "store/file_io.h"
#include "store/key_cache.h"
#include "store/merge.h"

namespace ob {
namespace {

using namespace db;
using Clock = std::chrono::steady_clock;

// The sign-in test opens and at once closes the database; a close that soon keeps the cached
// key for the main window's open that follows. A longer-open database takes it away at close.
constexpr auto kQuickClose = std::chrono::seconds(5);

struct OpenDb {
    std::filesystem::path path;  // as given to OpenDatabase, a link resolved (fileio::ResolveLinks)
    std::filesystem::path full;  // absolute and normalised, for comparisons
    Header header;               // of the file as last read or written
    HeaderBytes header_bytes{};  // the same, as stored: tells whether someone wrote since
    Table table;
    std::optional<Key> key;  // while a protected database is open
    std::size_t pos = 0;
    Clock::time_point opened_at;
    // The file's bytes as last read or written (sealed, or a file without password: nothing
    // that the disk does not hold anyway); its storage is reused by the next write.
    std::vector<std::uint8_t> file_buffer;

    explicit OpenDb(Table t) : table(std::move(t)) {}
};

// The content a writer found in the file when another process had changed it.
struct Fresh {
    Header header;
    HeaderBytes header_bytes{};
    Table table;
    std::optional<Key> key;
};

// The store's shared state: the mutex and everything it guards. Every access to a member other
// than mu holds mu.
struct StoreState {
    std::mutex mu;
    std::unique_ptr<OpenDb> db;    // the current database
    std::uint64_t generation = 0;  // grows at every open and close
    KeyCache cache;
    // The protected database of the last quick close, kept beside the cached key: the open that
    // follows the sign-in test takes it over without reading and deciphering the file again, as
    // long as the file's header is still the one it holds (every write gives the file a fresh
    // header).
    std::unique_ptr<OpenDb> closed;
    // Conflict copies found that cannot be merged: every name seen, and those not yet taken.
    std::set<std::filesystem::path> unmergeable_seen;
    std::vector<std::filesystem::path> unmergeable_new;
    // Grows whenever the open database takes on content written elsewhere (another process, a
    // sync service, a conflict copy merged in).
    std::uint64_t outside_changes = 0;

    // Empties both caches.
    void DropCaches() {
        cache.Wipe();
        closed.reset();
    }
};
StoreState g_store;

// Settings read without the store's mutex: the password question, the Argon2id cost of passwords
// set from now on (tests make it cheap) and the clock (tests replace it).
struct Settings {
    std::atomic<PasswordPromptHandler> prompt{nullptr};
    std::atomic<std::uint32_t> new_memory_kib{kDefaultArgon2Cost.memory_kib};
    std::atomic<std::uint32_t> new_passes{kDefaultArgon2Cost.passes};
    std::atomic<std::uint32_t> new_lanes{kDefaultArgon2Cost.lanes};
    std::atomic<StoreClock> clock{nullptr};
};
Settings g_settings;

Clock::time_point Now() {
    StoreClock c = g_settings.clock.load();
    return c ? c() : Clock::now();
}

// --- Reading files ---------------------------------------------------------------------------

// The largest file the format allows: a header, the largest body and the longer trailer.
constexpr std::uint64_t kMaxFileSize = kHeaderSize + kMaxBodySize + kShaTrailerSize;

// Why a file could not be read at all: there is none, or it is there and cannot be read.
OpenFailure UnreadableCause(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found
               ? OpenFailure::NotFound
               : OpenFailure::Failed;
}

// The whole file and its parsed header, when it is a database file of the right size.
OpenFailure ReadDatabaseFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                             Header& header) {
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!fileio::ReadFileHead(path, kHeaderSize, head, size)) {
        return UnreadableCause(path);
    }
    if (size > kMaxFileSize) {
        return OpenFailure::TooLarge;
    }
    std::optional<Header> h = ParseHeader(head);
    if (!h || size != h->FileSize()) {
        return OpenFailure::Damaged;
    }
    switch (fileio::ReadWholeFile(path, bytes)) {
        case fileio::ReadResult::Ok:
            break;
        case fileio::ReadResult::NotFound:
            return OpenFailure::NotFound;
        case fileio::ReadResult::Failed:
            return OpenFailure::Failed;
    }
    h = ParseHeader(bytes);  // the file may have been replaced in between
    if (!h || bytes.size() != h->FileSize()) {
        return OpenFailure::Damaged;
    }
    header = *h;
    return OpenFailure::None;
}

// The cause of a DecodeFile that gave nothing. A seal that does not open under a key cannot tell
// a wrong password from a changed byte: it is taken for a wrong password.
OpenFailure DecodeCause(DecodeFailure why, bool sealed) {
    switch (why) {
        case DecodeFailure::Seal:
            return sealed ? OpenFailure::WrongPassword : OpenFailure::Damaged;
        case DecodeFailure::OutOfMemory:
            return OpenFailure::Failed;
        case DecodeFailure::None:
        case DecodeFailure::Size:
        case DecodeFailure::Body:
            break;
    }
    return OpenFailure::Damaged;
}

HeaderBytes HeaderBytesOf(std::span<const std::uint8_t> file) {
    HeaderBytes b{};
    std::memcpy(b.data(), file.data(), kHeaderSize);
    return b;
}

bool CacheMatches(const KeyCache& c, const std::filesystem::path& full, const Header& h,
                  const PasswordHash& hash) {
    return c.Fits(full, h.salt, h.kdf, hash, Now());
}

// --- Opening ---------------------------------------------------------------------------------

// One call of OpenDatabase: what it was given and the key cache it may use.
struct OpenRequest {
    std::filesystem::path path;  // as given
    std::filesystem::path full;  // comparable
    bool asking = false;         // the password "?": the user is asked
    std::string_view given;      // the password given; the empty text when absent
    // The caches serve one open at most: they leave their slots when it starts.
    KeyCache cache;
};

// A file read and unsealed by one of the routes, ready to become the current database.
struct Attempt {
    std::optional<Table> table;
    Key key;
    PasswordHash hash{};
    bool hashed = false;
    Clock::time_point derived_at;  // when key was derived (by this attempt or for the cache)
    SecureString answer;           // the text typed at the question, when it opened the file
};

// Tests one password against a protected file: the cached key when it fits, else a derivation.
OpenFailure TryPassword(std::string_view password, const OpenRequest& req,
                        const std::vector<std::uint8_t>& bytes, const Header& header, Attempt& a) {
    a.hashed = HashPassword(password, a.hash);
    if (a.hashed && CacheMatches(req.cache, req.full, header, a.hash)) {
        a.key = req.cache.key;
        a.derived_at = req.cache.filled_at;
    } else if (DeriveKey(password, header.salt, header.kdf, a.key)) {
        a.derived_at = Now();
    } else {
        return OpenFailure::Failed;  // the derivation's memory or threads could not be had
    }
    DecodeFailure why = DecodeFailure::None;
    a.table = DecodeFile(bytes, header, &a.key, &why);
    return a.table ? OpenFailure::None : DecodeCause(why, true);
}

std::string AttemptsLeftLine(int left) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "密码错误，您还有 %d 次重新输入的机会。", left);
    return buf;
}

// Makes db the current database and puts its key in the cache (with the password's hash, when
// there is one), to be used no longer than the cache's lifetime after derived_at, when the key
// was derived. Locked when another thread opened the same file meanwhile.
OpenFailure Install(std::unique_ptr<OpenDb> db, const PasswordHash* hash,
                    Clock::time_point derived_at) {
    std::lock_guard lock(g_store.mu);
    if (g_store.db && fileio::SameFile(g_store.db->full, db->full)) {
        return OpenFailure::Locked;
    }
    db->opened_at = Now();
    if (db->key && hash != nullptr) {
        KeyCache& c = g_store.cache;
        c.held = true;
        c.full = db->full;
        c.salt = db->header.salt;
        c.kdf = db->header.kdf;
        c.password_hash = *hash;
        c.key = *db->key;
        c.filled_at = derived_at;
    }
    g_store.db = std::move(db);  // a different database that was open is closed by this
    ++g_store.generation;
    return OpenFailure::None;
}

// Route 1: the protected database of the last quick close, taken over without reading and
// deciphering the file again when it is the same file under the same password and the file's
// header is still the one it holds. Nothing when the route does not apply.
std::optional<OpenFailure> ReopenClosed(const OpenRequest& req, std::unique_ptr<OpenDb> closed,
                                        SecureString* opened_with) {
    if (!closed || req.asking || req.given.empty() || !fileio::SameFile(closed->full, req.full)) {
        return std::nullopt;
    }
    PasswordHash hash{};
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!HashPassword(req.given, hash) ||
        !CacheMatches(req.cache, req.full, closed->header, hash) ||
        !fileio::ReadFileHead(req.path, kHeaderSize, head, size) || head.size() != kHeaderSize ||
        HeaderBytesOf(head) != closed->header_bytes || size != closed->header.FileSize()) {
        return std::nullopt;
    }
    closed->path = fileio::ResolveLinks(req.path);
    closed->full = req.full;
    closed->pos = 0;
    const OpenFailure r = Install(std::move(closed), &hash, req.cache.filled_at);
    if (r == OpenFailure::None && opened_with != nullptr) {
        *opened_with = SecureString(req.given);
    }
    return r;
}

// Route 2: a file without access password opens without one (or with the question, which is not
// asked); a password given is wrong.
OpenFailure OpenUnprotected(const OpenRequest& req, const std::vector<std::uint8_t>& bytes,
                            const Header& header, Attempt& a) {
    if (!req.asking && !req.given.empty()) {
        return OpenFailure::WrongPassword;
    }
    DecodeFailure why = DecodeFailure::None;
    a.table = DecodeFile(bytes, header, nullptr, &why);
    return a.table ? OpenFailure::None : DecodeCause(why, false);
}

// Route 3: a protected file and the password given, tested once.
OpenFailure OpenWithPassword(const OpenRequest& req, const std::vector<std::uint8_t>& bytes,
                             const Header& header, Attempt& a) {
    if (req.given.empty()) {
        return OpenFailure::WrongPassword;
    }
    return TryPassword(req.given, req, bytes, header, a);
}

// Route 4: a protected file and "?": up to three attempts with the password question.
OpenFailure OpenAsking(const OpenRequest& req, const std::vector<std::uint8_t>& bytes,
                       const Header& header, Attempt& a) {
    OpenFailure last = OpenFailure::WrongPassword;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const PasswordPromptHandler ask = g_settings.prompt.load();
        if (ask == nullptr) {
            return OpenFailure::Failed;
        }
        const std::string status = attempt == 1 ? std::string() : AttemptsLeftLine(4 - attempt);
        std::optional<SecureString> typed = ask(status);
        if (!typed) {
            return OpenFailure::Cancelled;
        }
        last = typed->empty() ? OpenFailure::WrongPassword
                              : TryPassword(*typed, req, bytes, header, a);
        if (last == OpenFailure::None) {
            a.answer = std::move(*typed);
            return last;
        }
    }
    return last;
}

// Reads the file, opens it by the route its protection and the password call for, and installs
// it as the current database.
OpenFailure OpenFromFile(const OpenRequest& req, SecureString* opened_with) {
    std::vector<std::uint8_t> bytes;
    Header header;
    if (const OpenFailure f = ReadDatabaseFile(req.path, bytes, header); f != OpenFailure::None) {
        return f;
    }
    const bool sealed = header.protection == Protection::Password;
    Attempt a;
    const OpenFailure f = !sealed      ? OpenUnprotected(req, bytes, header, a)
                          : req.asking ? OpenAsking(req, bytes, header, a)
                                       : OpenWithPassword(req, bytes, header, a);
    if (f != OpenFailure::None) {
        return f;
    }
    auto db = std::make_unique<OpenDb>(std::move(*a.table));
    db->path = fileio::ResolveLinks(req.path);
    db->full = req.full;
    db->header = header;
    db->header_bytes = HeaderBytesOf(bytes);
    db->file_buffer = std::move(bytes);
    if (sealed) {
        db->key = a.key;
    }
    const OpenFailure r = Install(std::move(db), a.hashed ? &a.hash : nullptr, a.derived_at);
    if (r == OpenFailure::None && opened_with != nullptr) {
        *opened_with = !sealed      ? SecureString()
                       : req.asking ? std::move(a.answer)
                                    : SecureString(req.given);
    }
    return r;
}

// The open: the caches leave their slots, the file already open is refused, then the quick-close
// slot or the file itself. opened_with, when given, receives on success the password that opened
// the file.
OpenFailure OpenImpl(const std::filesystem::path& path, std::string_view password,
                     SecureString* opened_with) {
    OpenRequest req;
    std::unique_ptr<OpenDb> closed;
    {
        std::lock_guard lock(g_store.mu);
        std::swap(req.cache, g_store.cache);
        g_store.cache.Wipe();
        closed = std::move(g_store.closed);
    }
    if (path.empty()) {
        return OpenFailure::NotFound;
    }
    req.path = path;
    req.full = fileio::ComparablePath(path);
    req.asking = password == "?";
    req.given = req.asking ? std::string_view{} : password;
    {
        std::lock_guard lock(g_store.mu);
        if (g_store.db && fileio::SameFile(g_store.db->full, req.full)) {
            return OpenFailure::Locked;
        }
    }
    if (std::optional<OpenFailure> r = ReopenClosed(req, std::move(closed), opened_with)) {
        return *r;
    }
    return OpenFromFile(req, opened_with);
}

int Result(OpenFailure f, OpenFailure* failure) {
    if (failure != nullptr) {
        *failure = f;
    }
    return f == OpenFailure::None ? 1 : 0;
}

// --- Writing ---------------------------------------------------------------------------------

enum class Base { Same, Reloaded, Failed };

// The content of a whole file read by another route than this process's own writes, when it opens
// with what the open database holds: refused when its seal was lost while this process holds a key
// (a write would then store every value in the clear), when it is under another access password
// (another salt or derivation, or a seal that does not open), or when it is damaged.
bool DecodeWithHeldKey(const OpenDb& db, std::span<const std::uint8_t> bytes,
                       std::optional<Fresh>& fresh) {
    std::optional<Header> h = ParseHeader(bytes);
    if (!h || bytes.size() != h->FileSize()) {
        return false;
    }
    if (h->protection == Protection::None && db.key) {
        return false;
    }
    std::optional<Key> key;
    if (h->protection == Protection::Password) {
        if (!db.key || h->salt != db.header.salt || h->kdf != db.header.kdf) {
            return false;
        }
        key = db.key;
    }
    std::optional<Table> t = DecodeFile(bytes, *h, key ? &*key : nullptr);
    if (!t) {
        return false;
    }
    fresh.emplace(Fresh{*h, HeaderBytesOf(bytes), std::move(*t), std::move(key)});
    return true;
}

// Under the write lock: whether the file is still what this process last read or wrote, and if
// another process has changed it, its newer content (read with the key this process holds).
// Content of the open database from elsewhere (another process's write, a copy a sync service put
// in the file's place) in this process's numbering: every entry the open database holds keeps its
// id and its place, entries new here follow in the other content's order with new ids. Values,
// marks, change times and deletion records are the other content's, as are the entries it lacks
// (gone here too). So an id that the list or a caller holds names the same entry or none, whatever
// copy was taken on meanwhile (ids are local to a file: another copy numbers its entries its own
// way). False when the memory cannot be had; a table without identities is left as it is (it is
// of this file's own lineage, whose ids it keeps).
bool IntoOurNumbering(Table& elsewhere, const Table& ours) {
    if (!elsewhere.HasIdentities() || !ours.HasIdentities()) {
        return true;
    }
    std::vector<Table::RecordSource> sources;
    std::vector<bool> placed(elsewhere.size());
    sources.reserve(elsewhere.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (const std::optional<std::size_t> j = elsewhere.FindIdentity(ours.IdentityAt(i))) {
            sources.push_back({&elsewhere, *j, ours.Id(i)});
            placed[*j] = true;
        }
    }
    std::uint64_t next = ours.NextId();
    for (std::size_t j = 0; j < elsewhere.size(); ++j) {
        if (!placed[j]) {
            if (next == UINT64_MAX) {
                return false;
            }
            sources.push_back({&elsewhere, j, next++});
        }
    }
    std::optional<Table> renumbered =
        Table::Assemble(elsewhere.fields(), next, elsewhere.Deletions(), sources);
    if (!renumbered) {
        return false;
    }
    elsewhere = std::move(*renumbered);
    return true;
}

Base CheckFile(const OpenDb& db, fileio::Place& place, std::optional<Fresh>& fresh) {
    // Every write stamps the header with a fresh nonce, so an unchanged header and size tell
    // that nobody wrote since; only otherwise is the whole file read.
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!place.ReadHead(kHeaderSize, bytes, size)) {
        return Base::Failed;
    }
    if (size == db.header.FileSize() && bytes.size() == kHeaderSize &&
        std::memcmp(bytes.data(), db.header_bytes.data(), kHeaderSize) == 0) {
        return Base::Same;
    }
    if (place.ReadWhole(bytes) != fileio::ReadResult::Ok) {
        return Base::Failed;
    }
    // Whatever history the file has now (another process's newer write, a copy a sync service
    // put in its place, an older copy put back), the write builds on it: the one change being
    // written is applied to what is on disk, found by identity, so nothing there is lost.
    return DecodeWithHeldKey(db, bytes, fresh) && IntoOurNumbering(fresh->table, db.table)
               ? Base::Reloaded
               : Base::Failed;
}

// Where the record at position i of from is in other content of the same database: found by its
// identity, which copies share (record ids are only unique within one file); a table without
// identities (before its first write in this format) by its id, which that write keeps.
// by_id: in was just given its identities from a file of an older format, so they are new and
// only the ids it kept still match.
std::optional<std::size_t> Locate(const Table& from, std::size_t i, const Table& in,
                                  bool by_id = false) {
    if (i >= from.size()) {
        return std::nullopt;
    }
    if (!by_id && from.HasIdentities() && in.HasIdentities()) {
        return in.FindIdentity(from.IdentityAt(i));
    }
    return in.Find(from.Id(i));
}

// The same for the record with that id in from.
std::optional<std::size_t> LocateId(const Table& from, std::uint64_t id, const Table& in,
                                    bool by_id = false) {
    const std::optional<std::size_t> i = from.Find(id);
    return i ? Locate(from, *i, in, by_id) : std::nullopt;
}

// The position in newer content that keeps the current record, or the end position.
std::size_t FollowPosition(const OpenDb& db, const Table& newer, bool by_id = false) {
    if (db.pos >= db.table.size()) {
        return newer.size();
    }
    if (std::optional<std::size_t> i = Locate(db.table, db.pos, newer, by_id)) {
        return *i;
    }
    return std::min(db.pos, newer.size());
}

bool KindsFit(const Table& t, std::span<const FieldValue> values) {
    const std::size_t n = std::min(values.size(), t.fields().size());
    for (std::size_t k = 0; k < n; ++k) {
        if (values[k].kind != t.fields()[k].kind) {
            return false;
        }
    }
    return true;
}

// A conflict copy found beside the database, read whole.
struct FoundCopy {
    std::filesystem::path path;
    std::optional<Table> table;  // nothing when it does not open with what the database holds
};

// The conflict copies of the open database in its folder (names as the sync services give them),
// in name order.
std::vector<std::filesystem::path> ConflictCopyPaths(const OpenDb& db) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    const std::filesystem::path folder = db.path.parent_path();
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec) &&
            IsConflictCopyName(it->path().filename(), db.path.filename())) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The same, each read whole and opened with what the open database holds.
std::vector<FoundCopy> FindConflictCopies(const OpenDb& db) {
    std::vector<FoundCopy> found;
    for (std::filesystem::path& p : ConflictCopyPaths(db)) {
        FoundCopy c{std::move(p), std::nullopt};
        std::vector<std::uint8_t> bytes;
        std::optional<Fresh> fresh;
        // A copy of an older format has no identities to merge by: it is not merged.
        if (fileio::ReadWholeFile(c.path, bytes) == fileio::ReadResult::Ok &&
            DecodeWithHeldKey(db, bytes, fresh) && fresh->table.HasIdentities()) {
            c.table = std::move(fresh->table);
        }
        SecureWipe(bytes.data(), bytes.size());
        found.push_back(std::move(c));
    }
    return found;
}

// Under the store's mutex: copies found that cannot be merged, kept for TakeUnmergeableCopies
// once each.
void NoteUnmergeable(const std::vector<std::filesystem::path>& copies) {
    for (const std::filesystem::path& p : copies) {
        if (g_store.unmergeable_seen.insert(p.filename()).second) {
            g_store.unmergeable_new.push_back(p);
        }
    }
}

// Moves a merged conflict copy into the backups' folder under its own name (a number added when
// that name is taken there): kept, never deleted, and out of the sync services' way.
bool MoveIntoBackups(const OpenDb& db, const std::filesystem::path& copy) {
    const std::filesystem::path folder = backup::FolderFor(db.path);
    std::error_code ec;
    fileio::MakeFolder(folder);
    std::filesystem::path target = folder / copy.filename();
    for (int n = 2; std::filesystem::exists(target, ec) && n < 1000; ++n) {
        std::filesystem::path name = copy.stem();
        name += "-";  // two appends: GCC 12 warns (-Wrestrict) about the inlined "-" + text
        name += std::to_string(n);
        name += copy.extension();
        target = folder / name;
    }
    // Both folders are flushed: after a power cut the copy is beside the database (merged again,
    // which changes nothing) or in the backups, never lost.
    return fileio::MoveFileDurably(copy, target);
}

// One write of the open database (under the store's mutex): Begin takes the writers' lock and
// checks the file, the caller changes table(), and Commit backs up the file when a write of that
// kind needs it (a backup that cannot be made is told to the user once and does not stop the
// write), writes the table as the file's next version and makes the open database take on what was
// written. Without Commit nothing of the open database changes, except through a table() change the
// caller undoes itself; the lock is released at destruction.
class Transaction {
  public:
    Transaction(OpenDb& db, backup::WriteKind kind) : db_(db), place_(db.path), kind_(kind) {}

    bool Begin() {
        lock_ = place_.Lock(fileio::kWriteLockTimeoutMs);
        if (!lock_) {
            return false;
        }
        const Base base = CheckFile(db_, place_, fresh_);
        if (base == Base::Failed) {
            return false;
        }
        outside_ = base == Base::Reloaded;
        // A file without records (a new database getting its first password or entries) has
        // nothing a backup could bring back.
        had_records_ = table().size() != 0;
        // A file of an older format gets its identities with this write: the change is made on
        // the upgraded copy, which keeps every record's id, so what refers to a record by id
        // still finds it.
        if (!table().HasIdentities()) {
            std::optional<Table> upgraded = table().WithIdentities();
            if (!upgraded) {
                return false;
            }
            SetBase(std::move(*upgraded));
            upgraded_ = true;
        }
        return MergeCopies();
    }

    // Where the open database's record with that id is in what this write builds on.
    std::optional<std::size_t> Locate(std::uint64_t id) const {
        if (!fresh_) {
            return db_.table.Find(id);
        }
        return LocateId(db_.table, id, fresh_->table, upgraded_);
    }
    // The position in what this write builds on (or writes, built from it) that keeps the
    // current record.
    std::size_t Follow(const Table& written) const {
        return FollowPosition(db_, written, upgraded_);
    }

    // The conflict copies merged into what this write builds on, and those that could not be.
    const std::vector<std::filesystem::path>& merged_copies() const { return merged_copies_; }
    const std::vector<std::filesystem::path>& unmergeable_copies() const { return unmergeable_; }
    const db::MergeCounts& copy_counts() const { return copy_counts_; }

    // What the change builds on: another process's newer content when there is one, else the
    // open database's own.
    bool Reloaded() const { return fresh_.has_value(); }
    Table& table() { return fresh_ ? fresh_->table : db_.table; }
    const Header& header() const { return fresh_ ? fresh_->header : db_.header; }
    const Key* key() const {
        const std::optional<Key>& k = fresh_ ? fresh_->key : db_.key;
        return k ? &*k : nullptr;
    }

    // Writes written_table under h (its change counter the base's plus one) sealed with key;
    // durable on success, when the open database takes on the newer content it built on and the
    // written header. The caller sets the position, and the table or key when it wrote others.
    bool Commit(const Table& written_table, Header h, const Key* written_key) {
        // Above both what is on disk and what this process saw last: a counter never repeats for
        // this process, even when an older copy was put back.
        h.change_counter = std::max(header().change_counter, db_.header.change_counter) + 1;
        std::vector<std::uint8_t>& file = db_.file_buffer;
        if (!EncodeFileInto(written_table, h, written_key, file)) {
            return false;
        }
        if (had_records_) {
            // The copy is of the file this write holds, read through the held folder.
            backup::BeforeWrite(db_.path, kind_, [this](std::vector<std::uint8_t>& out) {
                return place_.ReadWhole(out);
            });
        }
        if (!place_.Replace(file)) {
            return false;
        }
        Install();
        db_.header_bytes = HeaderBytesOf(file);
        db_.header = *ParseHeader(file);
        // What the copies held is durably in the database now: they go into the backups' folder.
        // One that cannot be moved is merged again by a later write, which changes nothing.
        for (const std::filesystem::path& copy : merged_copies_) {
            MoveIntoBackups(db_, copy);
        }
        return true;
    }
    bool Commit() { return Commit(table(), header(), key()); }

    // Ends a change that was refused: when conflict copies were merged into what it built on, that
    // is written all the same (true then), so that what the caller is told to look at again is on
    // disk and the copies are out of the way; else nothing (false).
    bool WriteMergedCopies() { return !merged_copies_.empty() && Commit(); }

    // Ends without a write: the open database takes on the newer content found, if any, unless
    // that content only got its identities for this write (they would be new at every write until
    // one is made, so none are kept before they are on disk).
    void TakeFresh() {
        if (!upgraded_) {
            Install();
        }
    }

  private:
    void Install() {
        if (fresh_ && outside_) {
            ++g_store.outside_changes;
        }
        if (fresh_) {
            db_.table = std::move(fresh_->table);
            db_.header = fresh_->header;
            db_.header_bytes = fresh_->header_bytes;
            db_.key = std::move(fresh_->key);
            fresh_.reset();
        }
    }

    // Makes table the base of this write in place of the file's content (same header and key).
    void SetBase(Table table) {
        if (!fresh_) {
            fresh_.emplace(Fresh{db_.header, db_.header_bytes, std::move(table), db_.key});
        } else {
            fresh_->table = std::move(table);
        }
    }

    // Every write brings in the conflict copies a sync service left beside the file (those that
    // open with what the database holds); a write that merged one is backed up as a change.
    bool MergeCopies() {
        for (FoundCopy& copy : FindConflictCopies(db_)) {
            if (!copy.table) {
                unmergeable_.push_back(copy.path);
                continue;
            }
            db::MergeCounts one;
            std::optional<Table> merged = MergeTables(table(), *copy.table, &one);
            if (!merged) {
                unmergeable_.push_back(copy.path);
                continue;
            }
            SetBase(std::move(*merged));
            copy_counts_.added += one.added;
            copy_counts_.updated += one.updated;
            copy_counts_.deleted += one.deleted;
            copy_counts_.deletion_records += one.deletion_records;
            merged_copies_.push_back(copy.path);
            outside_ = true;
            kind_ = backup::WriteKind::Change;
            had_records_ = true;
        }
        NoteUnmergeable(unmergeable_);
        return true;
    }

    OpenDb& db_;
    fileio::Place place_;  // the file's folder, held for the whole write
    backup::WriteKind kind_;
    bool had_records_ = false;
    std::unique_ptr<fileio::WriteLock> lock_;
    std::optional<Fresh> fresh_;
    bool upgraded_ = false;  // the base got its identities with this write
    bool outside_ = false;   // the base holds content written elsewhere
    std::vector<std::filesystem::path> merged_copies_;
    std::vector<std::filesystem::path> unmergeable_;
    db::MergeCounts copy_counts_;
};

}  // namespace

// --- The operations --------------------------------------------------------------------------

int OpenDatabase(const std::filesystem::path& path) {
    return Result(OpenImpl(path, {}, nullptr), nullptr);
}

int OpenDatabase(const std::filesystem::path& path, std::string_view password) {
    return Result(OpenImpl(path, password, nullptr), nullptr);
}

int OpenDatabase(const std::filesystem::path& path, std::string_view password,
                 OpenFailure* failure) {
    return Result(OpenImpl(path, password, nullptr), failure);
}

int OpenDatabase(const std::filesystem::path& path, std::string_view password,
                 SecureString& opened_with) {
    return Result(OpenImpl(path, password, &opened_with), nullptr);
}

void CloseDatabase() {
    std::unique_ptr<OpenDb> closing;
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return;
    }
    closing = std::move(g_store.db);
    ++g_store.generation;
    if (Now() - closing->opened_at >= kQuickClose) {
        g_store.DropCaches();
    } else if (closing->key && g_store.cache.held &&
               fileio::SameFile(g_store.cache.full, closing->full)) {
        g_store.closed = std::move(closing);
    }
}

int IsDatabaseEncrypted(const std::filesystem::path& path) {
    if (path.empty()) {
        return 0;
    }
    const std::filesystem::path full = fileio::ComparablePath(path);
    {
        std::lock_guard lock(g_store.mu);
        if (g_store.db && fileio::SameFile(g_store.db->full, full)) {
            return g_store.db->header.protection == Protection::Password ? 1 : 0;
        }
    }
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    if (!fileio::ReadFileHead(path, kHeaderSize, head, size)) {
        return 0;
    }
    std::optional<Header> h = ParseHeader(head);
    return h && size == h->FileSize() && h->protection == Protection::Password ? 1 : 0;
}

namespace {

// Appends every record to target (kinds checked against its fields): false at the first that does
// not go in, and the caller then drops or rolls back target.
bool AppendEach(Table& target, std::span<const std::span<const FieldValue>> records) {
    for (std::span<const FieldValue> values : records) {
        if (!KindsFit(target, values) || !target.Append(values)) {
            return false;
        }
    }
    return true;
}

// The position after records were appended to table(), which held mark.records before: the
// current record stays current (found by identity in another process's newer content), and the
// end position stays the end, after the new records.
std::size_t PositionAfterAppend(const Transaction& tx, const OpenDb& db, const Table& target,
                                const Table::Mark& mark) {
    return tx.Reloaded() ? tx.Follow(target) : db.pos >= mark.records ? target.size() : db.pos;
}

// Gives the open database a new access password, every text value rewritten through rewrite when
// one is given, and appends records, in one write transaction: all of it or nothing.
int ChangePassword(std::string_view new_password, const TextRewrite* rewrite,
                   std::span<const std::span<const FieldValue>> records) {
    if (new_password == "?") {
        return 0;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(g_store.mu);
        if (!g_store.db) {
            return 0;
        }
        for (std::span<const FieldValue> values : records) {
            if (!KindsFit(g_store.db->table, values)) {
                return 0;
            }
        }
        generation = g_store.generation;
    }
    // The slow derivation runs without holding the store.
    Header h;
    std::optional<Key> key;
    if (!new_password.empty()) {
        h.protection = Protection::Password;
        h.kdf = KdfParams::Argon2id({g_settings.new_memory_kib.load(), g_settings.new_passes.load(),
                                     g_settings.new_lanes.load()});
        key.emplace();
        if (!crypto::RandomBytes(h.salt) || !DeriveKey(new_password, h.salt, h.kdf, *key)) {
            return 0;
        }
    }
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || g_store.generation != generation) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return 0;
    }
    std::optional<Table> rewritten;
    if (rewrite != nullptr) {
        rewritten = tx.table().WithTextsRewritten(*rewrite);
        if (!rewritten) {
            return 0;
        }
    }
    // The records go into the rewritten copy, or else into the table itself, rolled back on
    // failure.
    Table& target = rewritten ? *rewritten : tx.table();
    const Table::Mark mark = target.Save();
    if (!AppendEach(target, records)) {
        target.Rollback(mark);
        return 0;
    }
    const std::size_t pos = PositionAfterAppend(tx, db, target, mark);
    if (!tx.Commit(target, h, key ? &*key : nullptr)) {
        target.Rollback(mark);
        return 0;
    }
    if (rewritten) {
        db.table = std::move(*rewritten);
    }
    db.pos = pos;
    db.key = std::move(key);
    g_store.DropCaches();
    return 1;
}

// The records as spans, for the operations that take several.
std::vector<std::span<const FieldValue>> Spans(std::span<const std::vector<FieldValue>> records) {
    return {records.begin(), records.end()};
}

}  // namespace

int SetDatabasePassword(std::string_view new_password) {
    return ChangePassword(new_password, nullptr, {});
}

int SetDatabasePasswordAndRewrite(std::string_view new_password, const TextRewrite& rewrite) {
    return ChangePassword(new_password, &rewrite, {});
}

int SetDatabasePasswordAndAddRecords(std::string_view new_password, const TextRewrite& rewrite,
                                     std::span<const std::vector<FieldValue>> records) {
    return ChangePassword(new_password, rewrite ? &rewrite : nullptr, Spans(records));
}

std::int32_t GetRecordCount() {
    std::lock_guard lock(g_store.mu);
    return g_store.db ? static_cast<std::int32_t>(g_store.db->table.size()) : 0;
}

void GoToFirstRecord() {
    std::lock_guard lock(g_store.mu);
    if (g_store.db) {
        g_store.db->pos = 0;
    }
}

int SkipRecord() {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || g_store.db->pos >= g_store.db->table.size()) {
        return 0;
    }
    ++g_store.db->pos;
    return 1;
}

int GoToRecord(std::int32_t n) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return 0;
    }
    const std::int64_t count = static_cast<std::int64_t>(g_store.db->table.size());
    const std::int64_t p =
        std::clamp<std::int64_t>(std::int64_t{n} - 1, 0, std::max<std::int64_t>(count - 1, 0));
    g_store.db->pos = static_cast<std::size_t>(p);
    return 1;
}

int DeleteCurrentRecord() {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || g_store.db->pos >= g_store.db->table.size()) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    const std::uint64_t id = db.table.Id(db.pos);
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return 0;
    }
    Table& target = tx.table();
    const std::optional<std::size_t> at = tx.Locate(id);
    if (!at) {
        return 0;  // another process removed it: no other record is touched
    }
    if (!target.Deleted(*at)) {
        target.SetDeleted(*at, true);
        if (!tx.Commit()) {
            target.SetDeleted(*at, false);
            return 0;
        }
    } else {
        tx.TakeFresh();  // already marked there: nothing to write
    }
    db.pos = *at;
    return 1;
}

int PurgeDeletedRecords() {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return 0;
    }
    if (tx.table().AnyDeleted()) {
        Table purged = tx.table().WithoutDeleted();
        if (!tx.Commit(purged, tx.header(), tx.key())) {
            return 0;
        }
        db.table = std::move(purged);
    } else {
        tx.TakeFresh();
    }
    db.pos = 0;
    return 1;
}

FieldValue ReadField(std::string_view name) {
    const char* error = nullptr;
    FieldValue v;
    {
        std::lock_guard lock(g_store.mu);
        if (!g_store.db) {
            error = "未指定当前数据库或者指定数据库未打开";
        } else if (const int f = g_store.db->table.FieldIndex(name); f < 0) {
            error = "指定字段不存在";
        } else {
            const OpenDb& db = *g_store.db;
            v.kind = db.table.fields()[static_cast<std::size_t>(f)].kind;
            if (db.pos < db.table.size()) {
                if (v.kind == FieldKind::Text) {
                    v.text = SecureString(db.table.TextAt(db.pos, static_cast<std::size_t>(f)));
                } else {
                    v.number = db.table.NumberAt(db.pos, static_cast<std::size_t>(f));
                }
            }
        }
    }
    // Raised outside the store's lock: the handler may show a box or throw.
    if (error != nullptr) {
        RaiseFatalError(0, error);
    }
    return v;
}

namespace {

// Appends the records in one write (under the store's mutex); the current position is left to the
// caller.
int AppendAll(std::span<const std::span<const FieldValue>> records, backup::WriteKind kind,
              std::size_t& follow) {
    if (!g_store.db) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    for (std::span<const FieldValue> values : records) {
        if (!KindsFit(db.table, values)) {
            return 0;
        }
    }
    Transaction tx(db, kind);
    if (!tx.Begin()) {
        return 0;
    }
    Table& target = tx.table();
    const Table::Mark mark = target.Save();
    const bool appended = AppendEach(target, records);
    // Without newer content target is db.table itself, the appended records already in it.
    follow = PositionAfterAppend(tx, db, target, mark);
    if (!appended || !tx.Commit()) {
        target.Rollback(mark);
        return 0;
    }
    return 1;
}

}  // namespace

int AddRecord(std::span<const FieldValue> values) {
    std::lock_guard lock(g_store.mu);
    std::size_t follow = 0;
    const std::span<const FieldValue> one[] = {values};
    if (AppendAll(one, backup::WriteKind::Add, follow) == 0) {
        return 0;
    }
    g_store.db->pos = g_store.db->table.size() - 1;
    return 1;
}

int AddRecords(std::span<const std::vector<FieldValue>> records, backup::WriteKind kind) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return 0;
    }
    if (records.empty()) {
        return 1;
    }
    std::size_t follow = 0;
    if (AppendAll(Spans(records), kind, follow) == 0) {
        return 0;
    }
    g_store.db->pos = follow;
    return 1;
}

std::uint64_t CurrentRecordId() {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || g_store.db->pos >= g_store.db->table.size()) {
        return 0;
    }
    return g_store.db->table.Id(g_store.db->pos);
}

int GoToRecordId(std::uint64_t id) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return 0;
    }
    if (std::optional<std::size_t> i = g_store.db->table.Find(id)) {
        g_store.db->pos = *i;
        return 1;
    }
    return 0;
}

namespace {

// Copies the four fields of records of t from position i on into out (under the store's mutex):
// at most max_records of them, after at most max_passes records looked at; with listed_only, a
// record whose first field holds the empty text is passed over. A field is checked when the first
// record that reads it comes, as a walk with ReadField would find it. i is left at the first
// record not looked at.
BatchStatus CopyRecords(const Table& t, const std::array<std::string_view, 4>& fields,
                        bool listed_only, std::size_t max_records, std::size_t max_passes,
                        std::size_t& i, std::vector<RecordTexts>& out) {
    std::array<int, 4> index{};
    for (std::size_t k = 0; k < fields.size(); ++k) {
        index[k] = t.FieldIndex(fields[k]);
    }
    auto check = [&](std::size_t k) {
        if (index[k] < 0) {
            return BatchStatus::MissingField;
        }
        return t.fields()[static_cast<std::size_t>(index[k])].kind == FieldKind::Text
                   ? BatchStatus::Ok
                   : BatchStatus::NotText;
    };
    auto text = [&](std::size_t r, std::size_t k) {
        return t.TextAt(r, static_cast<std::size_t>(index[k]));
    };
    for (std::size_t passes = 0; i < t.size() && passes < max_passes && out.size() < max_records;
         ++i, ++passes) {
        if (const BatchStatus s = check(0); s != BatchStatus::Ok) {
            return s;
        }
        if (listed_only && text(i, 0).empty()) {
            continue;
        }
        for (std::size_t k = 1; k < fields.size(); ++k) {
            if (const BatchStatus s = check(k); s != BatchStatus::Ok) {
                return s;
            }
        }
        RecordTexts& r = out.emplace_back();
        r.id = t.Id(i);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            r.texts[k] = SecureString(text(i, k));
        }
    }
    return BatchStatus::Ok;
}

}  // namespace

BatchStatus ReadRecordBatch(std::uint64_t from_id, const std::array<std::string_view, 4>& fields,
                            std::size_t max_records, std::size_t max_passes, RecordBatch& batch) {
    batch.records.clear();
    batch.next_id = 0;
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return BatchStatus::NoDatabase;
    }
    const Table& t = g_store.db->table;
    std::size_t i = t.FirstFrom(from_id);
    const BatchStatus s = CopyRecords(t, fields, true, max_records, max_passes, i, batch.records);
    if (s == BatchStatus::Ok) {
        batch.next_id = i < t.size() ? t.Id(i) : 0;
    }
    return s;
}

BatchStatus ReadAllRecords(const std::array<std::string_view, 4>& fields,
                           std::vector<RecordTexts>& out) {
    out.clear();
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return BatchStatus::NoDatabase;
    }
    const Table& t = g_store.db->table;
    out.reserve(t.size());
    std::size_t i = 0;
    const BatchStatus s = CopyRecords(t, fields, false, t.size(), t.size(), i, out);
    if (s != BatchStatus::Ok) {
        out.clear();
    }
    return s;
}

int DeleteAndPurgeRecord(std::uint64_t id) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || !g_store.db->table.Find(id)) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return 0;
    }
    Table& target = tx.table();
    const std::optional<std::size_t> at = tx.Locate(id);
    if (!at) {
        // Another process removed it (or a conflict copy merged in deleted it, which is then
        // written): no other record is touched.
        const std::size_t follow = tx.Follow(tx.table());
        if (tx.WriteMergedCopies()) {
            db.pos = follow;
        }
        return 0;
    }
    const bool was_marked = target.Deleted(*at);
    target.SetDeleted(*at, true);
    Table purged = target.WithoutDeleted();
    target.SetDeleted(*at, was_marked);  // what is written is the purged copy
    if (!tx.Commit(purged, tx.header(), tx.key())) {
        return 0;
    }
    db.table = std::move(purged);
    db.pos = 0;
    return 1;
}

std::uint64_t StoredTextsDigest(std::span<const SecureString, 4> texts) {
    // Each text's hash is mixed in with its length, so that moving bytes from one field to the
    // next changes the digest too.
    std::uint64_t d = 0x6a09e667f3bcc908ULL;
    for (const SecureString& t : texts) {
        const std::uint64_t h = std::hash<std::string_view>{}(t.view());
        d = (d ^ h ^ (static_cast<std::uint64_t>(t.size()) << 32)) * 0x9e3779b97f4a7c15ULL;
        d ^= d >> 29;
    }
    return d;
}

namespace {

// The digest of the stored texts of the record at i; nothing when one of the first four fields
// is not text.
std::optional<std::uint64_t> DigestAt(const Table& t, std::size_t i) {
    if (t.fields().size() < 4) {
        return std::nullopt;
    }
    std::array<SecureString, 4> texts;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (t.fields()[k].kind != FieldKind::Text) {
            return std::nullopt;
        }
        texts[k] = SecureString(t.TextAt(i, k));
    }
    return StoredTextsDigest(texts);
}

}  // namespace

ReplaceStatus ReplaceRecord(std::uint64_t id, std::uint64_t expected_digest,
                            std::span<const FieldValue> values) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db || !KindsFit(g_store.db->table, values)) {
        return ReplaceStatus::Failed;
    }
    OpenDb& db = *g_store.db;
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return ReplaceStatus::Failed;
    }
    // Without a write the open database still takes on another process's newer content, so that
    // the next rebuild of the list shows what the file holds now.
    auto without_write = [&tx, &db](ReplaceStatus status) {
        if (tx.Reloaded()) {
            const std::size_t follow = tx.Follow(tx.table());
            if (!tx.WriteMergedCopies()) {
                tx.TakeFresh();
            }
            db.pos = follow;
        }
        return status;
    };
    const Table& base = tx.table();
    const std::optional<std::size_t> at = tx.Locate(id);
    if (!at) {
        return without_write(ReplaceStatus::Changed);
    }
    const std::optional<std::uint64_t> digest = DigestAt(base, *at);
    if (!digest || !KindsFit(base, values)) {
        return without_write(ReplaceStatus::Failed);
    }
    if (*digest != expected_digest) {
        return without_write(ReplaceStatus::Changed);
    }
    std::optional<Table> replaced = base.WithRecordReplaced(*at, values);
    if (!replaced) {
        return ReplaceStatus::Failed;
    }
    // The current record stays current: found again by its identity in what is written.
    const std::size_t follow = tx.Reloaded() ? tx.Follow(*replaced) : db.pos;
    if (!tx.Commit(*replaced, tx.header(), tx.key())) {
        return ReplaceStatus::Failed;
    }
    db.table = std::move(*replaced);
    db.pos = follow;
    return ReplaceStatus::Replaced;
}

int TakeOnDiskChanges(std::uint64_t& follow_id) {
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return 0;
    }
    OpenDb& db = *g_store.db;
    // A replaced file has a new header (every write stamps a fresh nonce): the rest is read only
    // then. No writers' lock: a writer replaces the file by a rename, so a reader sees the old or
    // the new file whole.
    fileio::Place place(db.path);
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!place.ok() || !place.ReadHead(kHeaderSize, bytes, size) || bytes.size() != kHeaderSize ||
        (size == db.header.FileSize() &&
         std::memcmp(bytes.data(), db.header_bytes.data(), kHeaderSize) == 0)) {
        return 0;
    }
    std::optional<Fresh> fresh;
    if (place.ReadWhole(bytes) != fileio::ReadResult::Ok || !DecodeWithHeldKey(db, bytes, fresh) ||
        !IntoOurNumbering(fresh->table, db.table)) {
        return 0;
    }
    const std::optional<std::size_t> followed =
        follow_id != 0 ? LocateId(db.table, follow_id, fresh->table) : std::nullopt;
    follow_id = followed ? fresh->table.Id(*followed) : 0;
    const std::size_t pos = FollowPosition(db, fresh->table);
    db.table = std::move(fresh->table);
    db.header = fresh->header;
    db.header_bytes = fresh->header_bytes;
    db.file_buffer = std::move(bytes);
    db.pos = pos;
    ++g_store.outside_changes;
    return 1;
}

ConflictResult MergeConflictCopies() {
    ConflictResult result;
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return result;
    }
    OpenDb& db = *g_store.db;
    // Nothing beside the file: no write is begun (no lock taken, nothing read).
    if (ConflictCopyPaths(db).empty()) {
        return result;
    }
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        result.failed = true;
        return result;
    }
    result.unmergeable = tx.unmergeable_copies();
    result.counts = tx.copy_counts();
    if (tx.merged_copies().empty()) {
        // Nothing merged, nothing written: newer content found on disk is left to
        // TakeOnDiskChanges, which tells its caller and follows the caller's entry into it. Taken
        // on here, unseen, the window would go on showing the old rows with the old content's
        // record ids, which in the new content may name other entries.
        return result;
    }
    const std::size_t pos = tx.Follow(tx.table());
    if (!tx.Commit()) {
        result.failed = true;
        return result;
    }
    db.pos = pos;
    result.merged = tx.merged_copies();
    result.changed = true;
    return result;
}

std::uint64_t OutsideChangesTaken() {
    std::lock_guard lock(g_store.mu);
    return g_store.outside_changes;
}

std::vector<std::filesystem::path> TakeUnmergeableCopies() {
    std::lock_guard lock(g_store.mu);
    std::vector<std::filesystem::path> out;
    out.swap(g_store.unmergeable_new);
    return out;
}

MergeFileStatus MergeDatabaseFile(const std::filesystem::path& other, std::string_view password,
                                  const TextRewrite* rewrite, MergeCounts* counts,
                                  const SkipNew& skip_new) {
    const MergeOptions options{skip_new, rewrite != nullptr};
    std::filesystem::path own;
    {
        std::lock_guard lock(g_store.mu);
        if (!g_store.db) {
            return MergeFileStatus::Failed;
        }
        own = g_store.db->full;
    }
    if (fileio::SameFile(own, fileio::ComparablePath(other))) {
        return MergeFileStatus::Failed;
    }
    // The other file is read and its key derived without holding the store.
    std::vector<std::uint8_t> bytes;
    Header h;
    if (ReadDatabaseFile(other, bytes, h) != OpenFailure::None) {
        return MergeFileStatus::Unreadable;
    }
    std::optional<Key> key;
    if (h.protection == Protection::Password) {
        key.emplace();
        if (password.empty() || !DeriveKey(password, h.salt, h.kdf, *key)) {
            return MergeFileStatus::Unreadable;
        }
    }
    std::optional<Table> theirs = DecodeFile(bytes, h, key ? &*key : nullptr);
    SecureWipe(bytes.data(), bytes.size());
    if (!theirs) {
        return MergeFileStatus::Unreadable;
    }
    if (!theirs->HasIdentities()) {
        return MergeFileStatus::NoIdentities;
    }
    if (rewrite != nullptr) {
        theirs = theirs->WithTextsRewritten(*rewrite);
        if (!theirs) {
            return MergeFileStatus::Failed;
        }
    }
    std::lock_guard lock(g_store.mu);
    if (!g_store.db) {
        return MergeFileStatus::Failed;
    }
    OpenDb& db = *g_store.db;
    Transaction tx(db, backup::WriteKind::Change);
    if (!tx.Begin()) {
        return MergeFileStatus::Failed;
    }
    MergeCounts local;
    std::optional<Table> merged =
        MergeTables(tx.table(), *theirs, counts ? counts : &local, options);
    if (!merged) {
        return MergeFileStatus::Failed;
    }
    const std::size_t pos = tx.Follow(*merged);
    if (!tx.Commit(*merged, tx.header(), tx.key())) {
        return MergeFileStatus::Failed;
    }
    db.table = std::move(*merged);
    db.pos = pos;
    return MergeFileStatus::Merged;
}

DatabaseFacts GetDatabaseFacts() {
    DatabaseFacts f;
    std::lock_guard lock(g_store.mu);
    if (g_store.db) {
        f.open = true;
        f.version = g_store.db->header.version;
        f.entries = g_store.db->table.size();
        f.deletion_records = g_store.db->table.Deletions().size();
        f.marked = 0;
        for (std::size_t i = 0; i < f.entries; ++i) {
            f.marked += g_store.db->table.Deleted(i) ? 1 : 0;
        }
    }
    return f;
}

PasswordPromptHandler SetPasswordPromptHandler(PasswordPromptHandler handler) noexcept {
    return g_settings.prompt.exchange(handler);
}

void SetArgon2CostForTesting(std::uint32_t memory_kib, std::uint32_t passes,
                             std::uint32_t lanes) noexcept {
    const bool restore = memory_kib == 0 && passes == 0 && lanes == 0;
    g_settings.new_memory_kib.store(restore ? kDefaultArgon2Cost.memory_kib : memory_kib);
    g_settings.new_passes.store(restore ? kDefaultArgon2Cost.passes : passes);
    g_settings.new_lanes.store(restore ? kDefaultArgon2Cost.lanes : lanes);
}

namespace db {

void SetStoreClockForTesting(StoreClock clock) noexcept {
    g_settings.clock.store(clock);
}

bool KeyCacheHeldForTesting() {
    std::lock_guard lock(g_store.mu);
    return g_store.cache.held;
}

}  // namespace db
}  // namespace ob
