// The count from a copy to the clearing of the clipboard, on the main window's timer.
#include "ui/clipboard_clear.h"

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace ob {
namespace {

// User-interface thread only: the timer's window, and the sequence number the clipboard had right
// after the program's last copy, while that copy may still be on it.
struct PendingClear {
    WindowRef window = 0;
    std::optional<std::uint32_t> seq;
    int retries_left = 0;
};
PendingClear g_pending;

void StopCount() {
    if (g_pending.window != 0) {
        ThePlatform().StopTimer(g_pending.window, kClipboardTimer);
    }
    g_pending.seq.reset();
}

}  // namespace

void AttachClipboardClear(WindowRef main) {
    g_pending = PendingClear{};
    g_pending.window = main;
}

void CopyToClipboard(std::string_view text) {
    Platform& p = ThePlatform();
    const std::optional<std::uint32_t> seq = p.SetClipboardText(text);
    if (!seq) {
        return;
    }
    // Kept without a window too, so that the end clears it.
    g_pending.seq = seq;
    g_pending.retries_left = kClipboardRetries;
    if (g_pending.window != 0) {
        p.StartTimer(g_pending.window, kClipboardTimer, kClipboardClearMs);
    }
}

void CopyBoxSelection(WindowRef, std::string_view, std::string_view selection) {
    CopyToClipboard(selection);
}

void ClipboardTimerElapsed(WindowRef w, int timer_id) {
    if (timer_id != kClipboardTimer || w != g_pending.window) {
        return;
    }
    if (!g_pending.seq) {
        StopCount();
        return;
    }
    Platform& p = ThePlatform();
    if (p.ClearClipboardIf(*g_pending.seq) == Platform::ClipboardClear::kHeld &&
        g_pending.retries_left > 0) {
        --g_pending.retries_left;
        p.StartTimer(w, kClipboardTimer, kClipboardRetryMs);
        return;
    }
    StopCount();
}

void ClearClipboardAtEnd() {
    const std::optional<std::uint32_t> seq = g_pending.seq;
    StopCount();
    g_pending.window = 0;
    if (!seq) {
        return;
    }
    Platform& p = ThePlatform();
    for (int attempt = 0;
         p.ClearClipboardIf(*seq) == Platform::ClipboardClear::kHeld && attempt < kClipboardRetries;
         ++attempt) {
        p.Pause(kClipboardRetryMs);
    }
}

}  // namespace ob
