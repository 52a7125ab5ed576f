// The console of the real accountdb: lines read from the terminal (without echo for secrets) or
// from piped standard input, output as UTF-8 (wide console output on Windows).
#pragma once

#include <optional>
#include <string_view>

#include "base/secure.h"
#include "tools/accountdb_commands.h"

namespace ob::tool {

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
