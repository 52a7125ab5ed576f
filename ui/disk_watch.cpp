// The look at the disk behind the main window: the file taken on when it was replaced, conflict
// copies merged into it, the list rebuilt keeping its selected entry, and each conflict copy that
// cannot be merged told once while the window exists.
#include "ui/disk_watch.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/platform.h"
#include "store/account_database.h"
#include "ui/account_list.h"
#include "ui/drop_import.h"

namespace ob {
namespace {

// User-interface thread only: the window, its timer, the copies already told of and those waiting
// to be told (GBK names).
WindowRef g_window = 0;
int g_timer = 0;
std::set<std::filesystem::path> g_told;
std::vector<std::string> g_to_tell;
// The store's count of content taken on from elsewhere that the list was last rebuilt for.
std::uint64_t g_outside_seen = 0;
// Every attach and detach takes a new generation; a look ends without effect when it changed.
std::atomic<std::uint64_t> g_generation{0};
// A look is running: the timer starts no second one.
std::atomic<bool> g_looking{false};

std::string NameForMessage(const std::filesystem::path& file) {
    return FileNameInGbk(file).value_or("?");
}

// Runs on the look's own thread: both store operations hold the store only while they run.
void Look(std::uint64_t generation) {
    std::uint64_t unused = 0;
    TakeOnDiskChanges(unused);
    const ConflictResult copies = MergeConflictCopies();
    // Whatever brought content from elsewhere (this look, or a write of the program that found
    // the file replaced and built on it) shows in the count.
    const std::uint64_t outside = OutsideChangesTaken();
    ThePlatform().RunOnUiThread([&] {
        if (g_generation.load() != generation || g_window == 0) {
            return;
        }
        for (const std::filesystem::path& p : copies.unmergeable) {
            if (g_told.insert(p.filename()).second) {
                g_to_tell.push_back(NameForMessage(p));
            }
        }
        if (outside != g_outside_seen) {
            g_outside_seen = outside;
            // Content taken on keeps the ids of the entries it still holds: the row selected now
            // is selected again when its entry is still there.
            const int row = SelectedRow();
            const std::uint64_t selected = row >= 0 ? RecordIdOfRow(row) : 0;
            if (selected != 0) {
                StartAccountListRefreshSelecting(selected);
            } else {
                StartAccountListRefresh();
            }
        }
    });
    g_looking.store(false);
}

void StartLook() {
    if (g_looking.exchange(true)) {
        return;
    }
    const std::uint64_t generation = g_generation.load();
    if (!ThePlatform().StartThread([generation] { Look(generation); },
                                   ThreadPriority::Background)) {
        g_looking.store(false);  // tried again at the next tick
    }
}

}  // namespace

void AttachDiskWatch(WindowRef w, int timer_id) {
    g_window = w;
    g_timer = timer_id;
    g_told.clear();
    g_to_tell.clear();
    g_outside_seen = OutsideChangesTaken();
    ++g_generation;
    ThePlatform().StartTimer(w, timer_id, kDiskWatchMs);
    StartLook();
}

void DiskWatchTimerElapsed(WindowRef w, int timer_id) {
    if (w != g_window || timer_id != g_timer) {
        return;
    }
    // Copies found by the last look are told here, outside the look's hand-over, one box each.
    std::vector<std::string> tell;
    tell.swap(g_to_tell);
    for (const std::string& name : tell) {
        ShowMessageBox("发现无法合并的冲突副本：" + name, kIconWarning);
    }
    if (g_window == w) {
        StartLook();
    }
}

void DetachDiskWatch() {
    if (g_window != 0) {
        ThePlatform().StopTimer(g_window, g_timer);
    }
    g_window = 0;
    ++g_generation;
    g_to_tell.clear();
}

}  // namespace ob
