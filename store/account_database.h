// The account store: one process-wide current database with one current-record position, and the
// operations on it. Results: 1 success, 0 failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "base/text.h"
#include "store/account_fields.h"
#include "store/backup.h"
#include "store/field_value.h"
#include "store/merge.h"

namespace ob {

// The program directory followed by the database file name, built afresh at each call.
std::filesystem::path DatabaseFilePath();

// Opens path as the current database. Without a password, or with the empty text, only a file
// without access password opens. The password "?" asks the user through the password prompt.
int OpenDatabase(const std::filesystem::path& path);
int OpenDatabase(const std::filesystem::path& path, std::string_view password);

// Why an open failed.
enum class OpenFailure {
    None,           // it did not: the database is open
    WrongPassword,  // a protected file that does not open under the password given (a changed
                    // byte in its sealed part looks the same), an empty password for a protected
                    // file, a password for a file without one, or three wrong answers to "?"
    Damaged,        // not a database of this format, or one whose size, checksum or body is wrong
    NotFound,       // no file at the path (or an empty path)
    Locked,         // the file is in use: it is already this process's current database
    TooLarge,       // larger than the largest file the format allows
    Cancelled,      // the password question was cancelled or closed
    Failed,         // the file could not be read, or memory for the key or the table could not
                    // be had, or no password question is installed
};
// Opens like OpenDatabase(path, password); failure, when given, receives why (None on success).
// The result stays 1 or 0.
int OpenDatabase(const std::filesystem::path& path, std::string_view password,
                 OpenFailure* failure);
void CloseDatabase();
int IsDatabaseEncrypted(const std::filesystem::path& path);
int SetDatabasePassword(std::string_view new_password);
// Sets a new access password and replaces every non-empty text value of every record with
// rewrite's result for it, in one write: 1 on success; 0 and nothing changed (file and open
// database) when rewrite gives nothing for any value (each is offered to it all the same) or the
// write fails. Record identities,
// deletion marks, numbers, empty texts and the position stay.
using TextRewrite = std::function<std::optional<SecureString>(std::string_view)>;
int SetDatabasePasswordAndRewrite(std::string_view new_password, const TextRewrite& rewrite);
// Sets a new access password, rewrites the text values through rewrite (when it is not empty) as
// SetDatabasePasswordAndRewrite does, and appends records as AddRecords does, all in one write:
// 1 on success; 0 and nothing changed (file and open database) when any part cannot be done
// (a record of the wrong kinds, a value rewrite refuses, the write). The position follows as
// after AddRecords.
int SetDatabasePasswordAndAddRecords(std::string_view new_password, const TextRewrite& rewrite,
                                     std::span<const std::vector<FieldValue>> records);
std::int32_t GetRecordCount();
void GoToFirstRecord();
int SkipRecord();
int GoToRecord(std::int32_t n);
int DeleteCurrentRecord();
int PurgeDeletedRecords();
// The value of the named field in the current record. No current database, or no such field:
// a fatal run-time error.
FieldValue ReadField(std::string_view name);
int AddRecord(std::span<const FieldValue> values);
// Appends every record in one transaction and one file write: 1 when all were appended, else 0 and
// neither the file nor the open database changed. The current position stays where it was: the
// same record stays current (found again by its identity when another process's newer content was
// taken on), and the end position stays the end position, now after the new records. No records:
// 1 with nothing written. kind tells the dated backups whether the records come back or in from
// another copy (Change: a merge or a restore) or are plain additions.
int AddRecords(std::span<const std::vector<FieldValue>> records,
               backup::WriteKind kind = backup::WriteKind::Add);

// Beyond the classic operations: every record carries an identity that never changes and is never
// reused in its file, so a caller can find again the record it showed, even after other
// additions, deletions or another process's changes.
// The identity of the current record; 0 at the end position or with no current database.
std::uint64_t CurrentRecordId();
// Moves to the record with that identity: 1 when found, else 0 and the position is unchanged.
int GoToRecordId(std::uint64_t id);

// Whole operations for a reader that keeps no position of its own, each under the store's lock.

// Opens like OpenDatabase(path, password); on success opened_with receives the password that
// opened the file: the one typed at the question for "?", the empty text for a file without
// access password, else password itself.
int OpenDatabase(const std::filesystem::path& path, std::string_view password,
                 SecureString& opened_with);

// Four text fields of a record, by name, and the record's identity.
struct RecordTexts {
    std::uint64_t id = 0;
    std::array<SecureString, 4> texts;
};
enum class BatchStatus { Ok, NoDatabase, MissingField, NotText };
struct RecordBatch {
    std::vector<RecordTexts> records;
    std::uint64_t next_id = 0;  // where the next batch starts; 0 once the end was reached
};
// Reads the records from the first whose identity is at least from_id (0: the first record) on,
// in table order, into batch (emptied first): at most max_records of them, after at most
// max_passes records looked at. A record whose first field holds the empty text is passed over
// without being returned. MissingField or NotText (and batch is then of no use) when a field
// asked for is missing or not text, found at the first record that needs it. The current
// position does not move.
BatchStatus ReadRecordBatch(std::uint64_t from_id, const std::array<std::string_view, 4>& fields,
                            std::size_t max_records, std::size_t max_passes, RecordBatch& batch);

// Reads every record of the table (deletion-marked ones and those whose first field is empty
// included), in table order, into out (emptied first), without a cursor: the current position
// does not move. MissingField or NotText (out then empty) when a field asked for is missing or
// not text, found at the first record (an empty table reads as Ok).
BatchStatus ReadAllRecords(const std::array<std::string_view, 4>& fields,
                           std::vector<RecordTexts>& out);

// Marks the record with that identity deleted and removes every marked record, in one write:
// 1 when done, 0 (nothing changed) when it is not in the table or the write fails. The position
// is then the first record, as after PurgeDeletedRecords.
int DeleteAndPurgeRecord(std::uint64_t id);

// A fingerprint of a record's four stored texts, for telling whether the record changed since
// they were read: the same texts give the same digest, other texts another one (but for a chance
// of about 1 in 2^64). It is valid within this process only and is never stored.
std::uint64_t StoredTextsDigest(std::span<const SecureString, 4> texts);

enum class ReplaceStatus {
    Replaced,  // the record holds the new values
    Changed,   // it is no longer in the table, or its stored values are no longer the expected
    Failed,    // no database, values of the wrong kind, or the write failed
};
// Replaces the values of the record with that identity in one write, if its first four stored
// values (text fields) still give expected_digest (StoredTextsDigest), checked against the file's
// newest content under the writers' lock. values[k] goes to field k, as AddRecord assigns them.
// The record keeps its identity, its place in the table and so its number; the position stays
// on the same record. On any result but Replaced nothing is written.
ReplaceStatus ReplaceRecord(std::uint64_t id, std::uint64_t expected_digest,
                            std::span<const FieldValue> values);

// ---- Copies of one database on several PCs ----------------------------------------------------
// Every record carries an identity that copies share (store/table.h); a write that finds another
// history on disk applies its change to what is there, and the operations below bring in what
// other copies hold (store/merge.h gives the rules).

// Takes on the file's content when it is no longer what this process last read or wrote (a sync
// service or another process replaced it) and it opens with what the open database holds: 1 then,
// and follow_id becomes the id, in the new content, of the record that had that id (0 when it is
// gone); 0, with nothing changed, when the file is unchanged or cannot be read or opened so.
int TakeOnDiskChanges(std::uint64_t& follow_id);

// How many times the open database has taken on content written elsewhere: by TakeOnDiskChanges,
// by a write that found the file replaced (the write builds on it), by a conflict copy merged.
// Whoever shows the records rebuilds when it grew. Content taken on keeps this process's record
// ids: an id names the same entry as before, or none when the entry is gone.
std::uint64_t OutsideChangesTaken();

struct ConflictResult {
    std::vector<std::filesystem::path> merged;       // merged and moved into the backups' folder
    std::vector<std::filesystem::path> unmergeable;  // under another password, or not of this
                                                     // format's version with identities: left
    bool changed = false;                            // the database was written
    bool failed = false;                             // the write failed: nothing was moved
    db::MergeCounts counts;
};
// Merges the conflict copies of the database file that lie in its folder (names as the sync
// services give them, store/conflict_names.h) and open with what the open database holds, in one
// write (backed up first, as any merge), then moves them into the backups' folder.
// Every write of the database does the same first, as part of its one write.
ConflictResult MergeConflictCopies();
// The conflict copies found by any write or merge so far that could not be merged, each once per
// process (for the tool, which tells them after a command).
std::vector<std::filesystem::path> TakeUnmergeableCopies();

enum class MergeFileStatus {
    Merged,        // the other file's records are in the database
    Unreadable,    // the other file is missing, damaged or does not open under password
    NoIdentities,  // the other file is of a format version without identities: nothing done
    Failed,        // no database, the same file, a rewrite refused, or the write failed
};
// Merges the database file at other (opened with password; the empty text for a file without
// one) into the open database in one write, by the rules of store/merge.h. rewrite, when given,
// turns each of the other file's non-empty text values into this database's (values enciphered
// under another access password). counts, when given, receives what the merge did; skip_new, when
// given, is asked of each record the database lacks (store/merge.h).
MergeFileStatus MergeDatabaseFile(const std::filesystem::path& other, std::string_view password,
                                  const TextRewrite* rewrite, db::MergeCounts* counts,
                                  const db::SkipNew& skip_new = {});

struct DatabaseFacts {
    bool open = false;
    std::uint16_t version = 0;  // the format version of the file as last read or written
    std::size_t entries = 0;    // records, deletion-marked ones included
    std::size_t marked = 0;     // deletion-marked records
    std::size_t deletion_records = 0;
};
DatabaseFacts GetDatabaseFacts();

// The access-password question asked when OpenDatabase gets "?". status_line is the empty text at
// the first attempt, then the GBK line about the attempts left. Returns the typed text, or nothing
// for Cancel or a closed dialog. Runs on the calling thread.
using PasswordPromptHandler = std::optional<SecureString> (*)(std::string_view status_line);
PasswordPromptHandler SetPasswordPromptHandler(PasswordPromptHandler handler) noexcept;

// Tests only: the Argon2id cost (memory in KiB, passes, lanes) given to passwords set from now on;
// all three 0 restore the program's own. Files keep the cost they were written with, so opening
// is unaffected. A cost out of bounds makes SetDatabasePassword fail.
void SetArgon2CostForTesting(std::uint32_t memory_kib, std::uint32_t passes,
                             std::uint32_t lanes) noexcept;

}  // namespace ob
