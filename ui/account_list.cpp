// The account list: an owner-data model on the user-interface thread, rebuilt from the database by
// background threads that read the table in batches, each one operation of the store, and hand the
// rows over to the user-interface thread.
#include "ui/account_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/secure.h"
#include "base/timing_marks.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "store/field_cipher.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

// Rows handed over at once: the first hand-over is small so the first rows show at once, later
// ones grow eightfold so that a large table costs the user-interface thread few hand-overs
// (100,000 rows come in 6 hand-overs).
constexpr std::size_t kFirstHandOverRows = 64;
constexpr std::size_t kHandOverGrowth = 8;
constexpr std::size_t kMaxHandOverRows = 32768;
// Listed rows and records read in one operation of the store, so that a delete or an add never
// waits long for a rebuild.
constexpr std::size_t kMaxRowsPerRead = 1024;
constexpr std::size_t kMaxPassesPerRead = 4096;

struct Row {
    std::string number;                 // column 0: the row's index + 1
    std::array<SecureString, 4> cells;  // columns 1 to 4, deciphered
    std::uint64_t record_id = 0;        // the record the row shows
    std::uint64_t digest = 0;           // of the stored values it was deciphered from
};

// The model: the rows in the batches they came in, each built on its rebuild's thread, so that
// taking one over costs the user-interface thread no copying. User-interface thread only.
struct Batch {
    int first;  // index of its first row in the list
    std::vector<Row> rows;
};
std::vector<Batch> g_batches;
int g_row_count = 0;
// A record whose row is to be selected once a rebuild has brought it into the list (0: none),
// and that row once it is in the model but the control not yet told of it (-1: not yet).
std::uint64_t g_select_id = 0;
int g_select_row = -1;

const Row* RowAt(int row) {
    if (row < 0 || row >= g_row_count) {
        return nullptr;
    }
    auto it = std::upper_bound(g_batches.begin(), g_batches.end(), row,
                               [](int r, const Batch& b) { return r < b.first; });
    --it;  // the last batch that starts at or before row
    return &it->rows[static_cast<std::size_t>(row - it->first)];
}

// The window whose list is rebuilt; 0 when there is none.
std::atomic<WindowRef> g_window{0};
// The list control of that window, and the window's timer that tells it of new rows; the row
// count the control was told last, and whether the timer runs. User-interface thread only.
std::string_view g_control;
int g_count_timer = 0;
int g_told_rows = 0;
bool g_count_timer_running = false;
// Every request of a rebuild, and every attach and detach, takes a new ticket; the newest ticket
// in force is the generation, and a rebuild goes on only while the generation is still its own.
// A rebuild's ticket comes into force when its thread has started, so a thread that cannot be
// started leaves the running rebuild going.
std::atomic<std::uint64_t> g_tickets{0};
std::atomic<std::uint64_t> g_generation{0};

// Puts ticket in force unless a newer one already is; false then.
bool Enforce(std::uint64_t ticket) {
    std::uint64_t current = g_generation.load();
    while (current < ticket) {
        if (g_generation.compare_exchange_weak(current, ticket)) {
            return true;
        }
    }
    return false;
}

bool IsCurrent(std::uint64_t generation) {
    return g_generation.load() == generation && g_window.load() != 0;
}

// Runs apply on the user-interface thread if the rebuild is still current there. False when the
// rebuild must stop: superseded, the window gone, or the program ending.
template <class Apply>
bool HandOver(std::uint64_t generation, Apply&& apply) {
    bool applied = false;
    const bool ran = ThePlatform().RunOnUiThread([&] {
        if (!IsCurrent(generation)) {
            return;
        }
        TimingMark("hand-over-begin");
        apply(g_window.load());
        TimingMark("hand-over-end");
        applied = true;
    });
    return ran && applied;
}

void StopCountTimer(WindowRef w) {
    if (g_count_timer_running) {
        g_count_timer_running = false;
        ThePlatform().StopTimer(w, g_count_timer);
    }
}

// User-interface thread: tells the list control of every row of the model.
void TellRowCount(WindowRef w) {
    StopCountTimer(w);
    if (g_told_rows != g_row_count) {
        g_told_rows = g_row_count;
        ThePlatform().ListSetRowCount(w, g_control, g_row_count);
    }
    // The row to select once it is in the control: selected and scrolled into view.
    if (g_select_row >= 0 && g_select_row < g_told_rows) {
        ThePlatform().ListSelectRow(w, g_control, g_select_row);
        g_select_id = 0;
        g_select_row = -1;
    }
}

// User-interface thread: empties the list, so the selection goes at once, and returns its rows
// (wiped when freed, which may then happen elsewhere).
std::vector<Batch> TakeRows(WindowRef w) {
    std::vector<Batch> old;
    old.swap(g_batches);
    g_row_count = 0;
    g_told_rows = 0;
    g_select_row = -1;
    StopCountTimer(w);
    ThePlatform().ListSetRowCount(w, g_control, 0);
    return old;
}

