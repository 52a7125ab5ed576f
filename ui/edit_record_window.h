// The edit window: the add-record window's template titled "修改记录" with the default button
// "保存", filled with the selected row's values, which it stores back over that row's record.
#pragma once

#include <string_view>

#include "platform/window_template.h"
#include "ui/add_record_window.h"

namespace ob {

// The edit window's controls are the add-record window's (add_record::kUrlBox, ...); its default
// button is the add window's button with another caption.
namespace edit_record {
inline constexpr std::string_view kTitle = "修改记录";
inline constexpr std::string_view kSaveButton = add_record::kAddButton;
inline constexpr std::string_view kSaveCaption = "保存";
}  // namespace edit_record

// Shows the edit window modally for the list's row (0-based), with the row's four values in its
// boxes; returns when the window has closed. Nothing for a row the list does not hold.
void ShowEditRecordWindow(int row);

const WindowClass& EditRecordWindowClass();

}  // namespace ob
