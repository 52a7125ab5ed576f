// Scenarios of a database kept in a sync folder: the file replaced under the open window, and
// conflict copies a sync service left beside it, merged or told at sign-in.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "tests/e2e/driver/scenario.h"
#include "tests/e2e/driver/steps.h"
#include "tests/e2e/fixture/fixture_data.h"

namespace e2e {
namespace {

using fixture::kPassword;
using Rows = std::vector<std::vector<std::wstring>>;

// The prepared file at the path (outside the program's start, as a sync service puts it there).
void PutPrepared(const std::wstring& fixture_name, const fs::path& to) {
    const fs::path from = TheConfig().fixtures / fixture_name;
    if (!fs::exists(from)) {
        throw NotRun{L"the prepared database " + fixture_name + L" could not be made"};
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The row whose account is account (each account of the fixtures is unique).
int RowOfAccount(const Rows& rows, const std::wstring& account) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i][2] == account) {
            return static_cast<int>(i);
        }
    }
    Fail(L"no row with the account " + Quote(account) + RowsText(rows));
}

// Fails when a message box of the program was ever visible.
void ExpectNoMessageBoxEver(Program& p) {
    for (const std::wstring& seen : p.EverVisible()) {
        for (const std::wstring& caption : {kInfoCaption, kTipCaption, kErrorCaption}) {
            if (seen.rfind(Quote(caption) + L" [", 0) == 0) {
                Fail(L"a message box was shown: " + seen + L"\n" + p.Describe());
            }
        }
    }
}

// Waits out ms (a look's tick, when a box would be told) and fails when a message box of the
// program was visible at any moment since it started.
void ExpectNoMessage(Program& p, int ms) {
    Pause(ms);
    ExpectNoMessageBoxEver(p);
}

// Fails unless the row whose account is account is selected (within a second); returns it.
int ExpectSelectedAccount(Program& p, HWND list, const Rows& rows, const std::wstring& account,
                          const std::wstring& what) {
    const int row = RowOfAccount(rows, account);
    RemoteList l(p.Process(), list);
    if (!WaitUntil([&] { return l.SelectedRow() == row; }, 1000)) {
        Fail(what + L": row " + std::to_wstring(l.SelectedRow() + 1) +
             L" is selected, expected row " + std::to_wstring(row + 1) + L" (" + account + L")");
    }
    return row;
}

// Fails unless the database is byte for byte the prepared file last put in its place.
void ExpectUnwritten(Program& p, const std::wstring& fixture_name, const std::wstring& what) {
    if (Bytes(p.DatabasePath()) != Bytes(TheConfig().fixtures / fixture_name)) {
        Fail(what + L": the program wrote the database, which is no longer " + fixture_name +
             L" as it was put there");
    }
}

// Fails unless the file holds exactly these records (deciphered with the access password).
void ExpectStored(const fs::path& file, const std::vector<fixture::PlainRecord>& records,
                  const std::wstring& what) {
    const Rows stored = DumpDatabase(file, kPassword);
    if (stored != fixture::ExpectedStored(records)) {
        Fail(what + L": the file holds" + RowsText(stored) + L"\n    expected" +
             RowsText(fixture::ExpectedStored(records)));
    }
}

// The program on the prepared rows, with the files given laid beside the database before it
// starts; signed in. Returns the main window's list.
HWND StartOnRows(Program& p, const std::vector<std::pair<std::wstring, std::wstring>>& beside) {
    p.PutDatabase(fixture::kRows);
    for (const auto& [fixture_name, name] : beside) {
        PutPrepared(fixture_name, p.Folder() / name);
    }
    p.Start();
    return MainList(p, SignIn(p, kPassword));
}

// Clicks the row whose account is account and waits until it is selected.
void SelectRow(Program& p, HWND list, const Rows& rows, const std::wstring& account) {
    const int row = RowOfAccount(rows, account);
    MouseClick(RowPoint(p, list, row));
    RemoteList l(p.Process(), list);
    if (!WaitUntil([&] { return l.SelectedRow() == row; }, 2000)) {
        Fail(L"clicking row " + std::to_wstring(row + 1) + L" does not select it");
    }
}

