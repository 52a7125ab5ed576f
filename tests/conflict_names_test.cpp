// Conflict copies' names: what each sync service writes is recognised, our own files never are.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/backup.h"
#include "store/conflict_names.h"

namespace ob::db {
namespace {

namespace fs = std::filesystem;

const char* Text(const char8_t* s) {
    return reinterpret_cast<const char*>(s);
}

struct Case {
    const char8_t* name;
    bool conflict_copy;
    const char* why;
};

// Every name against the database "数据库.edb" in the same folder.
const Case kCases[] = {
    // Syncthing.
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF7.edb", true, "syncthing"},
    {u8"数据库.sync-conflict-20240515-093000-abcdef7.edb", true, "syncthing, id in lower case"},
    {u8"数据库.SYNC-CONFLICT-20240515-093000-ABCDEF7.EDB", true, "syncthing, upper case"},
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF7.sync-conflict-20240516-101010-XYZ2345.edb",
     true, "syncthing, a conflict of a conflict"},
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF.edb", false, "syncthing, short id"},
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF78.edb", false, "syncthing, long id"},
    {u8"数据库.sync-conflict-2024051-093000-ABCDEF7.edb", false, "syncthing, short date"},
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF7.edb.tmp", false, "syncthing, not .edb"},
    {u8"数据库.sync-conflict-20240515-093000-ABC_EF7.edb", false, "syncthing, id not alnum"},
    // Dropbox.
    {u8"数据库 (张三's conflicted copy 2024-05-15).edb", true, "dropbox"},
    {u8"数据库 (DESKTOP-1A2B3C's conflicted copy 2024-05-15).edb", true, "dropbox, a PC"},
    {u8"数据库 (Bob\u2019s conflicted copy 2024-05-15).edb", true, "dropbox, typographic '"},
    {u8"数据库 (Bob's Conflicted Copy 2024-05-15).edb", true, "dropbox, capitals"},
    {u8"数据库 (Bob's conflicted copy 2024-05-15 (1)).edb", true, "dropbox, numbered"},
    {u8"数据库 (Bob (home)'s conflicted copy 2024-05-15).edb", true, "dropbox, ( in the name"},
    {u8"数据库 ('s conflicted copy 2024-05-15).edb", false, "dropbox without who"},
    {u8"数据库 (Bob's conflicted copy 2024-5-15).edb", false, "dropbox, short date"},
    {u8"数据库 (Bob's conflicted copy 2024-05-15) x.edb", false, "dropbox, text after"},
    {u8"数据库 (Bob's conflicted copy 2024-05-15 (x)).edb", false, "dropbox, number not digits"},
    {u8"数据库(Bob's conflicted copy 2024-05-15).edb", false, "dropbox, no space before ("},
    // Nextcloud and ownCloud.
    {u8"数据库 (conflicted copy 2024-05-15 093000).edb", true, "nextcloud"},
    {u8"数据库 (conflicted copy 张三 2024-05-15 093000).edb", true, "nextcloud with user"},
    {u8"数据库 (Conflicted Copy 2024-05-15 093000).EDB", true, "nextcloud, capitals"},
    {u8"数据库 (conflicted copy 2024-05-15).edb", false, "nextcloud without time"},
    {u8"数据库 (conflicted copy  2024-05-15 093000).edb", false, "nextcloud, empty user"},
    {u8"数据库 (conflicted copy 2024-05-15 0930).edb", false, "nextcloud, short time"},
    {u8"数据库_conflict-20240515-093000.edb", true, "older ownCloud"},
    {u8"数据库_conflict-bob-20240515-093000.edb", true, "older ownCloud with user"},
    {u8"数据库_conflict-2024-0515-093000.edb", false, "older ownCloud, bad stamp"},
    {u8"数据库_conflict--20240515-093000.edb", false, "older ownCloud, empty user"},
    // OneDrive.
    {u8"数据库-DESKTOP-1A2B3C4.edb", true, "onedrive"},
    {u8"数据库-office_pc.edb", true, "onedrive, underscore"},
    {u8"数据库-张三的电脑.edb", true, "onedrive, PC named in Chinese"},
    {u8"数据库-LAPTOP-2.edb", true, "onedrive, numbered"},
    {u8"数据库-2024.edb", true, "onedrive, a PC named in digits"},
    {u8"数据库-.edb", false, "onedrive without a name"},
    {u8"数据库-My PC.edb", false, "onedrive, a space is no PC name"},
    {u8"数据库-PC.old.edb", false, "onedrive, a dot is no PC name"},
    {u8"数据库-0123456789012345678901234567890123456789012345678901234567890123.edb", false,
     "onedrive, longer than any PC name"},
    // Nutstore.
    {u8"数据库-conflict.edb", true, "nutstore on Windows"},
    {u8"数据库-NSConflict.edb", true, "nutstore on macOS/Linux"},
    {u8"数据库-nsconflict-张三.edb", true, "nutstore with nickname"},
    {u8"数据库-conflict (2).edb", true, "nutstore numbered"},
    {u8"数据库-conflict_1.edb", true, "nutstore numbered with _"},
    // Our backups' shape is never a PC name, wherever the file is.
    {u8"数据库-20240515-093000.edb", false, "a backup"},
    {u8"数据库-20240515-093000-2.edb", false, "a second backup in one second"},
    {u8"数据库-20240515-093000.EDB", false, "a backup in capitals"},
    // Our own files and the sync services' temporaries.
    {u8"数据库.edb", false, "the database itself"},
    {u8"数据库.EDB", false, "the database itself, capitals"},
    {u8"数据库.edb.lock", false, "the lock"},
    {u8"数据库.edb.~0123456789abcdef.tmp", false, "a temporary"},
    {u8"数据库.edb.~0123456789abcdef.old", false, "the kept previous content"},
    {u8"备份", false, "the backups' folder"},
    {u8".syncthing.数据库.edb.tmp", false, "a syncthing temporary"},
    {u8"~syncthing~数据库.edb.tmp", false, "a syncthing temporary (Windows)"},
    {u8".syncthing.数据库.sync-conflict-20240515-093000-ABCDEF7.edb.tmp", false,
     "a syncthing temporary of a conflict copy"},
    // Other databases and other files.
    {u8"数据库2.sync-conflict-20240515-093000-ABCDEF7.edb", false, "another database's copy"},
    {u8"数据.sync-conflict-20240515-093000-ABCDEF7.edb", false, "a shorter stem"},
    {u8"数据库 (Bob's conflicted copy 2024-05-15).csv", false, "another extension"},
    {u8"数据库.sync-conflict-20240515-093000-ABCDEF7", false, "no extension"},
    {u8"数据库 - 副本.edb", false, "a copy made by Explorer"},
    {u8"数据库.conflict.edb", false, "a dot before the word"},
    {u8"数据库-conflicting.edb", true, "(a PC may be named so)"},
};

TEST(ConflictNames, SyncServicesCopiesAreRecognisedAndOurFilesAreNot) {
    const fs::path db = fs::path("/sync folder") / fs::path(u8"数据库.edb");
    for (const Case& c : kCases) {
        EXPECT_EQ(IsConflictCopyName(fs::path(c.name), db), c.conflict_copy)
            << Text(c.name) << " (" << c.why << ")";
        // The folder the name comes with does not matter.
        EXPECT_EQ(IsConflictCopyName(db.parent_path() / fs::path(c.name), db), c.conflict_copy)
            << Text(c.name);
    }
}

TEST(ConflictNames, TheDatabaseNameDecides) {
    struct NamedCase {
        const char8_t* database;
        const char8_t* name;
        bool conflict_copy;
    };
    const NamedCase cases[] = {
        // An ASCII database name compares as Windows compares names.
        {u8"Passwords.edb", u8"passwords.sync-conflict-20240515-093000-ABCDEF7.edb", true},
        {u8"Passwords.edb", u8"PASSWORDS-OFFICE.EDB", true},
        {u8"Passwords.edb", u8"Passwords-20240515-093000.edb", false},
        // Dots in the stem; a name without extension.
        {u8"my.keys.edb", u8"my.keys (conflicted copy 2024-05-15 093000).edb", true},
        {u8"my.keys.edb", u8"my.sync-conflict-20240515-093000-ABCDEF7.keys.edb", false},
        {u8"keys", u8"keys.sync-conflict-20240515-093000-ABCDEF7", true},
        {u8"keys", u8"keys.lock", false},
        {u8"keys", u8"keys.~0123456789abcdef.tmp", false},
        // The conflict copy of one database is not another's.
        {u8"工作.edb", u8"数据库-conflict.edb", false},
        {u8"数据库.edb", u8"工作-conflict.edb", false},
    };
    for (const NamedCase& c : cases) {
        EXPECT_EQ(IsConflictCopyName(fs::path(c.name), fs::path(c.database)), c.conflict_copy)
            << Text(c.database) << " / " << Text(c.name);
    }
}

TEST(ConflictNames, NoBackupNameIsTakenForACopy) {
    const fs::path db(u8"数据库.edb");
    const backup::Stamp stamps[] = {
        {2024, 5, 15, 9, 30, 0, 1},
        {2024, 5, 15, 9, 30, 0, 2},
        {1999, 12, 31, 23, 59, 59, 117},
    };
    for (const backup::Stamp& s : stamps) {
        const fs::path name = backup::FileNameFor(db, s);
        EXPECT_FALSE(IsConflictCopyName(name, db)) << name;
    }
}

}  // namespace
}  // namespace ob::db
