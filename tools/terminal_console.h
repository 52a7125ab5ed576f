// The console of the real accountdb: lines read from the terminal (without echo for secrets) or
// from piped standard input, output as UTF-8 (wide console output on Windows).
#pragma once

#include <optional>
#include <string_view>

#include "base/secure.h"
#include "tools/accountdb_commands.h"

namespace ob::tool {

// One line read a byte at a time through read_byte (false at the end of the input or an error),
// without its line end (LF or CR LF); nothing when the input had ended before it.
template <typename ReadByte>
std::optional<SecureString> ReadByteLine(ReadByte read_byte) {
    SecureString line;
    bool any = false;
    char c = 0;
    while (read_byte(c)) {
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

class TerminalConsole final : public Console {
  public:
    std::optional<SecureString> ReadSecret(std::string_view prompt) override {
        return Read(prompt, false);
    }
    std::optional<SecureString> ReadLine(std::string_view prompt) override {
        return Read(prompt, true);
    }
    void Out(std::string_view utf8) override;
    void Err(std::string_view utf8) override;

  private:
    std::optional<SecureString> Read(std::string_view prompt, bool echo);
};

}  // namespace ob::tool
