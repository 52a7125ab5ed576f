// File access for the store: path identity, header and whole-file reads, atomic replacement that
// survives a crash at any moment, and a lock that serialises writers across processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ob::fileio {

enum class ReadResult { Ok, NotFound, Failed };

// How long a writer (the program's or the tool's) waits for another process's write to end before
// it gives up.
inline constexpr std::uint32_t kWriteLockTimeoutMs = 10'000;

// Reads the whole file into out (cleared first).
ReadResult ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

// Replaces the content of path with data atomically and durably: a temporary file in the same
// folder is written and flushed, then renamed over path, and the folder is flushed. Returns true
// only when the new content has reached the disk. On failure path is untouched and no temporary
// file is left behind. A symbolic link at path is followed once (ResolveLinks), and the file it
// names is replaced.
bool AtomicReplace(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// An exclusive lock, across threads and processes, on the database at path: held while a writer
// reads the file, checks it is still the content it built on, and replaces it. It is a lock on
// "<name>.lock" beside the database (created when missing, never removed), so it holds although
// the database itself is replaced by a rename, every path that reaches the folder (a link, a
// second drive letter, a share) meets the same lock, and only someone who may write the database
// can hold it. Like a std::mutex it is not recursive (a second acquisition waits, also on the
// same thread) and is released (destroyed) on the thread that acquired it.
class WriteLock {
public:
    virtual ~WriteLock() = default;
};
// Waits up to timeout_ms for the lock; nullptr on failure or time-out. A symbolic link at path is
// followed once, as by AtomicReplace.
std::unique_ptr<WriteLock> AcquireWriteLock(const std::filesystem::path& path,
                                            std::uint32_t timeout_ms);

// The file path names, with a symbolic link in its last part followed (on POSIX; on Windows the
// path itself): what an open database keeps as its file, so that every later write reaches the
// file that its open read, and never a file a link put in its place meanwhile points to. Empty
// when a link cannot be followed.
std::filesystem::path ResolveLinks(const std::filesystem::path& path);

// One write's hold on a file: its folder opened once (and held open), and the file's name in it.
// The lock, the reads that check the file and the replacement all go through it, relative to that
// folder, so that nothing renamed or linked in the file's place during the write redirects any
// of them elsewhere: a symbolic link at the name is never followed (reads fail, the replacement
// renames over the link itself), and the replacement fails when the name no longer holds the file
// the last read saw (device and inode; volume and file ID on Windows).
class Place {
  public:
    // path as ResolveLinks gives it; ok() tells whether its folder could be opened.
    explicit Place(const std::filesystem::path& path);
    ~Place();
    Place(Place&&) noexcept;
    Place& operator=(Place&&) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    bool ok() const noexcept { return impl_ != nullptr; }

    // As AcquireWriteLock, on the lock file beside the file in the held folder.
    std::unique_ptr<WriteLock> Lock(std::uint32_t timeout_ms);
    // As ReadFileHead and ReadWholeFile; each remembers the identity of the file it read.
    bool ReadHead(std::size_t n, std::vector<std::uint8_t>& out, std::uint64_t& file_size);
    ReadResult ReadWhole(std::vector<std::uint8_t>& out);
    // As AtomicReplace, in the held folder. Fails when a read has seen the file and the name now
    // holds another (or nothing); afterwards the new file is the one seen.
    bool Replace(std::span<const std::uint8_t> data);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Creates path exclusively (never over an existing file or a link; mode 0600 on POSIX), writes
// data and makes the file and its folder entry durable before returning true. On failure the
// file is removed; existed tells whether it failed because something had that name already.
bool WriteNewFile(const std::filesystem::path& path, std::string_view data, bool& existed);

// Creates the folder path when it is missing and makes its entry durable (its parent folder is
// flushed), so that files made durably in it afterwards cannot vanish with the folder in a power
// cut. True when the folder is there, made now or before.
bool MakeFolder(const std::filesystem::path& path);

// Moves the file from into another folder as to (never over an existing name) and makes both
// folders' entries durable, so that after a power cut the file is in one place or the other.
bool MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads at most n bytes from the start of a file (sharing it fully with other processes) and
// gives its size. False when it cannot be read.
bool ReadFileHead(const std::filesystem::path& path, std::size_t n, std::vector<std::uint8_t>& out,
                  std::uint64_t& file_size);

// The absolute, normalised form of p, for comparisons (p itself normalised when it has none).
std::filesystem::path ComparablePath(const std::filesystem::path& p);
// Two paths' texts compared with letter case ignored.
bool SamePathText(const std::filesystem::path& a, const std::filesystem::path& b);
// Comparable paths naming the same file: the same text with letter case ignored, or a second
// name of the same file.
bool SameFile(const std::filesystem::path& full_a, const std::filesystem::path& full_b);

#if defined(_WIN32)
// The form of path that every file call hands to the wide-character API: absolute, and with the
// "\\?\" prefix once it (with room for a temporary name) nears MAX_PATH. Empty on failure.
std::wstring ApiPath(const std::filesystem::path& path);
#else
// Opens path read-only when it is a regular file: anything else (a FIFO, a device, a folder) is
// refused without blocking. The descriptor (close-on-exec), or -1 with errno set (ENOENT and
// ENOTDIR when there is no such file, EINVAL when it is not a regular file).
int OpenRegularForReading(const std::filesystem::path& path) noexcept;
#endif

// Failure injection for tests: the step-th step (counted from 1: create temp, write, flush,
// close, rename, sync folder) of the next AtomicReplace (and Place::Replace) calls fails, 0 turns
// it off.
void SetAtomicReplaceFailureForTesting(int step) noexcept;

}  // namespace ob::fileio
