// The clipboard that forgets, in real time: a copied password is gone ten seconds later; a text
// another program put there since is left alone; closing the main window clears the copy before
// the program ends. These are the only real-time waits of the ten seconds (the scripted-platform
// tests cover the rest on a fake clock).
#include <windows.h>

#include <chrono>

#include "tests/e2e/driver/scenario.h"
#include "tests/e2e/driver/steps.h"
#include "tests/e2e/fixture/fixture_data.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

bool ClipboardEmpty(const ClipboardContent& c) {
    return c.opened && !c.ansi && !c.unicode;
}

std::wstring Describe(const ClipboardContent& c) {
    if (!c.opened) {
        return L"(the clipboard could not be opened)";
    }
    return L"CF_UNICODETEXT " + (c.unicode ? Quote(*c.unicode) : std::wstring(L"nothing")) +
           L", CF_TEXT " + (c.ansi ? Quote(FromGbk(*c.ansi)) : std::wstring(L"nothing"));
}

void CopyPassword(Program& p, HWND list, const std::wstring& want) {
    HWND menu = MenuOnRow(p, list, 0);
    ChooseMenuItem(p, menu, kCopyPassword, Choose::LeftClick);
    ExpectClipboard(want, L"\"复制密码\"");
}

// The program on the prepared rows, signed in, with every row shown; the main window and its list.
struct Signed {
    HWND main, list;
};
Signed SignInToRows(Program& p) {
    p.PutDatabase(fixture::kRows);
    p.Start();
    HWND main = SignIn(p, fixture::kPassword);
    HWND list = MainList(p, main);
    WaitRows(p, list, fixture::ExpectedRows(fixture::Records()));
    return {main, list};
}

void ClipboardForgetsOwnCopyOnly() {
    Program p(L"clipboard-forgets");
    const auto [main, list] = SignInToRows(p);
    const std::wstring password = fixture::ExpectedRows(fixture::Records())[0][3];

    // Cleared about ten seconds after the copy, not before.
    auto copied = Clock::now();
    CopyPassword(p, list, password);
    ClipboardContent c;
    if (!WaitUntil([&] { return ClipboardEmpty(c = ReadClipboard()); }, Ms(14000), 100)) {
        Fail(L"14 s after \"复制密码\" the clipboard still holds " + Describe(c));
    }
    const double after = std::chrono::duration<double>(Clock::now() - copied).count();
    if (after < 9.5) {
        Fail(L"the clipboard was emptied " + std::to_wstring(after) + L" s after the copy");
    }
    if (p.Appears(kInfoCaption, 0) || p.Appears(kTipCaption, 0)) {
        Fail(L"a message box appeared for the clearing");
    }

    // Another program's text put there after the copy stays.
    CopyPassword(p, list, password);
    const std::wstring theirs = L"另一个程序的文字";
    if (!PutClipboardSentinel(theirs)) {
        Fail(L"cannot put a text on the clipboard");
    }
    Pause(Ms(11500));
    c = ReadClipboard();
    if (!c.unicode || *c.unicode != theirs) {
        Fail(L"11.5 s after another program's copy the clipboard holds " + Describe(c) +
             L", expected that program's " + Quote(theirs));
    }

    // Closing the main window at once clears the copy before the program ends.
    CopyPassword(p, list, password);
    ClickCloseButton(main);
    if (DWORD code = p.WaitExit(); code != 0) {
        Fail(L"expected exit code 0, got " + std::to_wstring(static_cast<int>(code)));
    }
    c = ReadClipboard();
    if (!ClipboardEmpty(c)) {
        Fail(L"after the program ended the clipboard holds " + Describe(c));
    }
}

// Selects the whole text of the focused box as a person does: End, Shift+Home.
void SelectAllTyped() {
    KeyPress(VK_END);
    KeyPress(VK_HOME, true);
}

// Ctrl+C, Ctrl+X and the context menu's copy in the add-record window's password box give the
// program's own copy (marked like the menu's copies), and it is cleared when the main window
// closes; a cut empties the box.
void PasswordBoxCopiesAreTheProgramsOwn() {
    Program p(L"clipboard-password-box");
    const auto [main, list] = SignInToRows(p);
    AddWindow a = OpenAddWindow(p, main, list, BelowRows(list));
    const std::wstring password = L"Pw-盒子-2024";

    ReplaceText(a.password, password);
    SelectAllTyped();
    PutClipboardSentinel(L"before");
    KeyPress('C', false, true);
    ExpectClipboard(password, L"Ctrl+C in the password box");

    PutClipboardSentinel(L"before");
    Click(a.password, true);  // the edit box's own context menu
    Pause(500);
    KeyPress('C');  // its copy: "&Copy", "复制(&C)"
    ExpectClipboard(password, L"the context menu's copy in the password box");

    PutClipboardSentinel(L"before");
    Click(a.password);
    SelectAllTyped();
    KeyPress('X', false, true);
    ExpectClipboard(password, L"Ctrl+X in the password box");
    ExpectText(a.password, L"", L"the password box after Ctrl+X");

    ClickCloseButton(a.window);
    p.WaitGone(a.window, L"the add-record window");
    ClickCloseButton(main);
    if (DWORD code = p.WaitExit(); code != 0) {
        Fail(L"expected exit code 0, got " + std::to_wstring(static_cast<int>(code)));
    }
    const ClipboardContent c = ReadClipboard();
    if (!ClipboardEmpty(c)) {
        Fail(L"after the program ended the clipboard holds " + Describe(c));
    }
}

RegisterScenario r1({L"clipboard-forgets-own-copy-only", ClipboardForgetsOwnCopyOnly, 90});
RegisterScenario r2({L"clipboard-password-box-copies-are-own", PasswordBoxCopiesAreTheProgramsOwn,
                     90});

}  // namespace
}  // namespace e2e
