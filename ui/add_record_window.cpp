// The add-record window's template and handlers: "添加" enciphers and stores the four boxes as
// one record, "随机" fills the password box from the generator.
#include "ui/add_record_window.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/secure.h"
#include "base/text.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "store/field_cipher.h"
#include "ui/account_list.h"
#include "ui/clipboard_clear.h"
#include "ui/password_generator.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

using namespace add_record;

constexpr ControlTemplate kControls[] = {
    {kCountBox, ControlKind::Edit, 296, 80, 48, 24, "10", kCenterText | kDigitsAndMinus},
    {kCountLabel, ControlKind::Label, 264, 80, 40, 24, "位数：", kNoFlags},
    {kRandomButton, ControlKind::Button, 344, 80, 48, 24, "随机", kCenterText},
    {kAddButton, ControlKind::Button, 136, 152, 104, 32, "添加", kDefaultButton | kCenterText},
    // A password copied or cut from here is the program's own copy, cleared like the others.
    {kPasswordBox, ControlKind::Edit, 56, 80, 200, 24, "", kOwnCopy},
    {kRemarkLabel, ControlKind::Label, 16, 112, 40, 24, "备注：", kNoFlags},
    {kRemarkBox, ControlKind::Edit, 56, 112, 328, 24, "", kNoFlags},
    {kPasswordLabel, ControlKind::Label, 16, 80, 40, 24, "密码：", kNoFlags},
    {kAccountBox, ControlKind::Edit, 56, 48, 328, 24, "", kNoFlags},
    {kAccountLabel, ControlKind::Label, 16, 48, 40, 24, "账号：", kNoFlags},
    {kUrlBox, ControlKind::Edit, 56, 16, 328, 24, "", kNoFlags},
    {kUrlLabel, ControlKind::Label, 16, 16, 40, 24, "网址：", kNoFlags},
};

constexpr WindowTemplate kTemplate = {
    .kind = WindowKind::AddRecord,
    .title = "添加记录",
    .width = 405,
    .height = 222,
    .minimize_box = false,
    .show_in_taskbar = false,
    .esc_closes = false,
    .focus_control = kUrlBox,
    .controls = kControls,
    .list_columns = {},
};

// The boxes of one record, in the table's field order 网址, 帐号, 密码, 备注.
constexpr std::array<std::string_view, 4> kFieldBoxes = {kUrlBox, kAccountBox, kPasswordBox,
                                                         kRemarkBox};

void OnAddClicked(WindowRef w) {
    Platform& p = ThePlatform();
    std::optional<SecureString> url = p.GetControlText(w, kFieldBoxes[0]);
    if (!url) {
        ShowMessageBox(kUnrepresentableText, kIconWarning);
        return;
    }
    // A blank URL would be stored as the empty text, and the list never shows a record without
    // URL: the account typed with it would be stored out of sight. It is refused like an empty one.
    if (TextIsBlank(*url)) {
        ShowMessageBox("请先添加内容", kIconInformation);
        return;
    }
    url->Wipe();

    std::array<FieldValue, 4> values;
    for (std::size_t i = 0; i < kFieldBoxes.size(); ++i) {
        std::optional<SecureString> plain = p.GetControlText(w, kFieldBoxes[i]);
        if (!plain) {
            ShowMessageBox(kUnrepresentableText, kIconWarning);
            return;  // nothing is stored
        }
        values[i] = FieldValue::OfText(EncryptField(*plain, SignInPassword()));
    }
    if (AddRecord(values) == 1) {
        StartAccountListRefresh();
        ShowMessageBox("添加成功", kIconInformation);
    } else {
        ShowMessageBox("添加失败", kIconError);
    }
    TellBackupFailureOnce();
}

// "随机": fills the password box with a password of the count in the 位数 box, capped at
// kMaxGeneratedPasswordLength; a count below 1 empties it.
void OnRandomClicked(WindowRef w) {
    Platform& p = ThePlatform();
    std::optional<SecureString> text = p.GetControlText(w, kCountBox);
    if (!text) {
        ShowMessageBox(kUnrepresentableText, kIconWarning);
        return;
    }
    std::int32_t count = PasswordCountFromText(*text);
    if (count > kMaxGeneratedPasswordLength) {
        count = kMaxGeneratedPasswordLength;
    }
    std::optional<SecureString> password = GeneratePassword(count);
    if (!password) {
        ShowMessageBox(kRandomSourceFailedText, kIconError);
        return;
    }
    p.SetControlText(w, kPasswordBox, *password);
}

// The window shows a typed password in clear: it stays out of screen captures.
void OnCreated(WindowRef w) {
    ThePlatform().KeepOutOfCaptures(w);
}

void OnClicked(WindowRef w, std::string_view control) {
    if (control == kAddButton) {
        OnAddClicked(w);
    } else if (control == kRandomButton) {
        OnRandomClicked(w);
    }
}

}  // namespace

const WindowClass& AddRecordWindowClass() {
    static const WindowClass cls{&kTemplate, WindowHandlers{
                                                 .created = &OnCreated,
                                                 .destroying = nullptr,
                                                 .clicked = &OnClicked,
                                                 .right_clicked = nullptr,
                                                 .list_row_count = nullptr,
                                                 .list_cell = nullptr,
                                                 .timer = nullptr,
                                                 .copy_selection = &CopyBoxSelection,
                                                 .double_clicked = nullptr,
                                                 .key_down = nullptr,
                                                 .typed = nullptr,
                                                 .files_dropped = nullptr,
                                             }};
    return cls;
}

}  // namespace ob
