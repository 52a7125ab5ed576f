// Durable file access against real POSIX conditions: a full file system, a read-only mount, a
// writer killed mid-write, symbolic links (also swapped in during writes) and file modes, files
// that are not regular files, a writers' lock that a mere reader cannot hold, new files made
// exclusively, and no stray copy of what was read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "store/account_database.h"
#include "store/crypto.h"
#include "store/db_format.h"
#include "store/file_io.h"

namespace ob::fileio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Filled(std::size_t n, std::uint8_t v) {
    return Bytes(n, v);
}

Bytes Read(const fs::path& p) {
    Bytes out;
    EXPECT_EQ(ReadResult::Ok, ReadWholeFile(p, out)) << p;
    return out;
}

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ob-fileio-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            if (mounted_) {
                ::umount2(path_.c_str(), MNT_DETACH);
            }
            std::error_code ec;
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(path_, ec);
        }
    }
    const fs::path& path() const { return path_; }
    // Mounts a tmpfs of the given size here; the error text when that is not possible.
    std::string MountTmpfs(const char* size) {
        if (::geteuid() != 0) {
            return "needs root to mount a small tmpfs";
        }
        const std::string opts = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
            return std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        }
        mounted_ = true;
        return {};
    }
    bool RemountReadOnly() {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    fs::path path_;
    bool mounted_ = false;
};

// When the file system is full, the replacement fails at its write and the old file stays whole.
TEST(FileIoPosix, FullFileSystemLeavesTheFileIntact) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (const std::string why = dir.MountTmpfs("256k"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path db = dir.path() / "db.edb";
    const Bytes old = Filled(64 * 1024, 'A');
    ASSERT_TRUE(AtomicReplace(db, old));

    EXPECT_FALSE(AtomicReplace(db, Filled(512 * 1024, 'B')));  // larger than the whole mount
    EXPECT_EQ(old, Read(db));
    EXPECT_EQ(std::vector<std::string>{"db.edb"}, Listing(dir.path()));

    {  // every remaining page taken
        std::ofstream filler(dir.path() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1000 && filler.write(block.data(), block.size()); ++i) {
            filler.flush();
        }
    }
    EXPECT_FALSE(AtomicReplace(db, Filled(100, 'C')));
    EXPECT_EQ(old, Read(db));
    EXPECT_EQ((std::vector<std::string>{"db.edb", "filler"}), Listing(dir.path()));

    fs::remove(dir.path() / "filler");
    EXPECT_TRUE(AtomicReplace(db, Filled(100, 'D')));
    EXPECT_EQ(Filled(100, 'D'), Read(db));
}

// A folder that cannot be written to: a read-only mount for root (whom file modes do not stop),
// a folder without write permission for everyone else.
TEST(FileIoPosix, ReadOnlyFolderFailsCleanly) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path db = dir.path() / "db.edb";
    const Bytes old = Filled(1000, 'A');
    if (::geteuid() == 0) {
        if (const std::string why = dir.MountTmpfs("1m"); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(AtomicReplace(db, old));
        ASSERT_TRUE(dir.RemountReadOnly()) << std::strerror(errno);
    } else {
        ASSERT_TRUE(AtomicReplace(db, old));
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(AtomicReplace(db, Filled(10, 'B')));
    EXPECT_FALSE(AtomicReplace(dir.path() / "new.edb", Filled(10, 'B')));
    EXPECT_EQ(old, Read(db));
    EXPECT_EQ(std::vector<std::string>{"db.edb"}, Listing(dir.path()));
}

// The value every byte of the file holds, or -1 for a missing, short or mixed file.
int Version(const fs::path& db, std::size_t size) {
    Bytes b;
    if (ReadWholeFile(db, b) != ReadResult::Ok || b.size() != size ||
        !std::all_of(b.begin(), b.end(), [&](std::uint8_t x) { return x == b[0]; })) {
        return -1;
    }
    return b[0];
}

// A child process that is killed and reaped when the test leaves its scope, even by a failed
// assertion.
class KilledOnExit {
  public:
    explicit KilledOnExit(pid_t pid) : pid_(pid) {}
    ~KilledOnExit() { Kill(); }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_;
};

// A writer killed at a random moment leaves the file either as it was or wholly replaced, never
// in between; whatever else it leaves bears the leftover pattern and is removed once old.
void KillWritersIn(const fs::path& dir) {
    const fs::path db = dir / "db.edb";
    constexpr std::size_t kSize = 1024 * 1024;
    ASSERT_TRUE(AtomicReplace(db, Filled(kSize, 0)));
    const std::regex leftover(R"(db\.edb\.~[0-9a-f]{16}\.(tmp|old))");
    std::mt19937 rng(12345);
    int version = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int v = version + 1;; ++v) {
                AtomicReplace(db, Filled(kSize, static_cast<std::uint8_t>(v % 256)));
            }
        }
        KilledOnExit writer(pid);
        // Kill it at a random point of a later replacement, once it is writing at full pace.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        int seen = version;
        while (seen == version && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(200us);
            seen = Version(db, kSize);
            ASSERT_NE(-1, seen) << "a torn file while the writer ran, round " << round;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        writer.Kill();

        version = Version(db, kSize);
        ASSERT_NE(-1, version) << "a torn file after the kill, round " << round;
        for (const std::string& name : Listing(dir)) {
            EXPECT_TRUE(name == "db.edb" || std::regex_match(name, leftover)) << name;
        }
    }
    // Age whatever is left, as if the crash were long ago; the next write clears it away.
    const auto long_ago = fs::file_time_type::clock::now() - 1h;
    for (const std::string& name : Listing(dir)) {
        if (name != "db.edb") {
            fs::last_write_time(dir / name, long_ago);
        }
    }
    ASSERT_TRUE(AtomicReplace(db, Filled(10, 7)));
    EXPECT_EQ(std::vector<std::string>{"db.edb"}, Listing(dir));
}