// How a sync service puts a file it brings from another PC in place.
enum class Arrival {
    Rename,   // written beside under the service's temporary name, then renamed over the target
    InPlace,  // the target itself overwritten (opened, truncated, written)
};

// Puts the prepared file at target as a sync service does, then, without any input, waits until
// the list shows after: at most 5 s from the moment the file is in place. Prints that time.
void ArriveAndWaitRows(Program& p, HWND list, const std::wstring& fixture_name,
                       const fs::path& target, Arrival how, const Rows& after) {
    RemoteList l(p.Process(), list);
    std::chrono::steady_clock::time_point arrived;
    if (how == Arrival::Rename) {
        const fs::path temp =
            target.parent_path() / (L".syncthing." + target.filename().wstring() + L".tmp");
        PutPrepared(fixture_name, temp);
        arrived = std::chrono::steady_clock::now();
        if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            Fail(L"cannot rename the new file to " + target.filename().wstring() + L" (error " +
                 std::to_wstring(GetLastError()) + L") while the program runs");
        }
    } else {
        const fs::path from = TheConfig().fixtures / fixture_name;
        if (!CopyFileW(from.c_str(), target.c_str(), FALSE)) {
            Fail(L"cannot overwrite " + target.filename().wstring() + L" (error " +
                 std::to_wstring(GetLastError()) + L") while the program runs");
        }
        arrived = std::chrono::steady_clock::now();
    }
    Rows seen;
    const bool shown = WaitUntil(
        [&] {
            seen = l.Rows();
            return seen == after;
        },
        5000, 20);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - arrived)
                             .count();
    const std::wstring way = how == Arrival::Rename ? L"renamed to " : L"written over ";
    if (!shown) {
        Fail(L"the list does not show what " + fixture_name + L" brings within " +
             std::to_wstring(Ms(5000)) + L" ms after it was " + way + target.filename().wstring() +
             L"; expected" + RowsText(after) + L"\n    it shows" + RowsText(seen));
    }
    Out(L"  the list showed what " + fixture_name + L" brings " + std::to_wstring(ms) +
        L" ms after it was " + way + target.filename().wstring());
}

// The records in the order the program shows a file it took on: the entries it showed keep their
// places (each keeps the program's record id, so a row's id never names another entry), the
// file's other entries follow in the file's order.
std::vector<fixture::PlainRecord> AsTakenOn(const std::vector<fixture::PlainRecord>& shown,
                                            const std::vector<fixture::PlainRecord>& file) {
    auto same = [](const fixture::PlainRecord& a, const fixture::PlainRecord& b) {
        return a.url == b.url && a.account == b.account && a.password == b.password &&
               a.remark == b.remark;
    };
    auto holds = [&](const std::vector<fixture::PlainRecord>& in, const fixture::PlainRecord& r) {
        return std::any_of(in.begin(), in.end(),
                           [&](const fixture::PlainRecord& x) { return same(x, r); });
    };
    std::vector<fixture::PlainRecord> out;
    for (const fixture::PlainRecord& r : shown) {
        if (holds(file, r)) {
            out.push_back(r);
        }
    }
    for (const fixture::PlainRecord& r : file) {
        if (!holds(shown, r)) {
            out.push_back(r);
        }
    }
    return out;
}

