// The terminal console on POSIX: lines read with read(2), byte by byte, and output written with
// write(2), so that no stdio buffer keeps a copy of a password or an exported list; echo switched
// off for secrets while they are typed, and back on whatever signal ends or stops the tool then.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <string>

#include "tools/terminal_console.h"

namespace ob::tool {
namespace {

// The terminal's settings while echo is off, for the signal handlers (which may only use what is
// async-signal-safe: tcsetattr, sigaction, sigprocmask, raise).
termios g_saved{};
termios g_quiet{};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGHUP, SIGQUIT};

void OnSignal(int sig) {
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    // The signal's own action now: end, or stop until continued.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    struct sigaction ours{};
    sigaction(sig, &dfl, &ours);
    sigset_t just{};
    sigemptyset(&just);
    sigaddset(&just, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    // Only a stop comes back here, once the shell continues the tool: echo goes off again.
    sigaction(sig, &ours, nullptr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quiet);
    errno = saved_errno;
}

// Echo off on standard input while it lives, restored at its end and on the signals above.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
            return;
        }
        g_quiet = g_saved;
        g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_quiet.c_lflag |= ECHONL;
        struct sigaction sa{};
        sa.sa_handler = &OnSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaddset(&sa.sa_mask, kSignals[i]);
        }
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &previous_[i]);
            // A signal the shell ignores (a background job's SIGINT) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) {
                sigaction(kSignals[i], &sa, nullptr);
            }
        }
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quiet);
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) {
            return;
        }
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct sigaction previous_[std::size(kSignals)] = {};
    bool active_ = false;
};

void Write(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a closed pipe or a full disk: the exit code tells the rest
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::optional<SecureString> TerminalConsole::Read(std::string_view prompt, bool echo) {
    const bool tty = isatty(STDIN_FILENO) == 1;
    if (tty) {
        Err(std::string(prompt) + ": ");
    }
    std::optional<EchoOff> quiet;
    if (tty && !echo) {
        quiet.emplace();
    }
    return ReadByteLine([](char& c) {
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n == 1;
        }
    });
}

void TerminalConsole::Out(std::string_view utf8) {
    Write(STDOUT_FILENO, utf8);
}

void TerminalConsole::Err(std::string_view utf8) {
    Write(STDERR_FILENO, utf8);
}

}  // namespace ob::tool