// On a disk, where most of a replacement's time is its flush, and on a tmpfs (when one can be
// mounted), where most of it is the copying of the bytes.
TEST(FileIoPosix, KilledWriterLeavesAWholeFileAndRemovableLeftovers) {
    TempDir disk;
    ASSERT_FALSE(disk.path().empty());
    KillWritersIn(disk.path());
    TempDir memory;
    ASSERT_FALSE(memory.path().empty());
    if (memory.MountTmpfs("16m").empty()) {
        KillWritersIn(memory.path());
    }
}

// A database reached through a symbolic link is replaced where it lives; the link stays a link,
// and the file keeps its permissions.
TEST(FileIoPosix, FollowsSymbolicLinksAndKeepsTheMode) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path real_dir = dir.path() / "real";
    fs::create_directory(real_dir);
    const fs::path real = real_dir / "db.edb";
    const fs::path link = dir.path() / "link.edb";
    ASSERT_TRUE(AtomicReplace(real, Filled(10, 1)));
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);

    ASSERT_TRUE(AtomicReplace(link, Filled(20, 2)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Filled(20, 2), Read(real));
    struct stat st {};
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);

    // The link and the file it names share one lock.
    auto held = AcquireWriteLock(link, 0);
    ASSERT_NE(nullptr, held);
    std::thread([&] { EXPECT_EQ(nullptr, AcquireWriteLock(real, 20)); }).join();
}

