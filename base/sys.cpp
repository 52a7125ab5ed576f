// Clock, program-location and crash-dump services for Windows and POSIX.
#include "base/sys.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

namespace ob {
namespace {
std::mutex g_dir_mutex;
std::filesystem::path g_dir_override;
}  // namespace

std::uint32_t TickCountMs() noexcept {
#if defined(_WIN32)
    return static_cast<std::uint32_t>(GetTickCount());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
#endif
}

#if defined(_WIN32)
namespace {

// Ends the process on an unhandled exception before error reporting can write a dump of it.
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), info != nullptr && info->ExceptionRecord != nullptr
                                              ? info->ExceptionRecord->ExceptionCode
                                              : 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

void RefuseCoreDumps() noexcept {
#if defined(_WIN32)
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    // Error reporting's per-process flags: no heap in a report, no window. WerSetFlags is looked up
    // at run time: not every system (nor Wine) has it.
    constexpr DWORD kNoHeap = 0x1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
    constexpr DWORD kNoUi = 0x20;   // WER_FAULT_REPORTING_NO_UI
    using WerSetFlagsFn = HRESULT(WINAPI*)(DWORD);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (const auto set = reinterpret_cast<WerSetFlagsFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
            set(kNoHeap | kNoUi);
        }
    }
    SetUnhandledExceptionFilter(&EndWithoutReport);
#else
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
}

std::filesystem::path ProgramDirectory() {
    {
        std::lock_guard lock(g_dir_mutex);
        if (!g_dir_override.empty()) {
            return g_dir_override;
        }
    }
#if defined(_WIN32)
    // Long paths: grow the buffer until the whole name fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    std::filesystem::path exe(buf);
#else
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
#endif
    std::filesystem::path dir = exe.parent_path();
    // "C:\" keeps its separator as a path; the text form the program uses is "C:".
    return dir;
}

void SetProgramDirectoryForTesting(const std::filesystem::path& dir) {
    std::lock_guard lock(g_dir_mutex);
    g_dir_override = dir;
}

}  // namespace ob
