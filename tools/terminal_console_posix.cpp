// The terminal console on POSIX: lines read with read(2), byte by byte, so that no stdio buffer
// keeps a copy; echo switched off for secrets while they are typed.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/terminal_console.h"

namespace ob::tool {
namespace {

void Write(FILE* f, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fflush(f);
}

}  // namespace

std::optional<SecureString> TerminalConsole::Read(std::string_view prompt, bool echo) {
    const bool tty = isatty(STDIN_FILENO) == 1;
    termios saved{};
    const bool quiet = tty && !echo && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        Err(std::string(prompt) + ": ");
    }
    if (quiet) {
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    SecureString line;
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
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
    Write(stdout, utf8);
}

void TerminalConsole::Err(std::string_view utf8) {
    Write(stderr, utf8);
}

}  // namespace ob::tool