// A FIFO, a folder or a device in place of the database is refused at once by every reading
// call (a FIFO used to block the open for ever). Run in a child with an alarm, so that a hang
// fails the test instead of stopping the run.
TEST(FileIoPosix, NonRegularFilesAreRefusedWithoutBlocking) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path fifo = dir.path() / "fifo.edb";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const fs::path folder = dir.path() / "folder.edb";
    fs::create_directory(folder);
    const fs::path cases[] = {fifo, folder, "/dev/zero", "/dev/null"};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(10);
        int failed = 0;
        for (const fs::path& p : cases) {
            Bytes out;
            const bool refused = ReadWholeFile(p, out) == ReadResult::Failed &&
                                 IsDatabaseEncrypted(p) == 0 && OpenDatabase(p) == 0 &&
                                 OpenDatabase(p, "pw") == 0 && !AtomicReplace(p, Filled(1, 1));
            failed = failed * 2 + (refused ? 0 : 1);
        }
        ::_exit(failed);
    }
    KilledOnExit guard(pid);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_FALSE(WIFSIGNALED(status)) << "a call blocked (signal " << WTERMSIG(status) << ")";
    // One bit per case, the first case highest.
    EXPECT_EQ(0, WEXITSTATUS(status)) << "not refused: bits of fifo, folder, /dev/zero, /dev/null";
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// The writers' lock cannot be held by a user who may only read the database: not through the
// folder, not through the database file, not through the lock file. Writers still exclude each
// other (the other lock tests), and the lock file grants access only to those who may write.
TEST(FileIoPosix, AReaderCannotHoldWritersOff) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ::chmod(dir.path().c_str(), 0755);
    const fs::path db = dir.path() / "db.edb";
    const fs::path lock_file = dir.path() / "db.edb.lock";
    ASSERT_TRUE(AtomicReplace(db, Filled(100, 1)));
    ASSERT_EQ(0, ::chmod(db.c_str(), 0644));
    ASSERT_NE(nullptr, AcquireWriteLock(db, 0));  // the lock file, where there is one, exists

    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As "nobody", who may read the database and the folder: take every lock a reader can.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        const int file = ::open(db.c_str(), O_RDONLY);
        if (folder < 0 || file < 0 || ::flock(folder, LOCK_EX) != 0 ||
            ::flock(file, LOCK_EX) != 0) {
            ::_exit(3);
        }
        struct flock rd {};
        rd.l_type = F_RDLCK;
        rd.l_whence = SEEK_SET;
        if (::fcntl(file, F_OFD_SETLK, &rd) != 0) {
            ::_exit(4);
        }
        const int lock = ::open(lock_file.c_str(), O_RDONLY);
        if (lock >= 0 && ::fcntl(lock, F_OFD_SETLK, &rd) == 0) {
            ::_exit(5);  // the lock file let a reader in
        }
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    KilledOnExit reader(pid);
    ::close(ready[1]);
    char got = 0;
    const ssize_t n = ::read(ready[0], &got, 1);
    ::close(ready[0]);
    if (n != 1) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        FAIL() << "the reader stopped with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    auto held = AcquireWriteLock(db, 2000);
    ASSERT_NE(nullptr, held) << "a reader held the writers off";
    EXPECT_TRUE(AtomicReplace(db, Filled(200, 2)));
    EXPECT_EQ(Filled(200, 2), Read(db));
    held.reset();
    reader.Kill();

    // The lock file's mode follows who may write the database.
    struct ModeCase {
        mode_t db, lock;
    };
    for (const ModeCase c :
         {ModeCase{0644, 0600}, ModeCase{0664, 0660}, ModeCase{0666, 0666}, ModeCase{0600, 0600}}) {
        fs::remove(lock_file);
        ASSERT_TRUE(AtomicReplace(db, Filled(100, 1)));
        ASSERT_EQ(0, ::chmod(db.c_str(), c.db));
        ASSERT_NE(nullptr, AcquireWriteLock(db, 0));
        struct stat st {};
        ASSERT_EQ(0, ::stat(lock_file.c_str(), &st));
        EXPECT_EQ(c.lock, st.st_mode & 0777) << "database mode " << std::oct << c.db;
    }
}

// Someone who may write the database's folder swaps the database's name with a symbolic link to a
// file elsewhere, over and over, while the store writes. No write may reach the file the link
// names, nor put a lock file beside it: every write goes to the folder its open found.
TEST(FileIoPosix, ALinkSwappedInDuringWritesIsNeverFollowed) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path shared = dir.path() / "shared";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(shared);
    fs::create_directory(elsewhere);
    const fs::path victim = elsewhere / "victim.edb";
    ASSERT_TRUE(AtomicReplace(victim, Filled(64, 7)));
    const fs::path db = shared / "db.edb";
    ASSERT_TRUE(AtomicReplace(db, *db::NewDatabaseImage(db::AccountFields())));
    fs::create_symlink(victim, shared / "swap");

    ASSERT_EQ(1, OpenDatabase(db));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const int folder = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
        while (!stop) {
            if (::renameat2(folder, "db.edb", folder, "swap", RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
        ::close(folder);
    });
    int added = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        const FieldValue v[] = {FieldValue::OfText("site" + n), FieldValue::OfText("user" + n)};
        added += AddRecord(v);
    }
    stop = true;
    swapper.join();
    CloseDatabase();

    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(Filled(64, 7), Read(victim)) << "a write reached the file the link names";
    EXPECT_EQ(std::vector<std::string>{"victim.edb"}, Listing(elsewhere));
    // The store still writes where it should once the name is left alone.
    if (fs::is_symlink(db)) {
        fs::rename(shared / "swap", shared / "db.edb.real");
        fs::remove(db);
        fs::rename(shared / "db.edb.real", db);
    }
    ASSERT_EQ(1, OpenDatabase(db));
    const FieldValue v[] = {FieldValue::OfText("after"), FieldValue::OfText("swaps")};
    EXPECT_EQ(1, AddRecord(v)) << added << " adds went through during the swaps";
    CloseDatabase();
}