// User-interface thread: appends rows to the model. The list control is told of them at once
// when at_once, else by the window's timer within kRowCountDelayMs: rows that come while the
// timer runs are told with the ones before them. Later rows lie below the visible ones and
// change only the scroll bar, while each change of the control's row count costs the
// user-interface thread 6-25 ms under Wine (the scroll bars are redrawn through a few hundred
// calls to the window server), whatever the number of rows.
void AppendRows(WindowRef w, std::vector<Row>&& rows, bool at_once) {
    const int added = static_cast<int>(rows.size());
    if (g_select_id != 0 && g_select_row < 0) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (rows[k].record_id == g_select_id) {
                g_select_row = g_row_count + static_cast<int>(k);
                break;
            }
        }
    }
    g_batches.push_back({g_row_count, std::move(rows)});
    g_row_count += added;
    if (at_once) {
        TellRowCount(w);
    } else if (!g_count_timer_running) {
        g_count_timer_running = true;
        ThePlatform().StartTimer(w, g_count_timer, kRowCountDelayMs);
    }
}

// A fatal run-time error met by the walk, raised from the user-interface thread like every other
// message box, while no lock of the store is held.
void RaiseOnUiThread(int code, const char* message) {
    ThePlatform().RunOnUiThread([code, message] { RaiseFatalError(code, message); });
}

// Reads the table from *from_id on and appends up to want deciphered rows to ready, numbered from
// *next_number; afterwards *from_id is where to go on, 0 at the end of the table. Each batch is
// read as one operation of the store: others may use the database between two batches. False
// when the walk must stop: the database is closed (its window has gone, and with it the rebuild)
// or a field is missing or not text, which is then raised on the user-interface thread.
// stored is the read's buffer, kept from one call to the next so that its storage is reused.
bool ReadRows(std::uint64_t& from_id, std::size_t want, const SecureString& key, int& next_number,
              RecordBatch& stored, std::vector<Row>& ready) {
    const std::size_t batch_rows = std::min(kMaxRowsPerRead, want);
    switch (ReadRecordBatch(from_id, kAccountFieldNames, batch_rows, kMaxPassesPerRead, stored)) {
        case BatchStatus::Ok:
            break;
        case BatchStatus::NoDatabase:
            return false;
        case BatchStatus::MissingField:
            RaiseOnUiThread(0, "指定字段不存在");
            return false;
        case BatchStatus::NotText:
            RaiseOnUiThread(5, "数据或数组类型不匹配");
            return false;
    }
    const std::size_t before = ready.size();
    ready.resize(before + stored.records.size());
    for (std::size_t k = 0; k < stored.records.size(); ++k) {
        Row& row = ready[before + k];
        row.number = std::to_string(next_number++);
        for (std::size_t i = 0; i < kAccountFieldNames.size(); ++i) {
            row.cells[i] = DecryptField(stored.records[k].texts[i], key);
        }
        row.record_id = stored.records[k].id;
        row.digest = StoredTextsDigest(stored.records[k].texts);
    }
    from_id = stored.next_id;
    return true;
}

// Where a walk starts: the whole table, or after the first rows already in the list.
struct WalkStart {
    bool cleared = false;     // the list holds only this walk's rows; key is set
    bool rows_shown = false;  // the list control shows some of them
    SecureString key;
    std::uint64_t from_id = 0;
    int next_number = 1;
};

void WalkTable(std::uint64_t generation, WalkStart start) {
    if (!IsCurrent(generation)) {
        return;
    }
    // Remove all rows first, so the selection goes at once. The old rows are wiped and freed on
    // this thread, not on the user-interface thread (for a large list that is most of the
    // clearing), once the first new rows are shown. The key is copied there while the window
    // surely exists: the sign-in password is released after the main window has gone, and this
    // thread may outlive it.
    std::vector<Batch> old_rows;
    SecureString key = std::move(start.key);
    if (!start.cleared && !HandOver(generation, [&old_rows, &key](WindowRef w) {
            old_rows = TakeRows(w);
            key = SignInPassword();
        })) {
        return;
    }

    int next_number = start.next_number;
    std::uint64_t from_id = start.from_id;
    bool rows_shown = start.rows_shown;  // the control has been told of rows of this walk
    std::size_t hand_over_rows =
        rows_shown ? kFirstHandOverRows * kHandOverGrowth : kFirstHandOverRows;
    bool untold = false;  // the last hand-over left its rows to the timer
    RecordBatch stored;
    std::vector<Row> ready;  // deciphered, not yet handed over
    for (;;) {
        if (!IsCurrent(generation)) {
            return;
        }
        if (ready.capacity() == 0) {
            ready.reserve(hand_over_rows);
        }
        if (!ReadRows(from_id, hand_over_rows - ready.size(), key, next_number, stored, ready)) {
            return;
        }
        const bool at_end = from_id == 0;
        if (!ready.empty() && (ready.size() >= hand_over_rows || at_end)) {
            // The first rows fill the control's visible page and the last end the walk: both are
            // told at once.
            const bool at_once = !rows_shown || at_end;
            if (!HandOver(generation, [&ready, at_once](WindowRef w) {
                    AppendRows(w, std::move(ready), at_once);
                })) {
                return;
            }
            rows_shown = true;
            untold = !at_once;
            ready = std::vector<Row>();
            hand_over_rows = std::min(hand_over_rows * kHandOverGrowth, kMaxHandOverRows);
            if (!old_rows.empty()) {
                old_rows = std::vector<Batch>();
            }
        }
        if (at_end) {
            // A table that ends in records without a row: the last hand-over was not the end.
            if (untold) {
                HandOver(generation, [](WindowRef w) { TellRowCount(w); });
            }
            return;
        }
    }
}