void FileReplacedWhileOpen() {
    Program p(L"sync-file-replaced");
    HWND list = StartOnRows(p, {});
    WaitRows(p, list, fixture::ExpectedRows(fixture::Records()));
    RemoteList l(p.Process(), list);
    const fixture::OtherPcCopy other = fixture::SyncedRows();
    struct Step {
        const std::wstring& file;
        std::vector<fixture::PlainRecord> records;  // what the file holds
        Arrival how;
        std::wstring select;  // the account of the row clicked before
        bool kept;            // whether the file still holds that entry
        int pause_ms;         // from the click to the file's arrival: moments of the 2 s period
    };
    const Step steps[] = {
        // A row after the one the other PC deleted: its row number drops by one.
        {other.file, fixture::AfterOtherPc(other), Arrival::Rename, L"user5", true, 2500},
        // An older copy put back (a lower change counter) is what is on disk as well; the
        // selected entry is not in it: no row is selected, rather than whichever took its number.
        {fixture::kRows, fixture::Records(), Arrival::Rename, L"second", false, 700},
        // A service that writes the file itself: the looks may meet it half written.
        {other.file, fixture::AfterOtherPc(other), Arrival::InPlace, L"user7", true, 1600},
    };
    std::vector<fixture::PlainRecord> shown = fixture::Records();
    Rows rows = fixture::ExpectedRows(shown);
    for (const Step& step : steps) {
        SelectRow(p, list, rows, step.select);
        Pause(step.pause_ms);
        shown = AsTakenOn(shown, step.records);
        rows = fixture::ExpectedRows(shown);
        ArriveAndWaitRows(p, list, step.file, p.DatabasePath(), step.how, rows);
        p.Shot(L"replaced");
        const std::wstring what = L"after " + step.file + L" arrived";
        int selected = -1;
        if (step.kept) {
            selected = ExpectSelectedAccount(p, list, rows, step.select, what);
        } else if (WaitUntil([&] { return l.SelectedRow() != -1; }, 1000)) {
            Fail(what + L": row " + std::to_wstring(l.SelectedRow() + 1) +
                 L" is selected although the selected entry is gone");
        }
        // The next looks find nothing more to do: the rows and the selection stay.
        Pause(2200);
        WaitRows(p, list, rows, 0);
        if (l.SelectedRow() != selected) {
            Fail(what + L": a later look moved the selection to row " +
                 std::to_wstring(l.SelectedRow() + 1));
        }
        // The program took the file on as it is and wrote nothing: a write would make the sync
        // service carry the file back to the other PC, and again after every look.
        ExpectUnwritten(p, step.file, what);
    }
    ExpectNoMessageBoxEver(p);
}

const std::wstring kSyncthingCopy = L"数据库.sync-conflict-20261213-101010-ABCDEFG.edb";
const std::wstring kOneDriveCopy = L"数据库-OFFICE-PC.edb";
const std::wstring kDropboxCopy = L"数据库 (张三's conflicted copy 2026-12-13).edb";

void ConflictCopyMergedAtSignIn() {
    Program p(L"sync-conflict-merged");
    const fixture::OtherPcCopy other = fixture::ConflictRows();
    HWND list = StartOnRows(p, {{other.file, kSyncthingCopy}});
    const auto merged = fixture::AfterOtherPc(other);
    WaitRows(p, list, fixture::ExpectedRows(merged), 6000);
    p.Shot(L"merged");
    // The first look's tick, when a box would be told, passes without one.
    ExpectNoMessage(p, 3000);

    const fs::path copy = p.Folder() / kSyncthingCopy;
    const fs::path kept = p.Folder() / L"备份" / kSyncthingCopy;
    if (fs::exists(copy)) {
        Fail(L"the merged conflict copy is still beside the database");
    }
    if (!fs::exists(kept) || Bytes(kept) != Bytes(TheConfig().fixtures / other.file)) {
        Fail(L"the merged conflict copy is not in 备份 as it was (" + kept.wstring() + L")");
    }
    // The database as it was before the merge's write is kept as a dated backup.
    bool backed_up = false;
    for (const auto& e : fs::directory_iterator(p.Folder() / L"备份")) {
        backed_up = backed_up || (e.path().filename() != kSyncthingCopy &&
                                  Bytes(e.path()) == Bytes(TheConfig().fixtures / fixture::kRows));
    }
    if (!backed_up) {
        Fail(L"备份 holds no copy of the database as it was before the merge");
    }
    ExpectStored(p.DatabasePath(), merged, L"after the merge");
    WaitRows(p, list, fixture::ExpectedRows(merged), 0);
}

