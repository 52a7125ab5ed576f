// Small process and clock services that the portable code needs from the operating system.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ob {

// Milliseconds since system start, low 32 bits (GetTickCount on Windows, CLOCK_MONOTONIC else).
std::uint32_t TickCountMs() noexcept;

// Keeps the process's memory, which holds deciphered passwords, out of crash dumps: on POSIX no
// core file and no attaching by other processes of the user (PR_SET_DUMPABLE 0, RLIMIT_CORE 0);
// on Windows no error-report window and no report of the heap, and a crash ends the process at
// once instead of handing it to error reporting. Called first thing by each program.
void RefuseCoreDumps() noexcept;

// The directory of the running program file, without a trailing separator.
std::filesystem::path ProgramDirectory();

// Replaces the answer of ProgramDirectory (tests run against a temporary folder); an empty path
// restores the real one.
void SetProgramDirectoryForTesting(const std::filesystem::path& dir);

}  // namespace ob
