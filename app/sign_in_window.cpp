// The sign-in window's template and handlers: the first-use password set-up before the window is
// visible, and the sign-in test that makes the typed password the sign-in password.
#include "app/sign_in_window.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "app/program.h"
#include "base/secure.h"
#include "base/timing_marks.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "ui/main_window.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

using namespace sign_in;

constexpr ControlTemplate kControls[] = {
    {kEnterButton, ControlKind::Button, 288, 8, 72, 24, "进入", kDefaultButton | kCenterText},
    {kPasswordBox, ControlKind::Edit, 72, 8, 200, 24, "", kCenterText},
    {kKeypadPicture, ControlKind::Picture, 16, 8, 40, 24, "keypad", kNoFlags},
};

constexpr WindowTemplate kTemplate = {
    .kind = WindowKind::SignIn,
    .title = "请输入管理员密码：",
    .width = 379,
    .height = 68,
    .minimize_box = false,
    .show_in_taskbar = false,
    .esc_closes = true,
    .focus_control = kPasswordBox,
    .controls = kControls,
    .list_columns = {},
};

constexpr std::size_t kMinPasswordBytes = 6;

// First use: a file without access password gets one before the window is ever visible.
void OnCreated(WindowRef) {
    if (IsDatabaseEncrypted(DatabaseFilePath()) != 0) {
        CloseDatabase();
        return;
    }
    if (OpenDatabase(DatabaseFilePath()) != 1) {
        ShowMessageBox("数据库不存在", kIconError);
        EndProgram(0);
    }
    // Cancel leaves the entry as it was, always too short here, so the question comes again:
    // the file must not stay without a password by mistake.
    SecureString entry;
    while (entry.size() < kMinPasswordBytes) {
        InputBox("首次使用请设置密码：", "欢迎使用Obrellin！", "", entry, 1);
        if (entry.size() >= kMinPasswordBytes) {
            const int s = SetDatabasePassword(entry);
            ShowMessageBox(s == 1 ? "密码设置成功" : "密码设置失败", kIconInformation);
        } else {
            ShowMessageBox("密码过于简单", kIconWarning);
        }
    }
    CloseDatabase();
    entry.Wipe();
}

// Opens the database with what the user typed. With "?" the database asks for the password
// itself; then password receives the text that opened it, so that the sign-in password is the
// real access password, not "?" (under "?" as key, every record added would be enciphered so that
// no later session could read it, and no record of earlier sessions would show).
int TestPassword(const std::filesystem::path& path, SecureString& password) {
    if (password.view() != "?") {
        return OpenDatabase(path, password);
    }
    SecureString opened_with;
    const int r = OpenDatabase(path, password, opened_with);
    // A file without access password opens at "?" without asking: its password is the empty text.
    password = std::move(opened_with);
    return r;
}

void OnClicked(WindowRef w, std::string_view control) {
    if (control != kEnterButton) {
        return;
    }
    Platform& p = ThePlatform();
    std::optional<SecureString> typed = p.GetControlText(w, kPasswordBox);
    if (!typed) {
        ShowMessageBox(kUnrepresentableText, kIconWarning);
        return;
    }
    if (TestPassword(DatabaseFilePath(), *typed) != 1) {
        ShowMessageBox("密码错误", kIconError);
        return;
    }
    TimingMark("password-tested");
    SetSignInPassword(*typed);
    typed->Wipe();
    CloseDatabase();
    p.ShowModeless(MainWindowClass());
    p.RequestDestroy(w);
}

}  // namespace

const WindowClass& SignInWindowClass() {
    static const WindowClass cls{&kTemplate, WindowHandlers{
                                                 .created = &OnCreated,
                                                 .destroying = nullptr,
                                                 .clicked = &OnClicked,
                                                 .right_clicked = nullptr,
                                                 .list_row_count = nullptr,
                                                 .list_cell = nullptr,
                                                 .timer = nullptr,
                                                 .copy_selection = nullptr,
                                                 .double_clicked = nullptr,
                                                 .key_down = nullptr,
                                                 .typed = nullptr,
                                                 .files_dropped = nullptr,
                                             }};
    return cls;
}

}  // namespace ob