// A copy the sync service puts beside the database while the window is open, as it writes any
// file: under its temporary name, then renamed. The list shows the merge within 5 s without any
// input, keeping the selected entry selected.
void ConflictCopyAppearingWhileOpen() {
    Program p(L"sync-conflict-while-open");
    const fixture::OtherPcCopy first = fixture::ConflictRows();
    HWND list = StartOnRows(p, {{first.file, kSyncthingCopy}});
    std::vector<fixture::PlainRecord> merged = fixture::AfterOtherPc(first);
    const Rows before = WaitRows(p, list, fixture::ExpectedRows(merged), 6000);
    SelectRow(p, list, before, L"user5");
    Pause(2500);

    // The second copy deleted another record (row 2's entry) and added two; each side's
    // deletion holds against the entry the other side still has.
    const fixture::OtherPcCopy second = fixture::SyncedRows();
    const auto records = fixture::Records();
    std::erase_if(merged, [&](const fixture::PlainRecord& r) {
        return r.account == records[second.deleted].account;
    });
    merged.insert(merged.end(), second.added.begin(), second.added.end());
    const fs::path copy = p.Folder() / kOneDriveCopy;
    ArriveAndWaitRows(p, list, second.file, copy, Arrival::Rename, fixture::ExpectedRows(merged));
    p.Shot(L"merged-while-open");
    ExpectSelectedAccount(p, list, fixture::ExpectedRows(merged), L"user5", L"after the merge");
    ExpectNoMessage(p, 2500);
    if (fs::exists(copy) || !fs::exists(p.Folder() / L"备份" / kOneDriveCopy)) {
        Fail(L"the merged copy was not moved from beside the database into 备份");
    }
    ExpectStored(p.DatabasePath(), merged, L"after the merge");
}

void UnmergeableCopyToldOnce() {
    Program p(L"sync-conflict-other-password");
    const fixture::OtherPcCopy other = fixture::ForeignRows();
    HWND list = StartOnRows(p, {{other.file, kDropboxCopy}});
    const Rows rows = fixture::ExpectedRows(fixture::Records());
    WaitRows(p, list, rows);

    HWND box = p.ExpectMessageBox(kInfoCaption, L"发现无法合并的冲突副本：" + kDropboxCopy, 8000);
    Pause(300);  // painted
    p.Shot(L"unmergeable-copy");
    std::wstring figures;
    const std::wstring icon = MessageBoxIcon(box, &figures);
    Out(L"  the box's icon against each standard icon: " + figures);
    if (icon != L"warning") {
        Fail(L"the box shows the icon " + Quote(icon) + L", expected the warning icon (" + figures +
             L")");
    }
    int buttons = 0;
    for (const ControlInfo& c : Controls(box)) {
        buttons += c.visible && _wcsicmp(c.cls.c_str(), L"Button") == 0 ? 1 : 0;
    }
    if (buttons != 1 || GetDlgItem(box, IDOK) == nullptr) {
        Fail(L"the box has " + std::to_wstring(buttons) + L" buttons, expected OK alone");
    }
    int boxes = 0;
    for (const WindowInfo& w : p.Windows()) {
        boxes += w.visible && w.title == kInfoCaption ? 1 : 0;
    }
    if (boxes != 1) {
        Fail(std::to_wstring(boxes) + L" message boxes are up at once\n" + p.Describe());
    }
    Acknowledge(p, box);

    // Told once per sign-in: the looks every 2 s find the copy again and say nothing.
    if (p.Appears(kInfoCaption, 10000)) {
        Fail(L"a second message came after the copy was told\n" + p.Describe());
    }
    WaitRows(p, list, rows, 0);
    const fs::path copy = p.Folder() / kDropboxCopy;
    if (Bytes(copy) != Bytes(TheConfig().fixtures / other.file)) {
        Fail(L"the copy under another password is not left as it was beside the database");
    }
    if (fs::exists(p.Folder() / L"备份" / kDropboxCopy)) {
        Fail(L"the copy under another password was put into 备份");
    }
    ExpectUnwritten(p, fixture::kRows, L"with a copy it cannot merge beside it");
}

RegisterScenario r1({L"sync-file-replaced-shows-within-5s", FileReplacedWhileOpen, 90});
RegisterScenario r2({L"sync-conflict-copy-merged-at-sign-in", ConflictCopyMergedAtSignIn, 90});
RegisterScenario r4({L"sync-conflict-copy-appearing-while-open-merged",
                     ConflictCopyAppearingWhileOpen, 90});
RegisterScenario r3({L"sync-conflict-copy-other-password-told-once", UnmergeableCopyToldOnce, 90});

}  // namespace
}  // namespace e2e
