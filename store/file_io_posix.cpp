// Durable file access on POSIX: whole reads, crash-safe replacement by rename, a lock file, all
// relative to one held folder per write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/secure.h"
#include "base/sys.h"
#include "store/account_database.h"
#include "store/file_io.h"
#include "store/file_io_common.h"

namespace ob::fileio {

using detail::Injected;
using detail::kFlushFile;
using detail::kFlushFolder;
using detail::kIdDigits;
using enum detail::Step;

namespace {

namespace fs = std::filesystem;

// A file descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    int Release() noexcept { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Temporary files are named "<file name>.~<16 hex digits>.tmp"; the link that keeps the previous
// content while a replacement is being made durable ends in ".old" instead. Neither can be taken
// for the database, which is always opened by its exact name.
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kBackupSuffix = ".old";
static_assert(kTempSuffix.size() == kBackupSuffix.size());
// A leftover of a killed writer is removed once it is this old; a live writer touches its
// temporary file within milliseconds, so it never looks this old.
constexpr std::chrono::seconds kStaleAge{600};

// Whether entry is "<name>.~<16 lower-case hex digits><suffix>" for one of our suffixes.
bool IsOurLeftover(std::string_view entry, std::string_view name) noexcept {
    const std::size_t want = name.size() + 2 + kIdDigits + kTempSuffix.size();
    if (entry.size() != want || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), 2) != ".~") {
        return false;
    }
    const std::string_view suffix = entry.substr(name.size() + 2 + kIdDigits);
    return detail::IsHexId(entry.substr(name.size() + 2, kIdDigits)) &&
           (suffix == kTempSuffix || suffix == kBackupSuffix);
}

// Removes what killed writers left beside name in the folder dirfd: only regular files that bear
// our pattern and have not been written for kStaleAge.
void RemoveStaleLeftovers(int dirfd, const std::string& name) noexcept {
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        ::close(dup);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* e = ::readdir(dir)) {
        if (!IsOurLeftover(e->d_name, name)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - written >= kStaleAge) {
            ::unlinkat(dirfd, e->d_name, 0);
        }
    }
    ::closedir(dir);
}

