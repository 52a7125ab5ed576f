// Dated backups beside the database: names, which backups stay, when a write makes one, and a
// backup that cannot be made (both builds, on a fake clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "store/backup.h"
#include "store/file_io.h"
#include "tests/support/unique_folder.h"

namespace ob::backup {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

// "YYYYMMDD-HHMMSS" or "YYYYMMDD-HHMMSS-N" as a stamp.
Stamp S(const std::string& text) {
    std::optional<Stamp> s = ParseFileName(fs::path("x.edb"), fs::path("x-" + text + ".edb"));
    EXPECT_TRUE(s.has_value()) << text;
    return s.value_or(Stamp{});
}

// The local time of a stamp as the clock's time point.
system_clock::time_point At(const Stamp& s) {
    std::tm tm{};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = s.second;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

system_clock::time_point g_now;
system_clock::time_point FakeNow() {
    return g_now;
}

TEST(BackupNames, FormedAndReadBack) {
    const fs::path db = fs::path("/some folder") / fs::path(u8"数据库.edb");
    EXPECT_EQ(FolderFor(db), fs::path("/some folder") / fs::path(u8"备份"));
    struct Case {
        const char* stamp;
        const char8_t* name;
    };
    const Case cases[] = {
        {"20240515-093000", u8"数据库-20240515-093000.edb"},
        {"20240515-093000-2", u8"数据库-20240515-093000-2.edb"},
        {"19991231-235959-117", u8"数据库-19991231-235959-117.edb"},
    };
    for (const Case& c : cases) {
        const Stamp s = S(c.stamp);
        EXPECT_EQ(FileNameFor(db, s), fs::path(c.name)) << c.stamp;
        EXPECT_EQ(ParseFileName(db, fs::path(c.name)), s) << c.stamp;
    }
    EXPECT_EQ(FormatStamp(S("20240515-093000")), "2024-05-15 09:30:00");
    EXPECT_EQ(FormatStamp(S("20240515-093000-3")), "2024-05-15 09:30:00 (3)");
    // Another database's backups in the same folder are not this one's.
    EXPECT_EQ(FileNameFor(fs::path(u8"副本.edb"), S("20240515-093000")),
              fs::path(u8"副本-20240515-093000.edb"));
}

TEST(BackupNames, OtherNamesAreNotBackups) {
    const fs::path db(u8"数据库.edb");
    const char8_t* others[] = {
        u8"数据库.edb",
        u8"数据库-20240515-093000.edb.~0123456789abcdef.tmp",
        u8"数据库-20240515-093000.bak",
        u8"数据库-20240515-093000",
        u8"副本-20240515-093000.edb",
        u8"数据库-20240230-093000.edb",  // no such day
        u8"数据库-20240515-253000.edb",
        u8"数据库-2024051-093000.edb",
        u8"数据库-20240515093000.edb",
        u8"数据库-20240515-093000-1.edb",  // the first of a second has no number
        u8"数据库-20240515-093000-02.edb",
        u8"数据库-20240515-093000-x.edb",
        u8"数据库-20240515-093000-.edb",
        u8"数据库-2024O515-093000.edb",
    };
    for (const char8_t* name : others) {
        EXPECT_FALSE(ParseFileName(db, fs::path(name)).has_value())
            << reinterpret_cast<const char*>(name);
    }
}

// Each case: local time now, the backups there are, and which of them go. Ten backups of the
// same morning fill the newest ten where a case needs only the older ones judged.
struct KeepCase {
    const char* what;
    std::string now;
    std::vector<std::string> backups;
    std::set<std::string> removed;
    bool fill_newest = true;
};

// Ten backups at 11:00 of now's day.
std::vector<std::string> Filler(const std::string& now) {
    std::vector<std::string> fill;
    for (int i = 0; i < 10; ++i) {
        fill.push_back(now.substr(0, 8) + "-11000" + std::to_string(i));
    }
    return fill;
}

TEST(BackupKeep, NewestTenAndTheFirstOfEachDayWeekAndMonth) {
    // 2024-05-15 is a Wednesday; its week began on Monday 2024-05-13.
    std::vector<KeepCase> cases;
    {
        KeepCase c{"first of each of the last 14 days", "20240515-120000", {}, {}};
        // Two a day for 16 days back: 05-14 ... 04-29.
        for (int back = 1; back <= 16; ++back) {
            const int day = 15 - back;  // May, then April below
            char date[16];
            std::snprintf(date, sizeof date, day >= 1 ? "202405%02d" : "202404%02d",
                          day >= 1 ? day : 30 + day);
            c.backups.push_back(std::string(date) + "-090000");
            c.backups.push_back(std::string(date) + "-100000");
            c.removed.insert(std::string(date) + "-100000");  // never the first of a day
        }
        // 14 days back and more: 05-01 stays as May's first, 04-29 as its week's first and
        // April's; 04-30 is nothing's first.
        c.removed.insert("20240430-090000");
        cases.push_back(c);
    }
    cases.push_back({"first of each of the last 8 weeks (from Monday)",
                     "20240515-120000",
                     {"20240425-100000", "20240426-100000", "20240418-100000", "20240419-100000",
                      "20240411-100000", "20240412-100000", "20240404-100000", "20240405-100000",
                      "20240328-100000", "20240329-100000", "20240321-100000", "20240322-100000",
                      "20240314-100000", "20240315-100000"},
                     // Fridays are no week's first; 03-21 is a week too far back; 03-14 stays
                     // as March's first.
                     {"20240426-100000", "20240419-100000", "20240412-100000", "20240405-100000",
                      "20240329-100000", "20240322-100000", "20240321-100000", "20240315-100000"}});
    {
        KeepCase c{"first of each of the last 12 months", "20240515-120000", {}, {}};
        // The 10th and the 20th of every month from March 2023 to March 2024 (all older than
        // 8 weeks).
        for (int m = 0; m < 13; ++m) {
            const int year = 2023 + (m + 2) / 12;
            const int month = (m + 2) % 12 + 1;
            char date[16];
            std::snprintf(date, sizeof date, "%04d%02d", year, month);
            c.backups.push_back(std::string(date) + "10-100000");
            c.backups.push_back(std::string(date) + "20-100000");
            c.removed.insert(std::string(date) + "20-100000");
            if (year == 2023 && month <= 5) {  // 12 months back and more
                c.removed.insert(std::string(date) + "10-100000");
            }
        }
        cases.push_back(c);
    }
    cases.push_back({"the newest ten stay however old",
                     "20240515-120000",
                     {"20150101-100000", "20150102-100000", "20150103-100000", "20150104-100000",
                      "20150105-100000", "20150106-100000", "20150107-100000", "20150108-100000",
                      "20150109-100000", "20150110-100000"},
                     {},
                     false});
    cases.push_back({"an eleventh old one goes",
                     "20240515-120000",
                     {"20150101-100000", "20150102-100000", "20150103-100000", "20150104-100000",
                      "20150105-100000", "20150106-100000", "20150107-100000", "20150108-100000",
                      "20150109-100000", "20150110-100000", "20141231-100000"},
                     {"20141231-100000"},
                     false});
    cases.push_back(
        {"many in one second: the first stays as the day's first",
         "20240515-120000",
         {"20240515-100000", "20240515-100000-2", "20240515-100000-3", "20240515-100000-4",
          "20240515-100000-5", "20240515-100000-6", "20240515-100000-7", "20240515-100000-8",
          "20240515-100000-9", "20240515-100000-10", "20240515-100000-11", "20240515-100000-12"},
         {"20240515-100000-2"},
         false});
    cases.push_back({"across the turn of the year",
                     "20240103-120000",
                     // Wednesday; its week began on Monday 2024-01-01.
                     {"20231226-100000", "20231227-100000", "20231201-100000", "20231202-100000",
                      "20230201-100000", "20230115-100000"},
                     // 12-26 and 12-27 are their days' firsts within 14 days, 12-01 its week's
                     // and month's, 2023-02 is 11 months back; 12-02 is nothing's first, and
                     // 2023-01 is 12 months back.
                     {"20231202-100000", "20230115-100000"}});
    for (const KeepCase& c : cases) {
        std::vector<std::string> all = c.backups;
        if (c.fill_newest) {
            const std::vector<std::string> fill = Filler(c.now);
            all.insert(all.end(), fill.begin(), fill.end());
        }
        std::vector<Stamp> stamps;
        for (const std::string& b : all) {
            stamps.push_back(S(b));
        }
        const std::vector<bool> keep = Keep(stamps, S(c.now));
        ASSERT_EQ(keep.size(), stamps.size());
        std::set<std::string> removed;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!keep[i]) {
                removed.insert(all[i]);
            }
        }
        EXPECT_EQ(removed, c.removed) << c.what;
        EXPECT_LE(all.size() - removed.size(), 44u) << c.what;
    }
}

