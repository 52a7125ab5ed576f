// Scenarios of the daily work in the list: changing an entry in place (double-click, the menu's
// seventh item), finding a row by typing, and importing a CSV list dropped on the window.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/driver/scenario.h"
#include "tests/e2e/driver/steps.h"
#include "tests/e2e/fixture/fixture_data.h"

namespace e2e {
namespace {

using fixture::kPassword;

const std::wstring kEditTitle = L"修改记录";

// The edit window's boxes, found at the add-record template's places.
struct EditWindow {
    HWND window, url, account, password, remark, save;
};

EditWindow WaitEditWindow(Program& p, HWND main) {
    EditWindow e{};
    e.window = p.WaitWindow(kEditTitle);
    ExpectTemplateRect(e.window, 405, 222, L"the edit window");
    ExpectFrame(e.window, false, false, L"the edit window");
    e.url = EditAt(p, e.window, 56, 16);
    e.account = EditAt(p, e.window, 56, 48);
    e.password = EditAt(p, e.window, 56, 80);
    e.remark = EditAt(p, e.window, 56, 112);
    e.save = p.ExpectControl(e.window, L"Button", L"保存");
    p.ExpectControl(e.window, L"Button", L"随机");
    if (IsWindowEnabled(main)) {
        Fail(L"the main window takes input while the edit window is open");
    }
    return e;
}

void ExpectBoxes(const EditWindow& e, const std::vector<std::wstring>& row) {
    ExpectText(e.url, row[1], L"the URL box");
    ExpectText(e.account, row[2], L"the account box");
    ExpectText(e.password, row[3], L"the password box");
    ExpectText(e.remark, row[4], L"the remark box");
}

void ExpectSelected(Program& p, HWND list, int row, const std::wstring& what) {
    RemoteList l(p.Process(), list);
    if (!WaitUntil([&] { return l.SelectedRow() == row; }, Ms(5000))) {
        Fail(what + L": row " + std::to_wstring(l.SelectedRow() + 1) + L" is selected, expected " +
             std::to_wstring(row + 1) + L"\n" + p.Describe());
    }
}

// Starts the program on the prepared rows, signs in and waits for the list to show them.
struct OnRows {
    HWND main = nullptr;
    HWND list = nullptr;
    std::vector<fixture::PlainRecord> records = fixture::Records();
};
OnRows StartOnRows(Program& p) {
    p.PutDatabase(fixture::kRows);
    p.Start();
    OnRows r;
    r.main = SignIn(p, kPassword);
    r.list = MainList(p, r.main);
    WaitRows(p, r.list, fixture::ExpectedRows(r.records));
    return r;
}

void DoubleClickEditsInPlace() {
    Program p(L"edit-double-click");
    auto [main, list, records] = StartOnRows(p);
    auto want = fixture::ExpectedRows(records);

    // Row 2 shows the fourth record (two records without a URL stand before it).
    const POINT at = RowPoint(p, list, 1);
    MouseMove(at);
    MouseClick(at);
    Pause(80);
    MouseClick(at);
    EditWindow e = WaitEditWindow(p, main);
    ExpectBoxes(e, want[1]);
    p.Shot(L"edit-window");
    const std::wstring changed = L"新密码-Edited#1";
    ReplaceText(e.password, changed);
    Click(e.save);
    HWND box = p.ExpectMessageBox(kInfoCaption, L"修改成功");
    p.Shot(L"saved");
    Acknowledge(p, box);
    p.WaitGone(e.window, L"the edit window after \"修改成功\"");

    records[3].password = changed;
    want = fixture::ExpectedRows(records);
    WaitRows(p, list, want);
    ExpectSelected(p, list, 1, L"after the edit");
    p.Shot(L"edited-row");
    ClickCloseButton(main);
    p.WaitExit();
    // The record kept its place in the file; the others are as they were.
    const auto stored = DumpDatabase(p.DatabasePath(), kPassword);
    if (stored != fixture::ExpectedStored(records)) {
        Fail(L"after the edit the file holds" + RowsText(stored) + L"\n    expected" +
             RowsText(fixture::ExpectedStored(records)));
    }
}

void SeventhMenuItemAndEnter() {
    Program p(L"edit-menu-item");
    auto [main, list, records] = StartOnRows(p);
    auto want = fixture::ExpectedRows(records);

    // The menu has seven items now; "修改选中" is the last.
    HWND menu = MenuOnRow(p, list, 4);
    p.Shot(L"menu-seven-items");
    ChooseMenuItem(p, menu, kEditSelected, Choose::LeftClick);
    EditWindow e = WaitEditWindow(p, main);
    ExpectBoxes(e, want[4]);
    // Nothing changed: "保存" writes nothing and closes the window, without a message.
    Click(e.save);
    p.WaitGone(e.window, L"the edit window after an unchanged \"保存\"");
    if (p.Appears(kInfoCaption, 500)) {
        Fail(L"a message after an unchanged \"保存\"\n" + p.Describe());
    }

    // Enter on the selected row opens it too; a blank URL is refused, then the remark changes.
    ExpectSelected(p, list, 4, L"before Enter");
    KeyPress(VK_RETURN);
    e = WaitEditWindow(p, main);
    ExpectBoxes(e, want[4]);
    ReplaceText(e.url, L"   ");
    KeyPress(VK_RETURN);
    HWND box = p.ExpectMessageBox(kInfoCaption, L"请先添加内容");
    Acknowledge(p, box);
    ReplaceText(e.url, want[4][1]);
    ReplaceText(e.remark, L"改过的备注");
    KeyPress(VK_RETURN);
    box = p.ExpectMessageBox(kInfoCaption, L"修改成功");
    Acknowledge(p, box);
    p.WaitGone(e.window, L"the edit window after \"修改成功\"");
    records[6].remark = L"改过的备注";  // row 5: the seventh record
    WaitRows(p, list, fixture::ExpectedRows(records));

    // No row selected: "未选中内容".
    menu = OpenMenuAt(p, BelowRows(list));
    ChooseMenuItem(p, menu, kEditSelected, Choose::Keys);
    box = p.ExpectMessageBox(kTipCaption, L"未选中内容");
    Acknowledge(p, box);
}

void TypingFindsARow() {
    Program p(L"find-by-typing");
    const OnRows r = StartOnRows(p);
    const HWND list = r.list;
    auto want = fixture::ExpectedRows(r.records);
    MouseClick(BelowRows(list));  // the focus in the list, no row selected
    // An account name, case-blind: "USER7" is row 10 ("user7").
    TypeText(L"USER7");
    ExpectSelected(p, list, 9, L"after typing USER7");
    p.Shot(L"found-user7");
    Pause(1300);
    // Chinese through the input method's characters: the remark " 工作 邮箱 " of row 1.
    TypeText(L"邮箱");
    ExpectSelected(p, list, 0, L"after typing 邮箱");
    Pause(1300);
    // A URL part, found going down from the selected row.
    TypeText(L"例子");
    ExpectSelected(p, list, 1, L"after typing 例子");
    Pause(1300);
    TypeText(L"zzz-none");
    Pause(300);
    ExpectSelected(p, list, 1, L"after typing a text no row holds");
    // The rows are neither filtered nor sorted.
    WaitRows(p, list, want);
}

// Posts WM_DROPFILES to the main window with a drop handle made inside the program's process,
// as the system delivers a file dropped from the shell: a DROPFILES block with the wide path.
void DropFile(Program& p, HWND main, const fs::path& file) {
    const std::wstring path = file.wstring();
    std::vector<std::uint8_t> block(sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t), 0);
    auto* df = reinterpret_cast<DROPFILES*>(block.data());
    df->pFiles = sizeof(DROPFILES);
    df->fWide = TRUE;
    POINT pt = RowPoint(p, MainList(p, main), 0);
    ScreenToClient(main, &pt);
    df->pt = pt;
    std::memcpy(block.data() + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    void* remote = VirtualAllocEx(p.Process(), nullptr, block.size(), MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    if (remote == nullptr ||
        !WriteProcessMemory(p.Process(), remote, block.data(), block.size(), nullptr)) {
        Fail(L"cannot make the drop handle in the program");
    }
    if ((GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) == 0) {
        Fail(L"the main window does not accept dropped files");
    }
    if (!PostMessageW(main, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)) {
        Fail(L"cannot post WM_DROPFILES");
    }
}

void DroppedCsvIsImported() {
    Program p(L"drop-csv-import");
    auto [main, list, records] = StartOnRows(p);

    // A Chrome export: one account the database holds, two new ones (one twice), one invalid row.
    const fs::path csv = p.Folder() / L"导出 列表.csv";
    {
        std::ofstream f(csv, std::ios::binary);
        f << "\xEF\xBB\xBF"
          << ToUtf8(
                 L"name,url,username,password,note\n"
                 L",https://mail.example.com/登录,张三,Zs#2024pass,\n"
                 L"新站,https://new.example/,新用户,pw-new-1,来自浏览器\n"
                 L",https://two.example/,two,pw-two,\n"
                 L",https://two.example/,two,pw-two,\n"
                 L",,nobody,pw-x,\n");
    }
    DropFile(p, main, csv);
    HWND box = p.ExpectMessageBox(kInfoCaption,
                                  L"“导出 列表.csv”中有 1 行无效，不能导入：\r\n"
                                  L"第 6 行：既没有网址也没有标题\r\n\r\n"
                                  L"跳过这些行，导入其余的记录吗？");
    Acknowledge(p, box);
    box =
        p.ExpectMessageBox(kInfoCaption, L"将导入 2 条记录（跳过重复 2 条，无效 1 条），确定吗？");
    p.Shot(L"drop-confirm");
    p.ClickDialogButton(box, IDOK);
    box = p.ExpectMessageBox(kInfoCaption, L"导入成功：2 条");
    Acknowledge(p, box);
    records.push_back({L"https://new.example/", L"新用户", L"pw-new-1", L"新站 | 来自浏览器"});
    records.push_back({L"https://two.example/", L"two", L"pw-two", L""});
    WaitRows(p, list, fixture::ExpectedRows(records));
    p.Shot(L"drop-imported");

    // A file that is no export: the known formats are named, nothing is written.
    const fs::path txt = p.Folder() / L"notes.txt";
    {
        std::ofstream f(txt, std::ios::binary);
        f << "just some notes\n";
    }
    DropFile(p, main, txt);
    std::wstring text;
    box = p.WaitMessageBox(kInfoCaption, &text);
    if (text.find(L"无法导入") == std::wstring::npos ||
        text.find(L"Chrome") == std::wstring::npos ||
        text.find(L"KeePassXC") == std::wstring::npos) {
        Fail(L"the message for a file that is no export reads " + Quote(text));
    }
    Acknowledge(p, box);
    WaitRows(p, list, fixture::ExpectedRows(records));
}

RegisterScenario r1({L"edit-double-click-password-same-row", DoubleClickEditsInPlace, 90});
RegisterScenario r2({L"edit-menu-seventh-item-enter-unchanged-blank", SeventhMenuItemAndEnter,
                     120});
RegisterScenario r3({L"find-by-typing", TypingFindsARow, 90});
RegisterScenario r4({L"drop-csv-import", DroppedCsvIsImported, 90});

}  // namespace
}  // namespace e2e