// Starts the thread of a rebuild whose ticket is taken; it comes into force when the thread has
// started. The rebuild runs below the user-interface thread, which then keeps a processor for
// the user whenever both want one. False when the thread could not be started; start is then
// still the caller's.
bool StartWalk(std::uint64_t ticket, const std::shared_ptr<WalkStart>& start) {
    return ThePlatform().StartThread(
        [ticket, start] {
            if (Enforce(ticket)) {
                WalkTable(ticket, std::move(*start));
            }
        },
        ThreadPriority::Background);
}

}  // namespace

void StartAccountListRefresh() {
    const std::uint64_t ticket = ++g_tickets;
    if (g_window.load() == 0) {
        Enforce(ticket);
        return;  // no list to rebuild
    }
    // The running rebuild stops when this one's thread has started; if it cannot start, the
    // running one goes on (which is not reported).
    StartWalk(ticket, std::make_shared<WalkStart>());
}

void StartAccountListRefreshSelecting(std::uint64_t record_id) {
    g_select_id = record_id;
    g_select_row = -1;
    StartAccountListRefresh();
}

void StartAccountListFill() {
    const std::uint64_t ticket = ++g_tickets;
    Enforce(ticket);
    const WindowRef w = g_window.load();
    if (w == 0) {
        return;  // no list to fill
    }
    // The first rows are read here, while the window is not yet shown: the list control takes
    // them at little cost and the window's first painting shows them.
    TakeRows(w);
    WalkStart rest;
    rest.cleared = true;
    rest.key = SignInPassword();
    // One operation of the store at most, so that a table of many unlisted records does not
    // hold the window back: the rebuild's thread reads the rest.
    RecordBatch stored;
    std::vector<Row> first;
    if (!ReadRows(rest.from_id, kFirstHandOverRows, rest.key, rest.next_number, stored, first)) {
        return;
    }
    if (!first.empty()) {
        rest.rows_shown = true;
        AppendRows(w, std::move(first), true);
    }
    if (rest.from_id == 0) {
        return;
    }
    const std::uint64_t rest_ticket = ++g_tickets;
    auto shared = std::make_shared<WalkStart>(std::move(rest));
    if (!StartWalk(rest_ticket, shared)) {
        // Without a thread the rest is read here, before the window shows, rather than leave the
        // list with its first rows as if they were all.
        Enforce(rest_ticket);
        WalkTable(rest_ticket, std::move(*shared));
    }
}

void RefreshAccountList() {
    const std::uint64_t ticket = ++g_tickets;
    Enforce(ticket);
    WalkTable(ticket, WalkStart{});
}

int SelectedRow() {
    const WindowRef w = g_window.load();
    if (w == 0) {
        return -1;
    }
    const int row = ThePlatform().ListSelectedRow(w, g_control);
    return row < 0 ? -1 : row;
}

std::uint64_t RecordIdOfRow(int row) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->record_id : 0;
}

std::uint64_t StoredDigestOfRow(int row) {
    const Row* r = RowAt(row);
    return r != nullptr ? r->digest : 0;
}

void SelectAccountRow(int row) {
    const WindowRef w = g_window.load();
    if (w != 0 && row >= 0 && row < g_told_rows) {
        ThePlatform().ListSelectRow(w, g_control, row);
    }
}

void AttachAccountList(WindowRef w, std::string_view control, int count_timer) {
    Enforce(++g_tickets);
    g_batches.clear();
    g_row_count = 0;
    g_control = control;
    g_count_timer = count_timer;
    g_told_rows = 0;
    g_select_id = 0;
    g_select_row = -1;
    g_count_timer_running = false;
    g_window.store(w);
}

void AccountListTimerElapsed(WindowRef w, int timer_id) {
    if (timer_id == g_count_timer && w == g_window.load()) {
        TellRowCount(w);
    }
}

void DetachAccountList() {
    if (const WindowRef w = g_window.load(); w != 0) {
        StopCountTimer(w);
    }
    g_window.store(0);
    Enforce(++g_tickets);
    std::vector<Batch>().swap(g_batches);  // wipes every deciphered value and frees the storage
    g_row_count = 0;
    g_select_id = 0;
    g_select_row = -1;
}

int AccountListRowCount() {
    return g_row_count;
}

int AccountListShownRowCount() {
    return g_told_rows;
}

std::string_view AccountListCell(int row, int column) {
    const Row* r = RowAt(row);
    if (r == nullptr || column < kNumberColumn || column >= kAccountColumnCount) {
        return {};
    }
    return column == kNumberColumn ? std::string_view(r->number)
                                   : r->cells[static_cast<std::size_t>(column - kUrlColumn)].view();
}

}  // namespace ob
