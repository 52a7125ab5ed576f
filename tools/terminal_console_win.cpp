// The terminal console on Windows: lines read from the console as wide characters (echo off for
// secrets) or as UTF-8 bytes from a pipe or file; wide console output, UTF-8 to pipes and files.
#include <windows.h>

#include <cstdio>
#include <string>

#include "exchange/encoding.h"
#include "tools/terminal_console.h"

namespace ob::tool {
namespace {

std::optional<SecureString> ReadConsoleLine(HANDLE in) {
    std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>> w;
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
    SecureWipe(w.data(), w.capacity() * sizeof(wchar_t));
    if (!any) {
        return std::nullopt;
    }
    return utf8 ? utf8 : SecureString();
}

void Write(DWORD which, FILE* f, std::string_view utf8) {
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        const std::wstring w = exchange::Utf8ToWide(utf8);
        DWORD written = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), f);  // pipes and files get UTF-8
    std::fflush(f);
}

}  // namespace

std::optional<SecureString> TerminalConsole::Read(std::string_view prompt, bool echo) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
        Err(std::string(prompt) + ": ");
        const DWORD echo_bit = echo ? ENABLE_ECHO_INPUT : 0;
        SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | echo_bit |
                               ENABLE_LINE_INPUT);
        std::optional<SecureString> line = ReadConsoleLine(in);
        SetConsoleMode(in, mode);
        if (!echo) {
            Err("\n");
        }
        return line;
    }
    // Not a console (a pipe or a file, also under Wine): one line of UTF-8 bytes.
    SecureString line;
    bool any = false;
    char c = 0;
    DWORD got = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (!any) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void TerminalConsole::Out(std::string_view utf8) {
    Write(STD_OUTPUT_HANDLE, stdout, utf8);
}

void TerminalConsole::Err(std::string_view utf8) {
    Write(STD_ERROR_HANDLE, stderr, utf8);
}

}  // namespace ob::tool
