// Copies to the clipboard that the clipboard forgets: ten seconds after the last copy, and when
// the main window closes, the clipboard is emptied if it still holds the program's own copy.
#pragma once

#include <string_view>

#include "platform/window_template.h"

namespace ob {

inline constexpr int kClipboardClearMs = 10000;
// A clipboard that another program holds open is tried again this often, this many times (over
// about a second), then left as it is.
inline constexpr int kClipboardRetryMs = 200;
inline constexpr int kClipboardRetries = 5;
// The main window's timer that counts down to the clearing.
inline constexpr int kClipboardTimer = 1;

// The main window, which carries the timer, was created (0: it is gone). User-interface thread.
void AttachClipboardClear(WindowRef main);
// Puts text on the clipboard and starts the count to its clearing; a new copy restarts it. A copy
// that did not reach the clipboard leaves an earlier count running. User-interface thread.
void CopyToClipboard(std::string_view text);
// The copy_selection handler of every window with a kOwnCopy edit box: the selection becomes
// the program's own copy, as CopyToClipboard puts it.
void CopyBoxSelection(WindowRef w, std::string_view control, std::string_view selection);
// The main window's timer handler.
void ClipboardTimerElapsed(WindowRef w, int timer_id);
// The main window closes, or the program ends another way (an end routine): the count stops and
// the program's own copy is cleared now. A held
// clipboard is tried again a few times over about a second; no window is left to serve then.
void ClearClipboardAtEnd();

}  // namespace ob
