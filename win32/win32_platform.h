// The platform interface carried out with the real wide-character Win32 APIs.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace ob::win32 {

// Implements the Platform interface for Win32; because the class is final, these overrides are the
// last ones and no subclass can change them.
class Win32Platform final : public Platform {
  public:
    explicit Win32Platform(HINSTANCE instance);

    void Setup(std::function<void()> window_destroyed) override;
    int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t style,
                    WindowRef owner) override;
    int InputBox(std::string_view prompt, std::string_view caption, std::string_view initial,
                 SecureString& var, int mode) override;
    std::optional<SecureString> PasswordPrompt(std::string_view status_line) override;
    int ShowModal(const WindowClass& cls) override;
    int ShowModeless(const WindowClass& cls) override;
    void RequestDestroy(WindowRef w) override;
    bool AnyWindowExists() override;
    std::optional<SecureString> GetControlText(WindowRef w, std::string_view control) override;
    void SetControlText(WindowRef w, std::string_view control, std::string_view text) override;
    void RunMessageLoop() override;
    void PostQuit() override;
    // Declared noreturn, so callers may write code that assumes control never comes back from this
    // call, and an implementation must never return normally.
    [[noreturn]] void ExitProcess(int code) override;
    void ListSetRowCount(WindowRef w, std::string_view control, int rows) override;
    int ListSelectedRow(WindowRef w, std::string_view control) override;
    void ListSelectRow(WindowRef w, std::string_view control, int row) override;
    int PopupMenu(WindowRef owner, std::span<const std::string_view> items) override;
    std::optional<std::uint32_t> SetClipboardText(std::string_view text) override;
    ClipboardClear ClearClipboardIf(std::uint32_t seq) override;
    void StartTimer(WindowRef w, int id, int ms) override;
    void StopTimer(WindowRef w, int id) override;
    void Pause(int ms) override;
    void KeepOutOfCaptures(WindowRef w) override;
    void ShellOpen(std::string_view text) override;
    bool StartThread(std::function<void()> fn, ThreadPriority priority) override;
    bool RunOnUiThread(std::function<void()> fn) override;

    // True only when the calling thread's id equals ui_thread_; it is noexcept and inline, so it
    // is cheap enough to check before any work that must stay on the user-interface thread.
    bool OnUiThread() const noexcept { return GetCurrentThreadId() == ui_thread_; }

  private:
    HINSTANCE instance_;
    // The thread id that OnUiThread compares against; the answer is only meaningful once this
    // holds the id of the user-interface thread.
    DWORD ui_thread_;
};

}  // namespace ob::win32
