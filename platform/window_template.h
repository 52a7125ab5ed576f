// Window templates and handler tables: the portable description of each window that the front end
// builds real windows from, and the handlers it calls on their events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace ob {

// A window of the program, as the front end names it to the handlers; 0 means none.
using WindowRef = std::uint32_t;

enum class WindowKind { SignIn, Main, AddRecord, EditRecord };

enum class ControlKind { Button, Edit, Label, Picture, List };

// Settings of a control beyond its kind (bit flags).
enum ControlFlag : std::uint32_t {
    kNoFlags = 0,
    kDefaultButton = 1u << 0,  // Enter clicks it (window rule 7)
    kCenterText = 1u << 1,     // caption or edit text centred
    kDigitsAndMinus = 1u << 2, // an edit box that refuses typed characters other than 0-9 and "-"
    // An edit box whose copy and cut (the keys and the context menu alike) never reach the
    // clipboard directly: the selection goes to the window's copy_selection handler, which puts
    // it there as the program's own copy. Without that handler the box copies nothing.
    kOwnCopy = 1u << 3,
};

struct ControlTemplate {
    std::string_view name;  // the template's control name, GBK ("按钮1")
    ControlKind kind;
    int x, y, width, height;  // client-area pixels at 96 DPI
    std::string_view text;    // GBK caption or start text; for a picture the resource name
    std::uint32_t flags = kNoFlags;
};

struct ListColumn {
    std::string_view title;  // GBK
    int width;               // pixels at 96 DPI
};

struct WindowTemplate {
    WindowKind kind;
    std::string_view title;  // GBK
    int width, height;       // outer size at 96 DPI; the window starts centred on the screen
    bool minimize_box;
    bool show_in_taskbar;
    bool esc_closes;
    std::string_view focus_control;             // gets the focus when none had it before
    std::span<const ControlTemplate> controls;  // in template order
    std::span<const ListColumn> list_columns;   // columns of the window's list control, if any
};

// A key pressed while a control has the focus: the Windows virtual-key code (the front end passes
// it as it is) and the modifier keys held with it.
struct KeyPress {
    std::uint32_t key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// Handlers of one window; an empty function means the window does not handle that event.
// All run on the user-interface thread.
struct WindowHandlers {
    std::function<void(WindowRef)> created;     // before the window is visible
    std::function<void(WindowRef)> destroying;  // about to be destroyed
    std::function<void(WindowRef, std::string_view control)> clicked;  // a button's click
    std::function<void(WindowRef, std::string_view control)> right_clicked;  // list right-click
    // Owner-data list: the number of rows and the text of one cell (GBK), read on demand.
    std::function<int(WindowRef, std::string_view control)> list_row_count;
    std::function<std::string_view(WindowRef, std::string_view control, int row, int column)>
        list_cell;
    std::function<void(WindowRef, int timer_id)> timer;  // a timer started with StartTimer
    // The user copied or cut the selection (GBK, not empty) of a kOwnCopy edit box; for a cut the
    // front end removes it from the box afterwards. The view is wiped once the handler returns.
    std::function<void(WindowRef, std::string_view control, std::string_view selection)>
        copy_selection;
    // A list row double-clicked with the left button.
    std::function<void(WindowRef, std::string_view control)> double_clicked;
    // A key pressed in a list; true when the handler took it (the control then never sees it).
    std::function<bool(WindowRef, std::string_view control, KeyPress)> key_down;
    // A character typed in a list, as GBK (one byte, or the two of a double-byte character),
    // with the time it was typed in milliseconds on the system's tick count.
    std::function<void(WindowRef, std::string_view control, std::string_view ch,
                       std::uint32_t time_ms)>
        typed;
    // Files dropped on the window from the shell, in the order the shell gives them; a window
    // with this handler accepts dropped files.
    std::function<void(WindowRef, std::span<const std::filesystem::path>)> files_dropped;
};

struct WindowClass {
    const WindowTemplate* tmpl;
    WindowHandlers handlers;
};

}  // namespace ob
