// Path identity for the store (which two paths name the same database file), and what both
// platforms' file access share: the writers' in-process gate, random names, failure injection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "store/crypto.h"
#include "store/file_io.h"
#include "store/file_io_common.h"

namespace ob::fileio {

std::filesystem::path ComparablePath(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

bool SameFile(const std::filesystem::path& full_a, const std::filesystem::path& full_b) {
    if (SamePathText(full_a, full_b)) {
        return true;
    }
    std::error_code ec;
    return std::filesystem::equivalent(full_a, full_b, ec) && !ec;
}

// The path's own calls: one write's Place for the one call.
bool AtomicReplace(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    return Place(ResolveLinks(path)).Replace(data);
}

std::unique_ptr<WriteLock> AcquireWriteLock(const std::filesystem::path& path,
                                            std::uint32_t timeout_ms) {
    return Place(ResolveLinks(path)).Lock(timeout_ms);
}

namespace {
std::atomic<int> g_fail_step{0};
}  // namespace

void SetAtomicReplaceFailureForTesting(int step) noexcept {
    g_fail_step.store(step, std::memory_order_relaxed);
}

namespace detail {

bool Injected(Step s) noexcept {
    return g_fail_step.load(std::memory_order_relaxed) == s;
}

bool RandomHexId(std::string& id) noexcept {
    std::uint8_t raw[kIdDigits / 2];
    if (!crypto::RandomBytes(raw)) {
        return false;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    id.clear();
    for (std::uint8_t b : raw) {
        id += kDigits[b >> 4];
        id += kDigits[b & 15];
    }
    return true;
}

bool IsHexId(std::string_view text) noexcept {
    return text.size() == kIdDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

namespace {

// The lock files held by this process's writers, and the waiters for one of them.
struct Gate {
    std::mutex mutex;
    std::condition_variable freed;
    std::set<FileKey> held;
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

}  // namespace

std::uint64_t NowMs() noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void SleepMs(std::uint64_t ms) noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool EnterGate(const FileKey& key, std::uint64_t deadline_ms) {
    Gate& g = TheGate();
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(deadline_ms)));
    std::unique_lock lock(g.mutex);
    if (!g.freed.wait_until(lock, deadline, [&] { return g.held.count(key) == 0; })) {
        return false;
    }
    g.held.insert(key);
    return true;
}

void LeaveGate(const FileKey& key) {
    Gate& g = TheGate();
    {
        std::lock_guard lock(g.mutex);
        g.held.erase(key);
    }
    g.freed.notify_all();
}

}  // namespace detail
}  // namespace ob::fileio