fs::path FolderOf(const fs::path& target) {
    fs::path dir = target.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

int OpenFolder(const fs::path& dir) noexcept {
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) noexcept {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - done, 1u << 30);
        const ssize_t w = ::write(fd, data.data() + done, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool Sync(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Opens name in the folder dirfd (or a path, with AT_FDCWD) read-only when it is a regular file.
// Opening a FIFO for reading would wait for a writer, and a device may block as well: the open
// does not wait, and the type is checked before anything is read. extra adds O_NOFOLLOW.
int OpenRegularAt(int dirfd, const char* name, int extra) noexcept {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads the whole of fd into out (see detail::ReadAllInto).
ReadResult ReadAllInto(int fd, std::vector<std::uint8_t>& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return ReadResult::Failed;
    }
    return detail::ReadAllInto(static_cast<std::uint64_t>(st.st_size), out,
                               [fd](std::uint8_t* p, std::size_t n) -> long long {
                                   for (;;) {
                                       const ssize_t r = ::read(fd, p, n);
                                       if (r >= 0 || errno != EINTR) {
                                           return r;
                                       }
                                   }
                               });
}

// Reads at most n bytes from the start of fd into out and gives the file's size.
bool ReadHeadOf(int fd, std::size_t n, std::vector<std::uint8_t>& out, std::uint64_t& file_size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    file_size = static_cast<std::uint64_t>(st.st_size);
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            out.clear();
            return false;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return true;
}

// The lock: a write lock on the whole of "<name>.lock" beside the database, taken with an open
// file description lock (fcntl F_OFD_SETLK). A write lock needs a descriptor open for writing,
// and the lock file grants read or write only to those who may write the database, so a user who
// can merely read the database or list the folder cannot hold writers off (a lock on the folder
// or a read lock on the database could be taken by any reader). The lock file is never replaced
// or removed, so every writer meets the same inode, and the kernel drops the lock when a holder
// dies.
class LockFileLock final : public WriteLock {
  public:
    LockFileLock(int fd, detail::FileKey key) noexcept : fd_(fd), key_(key) {}
    ~LockFileLock() override {
        ::close(fd_);  // releases the lock
        detail::LeaveGate(key_);
    }

  private:
    int fd_;
    detail::FileKey key_;
};

constexpr std::string_view kLockSuffix = ".lock";

// The lock file's mode for a database of mode db_mode: read and write for the owner, and for
// group and others exactly when they may write the database.
mode_t LockMode(mode_t db_mode) noexcept {
    mode_t mode = 0600;
    if (db_mode & S_IWGRP) {
        mode |= 0060;
    }
    if (db_mode & S_IWOTH) {
        mode |= 0006;
    }
    return mode;
}

// Opens (creating it when missing) the lock file of the database name in the folder dirfd, for
// reading and writing; -1 on failure. A new lock file gets the database's owner and LockMode.
// Its creation is not synced: a lock file lost to a power cut is made again by the next writer.
int OpenLockFile(int dirfd, const std::string& name) {
    const std::string lock_name = name + std::string(kLockSuffix);
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(dirfd, lock_name.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        struct stat db {};
        if (::fstatat(dirfd, name.c_str(), &db, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(db.st_mode)) {
            if (db.st_uid != ::geteuid() || db.st_gid != ::getegid()) {
                [[maybe_unused]] const int ignored = ::fchown(fd, db.st_uid, db.st_gid);
            }
            ::fchmod(fd, LockMode(db.st_mode));
        }
    } else if (errno == EEXIST) {
        fd = ::openat(dirfd, lock_name.c_str(), kFlags);
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A file's identity: whether the name held a file, and which.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
    return Identity{true, st.st_dev, st.st_ino};
}

}  // namespace

struct Place::Impl {
    Fd dir;                        // the file's folder, held open
    std::string name;              // the file's name in it
    std::optional<Identity> seen;  // what the last read found at the name
};

Place::Place(const std::filesystem::path& path) {
    if (path.empty() || path.filename().empty()) {
        return;
    }
    auto impl = std::make_unique<Impl>();
    impl->dir.Reset(OpenFolder(FolderOf(path)));
    impl->name = path.filename().string();
    if (impl->dir.get() >= 0) {
        impl_ = std::move(impl);
    }
}

Place::~Place() = default;
Place::Place(Place&&) noexcept = default;
Place& Place::operator=(Place&&) noexcept = default;

bool Place::ReadHead(std::size_t n, std::vector<std::uint8_t>& out, std::uint64_t& file_size) {
    out.clear();
    if (!impl_) {
        return false;
    }
    impl_->seen.reset();
    Fd fd(OpenRegularAt(impl_->dir.get(), impl_->name.c_str(), O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        return false;
    }
    impl_->seen = IdentityOf(st);
    return ReadHeadOf(fd.get(), n, out, file_size);
}

ReadResult Place::ReadWhole(std::vector<std::uint8_t>& out) {
    out.clear();
    if (!impl_) {
        return ReadResult::Failed;
    }
    impl_->seen.reset();
    Fd fd(OpenRegularAt(impl_->dir.get(), impl_->name.c_str(), O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            impl_->seen = Identity{};
            return ReadResult::NotFound;
        }
        return ReadResult::Failed;
    }
    if (::fstat(fd.get(), &st) != 0) {
        return ReadResult::Failed;
    }
    impl_->seen = IdentityOf(st);
    return ReadAllInto(fd.get(), out);
}

bool Place::Replace(std::span<const std::uint8_t> data) {
    if (!impl_) {
        return false;
    }
    const int dir = impl_->dir.get();
    const std::string& name = impl_->name;
    RemoveStaleLeftovers(dir, name);

    // The file being replaced must be a regular file that may be written: a file that grants
    // nobody write access is read-only for this program too, even when run by root. A symbolic
    // link at the name is neither followed nor replaced.
    struct stat old {};
    const bool have_old = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!have_old && errno != ENOENT) {
        return false;
    }
    if (have_old && (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
                     ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0)) {
        return false;
    }
    // What the rename may replace: the file found now, which must be the one the last read saw.
    const Identity expected = have_old ? IdentityOf(old) : Identity{};
    if (impl_->seen && *impl_->seen != expected) {
        return false;
    }

    std::string id;
    if (!detail::RandomHexId(id)) {
        return false;
    }
    const std::string temp = name + ".~" + id + std::string(kTempSuffix);
    const std::string backup = name + ".~" + id + std::string(kBackupSuffix);

    if (Injected(kCreate)) {
        return false;
    }
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        return false;
    }
    auto fail = [&] {
        fd.Reset();
        ::unlinkat(dir, temp.c_str(), 0);
        return false;
    };
    if (have_old) {
        // The new file keeps the old one's permissions and, where allowed, its owner.
        ::fchmod(fd.get(), old.st_mode & 0777);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
        }
    }
    if (Injected(kWrite)) {
        WriteAll(fd.get(), data.first(data.size() / 2));
        return fail();
    }
    struct stat written {};
    if (!WriteAll(fd.get(), data) || ::fstat(fd.get(), &written) != 0) {
        return fail();
    }
    if (Injected(kFlush) || (kFlushFile && !Sync(fd.get()))) {
        return fail();
    }
    const int raw = fd.Release();
    if (::close(raw) != 0 || Injected(kClose)) {
        return fail();
    }

    // A second name for the old content, so that it can be put back if the folder cannot be made
    // durable after the rename. Where hard links are not supported the write goes on without it.
    const bool have_backup = have_old && ::linkat(dir, name.c_str(), dir, backup.c_str(), 0) == 0;
    auto drop_backup = [&] {
        if (have_backup) {
            ::unlinkat(dir, backup.c_str(), 0);
        }
    };
    // The name must still hold the file that was checked (it may have been renamed away, or a
    // link put in its place, by someone else who may write the folder). The rename replaces the
    // name only, whatever it holds by then, never a file a link there points to.
    struct stat now {};
    const bool have_now = ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if ((have_now ? IdentityOf(now) : Identity{}) != expected) {
        drop_backup();
        return fail();
    }
    if (Injected(kRename) || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        drop_backup();
        return fail();
    }
    if (Injected(kSyncFolder) || (kFlushFolder && !Sync(dir))) {
        // The rename is visible but not known to be on the disk: report failure, and put the
        // old content back so that what the caller sees matches what it was told.
        if (have_backup) {
            ::renameat(dir, backup.c_str(), dir, name.c_str());
        } else if (!have_old) {
            ::unlinkat(dir, name.c_str(), 0);
        }
        Sync(dir);
        impl_->seen.reset();
        return false;
    }
    // The old image's second name goes, and its removal is synced too: left there after a power
    // cut, it would keep records this write deleted until a later write cleared it.
    if (have_backup) {
        drop_backup();
        if (kFlushFolder) {
            Sync(dir);
        }
    }
    impl_->seen = IdentityOf(written);
    return true;
}

std::unique_ptr<WriteLock> Place::Lock(std::uint32_t timeout_ms) {
    const std::uint64_t started = detail::NowMs();
    if (!impl_) {
        return nullptr;
    }
    Fd fd(OpenLockFile(impl_->dir.get(), impl_->name));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        return nullptr;
    }
    const detail::FileKey key{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino)};
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // The lock call has no time-out of its own, so it is polled. A file system without locks
    // (ENOLCK, EINVAL) fails the lock.
    const bool taken = detail::LockPolling(key, started, timeout_ms, [&] {
        if (::fcntl(fd.get(), F_OFD_SETLK, &whole) == 0) {
            return detail::TryResult::Taken;
        }
        return errno == EAGAIN || errno == EACCES || errno == EINTR ? detail::TryResult::Busy
                                                                    : detail::TryResult::Failed;
    });
    if (!taken) {
        return nullptr;
    }
    std::unique_ptr<WriteLock> lock(new (std::nothrow) LockFileLock(fd.get(), key));
    if (lock == nullptr) {
        detail::LeaveGate(key);
        return nullptr;
    }
    fd.Release();
    return lock;
}

