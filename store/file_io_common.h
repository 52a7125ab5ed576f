// What the POSIX and Windows file access share: the in-process gate and the polling of the
// writers' lock, the random digits of temporary names, and the failure injection's steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure.h"
#include "store/file_io.h"

namespace ob::fileio::detail {

// Reads a whole file of size bytes (as its size was last taken) into out with read_some(p, n),
// which returns how many bytes it put at p (0 at the end) or -1 on failure. The bytes go straight
// into out's storage: no other buffer ever holds them, and when the file has grown meanwhile,
// the storage outgrown is wiped.
template <typename ReadSome>
ReadResult ReadAllInto(std::uint64_t size, std::vector<std::uint8_t>& out, ReadSome&& read_some) {
    out.clear();
    try {
        // One byte more than the size, so that the end is seen without growing.
        out.resize(static_cast<std::size_t>(size) + 1);
        std::size_t got = 0;
        for (;;) {
            if (got == out.size()) {
                std::vector<std::uint8_t> bigger;
                bigger.reserve(out.size() * 2);
                bigger.assign(out.begin(), out.end());
                SecureWipe(out.data(), out.size());
                out.swap(bigger);
                out.resize(out.capacity());
            }
            const long long r = read_some(out.data() + got, out.size() - got);
            if (r < 0) {
                SecureWipe(out.data(), got);
                out.clear();
                return ReadResult::Failed;
            }
            if (r == 0) {
                out.resize(got);
                return ReadResult::Ok;
            }
            got += static_cast<std::size_t>(r);
        }
    } catch (const std::exception&) {  // no memory for a file of that size
        SecureWipe(out.data(), out.size());
        out.clear();
        return ReadResult::Failed;
    }
}

// Builds for the power-cut test only (tests/crash) leave out one flush, to show that the test
// catches its absence; every shipped build flushes both. (Internal linkage: such a build links
// the core's other files, compiled without the switch.)
#if defined(OB_CRASH_TEST_NO_FILE_FLUSH)
constexpr bool kFlushFile = false;
#else
constexpr bool kFlushFile = true;
#endif
#if defined(OB_CRASH_TEST_NO_FOLDER_FLUSH)
constexpr bool kFlushFolder = false;
#else
constexpr bool kFlushFolder = true;
#endif

// The steps of a replacement, as counted by SetAtomicReplaceFailureForTesting.
enum Step { kCreate = 1, kWrite, kFlush, kClose, kRename, kSyncFolder };
// Whether the failure injection asks step s to fail.
bool Injected(Step s) noexcept;

// Temporary names carry this many random lower-case hex digits.
inline constexpr std::size_t kIdDigits = 16;
// kIdDigits random hex digits; false when the system gives no random bytes.
bool RandomHexId(std::string& id) noexcept;
// Whether text is kIdDigits lower-case hex digits.
bool IsHexId(std::string_view text) noexcept;

// A lock file's identity: device and inode on POSIX, volume serial number and file ID on Windows.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// What one try of a lock call found.
enum class TryResult { Taken, Busy, Failed };

// Takes the writers' lock: first this process's gate for key (so that the lock is not recursive
// and a hand-over between threads is plain to see, also to ThreadSanitizer), then the file's own
// lock, by calling try_lock until it reports Taken, backing off from 1 to 16 ms, until timeout_ms
// have passed since started_ms (a steady-clock reading from NowMs). True when taken: the gate is
// then held until LeaveGate(key).
template <typename TryLock>
bool LockPolling(const FileKey& key, std::uint64_t started_ms, std::uint32_t timeout_ms,
                 TryLock&& try_lock);
bool EnterGate(const FileKey& key, std::uint64_t deadline_ms);
void LeaveGate(const FileKey& key);
std::uint64_t NowMs() noexcept;
void SleepMs(std::uint64_t ms) noexcept;

template <typename TryLock>
bool LockPolling(const FileKey& key, std::uint64_t started_ms, std::uint32_t timeout_ms,
                 TryLock&& try_lock) {
    const std::uint64_t deadline = started_ms + timeout_ms;
    if (!EnterGate(key, deadline)) {
        return false;
    }
    // A file system without locks fails the lock, and so the write, rather than letting two
    // writers in at once.
    std::uint64_t pause = 1;
    for (;;) {
        const TryResult r = try_lock();
        if (r == TryResult::Taken) {
            return true;
        }
        const std::uint64_t now = NowMs();
        if (r == TryResult::Failed || now >= deadline) {
            LeaveGate(key);
            return false;
        }
        SleepMs(std::min(pause, deadline - now));
        pause = std::min<std::uint64_t>(pause * 2, 16);
    }
}

}  // namespace ob::fileio::detail
