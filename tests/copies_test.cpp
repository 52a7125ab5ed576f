// Copies of one database on two PCs: a write that finds another history builds on it, a file
// replaced behind the store is taken on, conflict copies beside the file are merged and moved into
// the backups, and the main window shows what is on disk.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/account_database.h"
#include "store/backup.h"
#include "store/db_format.h"
#include "tests/support/account_fixture.h"
#include "tests/support/main_window_fixture.h"
#include "ui/disk_watch.h"

namespace ob::test {
namespace {

namespace fs = std::filesystem;

const PlainRecord kA{"a.example", "alice", "pw-a", ""};
const PlainRecord kB{"b.example", "bob", "pw-b", ""};
const PlainRecord kC{"c.example", "carol", "pw-c", ""};
const PlainRecord kD{"d.example", "dave", "pw-d", ""};

constexpr const char8_t* kSyncthingCopy = u8"数据库.sync-conflict-20261213-101010-ABCDEFG.edb";
constexpr const char8_t* kNextcloudCopy = u8"数据库 (conflicted copy 2026-12-13 101010).edb";

std::vector<std::uint8_t> Bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

// The accounts of the database, in table order.
std::vector<std::string> Accounts(AccountFixture& db) {
    std::vector<std::string> out;
    for (const TableRecord& r : db.ReadTable()) {
        out.push_back(r.plain.account);
    }
    return out;
}

fs::path Named(const fs::path& folder, const char8_t* name) {
    return folder / fs::path(name);
}

// Makes a copy of the database under another name, changed there by change (the store opens the
// copy as its current database for that; the database itself is closed first).
void CopyChanged(const fs::path& copy, const std::function<void()>& change) {
    CloseDatabase();
    Put(copy, Bytes(DatabaseFilePath()));
    ASSERT_EQ(OpenDatabase(copy, kFixturePassword), 1);
    change();
    CloseDatabase();
}

std::uint64_t IdOf(AccountFixture& db, const std::string& account) {
    for (const TableRecord& r : db.ReadTable()) {
        if (r.plain.account == account) {
            return r.id;
        }
    }
    return 0;
}

// Another PC's copy of the table: the same entries in reverse order under other record ids, with
// dave added first.
void AsAnotherPcHasIt(db::Table& t) {
    std::optional<db::Table> other = db::Table::Create(t.fields());
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->Append(Enciphered(kD)));
    for (std::size_t i = t.size(); i-- > 0;) {
        std::vector<FieldValue> values;
        for (std::size_t k = 0; k < t.fields().size(); ++k) {
            values.push_back(FieldValue::OfText(t.TextAt(i, k)));
        }
        ASSERT_TRUE(other->AppendWith(values, t.IdentityAt(i), t.ChangedAt(i)));
    }
    t = std::move(*other);
}

class CopiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db.WriteAccounts({kA, kB});
        ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    }
    void TearDown() override { CloseDatabase(); }
    AccountFixture db;
};

TEST_F(CopiesTest, AWriteOnAnOlderCopyPutBackBuildsOnItInsteadOfFailing) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    const std::vector<std::uint8_t> older = Bytes(DatabaseFilePath());
    ASSERT_EQ(AddRecord(Enciphered(kD)), 1);
    // The sync service puts the older file back: this process's next write is applied to it.
    Put(DatabaseFilePath(), older);
    const PlainRecord e{"e.example", "erin", "pw-e", ""};
    ASSERT_EQ(AddRecord(Enciphered(e)), 1);
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"alice", "bob", "carol", "erin"}));
    // A delete by identity, too, finds its record in the file put back.
    Put(DatabaseFilePath(), older);
    ASSERT_EQ(DeleteAndPurgeRecord(IdOf(db, "bob")), 1);
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(GetDatabaseFacts().deletion_records, 1u);
    EXPECT_EQ(GetDatabaseFacts().version, 3);
}

TEST_F(CopiesTest, AFileUnderAnotherPasswordIsStillRefusedAndKept) {
    CloseDatabase();
    const fs::path other = db.Dir() / "other.edb";
    CopyChanged(other, [] { ASSERT_EQ(SetDatabasePassword("another password"), 1); });
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    // Written over rather than copied with overwrite_existing, which MinGW's library refuses
    // between any two files of one drive (it takes them for the same file).
    Put(DatabaseFilePath(), Bytes(other));
    const std::vector<std::uint8_t> before = Bytes(DatabaseFilePath());
    EXPECT_EQ(AddRecord(Enciphered(kC)), 0);
    EXPECT_EQ(Bytes(DatabaseFilePath()), before);
}

