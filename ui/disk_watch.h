// The main window keeps showing what is on disk: a file replaced by a sync service or another
// process is taken on, and conflict copies beside it are merged, on a thread of their own.
#pragma once

#include "platform/window_template.h"

namespace ob {

// How often the window looks at the file and its folder.
inline constexpr int kDiskWatchMs = 2000;

// The window's look at the disk starts now (the sign-in's merge of conflict copies) and then
// every kDiskWatchMs on timer_id. User-interface thread.
void AttachDiskWatch(WindowRef w, int timer_id);
// The window's timer handler for timer_id.
void DiskWatchTimerElapsed(WindowRef w, int timer_id);
// The window is going away: a look still running changes nothing in it.
void DetachDiskWatch();

}  // namespace ob
