// A wall clock that tests of change and deletion times set themselves: installed for the life of
// the object, the system clock restored after.
#pragma once

#include <atomic>
#include <cstdint>

#include "store/db_testing.h"

namespace ob::test {

class TestWallClock {
  public:
    explicit TestWallClock(std::uint64_t start_ms) {
        Set(start_ms);
        db::SetWallClockForTesting(&Now);
    }
    ~TestWallClock() { db::SetWallClockForTesting(nullptr); }
    TestWallClock(const TestWallClock&) = delete;
    TestWallClock& operator=(const TestWallClock&) = delete;

    // What WallNowMs gives from now on.
    static void Set(std::uint64_t ms) { now_.store(ms); }

  private:
    static std::uint64_t Now() { return now_.load(); }
    static inline std::atomic<std::uint64_t> now_{0};
};

}  // namespace ob::test
