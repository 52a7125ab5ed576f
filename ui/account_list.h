// The account list of the main window: its rows, the rebuild from the database on background
// threads, and the selection.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/window_template.h"

namespace ob {

// Starts a rebuild of the account list on a new, detached thread; the caller does not wait.
// A newer rebuild supersedes every older one: those hand nothing more to the list.
void StartAccountListRefresh();

// The same, and once the rebuild has brought the row of the record with that identity into the
// list, that row is selected and scrolled into view (nothing when the record has no row).
void StartAccountListRefreshSelecting(std::uint64_t record_id);

// Fills the account list of a window being created, before it is shown: the first rows are read
// on the calling (user-interface) thread, so that the window's first painting shows them, and
// the rest on a new, detached thread like any rebuild.
void StartAccountListFill();

// Rebuilds the account list from the current database (the body of every rebuild thread). Runs
// on the calling thread; the list itself is changed on the user-interface thread.
void RefreshAccountList();

// The 0-based index of the first selected row of the account list, or -1.
int SelectedRow();

// The identity of the record (AccountDatabase's CurrentRecordId) that a row of the list shows;
// 0 when there is no such row.
std::uint64_t RecordIdOfRow(int row);
// The digest (StoredTextsDigest) of the stored values the row was deciphered from; 0 when there
// is no such row.
std::uint64_t StoredDigestOfRow(int row);

// Selects a row and scrolls it into view; nothing for a row the list does not show.
void SelectAccountRow(int row);

// ---- The list model (user-interface thread only) ---------------------------------------------

// The columns of the account list, in the order the main window shows them.
enum AccountColumn : int {
    kNumberColumn = 0,  // the row's index + 1
    kUrlColumn = 1,
    kAccountColumn = 2,
    kPasswordColumn = 3,
    kRemarkColumn = 4,
    kAccountColumnCount = 5,
};

// The list control of window w receives the rebuilds from now on; it starts empty. control names
// it (a name of static storage); count_timer is the window's timer that the list uses to tell the
// control of new rows within kRowCountDelayMs of their arrival.
void AttachAccountList(WindowRef w, std::string_view control, int count_timer);
// The window's timer handler for count_timer.
void AccountListTimerElapsed(WindowRef w, int timer_id);
inline constexpr int kRowCountDelayMs = 250;
// The list's window is going away: every running rebuild stops and touches neither the database
// nor the list again, and the rows are wiped. A rebuild reads the database only in whole
// operations of the store, so the database may be closed at once after.
void DetachAccountList();
// The number of rows, and the text of a cell (an AccountColumn); the empty text outside the list.
// The view stays valid until the list next changes.
int AccountListRowCount();
// The number of rows the list control has been told of (the model may hold more during a
// rebuild; they follow at its next hand-over).
int AccountListShownRowCount();
std::string_view AccountListCell(int row, int column);

}  // namespace ob
