// The terminal console on Windows: lines read from the console as wide characters (echo off for
// secrets, and back on when Ctrl+C or closing the window ends the tool meanwhile) or as UTF-8
// bytes from a pipe or file; output as wide characters to a console (readable in any code page)
// and as UTF-8 to pipes and files, written straight from wiped buffers.
#include <windows.h>

#include <algorithm>
#include <string>

#include "exchange/encoding.h"
#include "tools/terminal_console.h"

namespace ob::tool {
namespace {

using WideSecret = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

// The console's input mode before echo went off, for the control handler.
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

BOOL WINAPI RestoreEcho(DWORD) {
    SetConsoleMode(g_input, g_saved_mode);
    return FALSE;  // the default handler ends the process
}

std::optional<SecureString> ReadConsoleLine(HANDLE in) {
    WideSecret w;
    wchar_t c = 0;
    DWORD got = 0;
    bool any = false;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
        any = true;
        if (c == L'\n') {
            break;
        }
        if (c != L'\r') {
            w += c;
        }
    }
    std::optional<SecureString> utf8 = exchange::WideToUtf8({w.data(), w.size()});
    if (!any) {
        return std::nullopt;
    }
    return utf8 ? utf8 : SecureString();
}

void Write(DWORD which, std::string_view utf8) {
    const HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr || utf8.empty()) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                          nullptr, 0);
        WideSecret w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
        DWORD written = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        return;
    }
    // Pipes and files get the UTF-8 bytes themselves.
    std::size_t done = 0;
    while (done < utf8.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, utf8.data() + done, chunk, &written, nullptr) || written == 0) {
            return;
        }
        done += written;
    }
}

}  // namespace

std::optional<SecureString> TerminalConsole::Read(std::string_view prompt, bool echo) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
        Err(std::string(prompt) + ": ");
        if (!echo) {
            g_input = in;
            g_saved_mode = mode;
            SetConsoleCtrlHandler(&RestoreEcho, TRUE);
        }
        const DWORD echo_bit = echo ? ENABLE_ECHO_INPUT : 0;
        SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | echo_bit |
                               ENABLE_LINE_INPUT);
        std::optional<SecureString> line = ReadConsoleLine(in);
        SetConsoleMode(in, mode);
        if (!echo) {
            SetConsoleCtrlHandler(&RestoreEcho, FALSE);
            Err("\n");
        }
        return line;
    }
    // Not a console (a pipe or a file, also under Wine): one line of UTF-8 bytes.
    return ReadByteLine([in](char& c) {
        DWORD got = 0;
        return in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &got, nullptr) && got == 1;
    });
}

void TerminalConsole::Out(std::string_view utf8) {
    Write(STD_OUTPUT_HANDLE, utf8);
}

void TerminalConsole::Err(std::string_view utf8) {
    Write(STD_ERROR_HANDLE, utf8);
}

}  // namespace ob::tool
