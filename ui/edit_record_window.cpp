// The edit window: made from the add-record window's template and handlers, with "保存" storing
// the four boxes over the record the row was read from, in one write, unless it changed since.
#include "ui/edit_record_window.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/secure.h"
#include "base/text.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "store/field_cipher.h"
#include "ui/account_list.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

using namespace add_record;

// The boxes of one record, in the table's field order 网址, 帐号, 密码, 备注.
constexpr std::array<std::string_view, 4> kFieldBoxes = {kUrlBox, kAccountBox, kPasswordBox,
                                                         kRemarkBox};
constexpr std::array<int, 4> kFieldColumns = {kUrlColumn, kAccountColumn, kPasswordColumn,
                                              kRemarkColumn};

// The row being edited, as the list showed it when the window was opened: the record's identity,
// the digest of its stored values, and its four deciphered values. User-interface thread only.
struct EditTarget {
    std::uint64_t id = 0;
    std::uint64_t digest = 0;
    std::array<SecureString, 4> shown;
};
EditTarget g_target;

void OnCreated(WindowRef w) {
    // Whatever the add window does when it is made (staying out of screen captures) this one
    // does too, and then shows the row's values.
    if (const auto& created = AddRecordWindowClass().handlers.created) {
        created(w);
    }
    Platform& p = ThePlatform();
    for (std::size_t i = 0; i < kFieldBoxes.size(); ++i) {
        p.SetControlText(w, kFieldBoxes[i], g_target.shown[i]);
    }
}

// The four boxes, or nothing (with the message shown) when one holds a character GBK cannot hold.
std::optional<std::array<SecureString, 4>> ReadBoxes(WindowRef w) {
    std::array<SecureString, 4> plain;
    for (std::size_t i = 0; i < kFieldBoxes.size(); ++i) {
        std::optional<SecureString> text = ThePlatform().GetControlText(w, kFieldBoxes[i]);
        if (!text) {
            ShowMessageBox(kUnrepresentableText, kIconWarning);
            return std::nullopt;
        }
        plain[i] = std::move(*text);
    }
    return plain;
}

void OnSaveClicked(WindowRef w) {
    std::optional<std::array<SecureString, 4>> plain = ReadBoxes(w);
    if (!plain) {
        return;
    }
    // A blank URL would be stored as the empty text, and the list never shows a record without
    // URL: it is refused as the add window refuses it.
    if (TextIsBlank((*plain)[0])) {
        ShowMessageBox("请先添加内容", kIconInformation);
        return;
    }
    if (*plain == g_target.shown) {
        ThePlatform().RequestDestroy(w);  // nothing changed: nothing to write
        return;
    }
    std::array<FieldValue, 4> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = FieldValue::OfText(EncryptField((*plain)[i], SignInPassword()));
    }
    switch (ReplaceRecord(g_target.id, g_target.digest, values)) {
        case ReplaceStatus::Replaced:
            StartAccountListRefreshSelecting(g_target.id);
            ShowMessageBox("修改成功", kIconInformation);
            ThePlatform().RequestDestroy(w);
            break;
        case ReplaceStatus::Changed:
            ShowMessageBox("该记录已被修改或删除，请刷新后再试", kIconWarning);
            break;
        case ReplaceStatus::Failed:
            ShowMessageBox("修改失败", kIconError);
            break;
    }
    TellBackupFailureOnce();
}

void OnClicked(WindowRef w, std::string_view control) {
    if (control == edit_record::kSaveButton) {
        OnSaveClicked(w);
    } else if (const auto& add_clicked = AddRecordWindowClass().handlers.clicked) {
        add_clicked(w, control);  // "随机" and whatever else the add window's buttons do
    }
}

}  // namespace

void ShowEditRecordWindow(int row) {
    const std::uint64_t id = RecordIdOfRow(row);
    if (id == 0) {
        return;
    }
    g_target.id = id;
    g_target.digest = StoredDigestOfRow(row);
    for (std::size_t i = 0; i < kFieldColumns.size(); ++i) {
        g_target.shown[i] = SecureString(AccountListCell(row, kFieldColumns[i]));
    }
    ThePlatform().ShowModal(EditRecordWindowClass());
    g_target = EditTarget{};  // the old values are wiped as they go
}

const WindowClass& EditRecordWindowClass() {
    static const WindowClass cls = [] {
        // The add window's template, control for control, but for the title and the caption of
        // the default button.
        const WindowClass& add = AddRecordWindowClass();
        static std::vector<ControlTemplate> controls(add.tmpl->controls.begin(),
                                                     add.tmpl->controls.end());
        for (ControlTemplate& c : controls) {
            if (c.name == edit_record::kSaveButton) {
                c.text = edit_record::kSaveCaption;
            }
        }
        static WindowTemplate tmpl = *add.tmpl;
        tmpl.kind = WindowKind::EditRecord;
        tmpl.title = edit_record::kTitle;
        tmpl.controls = controls;
        WindowHandlers h = add.handlers;
        h.created = &OnCreated;
        h.clicked = &OnClicked;
        return WindowClass{&tmpl, std::move(h)};
    }();
    return cls;
}

}  // namespace ob