TEST_F(CopiesTest, AFileReplacedBehindTheStoreIsTakenOnFollowingTheEntry) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);  // the file now has identities
    const std::uint64_t bob = IdOf(db, "bob");
    std::uint64_t follow = bob;
    EXPECT_EQ(TakeOnDiskChanges(follow), 0);  // nothing changed
    EXPECT_EQ(follow, bob);
    db.ChangeFileElsewhere(AsAnotherPcHasIt);
    const std::uint64_t alice = IdOf(db, "alice");
    follow = bob;
    ASSERT_EQ(TakeOnDiskChanges(follow), 1);
    // Taken on in this process's numbering: every entry keeps its id and place, the new one
    // follows. An id held from before names the same entry.
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
    EXPECT_EQ(follow, bob);
    EXPECT_EQ(IdOf(db, "bob"), bob);
    EXPECT_EQ(IdOf(db, "alice"), alice);
    ASSERT_EQ(DeleteAndPurgeRecord(bob), 1);
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"alice", "carol", "dave"}));
}

TEST_F(CopiesTest, ConflictCopiesAreMergedByTheNextWriteAndMovedIntoTheBackups) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    const std::uint64_t alice = IdOf(db, "alice");
    const fs::path copy = Named(db.Dir(), kSyncthingCopy);
    // The other PC deleted alice and added dave; this one then adds erin.
    CopyChanged(copy, [&] {
        ASSERT_EQ(DeleteAndPurgeRecord(alice), 1);
        ASSERT_EQ(AddRecord(Enciphered(kD)), 1);
    });
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    const PlainRecord e{"e.example", "erin", "pw-e", ""};
    ASSERT_EQ(AddRecord(Enciphered(e)), 1);
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"bob", "carol", "dave", "erin"}));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(backup::FolderFor(DatabaseFilePath()) / copy.filename()));
    EXPECT_TRUE(TakeUnmergeableCopies().empty());
}

TEST_F(CopiesTest, ACopyUnderAnotherPasswordIsLeftAndToldOnce) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    const fs::path copy = Named(db.Dir(), kSyncthingCopy);
    CopyChanged(copy, [] { ASSERT_EQ(SetDatabasePassword("another password"), 1); });
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    const ConflictResult r = MergeConflictCopies();
    ASSERT_EQ(r.unmergeable.size(), 1u);
    EXPECT_EQ(r.unmergeable[0].filename(), copy.filename());
    EXPECT_FALSE(r.changed);
    EXPECT_TRUE(fs::exists(copy));
    ASSERT_EQ(AddRecord(Enciphered(kD)), 1);  // the write goes ahead, the copy stays
    EXPECT_TRUE(fs::exists(copy));
    const std::vector<fs::path> told = TakeUnmergeableCopies();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(TakeUnmergeableCopies().empty());
}

TEST_F(CopiesTest, AFileReplacedWhileACopyCannotBeMergedIsLeftForTheNextLookAtTheFile) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    const fs::path copy = Named(db.Dir(), kSyncthingCopy);
    CopyChanged(copy, [] { ASSERT_EQ(SetDatabasePassword("another password"), 1); });
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    const std::uint64_t bob = IdOf(db, "bob");
    // The sync service replaces the file between the window's look at it and its look at the
    // copies: the second look leaves the new content to the next look at the file.
    db.ChangeFileElsewhere(AsAnotherPcHasIt);
    const ConflictResult r = MergeConflictCopies();
    EXPECT_FALSE(r.changed);
    ASSERT_EQ(r.unmergeable.size(), 1u);
    std::uint64_t follow = bob;
    ASSERT_EQ(TakeOnDiskChanges(follow), 1);
    EXPECT_EQ(Accounts(db), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
    EXPECT_EQ(follow, bob);
}

// An edit refused because a conflict copy holds a later change of its entry still writes the
// merge: asked to look again, the user sees the other change, and the copy is out of the way.
TEST_F(CopiesTest, AnEditRefusedByAConflictCopysChangeStillWritesTheMerge) {
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    const std::uint64_t bob = IdOf(db, "bob");
    ASSERT_EQ(GoToRecordId(bob), 1);
    std::array<SecureString, 4> texts;
    const char* names[] = {"网址", "帐号", "密码", "备注"};
    for (std::size_t k = 0; k < 4; ++k) {
        texts[k] = ReadField(names[k]).text;
    }
    const std::uint64_t digest = StoredTextsDigest(texts);
    const fs::path copy = Named(db.Dir(), kSyncthingCopy);
    const PlainRecord there{"b.example", "bob", "changed there", ""};
    CopyChanged(copy, [&] {
        ASSERT_EQ(GoToRecordId(bob), 1);
        ASSERT_EQ(ReplaceRecord(bob, digest, Enciphered(there)), ReplaceStatus::Replaced);
    });
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    const PlainRecord here{"b.example", "bob", "changed here", ""};
    EXPECT_EQ(ReplaceRecord(bob, digest, Enciphered(here)), ReplaceStatus::Changed);
    EXPECT_FALSE(fs::exists(copy));
    CloseDatabase();
    const std::vector<TableRecord> t = db.ReadTable();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].plain.password, "changed there");
}

