// Durable file access on Windows: whole reads, crash-safe replacement by a write-through move that
// keeps the file's own security, and a byte-range lock on a lock file as the writers' lock, all
// with the file's folder held open per write. Every path goes to the wide-character API in one
// form (ApiPath).
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <cstring>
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

class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) noexcept : h_(h) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : h_(other.Release()) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return h_; }
    bool ok() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Release() noexcept { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void Reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept {
        if (ok()) {
            CloseHandle(h_);
        }
        h_ = h;
    }

  private:
    HANDLE h_;
};

// Temporary files are named "<file name>.~<16 hex digits>.tmp"; the link that keeps the previous
// content while a replacement is being made durable ends in ".old" instead. Neither can be taken
// for the database, which is always opened by its exact name.
constexpr std::wstring_view kTempSuffix = L".tmp";
constexpr std::wstring_view kBackupSuffix = L".old";
static_assert(kTempSuffix.size() == kBackupSuffix.size());
// A leftover of a killed writer is removed once it has not been written for ten minutes (in
// FILETIME units of 100 ns); a live writer's temporary file is never that old.
constexpr ULONGLONG kStaleAge = 600ull * 10'000'000ull;
// Room that a temporary name needs beyond the file's own name.
constexpr std::size_t kTempExtra = 2 + kIdDigits + 4;

