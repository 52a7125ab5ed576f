// The merge of two 10,000-record copies of one database with 1,000 changes on each side (edits,
// additions and deletions mixed), sealed for writing, against one write of the file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/crypto.h"
#include "store/db_format.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "store/merge.h"

namespace {

namespace fs = std::filesystem;
using namespace ob;

constexpr const char* kPassword = "bench-password";
constexpr int kRecords = 10'000;
constexpr int kChanges = 1'000;

// Four field-cipher texts of 10-40 characters, as the program stores them.
std::vector<FieldValue> RandomValues(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(10, 40), ch('!', '~');
    std::vector<FieldValue> v(4);
    for (FieldValue& f : v) {
        std::string plain(static_cast<std::size_t>(len(rng)), ' ');
        for (char& c : plain) {
            c = static_cast<char>(ch(rng));
        }
        f = FieldValue::OfText(EncryptField(plain, kPassword));
    }
    return v;
}

// kChanges changes to t: 40 % edits, 30 % additions, 30 % deletions (purged, leaving deletion
// records), on records chosen at random.
void Change(db::Table& t, std::mt19937& rng) {
    for (int c = 0; c < kChanges; ++c) {
        const int kind = static_cast<int>(rng() % 10);
        const std::size_t i = rng() % t.size();
        if (kind < 4) {
            t = *t.WithRecordReplaced(i, RandomValues(rng));
        } else if (kind < 7) {
            t.Append(RandomValues(rng));
        } else {
            t.SetDeleted(i, true);
        }
    }
    t = t.WithoutDeleted();
}

struct Copies {
    db::Table ours, theirs;
    db::Header header;
    db::Key key;
};

const Copies& TwoCopies() {
    static const Copies copies = [] {
        std::mt19937 rng(kRecords);
        db::Table base = *db::Table::Create(db::AccountFields());
        for (int i = 0; i < kRecords; ++i) {
            base.Append(RandomValues(rng));
        }
        Copies c{base, base, {}, {}};
        Change(c.ours, rng);
        Change(c.theirs, rng);
        c.header.protection = db::Protection::Password;
        c.header.kdf = db::KdfParams::Argon2id(db::kDefaultArgon2Cost);
        crypto::RandomBytes(c.header.salt);
        crypto::RandomBytes(c.key.bytes);  // any key: the derivation is not measured here
        return c;
    }();
    return copies;
}

fs::path WritePath() {
    static const fs::path p = [] {
        const fs::path d = fs::temp_directory_path() / ("merge-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d / "db.edb";
    }();
    return p;
}

// The merge of the two copies and the sealing of its result: what a write that meets the other
// copy does beyond one write.
void BM_MergeCopies(benchmark::State& state) {
    const Copies& c = TwoCopies();
    db::MergeCounts counts;
    std::vector<std::uint8_t> file;
    for (auto _ : state) {
        std::optional<db::Table> merged = db::MergeTables(c.ours, c.theirs, &counts);
        if (!merged || !db::EncodeFileInto(*merged, c.header, &c.key, file)) {
            state.SkipWithError("merge failed");
        }
    }
    state.counters["added"] = static_cast<double>(counts.added);
    state.counters["updated"] = static_cast<double>(counts.updated);
    state.counters["deleted"] = static_cast<double>(counts.deleted);
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

// One write of the file: sealed and durably replaced, as the store writes it.
void BM_WriteOnce(benchmark::State& state) {
    const Copies& c = TwoCopies();
    std::vector<std::uint8_t> file;
    for (auto _ : state) {
        if (!db::EncodeFileInto(c.ours, c.header, &c.key, file) ||
            !fileio::AtomicReplace(WritePath(), file)) {
            state.SkipWithError("write failed");
        }
    }
    state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

BENCHMARK(BM_MergeCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_WriteOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