TEST_F(CopiesTest, AnOlderFormatFileGetsIdentitiesAtItsFirstWrite) {
    CloseDatabase();
    // A file as the builds before identities wrote it.
    std::optional<db::Table> t = db::Table::Create(db::AccountFields(), db::BodyLayout::Plain);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(t->Append(Enciphered(kA)));
    ASSERT_TRUE(t->Append(Enciphered(kB)));
    std::optional<std::vector<std::uint8_t>> image = db::EncodeFile(*t, db::Header{}, nullptr);
    ASSERT_TRUE(image.has_value());
    Put(DatabaseFilePath(), *image);
    ASSERT_EQ(OpenDatabase(DatabaseFilePath()), 1);
    EXPECT_EQ(GetDatabaseFacts().version, 1);
    const std::uint64_t bob = t->Id(1);
    ASSERT_EQ(GoToRecordId(bob), 1);
    ASSERT_EQ(AddRecord(Enciphered(kC)), 1);
    EXPECT_EQ(GetDatabaseFacts().version, 3);
    ASSERT_EQ(GoToRecordId(bob), 1);  // the write kept every record's id
    CloseDatabase();
    std::vector<std::uint8_t> bytes = Bytes(DatabaseFilePath());
    std::optional<db::Header> h = db::ParseHeader(bytes);
    ASSERT_TRUE(h.has_value());
    std::optional<db::Table> written = db::DecodeFile(bytes, *h, nullptr);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(written->HasIdentities());
    EXPECT_NE(written->IdentityAt(0), written->IdentityAt(1));
    EXPECT_EQ(written->Id(1), bob);
}

// ---- The main window ------------------------------------------------------------------------

using CopiesWindow = MainWindowTest;

TEST_F(CopiesWindow, AFileReplacedWhileTheWindowIsOpenIsShownKeepingTheSelection) {
    db.WriteAccounts({kA, kB, kC});
    OpenMain();
    sp.SelectRow(main_, kAccountList, 1);  // bob
    db.ChangeFileElsewhere([](db::Table& t) {
        t.SetDeleted(0, true);
        t = t.WithoutDeleted();
        ASSERT_TRUE(t.Append(Enciphered(kD)));
    });
    sp.AdvanceTime(kDiskWatchMs);
    ASSERT_TRUE(sp.WaitForIdle());
    EXPECT_EQ(Rows(), RowsOf({kB, kC, kD}));
    const std::vector<int> selected = sp.ListRowsSelectedByCode(main_, kAccountList);
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.back(), 0);  // bob, now the first row
    EXPECT_TRUE(sp.MessageBoxes().empty());
}

// An edit refused because the file was replaced meanwhile (the entry changed there) takes the
// file on without writing; the list shows that content at the window's next look.
TEST_F(CopiesWindow, ContentTakenOnByARefusedEditIsShownAtTheNextLook) {
    db.WriteAccounts({kA, kB});
    OpenMain();
    const int row = 1;
    const std::uint64_t id = RecordIdOfRow(row);
    const std::uint64_t digest = StoredDigestOfRow(row);
    const PlainRecord elsewhere{"b.example", "bob", "changed elsewhere", ""};
    db.ChangeFileElsewhere([&](db::Table& t) {
        std::optional<db::Table> edited = t.WithRecordReplaced(1, Enciphered(elsewhere));
        ASSERT_TRUE(edited.has_value());
        t = std::move(*edited);
    });
    const PlainRecord mine{"b.example", "bob", "changed here", ""};
    EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(mine)), ReplaceStatus::Changed);
    sp.AdvanceTime(kDiskWatchMs);
    ASSERT_TRUE(sp.WaitForIdle());
    EXPECT_EQ(Rows(), RowsOf({kA, elsewhere}));
}

TEST_F(CopiesWindow, ConflictCopiesAreMergedAtSignInAndAnUnmergeableOneIsToldOnce) {
    db.WriteAccounts({kA, kB});
    // One copy the other PC added to; one under another password.
    const fs::path merged = Named(db.Dir(), kSyncthingCopy);
    const fs::path foreign = Named(db.Dir(), kNextcloudCopy);
    ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    CopyChanged(merged, [] { ASSERT_EQ(AddRecord(Enciphered(kC)), 1); });
    CopyChanged(foreign, [] { ASSERT_EQ(SetDatabasePassword("another password"), 1); });
    sp.ExpectMessageBox("发现无法合并的冲突副本：数据库 (conflicted copy 2026-12-13 101010).edb");
    OpenMain();
    ASSERT_TRUE(sp.WaitForIdle());
    EXPECT_EQ(Rows(), RowsOf({kA, kB, kC}));
    EXPECT_FALSE(fs::exists(merged));
    EXPECT_TRUE(fs::exists(foreign));
    sp.AdvanceTime(5 * kDiskWatchMs);
    ASSERT_TRUE(sp.WaitForIdle());
    EXPECT_EQ(sp.MessageBoxes().size(), 1u);
}

}  // namespace
}  // namespace ob::test
