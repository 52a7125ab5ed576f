// Backups against real POSIX conditions: a backup folder that cannot be written to and a full
// file system report why, throw nothing and leave no file behind.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/backup.h"

namespace ob::backup {
namespace {

namespace fs = std::filesystem;

// A fresh folder holding a database name; the backup folder beside it can be made a tmpfs
// (root only), which is unmounted and removed at the end.
class Folder {
  public:
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "ob-backup-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
        }
    }
    ~Folder() {
        ResetFailuresForTesting();  // the failures tests provoke are nobody's to tell
        if (mounted_) {
            ::umount2(FolderFor(Database()).c_str(), MNT_DETACH);
        }
        std::error_code ec;
        fs::permissions(FolderFor(Database()), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    fs::path Database() const { return path_ / fs::path(u8"数据库.edb"); }
    // Mounts a tmpfs of that size on the backup folder; the reason when that is not possible.
    std::string MountBackupFolder(const char* size) {
        if (::geteuid() != 0) {
            return "needs root to mount a small tmpfs";
        }
        const fs::path folder = FolderFor(Database());
        fs::create_directory(folder);
        const std::string opts = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
            return std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        }
        mounted_ = true;
        return {};
    }
    bool RemountReadOnly() {
        return ::mount(nullptr, FolderFor(Database()).c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

// Gives the database file size bytes.
void Put(const fs::path& p, std::size_t size) {
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

std::size_t FilesIn(const fs::path& dir) {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

TEST(BackupPosix, ReadOnlyFolderReportsFailure) {
    Folder f;
    ASSERT_FALSE(f.path().empty());
    const fs::path folder = FolderFor(f.Database());
    if (::geteuid() == 0) {
        if (const std::string why = f.MountBackupFolder("1m"); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(f.RemountReadOnly()) << std::strerror(errno);
    } else {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    Put(f.Database(), 4000);
    const Outcome o = BeforeWrite(f.Database(), WriteKind::Change);
    EXPECT_EQ(Result::Failed, o.result);
    EXPECT_EQ(FailureMessage(o), "无法创建备份：“备份”文件夹无法写入");
    EXPECT_EQ(FilesIn(folder), 0u);
}

TEST(BackupPosix, FullFileSystemReportsFailure) {
    Folder f;
    ASSERT_FALSE(f.path().empty());
    if (const std::string why = f.MountBackupFolder("256k"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Put(f.Database(), 512 * 1024);  // larger than the whole mount
    const Outcome o = BeforeWrite(f.Database(), WriteKind::Change);
    EXPECT_EQ(Result::Failed, o.result);
    EXPECT_EQ(FailureMessage(o), "无法创建备份：磁盘空间不足");
    EXPECT_EQ(FilesIn(FolderFor(f.Database())), 0u);
    // Room again: the next write's backup is made.
    Put(f.Database(), 1000);
    EXPECT_EQ(Result::Made, BeforeWrite(f.Database(), WriteKind::Change).result);
    EXPECT_EQ(FilesIn(FolderFor(f.Database())), 1u);
}

}  // namespace
}  // namespace ob::backup