// A database file in a fresh folder whose name is not plain ASCII, and the fake clock.
class BackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::MakeUniqueFolder(u8"备份 测试-");
        ASSERT_FALSE(dir_.empty());
        db_ = dir_ / fs::path(u8"数据库.edb");
        SetClockForTesting(&FakeNow);
    }
    void TearDown() override {
        SetClockForTesting(nullptr);
        ResetFailuresForTesting();  // the failures tests provoke are nobody's to tell
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetNow(const char* stamp) { g_now = At(S(stamp)); }
    // A file content told apart by n.
    static Bytes Content(int n) {
        Bytes b(200 + n % 7, static_cast<std::uint8_t>(n));
        b[0] = static_cast<std::uint8_t>(n >> 8);
        return b;
    }
    static Bytes Read(const fs::path& p) {
        Bytes out;
        EXPECT_EQ(fileio::ReadResult::Ok, fileio::ReadWholeFile(p, out)) << p;
        return out;
    }
    // The stamps of the backups, newest first, as FormatStamp gives them.
    std::vector<std::string> Stamps() const {
        std::vector<std::string> out;
        for (const Entry& e : List(db_)) {
            out.push_back(FormatStamp(e.stamp));
        }
        return out;
    }
    // The database file holds bytes; the backup a write of that kind would make before it.
    Outcome Write(WriteKind kind, const Bytes& bytes) {
        Put(db_, bytes);
        return BeforeWrite(db_, kind);
    }
    Result Write(WriteKind kind, int content) { return Write(kind, Content(content)).result; }
    static void Put(const fs::path& p, const Bytes& bytes) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(f.good()) << p;
    }

    fs::path dir_, db_;
};

