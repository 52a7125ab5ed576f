// Peak memory and time of reading an exported account list (exchange::ParseImport) for 16 MiB
// files: one of commas only, a realistic Chrome list in UTF-8 and the same list in GBK. Each run
// is a fresh process; the peak is counted beyond the file's bytes, which the reader already holds.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/exchange/bench_support.h"
#include "exchange/encoding.h"
#include "exchange/formats.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 16u << 20;
constexpr int kRuns = 5;

struct RunFigures {
    double seconds = 0;
    long peak_kb = 0;
    bool parsed = false;
};

RunFigures Measure(const fs::path& file) {
    return ob::bench::RunInChild<RunFigures>([&] {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        malloc_trim(0);
        ob::bench::ResetPeak();
        const long start_kb = ob::bench::StatusKb("VmRSS:");
        RunFigures f;
        const Clock::time_point t0 = Clock::now();
        {
            ob::exchange::ParsedImport parsed;
            ob::exchange::ImportError error;
            f.parsed = ob::exchange::ParseImport(bytes, std::nullopt, std::nullopt, parsed, error);
        }
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        f.peak_kb = ob::bench::StatusKb("VmHWM:") - start_kb;
        return f;
    });
}

void Report(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-24s min %8.2f  median %8.2f  max %8.2f %s\n", what, v.front(), v[v.size() / 2],
                v.back(), unit);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("import-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string chrome = ob::bench::ChromeList(SIZE_MAX, kFileSize);
    std::ofstream(dir / "commas.csv", std::ios::binary) << std::string(kFileSize - 1, ',') << '\n';
    std::ofstream(dir / "chrome-utf8.csv", std::ios::binary) << chrome;
    std::ofstream(dir / "chrome-gbk.csv", std::ios::binary)
        << ob::exchange::Utf8ToGbk(chrome)->view();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("ParseImport, %d fresh processes per file; load %.2f %.2f %.2f\n", kRuns, load[0],
                load[1], load[2]);
    for (const char* name : {"commas.csv", "chrome-utf8.csv", "chrome-gbk.csv"}) {
        const double mib = static_cast<double>(fs::file_size(dir / name)) / (1 << 20);
        std::vector<double> secs, peak_mb, ratio;
        bool parsed = false;
        for (int i = 0; i < kRuns; ++i) {
            const RunFigures f = Measure(dir / name);
            secs.push_back(f.seconds);
            peak_mb.push_back(static_cast<double>(f.peak_kb) / 1024);
            ratio.push_back(peak_mb.back() / mib);
            parsed = f.parsed;
        }
        std::printf("%s (%.1f MiB, %s)\n", name, mib, parsed ? "read" : "refused");
        Report("time", secs, "s");
        Report("peak beyond the file", peak_mb, "MiB");
        Report("peak / file size", ratio, "x");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