std::filesystem::path ResolveLinks(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || path.filename().empty()) {
        return {};
    }
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            return {};
        }
        fs::path target(real);
        std::free(real);
        return target;
    }
    return path;
}

int OpenRegularForReading(const std::filesystem::path& path) noexcept {
    return OpenRegularAt(AT_FDCWD, path.c_str(), 0);
}

ReadResult ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    out.clear();
    Fd fd(OpenRegularForReading(path));
    if (fd.get() < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::NotFound : ReadResult::Failed;
    }
    return ReadAllInto(fd.get(), out);
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view data, bool& existed) {
    existed = false;
    Fd dir(OpenFolder(FolderOf(path)));
    const std::string name = path.filename().string();
    if (dir.get() < 0 || name.empty()) {
        return false;
    }
    Fd fd(::openat(dir.get(), name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (fd.get() < 0) {
        existed = errno == EEXIST;
        return false;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    // The file's data, then its name in the folder, are made durable before success is reported.
    bool ok = WriteAll(fd.get(), bytes) && Sync(fd.get());
    ok = ::close(fd.Release()) == 0 && ok;
    ok = ok && Sync(dir.get());
    if (!ok) {
        ::unlinkat(dir.get(), name.c_str(), 0);  // no half-written file is left behind
    }
    return ok;
}

bool MakeFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        struct stat st {};
        return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    Fd parent(OpenFolder(FolderOf(path)));
    return parent.get() >= 0 && (!kFlushFolder || Sync(parent.get()));
}

bool MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    // link + unlink never replaces an existing name, as rename would.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    Fd target(OpenFolder(FolderOf(to)));
    if (target.get() < 0 || (kFlushFolder && !Sync(target.get()))) {
        ::unlink(to.c_str());
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        return false;
    }
    Fd source(OpenFolder(FolderOf(from)));
    return source.get() >= 0 && (!kFlushFolder || Sync(source.get()));
}

bool ReadFileHead(const std::filesystem::path& path, std::size_t n, std::vector<std::uint8_t>& out,
                  std::uint64_t& file_size) {
    out.clear();
    // Anything but a regular file (a FIFO would block this open for ever) is refused.
    Fd fd(OpenRegularForReading(path));
    return fd.get() >= 0 && ReadHeadOf(fd.get(), n, out, file_size);
}

// Two paths' texts compared with ASCII letter case ignored.
bool SamePathText(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string& x = a.native();
    const std::string& y = b.native();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
        return lower(c) == lower(d);
    });
}

}  // namespace ob::fileio

namespace ob {

std::filesystem::path DatabaseFilePath() {
    std::string dir = ProgramDirectory().native();
    while (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    return std::filesystem::path(dir + reinterpret_cast<const char*>(u8"/数据库.edb"));
}

}  // namespace ob