// However many writes a day brings, the copy made before its first write stays for 14 days,
// and the backups never grow beyond the newest ten and the periods' firsts.
TEST_F(BackupTest, ADayOfFiveHundredWritesKeepsTheDaysFirstCopy) {
    SetNow("20240501-080000");  // May's first, and later no day's, week's or month's first
    ASSERT_EQ(Result::Made, Write(WriteKind::Add, 1));
    SetNow("20240513-080000");  // Monday: the first of its week
    ASSERT_EQ(Result::Made, Write(WriteKind::Add, 2));

    SetNow("20240514-090000");  // Tuesday: its first write makes the day's copy
    ASSERT_EQ(Result::Made, Write(WriteKind::Add, 3));
    const fs::path first = FolderFor(db_) / FileNameFor(db_, S("20240514-090000"));
    int n = 4;
    for (int i = 0; i < 500; ++i, ++n) {
        g_now += std::chrono::seconds(30);
        const WriteKind kind = i % 2 == 0 ? WriteKind::Change : WriteKind::Add;
        ASSERT_EQ(kind == WriteKind::Change ? Result::Made : Result::NotNeeded, Write(kind, n))
            << i;
    }
    EXPECT_EQ(Content(3), Read(first));
    EXPECT_EQ(List(db_).size(), 13u);  // the newest ten, the day's first, 05-13 and 05-01

    // Thirteen more days of deletions: the copy stays.
    for (int day = 15; day <= 27; ++day) {
        char now[16];
        std::snprintf(now, sizeof now, "202405%02d-090000", day);
        SetNow(now);
        for (int i = 0; i < 3; ++i, ++n) {
            g_now += std::chrono::minutes(1);
            ASSERT_EQ(Result::Made, Write(WriteKind::Change, n));
        }
        ASSERT_TRUE(fs::exists(first)) << now;
    }
    EXPECT_EQ(Content(3), Read(first));
    // The fourteenth day after it, it goes; the week's and the month's firsts stay.
    SetNow("20240528-090000");
    ASSERT_EQ(Result::Made, Write(WriteKind::Add, n++));
    EXPECT_FALSE(fs::exists(first));
    const std::vector<std::string> stamps = Stamps();
    EXPECT_EQ(stamps.back(), "2024-05-01 08:00:00");
    EXPECT_EQ(stamps[stamps.size() - 2], "2024-05-13 08:00:00");
    EXPECT_LE(stamps.size(), 44u);
}

TEST_F(BackupTest, TheSameContentIsNotCopiedTwice) {
    SetNow("20240515-100000");
    EXPECT_EQ(Result::Made, Write(WriteKind::Change, 1));
    g_now += std::chrono::seconds(5);
    EXPECT_EQ(Result::NotNeeded, Write(WriteKind::Change, 1));  // the newest holds these bytes
    EXPECT_EQ(Result::NotNeeded, Write(WriteKind::Add, 2));     // the day has its copy
    EXPECT_EQ(Result::Made, Write(WriteKind::Change, 2));
    EXPECT_EQ(Result::Made, Write(WriteKind::Change, 1));  // only the newest is compared
    // Same size, other bytes: copied.
    Bytes same_size = Content(1);
    same_size.back() ^= 1;
    EXPECT_EQ(Result::Made, Write(WriteKind::Change, same_size).result);
    EXPECT_EQ(Stamps(),
              (std::vector<std::string>{"2024-05-15 10:00:05 (3)", "2024-05-15 10:00:05 (2)",
                                        "2024-05-15 10:00:05", "2024-05-15 10:00:00"}));
    // A new day gets its own copy even of bytes the newest backup already holds.
    SetNow("20240516-080000");
    EXPECT_EQ(Result::Made, Write(WriteKind::Add, same_size).result);
    EXPECT_EQ(same_size, Read(List(db_).front().path));
}

