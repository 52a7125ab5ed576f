// accountdb: the console around the tool's commands: arguments, password lines without echo, and
// output in UTF-8 (wide console output on Windows).
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"
#include "base/sys.h"
#include "exchange/encoding.h"
#include "tools/accountdb_commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using ob::SecureString;

#if defined(_WIN32)

class TerminalConsole final : public ob::tool::Console {
  public:
    std::optional<SecureString> ReadSecret(std::string_view prompt) override {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
            Err(std::string(prompt) + ": ");
            SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
            std::optional<SecureString> line = ReadConsoleLine(in);
            SetConsoleMode(in, mode);
            Err("\n");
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
    void Out(std::string_view utf8) override { Write(STD_OUTPUT_HANDLE, stdout, utf8); }
    void Err(std::string_view utf8) override { Write(STD_ERROR_HANDLE, stderr, utf8); }

  private:
    static std::optional<SecureString> ReadConsoleLine(HANDLE in) {
        std::basic_string<wchar_t, std::char_traits<wchar_t>, ob::WipingAllocator<wchar_t>> w;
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
        std::optional<SecureString> utf8 = ob::exchange::WideToUtf8({w.data(), w.size()});
        ob::SecureWipe(w.data(), w.capacity() * sizeof(wchar_t));
        if (!any) {
            return std::nullopt;
        }
        return utf8 ? utf8 : SecureString();
    }
    static void Write(DWORD which, FILE* f, std::string_view utf8) {
        const HANDLE h = GetStdHandle(which);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
            const std::wstring w = ob::exchange::Utf8ToWide(utf8);
            DWORD written = 0;
            WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
            return;
        }
        std::fwrite(utf8.data(), 1, utf8.size(), f);  // pipes and files get UTF-8
        std::fflush(f);
    }
};

#else

class TerminalConsole final : public ob::tool::Console {
  public:
    std::optional<SecureString> ReadSecret(std::string_view prompt) override {
        // Read with read(2), byte by byte: no stdio buffer keeps a copy of the line.
        const bool tty = isatty(STDIN_FILENO) == 1;
        termios saved{};
        if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
            Err(std::string(prompt) + ": ");
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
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
        if (tty) {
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
    void Out(std::string_view utf8) override { Write(stdout, utf8); }
    void Err(std::string_view utf8) override { Write(stderr, utf8); }

  private:
    static void Write(FILE* f, std::string_view utf8) {
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fflush(f);
    }
};

#endif

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    // Bytes go out as they are: an exported CSV already ends its lines with CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // A lone surrogate cannot be a name of anything; it becomes the empty argument.
        std::optional<SecureString> a = ob::exchange::WideToUtf8(argv[i]);
        args.emplace_back(a ? a->view() : std::string_view{});
    }
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    ob::RefuseCoreDumps();  // the memory holds deciphered passwords
    TerminalConsole console;
    const int code = ob::tool::RunAccountDb(args, console);
    for (std::string& a : args) {
        ob::WipeString(a);  // may hold an account's password given to add
    }
    return code;
}
