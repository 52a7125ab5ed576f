// Import and export of 10,000 accounts through accountdb's commands, with the program's real key
// derivation: the derivation timed on its own, then each command timed with the key already
// derived (so the figure is what comes beyond one derivation), its file writes and derivations
// counted, and its peak memory beyond the process's starting size. Each run is a fresh process.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/exchange/bench_support.h"
#include "store/account_database.h"
#include "store/crypto.h"
#include "store/db_format.h"
#include "store/file_io.h"
#include "tools/accountdb_commands.h"

namespace {

namespace fs = std::filesystem;
using namespace ob;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10'000;
constexpr int kRuns = 7;
constexpr const char* kPassword = "bench-password";

class QuietConsole final : public tool::Console {
  public:
    std::optional<SecureString> ReadSecret(std::string_view) override {
        return SecureString(kPassword);
    }
    void Out(std::string_view s) override { out_bytes += s.size(); }
    void Err(std::string_view) override {}
    std::size_t out_bytes = 0;
};

std::uint64_t ChangeCounter(const fs::path& p) {
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    fileio::ReadFileHead(p, db::kHeaderSize, head, size);
    return db::ParseHeader(head)->change_counter;
}

void WriteChromeList(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << bench::ChromeList(kRows, SIZE_MAX);
}

struct RunFigures {
    double seconds = 0;
    long peak_kb = 0;      // beyond the size before the command
    long derivations = 0;  // during the command
    long writes = 0;       // change counter steps during the command
    std::size_t out_bytes = 0;
};

// In a child process: prepare, derive the key once (untimed), then run the command.
RunFigures Measure(const fs::path& dir, bool import) {
    return bench::RunInChild<RunFigures>([&] {
        const fs::path db = dir / ("run-" + std::to_string(getpid()) + ".edb");
        fs::copy_file(dir / (import ? "empty.edb" : "full.edb"), db);
        // Memory is counted from here: the opening below takes what the command's own opening
        // would (the heap keeps it), so it is part of the figure. The heap freed by the setup
        // is given back first, or new blocks would reuse pages already counted as resident.
        malloc_trim(0);
        bench::ResetPeak();
        const long start_kb = bench::StatusKb("VmRSS:");
        // The derivation the command would do, done first so the command hits the key cache.
        if (OpenDatabase(db, kPassword) != 1) {
            std::abort();
        }
        CloseDatabase();
        QuietConsole con;
        const std::vector<std::string> args =
            import ? std::vector<std::string>{"import", db.string(), (dir / "chrome.csv").string()}
                   : std::vector<std::string>{"export", db.string()};
        RunFigures f;
        const std::uint64_t counter = ChangeCounter(db);
        const std::uint64_t derivations = db::KeyDerivationCount();
        const Clock::time_point t0 = Clock::now();
        if (tool::RunAccountDb(args, con) != 0) {
            std::abort();
        }
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        f.peak_kb = bench::StatusKb("VmHWM:") - start_kb;
        f.derivations = static_cast<long>(db::KeyDerivationCount() - derivations);
        f.writes = static_cast<long>(ChangeCounter(db) - counter);
        f.out_bytes = con.out_bytes;
        fs::remove(db);
        return f;
    });
}

void Report(const char* what, std::vector<double> v, double target, const char* unit) {
    std::sort(v.begin(), v.end());
    if (target <= 0) {
        std::printf("%-34s min %8.3f  median %8.3f  max %8.3f %s\n", what, v.front(),
                    v[v.size() / 2], v.back(), unit);
        return;
    }
    const long met = std::count_if(v.begin(), v.end(), [&](double x) { return x <= target; });
    std::printf("%-34s min %8.3f  median %8.3f  max %8.3f %s   (%ld of %zu runs within %.3g)\n",
                what, v.front(), v[v.size() / 2], v.back(), unit, met, v.size(), target);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("exchange-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    WriteChromeList(dir / "chrome.csv");
    const double csv_kb = static_cast<double>(fs::file_size(dir / "chrome.csv")) / 1024;

    // An empty protected file (the program's 600,000 iterations) and one filled by an import.
    fileio::AtomicReplace(dir / "empty.edb", *db::NewDatabaseImage(db::AccountFields()));
    if (OpenDatabase(dir / "empty.edb") != 1 || SetDatabasePassword(kPassword) != 1) {
        return 1;
    }
    CloseDatabase();
    fs::copy_file(dir / "empty.edb", dir / "full.edb");
    {
        QuietConsole con;
        const std::vector<std::string> args = {"import", (dir / "full.edb").string(),
                                               (dir / "chrome.csv").string()};
        if (tool::RunAccountDb(args, con) != 0) {
            return 1;
        }
    }
    const double db_kb = static_cast<double>(fs::file_size(dir / "full.edb")) / 1024;

    std::vector<double> derive;
    for (int i = 0; i < kRuns; ++i) {
        db::Key key;
        std::array<std::uint8_t, db::kSaltSize> salt{};
        salt[0] = static_cast<std::uint8_t>(i);
        const Clock::time_point t0 = Clock::now();
        db::DeriveKey(kPassword, salt, db::KdfParams::Argon2id(db::kDefaultArgon2Cost), key);
        derive.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "%d Chrome rows: CSV %.0f KiB, database %.0f KiB; %ld processors, load %.2f %.2f "
        "%.2f\n",
        kRows, csv_kb, db_kb, sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
    Report("key derivation (600,000 it.)", derive, 0, "s");
    for (const bool import : {true, false}) {
        std::vector<double> secs, peak_mb;
        long derivations = 0, writes = 0;
        for (int i = 0; i < kRuns; ++i) {
            const RunFigures f = Measure(dir, import);
            secs.push_back(f.seconds);
            peak_mb.push_back(static_cast<double>(f.peak_kb) / 1024);
            derivations += f.derivations;
            writes += f.writes;
        }
        const double size_mb = (import ? csv_kb + db_kb : db_kb) / 1024;
        Report(import ? "import beyond the derivation" : "export beyond the derivation", secs,
               import ? 0.5 : 0.2, "s");
        Report(import ? "import peak memory" : "export peak memory", peak_mb, 4 * size_mb, "MiB");
        std::printf("%-34s %ld derivations, %ld file writes in %d runs\n", "", derivations, writes,
                    kRuns);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