// Backups of one second get numbers, never replacing one another, and are listed newest first.
TEST_F(BackupTest, BackupsOfOneSecondAreNumbered) {
    SetNow("20240515-100000");
    for (int i = 1; i <= 3; ++i) {
        const Outcome o = Write(WriteKind::Change, Content(i));
        ASSERT_EQ(Result::Made, o.result);
        EXPECT_EQ(Content(i), Read(o.path));
    }
    const std::vector<Entry> list = List(db_);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path.filename(), fs::path(u8"数据库-20240515-100000-3.edb"));
    EXPECT_EQ(list[1].path.filename(), fs::path(u8"数据库-20240515-100000-2.edb"));
    EXPECT_EQ(list[2].path.filename(), fs::path(u8"数据库-20240515-100000.edb"));
    EXPECT_EQ(list[2].size, Content(1).size());
    EXPECT_EQ(Content(1), Read(list[2].path));
}

// Only backups and stale leftovers of killed backups are ever removed from the folder.
TEST_F(BackupTest, ThinningTouchesNothingElse) {
    const fs::path folder = FolderFor(db_);
    ASSERT_TRUE(fs::create_directory(folder));
    auto touch = [&](const char8_t* name, bool old) {
        std::ofstream(folder / fs::path(name)) << "x";
        if (old) {
            fs::last_write_time(folder / fs::path(name),
                                fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    };
    touch(u8"数据库-20150101-100000.edb.~0123456789abcdef.tmp", true);
    touch(u8"数据库-20150101-100000.edb.~fedcba9876543210.tmp", false);  // a writer at work
    touch(u8"数据库-20150101-100000.edb.~00112233445566AA.tmp", true);
    touch(u8"说明.txt", true);
    touch(u8"数据库-20150101-100000.bak", true);
    touch(u8"副本-20150101-100000.edb", true);
    fs::create_directory(folder / fs::path(u8"数据库-20150102-100000.edb"));
    // Eleven old backups: the oldest goes.
    SetNow("20150101-100000");
    for (int i = 0; i < 11; ++i) {
        g_now += std::chrono::hours(24);
        ASSERT_EQ(Result::Made, Write(WriteKind::Add, i));
    }
    SetNow("20240515-100000");
    ASSERT_EQ(Result::Made, Write(WriteKind::Add, 99));

    std::set<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.insert(e.path().filename());
    }
    const std::set<fs::path> kept_others = {
        fs::path(u8"数据库-20150101-100000.edb.~fedcba9876543210.tmp"),
        fs::path(u8"数据库-20150101-100000.edb.~00112233445566AA.tmp"),
        fs::path(u8"说明.txt"),
        fs::path(u8"数据库-20150101-100000.bak"),
        fs::path(u8"副本-20150101-100000.edb"),
        fs::path(u8"数据库-20150102-100000.edb"),  // a folder
    };
    for (const fs::path& n : kept_others) {
        EXPECT_TRUE(names.count(n)) << n;
    }
    EXPECT_FALSE(names.count(fs::path(u8"数据库-20150101-100000.edb.~0123456789abcdef.tmp")));
    EXPECT_EQ(names.size(), kept_others.size() + 10);  // the newest ten backups
}

// A backup that cannot be made reports why, throws nothing and leaves the folder as it was.
TEST_F(BackupTest, ABackupThatCannotBeMadeFailsWithAReason) {
    std::ofstream(FolderFor(db_)) << "a file where the folder would be";
    SetNow("20240515-100000");
    ResetFailuresForTesting();
    EXPECT_FALSE(TakeFailureToTell());
    const Outcome o = Write(WriteKind::Change, Content(1));
    EXPECT_EQ(Result::Failed, o.result);
    EXPECT_EQ(FailureMessage(o), "无法创建备份：无法建立“备份”文件夹");
    EXPECT_TRUE(fs::is_regular_file(FolderFor(db_)));
    EXPECT_TRUE(List(db_).empty());
    // Told once per process, however many fail.
    EXPECT_EQ(Result::Failed, Write(WriteKind::Change, 2));
    EXPECT_EQ(TakeFailureToTell(), "无法创建备份：无法建立“备份”文件夹");
    EXPECT_EQ(Result::Failed, Write(WriteKind::Change, 3));
    EXPECT_FALSE(TakeFailureToTell());
    ResetFailuresForTesting();
    // The next write tries again.
    fs::remove(FolderFor(db_));
    EXPECT_EQ(Result::Made, Write(WriteKind::Add, 1));
    // No database file: nothing to keep.
    fs::remove(db_);
    SetNow("20240516-100000");
    EXPECT_EQ(Result::NotNeeded, BeforeWrite(db_, WriteKind::Add).result);
    EXPECT_FALSE(TakeFailureToTell());
}

}  // namespace
}  // namespace ob::backup