// The absolute form of path (GetFullPathNameW), without any "\\?\" prefix; empty on failure.
std::wstring FullPath(const fs::path& path) {
    const std::wstring in = path.wstring();
    if (in.empty()) {
        return {};
    }
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

// The form handed to the file API: paths that, with a temporary name, would pass MAX_PATH get
// the "\\?\" prefix, so that a folder of any depth works.
std::wstring ForApi(const std::wstring& full) {
    if (full.size() + kTempExtra < MAX_PATH || full.rfind(L"\\\\?\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// Splits a full path into its folder (with the trailing separator) and its name.
bool Split(const std::wstring& full, std::wstring& dir, std::wstring& name) {
    const std::size_t slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 == full.size()) {
        return false;
    }
    dir = full.substr(0, slash + 1);
    name = full.substr(slash + 1);
    return true;
}

bool SameNameIgnoringCase(std::wstring_view a, std::wstring_view b) noexcept {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether entry is "<name>.~<16 hex digits>" and one of our suffixes (names compared as the file
// system does).
bool IsOurLeftover(std::wstring_view entry, std::wstring_view name) noexcept {
    if (entry.size() != name.size() + kTempExtra ||
        !SameNameIgnoringCase(entry.substr(0, name.size()), name) ||
        entry.substr(name.size(), 2) != L".~") {
        return false;
    }
    const std::wstring_view id = entry.substr(name.size() + 2, kIdDigits);
    const bool hex = std::all_of(id.begin(), id.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    });
    const std::wstring_view suffix = entry.substr(name.size() + 2 + kIdDigits);
    return hex && (SameNameIgnoringCase(suffix, kTempSuffix) ||
                   SameNameIgnoringCase(suffix, kBackupSuffix));
}

ULONGLONG Ticks(const FILETIME& t) noexcept {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Removes what killed writers left beside name in dir: plain files of our pattern that have not
// been written for kStaleAge.
void RemoveStaleLeftovers(const std::wstring& dir, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = ForApi(dir + name + L".~*");
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    const ULONGLONG now = Ticks(now_ft);
    do {
        const bool plain = (found.dwFileAttributes &
                            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        const ULONGLONG written = Ticks(found.ftLastWriteTime);
        if (plain && IsOurLeftover(found.cFileName, name) && now > written &&
            now - written >= kStaleAge) {
            DeleteFileW(ForApi(dir + found.cFileName).c_str());
        }
    } while (FindNextFileW(h, &found));
    FindClose(h);
}

// The move that commits a replacement. Another program (a virus scanner, an indexer) may hold
// the fresh temporary file open for a moment, so a sharing violation is retried briefly.
bool MoveOver(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) || attempt == 20) {
            return false;
        }
        Sleep(25);
    }
}

// The lock: an exclusive byte-range lock (LockFileEx) on the first byte of "<name>.lock" beside
// the database. The lock belongs to the file, not to a spelling of its path, so a folder reached
// through a symbolic link or junction, a second drive letter or a share meets the same lock; on a
// network share the server enforces it for every machine. The database itself cannot carry it:
// a handle kept open on it would make the replacing move fail. The system drops the lock when
// its holder dies.
class LockFileLock final : public WriteLock {
  public:
    LockFileLock(HANDLE file, detail::FileKey key) noexcept : file_(file), key_(key) {}
    ~LockFileLock() override {
        OVERLAPPED at{};
        UnlockFileEx(file_, 0, 1, 0, &at);
        CloseHandle(file_);
        detail::LeaveGate(key_);
    }

  private:
    HANDLE file_;
    detail::FileKey key_;
};

// The database file's own access rules, to be given to its replacement: the file would otherwise
// take the folder's inherited rules, and a rule set on the file alone would be lost.
class FileSecurity {
  public:
    FileSecurity() = default;
    FileSecurity(const FileSecurity&) = delete;
    FileSecurity& operator=(const FileSecurity&) = delete;
    ~FileSecurity() {
        if (descriptor_ != nullptr) {
            LocalFree(descriptor_);
        }
    }
    // Reads the DACL of the file at api_path; false when it cannot be read.
    bool Read(const std::wstring& api_path) {
        const DWORD err =
            GetNamedSecurityInfoW(api_path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl_, nullptr, &descriptor_);
        if (err != ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        protected_ = GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
                     (control & SE_DACL_PROTECTED) != 0;
        return true;
    }
    // Gives the file open as handle (with READ_CONTROL and WRITE_DAC) the same rules: the
    // explicit entries, and the inherited ones as the folder passes them on, unless the file was
    // protected from inheritance. A file system without access rules (FAT, some shares) has
    // nothing to keep. A new file that has the same rules already (the usual case: rules the
    // folder passes on) is left as it is: under Wine, which keeps no rules and makes them up from
    // the file's Unix mode, setting them rewrites the mode from that made-up list (a 0644 file
    // became 0775), and on Windows setting identical rules changes nothing.
    bool ApplyTo(HANDLE handle) const {
        if (dacl_ == nullptr) {  // no rules at all on the old file: nothing to keep
            return true;
        }
        if (SameAs(handle)) {
            return true;
        }
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
        const DWORD err =
            SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr);
        return err == ERROR_SUCCESS || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION;
    }

  private:
    // Whether the file open as handle has exactly these rules and the same protection.
    bool SameAs(HANDLE handle) const {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        const bool same = dacl != nullptr && dacl->AclSize == dacl_->AclSize &&
                          std::memcmp(dacl, dacl_, dacl_->AclSize) == 0 &&
                          GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                          ((control & SE_DACL_PROTECTED) != 0) == protected_;
        LocalFree(descriptor);
        return same;
    }

    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL dacl_ = nullptr;  // points into descriptor_
    bool protected_ = false;
};

// A file's identity: whether the name held a file, and which (volume serial number, file ID).
struct Identity {
    bool exists = false;
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return Identity{true, info.dwVolumeSerialNumber,
                    (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the name itself (a symbolic link or junction there is opened, not followed) for reading
// when read is set, else only to learn what it is; info tells what it found.
Handle OpenName(const std::wstring& api_path, bool read, BY_HANDLE_FILE_INFORMATION& info) {
    Handle h(CreateFileW(api_path.c_str(), read ? GENERIC_READ : FILE_READ_ATTRIBUTES, kShareAll,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS |
                             (read ? FILE_FLAG_SEQUENTIAL_SCAN : 0),
                         nullptr));
    if (h.ok() && !GetFileInformationByHandle(h.get(), &info)) {
        h.Reset();
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return h;
}

bool NotFound(DWORD err) noexcept {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// What the name holds now: a plain file's identity, nothing, or (false) something else.
bool CurrentIdentity(const std::wstring& api_path, Identity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    Handle h = OpenName(api_path, false, info);
    if (!h.ok()) {
        id = Identity{};
        return NotFound(GetLastError());
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    id = IdentityOf(info);
    return true;
}

// Reads the whole of file into out (see detail::ReadAllInto).
ReadResult ReadAllInto(HANDLE file, std::vector<std::uint8_t>& out) {
    out.clear();
    LARGE_INTEGER size{};
    // A pipe or a device has nothing to read.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        return ReadResult::Failed;
    }
    return detail::ReadAllInto(static_cast<std::uint64_t>(size.QuadPart), out,
                               [file](std::uint8_t* p, std::size_t n) -> long long {
                                   DWORD r = 0;
                                   const DWORD want =
                                       static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
                                   return ReadFile(file, p, want, &r, nullptr) ? r : -1;
                               });
}

// Reads at most n bytes from the start of file into out and gives the file's size.
bool ReadHeadOf(HANDLE file, std::size_t n, std::vector<std::uint8_t>& out,
                std::uint64_t& file_size) {
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        return false;
    }
    file_size = static_cast<std::uint64_t>(size.QuadPart);
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!ReadFile(file, out.data() + got, static_cast<DWORD>(n - got), &r, nullptr)) {
            out.clear();
            return false;
        }
        if (r == 0) {
            break;
        }
        got += r;
    }
    out.resize(got);
    return true;
}

// Flushes the folder's entries, which makes a rename in it durable. Windows has made the move
// durable already (write-through); Wine renames with rename(2), ignores write-through and turns
// this flush into an fsync of the folder, so there it is the only thing that makes the rename
// durable. A file system that cannot flush a folder at all (it reports the call unsupported)
// leaves the write-through move to stand alone; any other failure is a failure of the write.
bool FlushFolderEntries(HANDLE folder) {
    if (!kFlushFolder || FlushFileBuffers(folder)) {
        return true;
    }
    const DWORD err = GetLastError();
    return err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED;
}

// As FlushFolderEntries, as the step of a replacement that the failure injection reaches.
bool FlushFolder(HANDLE folder) {
    return !Injected(kSyncFolder) && FlushFolderEntries(folder);
}

// The folder dir (a full path with its trailing separator) opened for flushing its entries.
Handle OpenFolderForFlush(const std::wstring& dir) {
    return Handle(CreateFileW(ForApi(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

struct Place::Impl {
    std::wstring full;  // the file's absolute path, without prefix
    std::wstring dir;   // its folder, with the trailing separator
    std::wstring name;  // its name
    // The folder, held open without FILE_SHARE_DELETE for the whole write: nobody can rename or
    // remove it meanwhile, so every path below reaches this folder; its flush makes renames
    // durable.
    Handle folder;
    std::optional<Identity> seen;  // what the last read found at the name
    std::wstring Api() const { return ForApi(full); }
    std::wstring Beside(const std::wstring& suffix) const { return ForApi(full + suffix); }
};

Place::Place(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->full = FullPath(path);
    if (impl->full.empty() || !Split(impl->full, impl->dir, impl->name)) {
        return;
    }
    impl->folder.Reset(CreateFileW(ForApi(impl->dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (impl->folder.ok()) {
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
    BY_HANDLE_FILE_INFORMATION info;
    Handle file = OpenName(impl_->Api(), true, info);
    if (!file.ok() ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return false;
    }
    impl_->seen = IdentityOf(info);
    return ReadHeadOf(file.get(), n, out, file_size);
}

ReadResult Place::ReadWhole(std::vector<std::uint8_t>& out) {
    out.clear();
    if (!impl_) {
        return ReadResult::Failed;
    }
    impl_->seen.reset();
    BY_HANDLE_FILE_INFORMATION info;
    Handle file = OpenName(impl_->Api(), true, info);
    if (!file.ok()) {
        if (NotFound(GetLastError())) {
            impl_->seen = Identity{};
            return ReadResult::NotFound;
        }
        return ReadResult::Failed;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return ReadResult::Failed;
    }
    impl_->seen = IdentityOf(info);
    return ReadAllInto(file.get(), out);
}

bool Place::Replace(std::span<const std::uint8_t> data) {
    if (!impl_) {
        return false;
    }
    const std::wstring target = impl_->Api();
    RemoveStaleLeftovers(impl_->dir, impl_->name);

    // The file being replaced must be a plain file without the read-only attribute (the move
    // would refuse it anyway; checking first leaves nothing to clean up), and the one the last
    // read saw. Its hidden, system, not-indexed and encrypted attributes and its access rules
    // pass to the new file; when the rules cannot be read, the write fails rather than leave the
    // file less protected.
    Identity expected;
    if (!CurrentIdentity(target, expected) || (impl_->seen && *impl_->seen != expected)) {
        return false;
    }
    const bool have_old = expected.exists;
    DWORD keep = FILE_ATTRIBUTE_NORMAL;
    FileSecurity security;
    if (have_old) {
        const DWORD attrs = GetFileAttributesW(target.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_READONLY)) {
            return false;
        }
        const DWORD passed =
            attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED);
        if (passed != 0) {
            keep = passed;
        }
        if (!security.Read(target)) {
            return false;
        }
    }

    std::string id;
    if (!detail::RandomHexId(id)) {
        return false;
    }
    const std::wstring wide_id(id.begin(), id.end());
    const std::wstring temp = impl_->Beside(L".~" + wide_id + std::wstring(kTempSuffix));
    const std::wstring backup = impl_->Beside(L".~" + wide_id + std::wstring(kBackupSuffix));
    if (Injected(kCreate)) {
        return false;
    }
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                            CREATE_NEW, keep, nullptr));
    if (!file.ok()) {
        return false;
    }
    auto fail = [&] {
        file.Reset();
        DeleteFileW(temp.c_str());
        return false;
    };
    if (!security.ApplyTo(file.get())) {
        return fail();
    }
    const std::size_t limit = Injected(kWrite) ? data.size() / 2 : data.size();
    for (std::size_t done = 0; done < limit;) {
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(limit - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), data.data() + done, n, &written, nullptr) || written == 0) {
            return fail();
        }
        done += written;
    }
    BY_HANDLE_FILE_INFORMATION written_info;
    if (Injected(kWrite) || Injected(kFlush) || (kFlushFile && !FlushFileBuffers(file.get())) ||
        !GetFileInformationByHandle(file.get(), &written_info)) {
        return fail();
    }
    if (!CloseHandle(file.Release()) || Injected(kClose)) {
        return fail();
    }
    // A second name for the old content, so that it can be put back if the folder cannot be
    // flushed after the move. Where hard links are not supported the write goes on without it.
    const bool have_backup = have_old && CreateHardLinkW(backup.c_str(), target.c_str(), nullptr);
    auto drop_backup = [&] {
        if (have_backup) {
            DeleteFileW(backup.c_str());
        }
    };
    // The name must still hold the file that was checked; the move replaces the name only,
    // whatever it holds by then, never a file a link there points to.
    Identity now;
    if (!CurrentIdentity(target, now) || now != expected || Injected(kRename) ||
        !MoveOver(temp, target)) {
        drop_backup();
        return fail();
    }
    if (!FlushFolder(impl_->folder.get())) {
        // The move is visible but not known to be on the disk: report failure, and put the old
        // content back so that what the caller sees matches what it was told.
        if (have_backup) {
            MoveFileExW(backup.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        } else if (!have_old) {
            DeleteFileW(target.c_str());
        }
        FlushFileBuffers(impl_->folder.get());
        impl_->seen.reset();
        return false;
    }
    // The old image's second name goes, and its removal is flushed too: left there after a power
    // cut, it would keep records this write deleted until a later write cleared it.
    if (have_backup) {
        drop_backup();
        if (kFlushFolder) {
            FlushFileBuffers(impl_->folder.get());
        }
    }
    impl_->seen = IdentityOf(written_info);
    return true;
}

std::unique_ptr<WriteLock> Place::Lock(std::uint32_t timeout_ms) {
    const std::uint64_t started = detail::NowMs();
    if (!impl_) {
        return nullptr;
    }
    // Opened by every writer with all sharing allowed; created when missing (so there is no lock
    // without the folder), and never removed, so that every writer meets the same file. A link
    // in its place is opened as itself and refused. Its creation is not flushed: a lock file lost
    // to a power cut is made again by the next writer.
    Handle file(CreateFileW(impl_->Beside(L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return nullptr;
    }
    const Identity id = IdentityOf(info);
    const detail::FileKey key{id.volume, id.index};
    // Polled, so that the time-out needs no overlapped handle. A file system without byte-range
    // locks fails the lock.
    const bool taken = detail::LockPolling(key, started, timeout_ms, [&] {
        OVERLAPPED at{};
        if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &at)) {
            return detail::TryResult::Taken;
        }
        const DWORD err = GetLastError();
        return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? detail::TryResult::Busy
                                                                      : detail::TryResult::Failed;
    });
    if (!taken) {
        return nullptr;
    }
    std::unique_ptr<WriteLock> lock(new (std::nothrow) LockFileLock(file.get(), key));
    if (lock == nullptr) {
        OVERLAPPED at{};
        UnlockFileEx(file.get(), 0, 1, 0, &at);
        detail::LeaveGate(key);
        return nullptr;
    }
    file.Release();
    return lock;
}

std::wstring ApiPath(const std::filesystem::path& path) {
    const std::wstring full = FullPath(path);
    return full.empty() ? full : ForApi(full);
}

std::filesystem::path ResolveLinks(const std::filesystem::path& path) {
    const std::wstring api = ApiPath(path);
    BY_HANDLE_FILE_INFORMATION info;
    if (api.empty()) {
        return {};
    }
    Handle name = OpenName(api, false, info);
    if (!name.ok() || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    // A symbolic link: the final path of the file it leads to.
    Handle file(CreateFileW(api.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.ok()) {
        return {};
    }
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(n);
    }
}

ReadResult ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::wstring api = ApiPath(path);
    if (api.empty()) {
        return ReadResult::Failed;
    }
    // Other readers and writers are not kept out, and the file may be renamed over meanwhile.
    Handle file(CreateFileW(api.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.ok()) {
        return NotFound(GetLastError()) ? ReadResult::NotFound : ReadResult::Failed;
    }
    return ReadAllInto(file.get(), out);
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view data, bool& existed) {
    existed = false;
    const std::wstring full = FullPath(path);
    std::wstring dir, name;
    if (full.empty() || !Split(full, dir, name)) {
        return false;
    }
    const std::wstring api = ForApi(full);
    Handle file(CreateFileW(api.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        const DWORD err = GetLastError();
        existed = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < data.size();) {
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(file.get(), data.data() + done, n, &written, nullptr) && written != 0;
        done += written;
    }
    ok = FlushFileBuffers(file.get()) && ok;
    ok = CloseHandle(file.Release()) && ok;
    // The file's name in the folder is made durable too before success is reported.
    Handle folder = OpenFolderForFlush(dir);
    ok = ok && folder.ok() && FlushFolder(folder.get());
    if (!ok) {
        DeleteFileW(api.c_str());  // no half-written file is left behind
    }
    return ok;
}

bool MakeFolder(const std::filesystem::path& path) {
    std::wstring full = FullPath(path);
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/')) {
        full.pop_back();
    }
    std::wstring dir, name;
    if (full.empty() || !Split(full, dir, name)) {
        return false;
    }
    if (!CreateDirectoryW(ForApi(full).c_str(), nullptr)) {
        const DWORD err = GetLastError();
        const DWORD attrs = GetFileAttributesW(ForApi(full).c_str());
        return err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES &&
               (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    Handle parent = OpenFolderForFlush(dir);
    return parent.ok() && FlushFolderEntries(parent.get());
}

bool MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring src = FullPath(from);
    const std::wstring dst = FullPath(to);
    std::wstring src_dir, dst_dir, name;
    if (src.empty() || dst.empty() || !Split(src, src_dir, name) || !Split(dst, dst_dir, name)) {
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
    if (!MoveFileExW(ForApi(src).c_str(), ForApi(dst).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    Handle target = OpenFolderForFlush(dst_dir);
    Handle source = OpenFolderForFlush(src_dir);
    return target.ok() && FlushFolder(target.get()) && source.ok() && FlushFolder(source.get());
}

bool ReadFileHead(const std::filesystem::path& path, std::size_t n, std::vector<std::uint8_t>& out,
                  std::uint64_t& file_size) {
    out.clear();
    // The same path form as every other file call, so that a path near or beyond MAX_PATH opens.
    const std::wstring api = ApiPath(path);
    if (api.empty()) {
        return false;
    }
    Handle file(CreateFileW(api.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.ok() && ReadHeadOf(file.get(), n, out, file_size);
}

// Two paths' texts compared with letter case ignored, as the file system compares names.
bool SamePathText(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace ob::fileio

namespace ob {

std::filesystem::path DatabaseFilePath() {
    std::wstring dir = ProgramDirectory().native();
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) {
        dir.pop_back();
    }
    const char* name = "\\数据库.edb";
    std::wstring wide(64, L'\0');
    const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, name, -1, wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return std::filesystem::path(dir + wide);
}

}  // namespace ob
