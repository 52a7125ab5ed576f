// The main window's template and handlers: the database is open while the window exists, its one
// control is the owner-data account list with its pop-up menu, keys, double-click and find by
// typing, dropped account lists are imported, its timers clear copies and keep the list on what
// is on disk.
#include "ui/main_window.h"

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <utility>

#include "base/timing_marks.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "ui/account_list.h"
#include "ui/clipboard_clear.h"
#include "ui/disk_watch.h"
#include "ui/drop_import.h"
#include "ui/list_keys.h"
#include "ui/list_menu.h"
#include "ui/sign_in_password.h"
#include "ui/type_to_find.h"

namespace ob {
namespace {

using main_window::kAccountList;

// The window's timers: the count to the clipboard's clearing, the list's news of rows, and the
// look at the file on disk.
constexpr int kListCountTimer = kClipboardTimer + 1;
constexpr int kDiskWatchTimer = kClipboardTimer + 2;

constexpr ControlTemplate kControls[] = {
    {kAccountList, ControlKind::List, 0, 0, 568, 384, "", kNoFlags},
};

// In the order of AccountColumn.
constexpr ListColumn kColumns[] = {
    {"序号", 50}, {"网址", 160}, {"帐号", 100}, {"密码", 100}, {"备注", 150},
};
static_assert(std::size(kColumns) == kAccountColumnCount);

constexpr WindowTemplate kTemplate = {
    WindowKind::Main,         "Obrellin",   576,       413,
    /*minimize_box=*/true,
    /*show_in_taskbar=*/true,
    /*esc_closes=*/false,     kAccountList, kControls, kColumns,
};

void Created(WindowRef w) {
    TimingMark("window-created");
    // The list shows every password in clear: the window stays out of screen captures.
    ThePlatform().KeepOutOfCaptures(w);
    AttachClipboardClear(w);
    AttachAccountList(w, kAccountList, kListCountTimer);
    if (OpenDatabase(DatabaseFilePath(), SignInPassword()) == 1) {
        StartAccountListFill();
        TimingMark("rebuild-started");
        AttachDiskWatch(w, kDiskWatchTimer);
    } else {
        ShowMessageBox("密码错误", kIconError);
    }
}

void Destroying(WindowRef) {
    ClearClipboardAtEnd();
    DetachDiskWatch();
    // Once the list is detached no rebuild reads the store again; one that is reading a batch
    // holds the store, so the close waits for it.
    DetachAccountList();
    ForgetTypedText();
    CloseDatabase();
}

void RightClicked(WindowRef w, std::string_view control) {
    if (control == kAccountList) {
        ShowAccountListMenu(w);
    }
}

void DoubleClicked(WindowRef, std::string_view control) {
    if (control == kAccountList) {
        EditSelectedCommand();
    }
}

bool KeyDown(WindowRef, std::string_view control, KeyPress key) {
    return control == kAccountList && RunAccountListKey(key);
}

void Typed(WindowRef, std::string_view control, std::string_view ch, std::uint32_t time_ms) {
    if (control == kAccountList) {
        FindInAccountList(ch, time_ms);
    }
}

void FilesDropped(WindowRef, std::span<const std::filesystem::path> files) {
    ImportDroppedFiles(files);
}

int ListRowCount(WindowRef, std::string_view control) {
    return control == kAccountList ? AccountListRowCount() : 0;
}

std::string_view ListCell(WindowRef, std::string_view control, int row, int column) {
    return control == kAccountList ? AccountListCell(row, column) : std::string_view();
}

void TimerElapsed(WindowRef w, int timer_id) {
    if (timer_id == kListCountTimer) {
        AccountListTimerElapsed(w, timer_id);
    } else if (timer_id == kDiskWatchTimer) {
        DiskWatchTimerElapsed(w, timer_id);
    } else {
        ClipboardTimerElapsed(w, timer_id);
    }
}

}  // namespace

const WindowClass& MainWindowClass() {
    static const WindowClass cls = [] {
        WindowHandlers h;
        h.created = &Created;
        h.destroying = &Destroying;
        h.right_clicked = &RightClicked;
        h.list_row_count = &ListRowCount;
        h.list_cell = &ListCell;
        h.timer = &TimerElapsed;
        h.double_clicked = &DoubleClicked;
        h.key_down = &KeyDown;
        h.typed = &Typed;
        h.files_dropped = &FilesDropped;
        return WindowClass{&kTemplate, std::move(h)};
    }();
    return cls;
}

}  // namespace ob
