// Peak memory and time of reading an exported account list (exchange::ParseImport) for 16 MiB
// files: one of commas only, a realistic Chrome list in UTF-8 and the same list in GBK. Each run
// is a fresh process; the peak is counted beyond the file's bytes, which the reader already holds.
#include <malloc.h>
#include <sys/wait.h>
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

#include "exchange/encoding.h"
#include "exchange/formats.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 16u << 20;
constexpr int kRuns = 5;

long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::string(key).size());
        }
    }
    return -1;
}

// Chrome rows with random 16-character passwords and a Chinese note, up to kFileSize bytes.
std::string ChromeList() {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> ch('!', '~');
    std::string csv = "name,url,username,password,note\n";
    for (int i = 0; csv.size() < kFileSize - 200; ++i) {
        std::string pw(16, ' ');
        for (char& c : pw) {
            c = static_cast<char>(ch(rng));
            if (c == '"' || c == ',') {
                c = 'x';
            }
        }
        const std::string n = std::to_string(i);
        csv += "site" + n + ",https://site" + n + ".example.com/login,user" + n + "@mail.example," +
               pw + ",\"\xE5\xA4\x87\xE6\xB3\xA8 note, " + n + "\"\n";
    }
    return csv;
}

struct RunFigures {
    double seconds = 0;
    long peak_kb = 0;
    bool parsed = false;
};

RunFigures Measure(const fs::path& file) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::abort();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from here
        const long start_kb = StatusKb("VmRSS:");
        RunFigures f;
        const Clock::time_point t0 = Clock::now();
        {
            ob::exchange::ParsedImport parsed;
            ob::exchange::ImportError error;
            f.parsed = ob::exchange::ParseImport(bytes, std::nullopt, std::nullopt, parsed, error);
        }
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        f.peak_kb = StatusKb("VmHWM:") - start_kb;
        if (write(fds[1], &f, sizeof f) != sizeof f) {
            _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    RunFigures f;
    if (read(fds[0], &f, sizeof f) != sizeof f) {
        std::abort();
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return f;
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
    const std::string chrome = ChromeList();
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
