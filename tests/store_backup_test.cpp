// The store's writes and the dated backups: which writes copy the file first, what the copy
// holds, and a write that goes ahead when its backup cannot be made (both builds, fake clock).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/account_database.h"
#include "store/backup.h"
#include "store/db_format.h"
#include "store/file_io.h"
#include "tests/support/unique_folder.h"

namespace ob {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

system_clock::time_point g_now;
system_clock::time_point FakeNow() {
    return g_now;
}

// Local noon of that day of May 2024.
system_clock::time_point MayNoon(int day) {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 4;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// A protected database of the account fields in a fresh folder, open, on the fake clock.
class StoreBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeUniqueFolder(u8"存储备份-");
        ASSERT_FALSE(dir_.empty());
        db_ = dir_ / fs::path(u8"数据库.edb");
        SetArgon2CostForTesting(32, 1, 1);
        backup::SetClockForTesting(&FakeNow);
        backup::ResetFailuresForTesting();
        g_now = MayNoon(14);
        const std::vector<std::uint8_t> img = *db::NewDatabaseImage(db::AccountFields());
        ASSERT_TRUE(fileio::AtomicReplace(db_, img));
        ASSERT_EQ(OpenDatabase(db_), 1);
        ASSERT_EQ(SetDatabasePassword("secret"), 1);
    }
    void TearDown() override {
        CloseDatabase();
        SetArgon2CostForTesting(0, 0, 0);
        backup::SetClockForTesting(nullptr);
        backup::ResetFailuresForTesting();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    int Add(const std::string& url) {
        const FieldValue v[] = {FieldValue::OfText(url), FieldValue::OfText("a"),
                                FieldValue::OfText("p"), FieldValue::OfText("r")};
        return AddRecord(v);
    }
    // The URLs of the records a backup holds, read with the password (the open database stays).
    static std::vector<std::string> UrlsIn(const fs::path& file, const char* password) {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(fileio::ReadResult::Ok, fileio::ReadWholeFile(file, bytes));
        const std::optional<db::Header> h = db::ParseHeader(bytes);
        std::vector<std::string> urls;
        db::Key key;
        if (!h || !db::DeriveKey(password, h->salt, h->kdf, key)) {
            ADD_FAILURE() << "not a database: " << file;
            return urls;
        }
        const std::optional<db::Table> t = db::DecodeFile(bytes, *h, &key);
        if (!t) {
            ADD_FAILURE() << "does not open with " << password << ": " << file;
            return urls;
        }
        for (std::size_t i = 0; i < t->size(); ++i) {
            urls.emplace_back(t->TextAt(i, 0));
        }
        return urls;
    }
    std::size_t Backups() const { return backup::List(db_).size(); }

    fs::path dir_, db_;
};

using Urls = std::vector<std::string>;

// The empty database got its password without a backup (it held nothing); from then on the
// first write of a day and every deletion, purge and password change copy the file first, and
// each copy holds the file as it was before that write.
TEST_F(StoreBackupTest, WritesCopyTheFileBeforeTheyRemoveOrReplace) {
    EXPECT_EQ(Backups(), 0u);
    ASSERT_EQ(Add("one"), 1);
    EXPECT_EQ(Backups(), 0u);  // the file had no records yet
    g_now += std::chrono::seconds(1);
    ASSERT_EQ(Add("two"), 1);  // the day's first write to a file with records
    ASSERT_EQ(Backups(), 1u);
    EXPECT_EQ(UrlsIn(backup::List(db_).front().path, "secret"), Urls{"one"});
    g_now += std::chrono::seconds(1);
    ASSERT_EQ(Add("three"), 1);  // additions later that day: none
    EXPECT_EQ(Backups(), 1u);

    struct Step {
        const char* what;
        int (*write)();
        Urls before;
    };
    const Step steps[] = {
        {"mark",
         [] {
             GoToRecord(2);
             return DeleteCurrentRecord();
         },
         {"one", "two", "three"}},
        {"purge", [] { return PurgeDeletedRecords(); }, {"one", "two", "three"}},
        {"delete and purge",
         [] {
             GoToRecord(1);
             return DeleteAndPurgeRecord(CurrentRecordId());
         },
         {"one", "three"}},
        {"password", [] { return SetDatabasePassword("secret"); }, {"three"}},
    };
    for (const Step& s : steps) {
        g_now += std::chrono::seconds(1);
        const std::size_t n = Backups();
        ASSERT_EQ(s.write(), 1) << s.what;
        ASSERT_EQ(Backups(), n + 1) << s.what;
        EXPECT_EQ(UrlsIn(backup::List(db_).front().path, "secret"), s.before) << s.what;
    }
    // Records brought in from another copy count as a change.
    g_now += std::chrono::seconds(1);
    const std::vector<std::vector<FieldValue>> recs = {
        {FieldValue::OfText("four"), FieldValue::OfText(""), FieldValue::OfText(""),
         FieldValue::OfText("")}};
    const std::size_t n = Backups();
    ASSERT_EQ(AddRecords(recs, backup::WriteKind::Change), 1);
    EXPECT_EQ(Backups(), n + 1);
    // The next day's first addition copies again.
    g_now = MayNoon(15);
    ASSERT_EQ(Add("five"), 1);
    EXPECT_EQ(Backups(), n + 2);
    EXPECT_EQ(UrlsIn(backup::List(db_).front().path, "secret"), (Urls{"three", "four"}));
    EXPECT_FALSE(backup::TakeFailureToTell());
}

// A backup that cannot be made lets the write happen; the failure is told once.
TEST_F(StoreBackupTest, AFailedBackupLetsTheWriteHappenAndIsToldOnce) {
    ASSERT_EQ(Add("one"), 1);
    std::ofstream(backup::FolderFor(db_)) << "a file where the folder would be";
    GoToRecord(1);
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    ASSERT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 0);
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(db_, "secret"), 1);
    EXPECT_EQ(GetRecordCount(), 0);
    EXPECT_EQ(backup::TakeFailureToTell(), "无法创建备份：无法建立“备份”文件夹");
    ASSERT_EQ(Add("two"), 1);
    ASSERT_EQ(DeleteAndPurgeRecord(CurrentRecordId()), 1);
    EXPECT_FALSE(backup::TakeFailureToTell());
}

// When nothing can be written, neither the copy nor the write is made, and the next write makes
// both.
TEST_F(StoreBackupTest, AWriteThatCannotBeMadeLeavesNoCopyEither) {
    ASSERT_EQ(Add("one"), 1);
    const std::size_t n = Backups();
    fileio::SetAtomicReplaceFailureForTesting(5);  // every rename fails: the copy's as well
    GoToRecord(1);
    EXPECT_EQ(DeleteCurrentRecord(), 0);
    fileio::SetAtomicReplaceFailureForTesting(0);
    EXPECT_EQ(Backups(), n);
    EXPECT_TRUE(backup::TakeFailureToTell().has_value());
    GoToRecord(1);
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    ASSERT_EQ(Backups(), n + 1);
    EXPECT_EQ(UrlsIn(backup::List(db_).front().path, "secret"), Urls{"one"});
}

}  // namespace
}  // namespace ob
