// Dated copies of the database file in the folder "备份" beside it: their names, which of them are
// kept, when a write needs one first, and making one durably.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/file_io.h"

namespace ob::backup {

// A backup's local date and time to the second, and its place among the backups made in the same
// second (1 for the first). Ordered by time, then place.
struct Stamp {
    int year = 0;
    int month = 0;  // 1 ... 12
    int day = 0;    // 1 ... 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int sequence = 1;
    auto operator<=>(const Stamp&) const = default;
};

// The wall clock behind Now (tests give a fake one; nullptr restores the system's).
using WallClock = std::chrono::system_clock::time_point (*)();
void SetClockForTesting(WallClock clock) noexcept;
// The local time of t, and of the clock's now (sequence 1).
Stamp LocalStamp(std::chrono::system_clock::time_point t);
Stamp Now();

// The folder of database's backups: "备份" beside it.
std::filesystem::path FolderFor(const std::filesystem::path& database);
// "<database name less extension>-YYYYMMDD-HHMMSS<extension>" ("数据库-20240515-093000.edb"),
// with "-N" before the extension for the N-th backup made in that second (N from 2).
std::filesystem::path FileNameFor(const std::filesystem::path& database, const Stamp& stamp);
// The stamp that a file name of FileNameFor's form for database carries; nothing for any other.
std::optional<Stamp> ParseFileName(const std::filesystem::path& database,
                                   const std::filesystem::path& name);
// "2024-05-15 09:30:00" (with " (N)" for a later backup of the same second).
std::string FormatStamp(const Stamp& stamp);

struct Entry {
    std::filesystem::path path;
    Stamp stamp;
    std::uint64_t size = 0;
};
// database's backups, newest first: the regular files in its folder named as FileNameFor names
// them. No folder: none.
std::vector<Entry> List(const std::filesystem::path& database);

// Which backups stay (true) at local time now, each judged by its stamp (given in any order): the
// newest 10; of the others, the first of each calendar day for the 14 days up to now (today
// included), the first of each week (from Monday) for 8 weeks and the first of each month for 12
// months. Since the first backup of a day is made before that day's first write, that copy stays
// 14 days however many writes the day brings. A backup dated after now (a clock set back) is
// within every period.
std::vector<bool> Keep(std::span<const Stamp> backups, const Stamp& now);

// The kinds of write, as far as backups care: Add only adds entries; Change removes or replaces
// values (delete, purge, edit, password change, merge, restore).
enum class WriteKind { Add, Change };

// Whether a write of that kind at local time now needs a backup first, given the existing ones
// (newest first): every Change does, and the first write of a calendar day (no backup dated today
// yet). The caller then skips a Change's backup when the newest one holds the same bytes.
bool Needed(std::span<const Entry> newest_first, const Stamp& now, WriteKind kind);

enum class Result { NotNeeded, Made, Failed };
struct Outcome {
    Result result = Result::NotNeeded;
    std::filesystem::path path;  // the backup made
    std::string reason;          // why it failed (GBK), for FailureMessage
};
// The user's message for a failed backup (GBK): "无法创建备份：" and the reason.
std::string FailureMessage(const Outcome& failed);

// Called by a writer of database under the database's writers' lock, just before it replaces the
// file: when Needed, reads the file as it is on disk (sealed as stored; nothing is deciphered) and,
// unless the newest backup holds the same bytes, copies it durably (written to a temporary file in
// the folder, flushed, renamed, the folder flushed) and never over an existing file, then removes
// the backups that Keep leaves out. Failed (with a reason, nothing thrown) when the file cannot be
// read or the folder or the copy cannot be made; the write may still go ahead. A missing file has
// nothing to keep (NotNeeded).
// read, when given, reads the file instead of a read by its path (the store reads through the
// folder its write holds).
using FileReader = std::function<fileio::ReadResult(std::vector<std::uint8_t>&)>;
Outcome BeforeWrite(const std::filesystem::path& database, WriteKind kind,
                    const FileReader& read = {}) noexcept;

// The user's message (GBK) for the first backup of this process that could not be made, given
// once: nothing before such a failure and nothing after it was given.
std::optional<std::string> TakeFailureToTell();
// Tests only: forgets failures, told or not.
void ResetFailuresForTesting() noexcept;

}  // namespace ob::backup