// A new file is made only where nothing has the name (a link there is not followed), with mode
// 0600 whatever the umask, and holds exactly the data.
TEST(FileIoPosix, WriteNewFileIsExclusiveAndPrivate) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path out = dir.path() / "list.csv";
    const fs::path target = dir.path() / "target";
    const fs::path link = dir.path() / "link.csv";
    ASSERT_TRUE(AtomicReplace(target, Filled(3, 1)));
    fs::create_symlink(dir.path() / "dangling", dir.path() / "dangling.csv");
    fs::create_symlink(target, link);

    const mode_t old_mask = ::umask(0);
    bool existed = true;
    const bool wrote = WriteNewFile(out, "a,b\n", existed);
    ::umask(old_mask);
    ASSERT_TRUE(wrote);
    EXPECT_FALSE(existed);
    EXPECT_EQ((Bytes{'a', ',', 'b', '\n'}), Read(out));
    struct stat st {};
    ASSERT_EQ(0, ::stat(out.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    for (const fs::path& taken : {out, link, dir.path() / "dangling.csv"}) {
        SCOPED_TRACE(taken.string());
        existed = false;
        EXPECT_FALSE(WriteNewFile(taken, "x", existed));
        EXPECT_TRUE(existed);
    }
    EXPECT_EQ((Bytes{'a', ',', 'b', '\n'}), Read(out));
    EXPECT_EQ(Filled(3, 1), Read(target));
    EXPECT_FALSE(fs::exists(dir.path() / "dangling"));
    existed = true;
    EXPECT_FALSE(WriteNewFile(dir.path() / "no folder" / "x.csv", "x", existed));
    EXPECT_FALSE(existed);
}

// Whether the main thread's stack holds needle anywhere (read through /proc/self/mem).
bool StackHolds(const Bytes& needle) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("[stack]") == std::string::npos) {
            continue;
        }
        const unsigned long long lo = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const unsigned long long hi = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        std::ifstream mem("/proc/self/mem", std::ios::binary);
        std::string bytes(hi - lo, '\0');
        mem.seekg(static_cast<std::streamoff>(lo));
        mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string want(needle.begin(), needle.end());
        const bool found = bytes.find(want) != std::string::npos;
        std::fill(bytes.begin(), bytes.end(), '\0');
        return found;
    }
    return false;
}

// A whole read leaves no copy of the file's bytes behind on the stack once the caller has wiped
// its own (a list of passwords read for an import stays nowhere else until the process ends).
TEST(FileIoPosix, ReadWholeFileLeavesNoCopyOnTheStack) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    Bytes secret(300'000);
    ASSERT_TRUE(crypto::RandomBytes(secret));
    const Bytes marker(secret.end() - 48, secret.end());  // lies in the last chunk read
    const fs::path file = dir.path() / "list.csv";
    ASSERT_TRUE(AtomicReplace(file, secret));
    std::fill(secret.begin(), secret.end(), 0);
    {
        Bytes out;
        ASSERT_EQ(ReadResult::Ok, ReadWholeFile(file, out));
        ASSERT_EQ(out.size(), secret.size());
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), out.end() - 48));
        std::fill(out.begin(), out.end(), 0);
    }
    EXPECT_FALSE(StackHolds(marker));
}

}  // namespace
}  // namespace ob::fileio
