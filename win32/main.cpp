// The program's entry: sets up COM and the common controls, installs the Win32 platform and runs
// the program (which connects the fatal-error box and the password prompt to it).
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#ifdef OB_TIMING_MARKS
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/timing_marks.h"
#endif

#include "app/program.h"
#include "base/sys.h"
#include "platform/platform.h"
#include "win32/win32_platform.h"
#include "win32/window_host.h"

#ifdef OB_TIMING_MARKS
namespace {

// The moments are kept in memory, each with the performance counter (which every process of the
// machine shares) taken when it happened, and written to the file named by OB_TIMING_MARKS_FILE
// when the program ends, so that taking one costs the thread that reaches it no file access.
struct Mark {
    const char* name;
    long long counter;
};
constexpr std::size_t kMaxMarks = 1 << 16;
Mark g_marks[kMaxMarks];
std::atomic<std::size_t> g_mark_count{0};

void KeepTimingMark(const char* name) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::size_t i = g_mark_count.fetch_add(1);
    if (i < kMaxMarks) {
        g_marks[i] = {name, now.QuadPart};
    }
}

// Writes "name microseconds" lines, in the order the moments were taken.
void WriteTimingMarks() {
    const wchar_t* file = _wgetenv(L"OB_TIMING_MARKS_FILE");
    if (file == nullptr || *file == L'\0') {
        return;
    }
    FILE* out = _wfopen(file, L"wb");
    if (out == nullptr) {
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const long long f = frequency.QuadPart;
    const std::size_t n = std::min(g_mark_count.load(), kMaxMarks);
    for (std::size_t i = 0; i < n; ++i) {
        const long long t = g_marks[i].counter;
        std::fprintf(out, "%s %lld\n", g_marks[i].name, t / f * 1000000 + t % f * 1000000 / f);
    }
    std::fclose(out);
}

}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ob::RefuseCoreDumps();  // the memory holds deciphered passwords
    // The shell's "open" verb may use COM; it wants an apartment-threaded caller.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&icc);

#ifdef OB_TIMING_MARKS
    ob::SetTimingMarkHook(&KeepTimingMark);
#endif
    static ob::win32::Win32Platform platform(instance);
    ob::SetPlatform(&platform);

    const int result = ob::RunProgram();
#ifdef OB_TIMING_MARKS
    WriteTimingMarks();
#endif
    ob::win32::DestroyHiddenOwner();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return result;
}
