// The commands of accountdb, apart from the console they run in: arguments arrive as UTF-8, access
// passwords and an account's values are read one line each through the console, output goes back
// through it, every text in the language given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secure.h"
#include "tools/messages.h"

namespace ob::tool {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // missing or damaged file, wrong password, write failed, ...
inline constexpr int kUsage = 2;

class Console {
  public:
    virtual ~Console() = default;
    // One line typed without echo (or the next line of a piped standard input), UTF-8, without its
    // line end; nothing at the end of the input. prompt says what is asked.
    virtual std::optional<SecureString> ReadSecret(std::string_view prompt) = 0;
    // The same with echo, for a value that is not secret; a console that cannot show what is typed
    // reads it as it reads a secret.
    virtual std::optional<SecureString> ReadLine(std::string_view prompt) {
        return ReadSecret(prompt);
    }
    virtual void Out(std::string_view utf8) = 0;  // standard output
    virtual void Err(std::string_view utf8) = 0;  // standard error
};

// Runs one command line (without the program name) speaking language; returns the exit code.
int RunAccountDb(std::span<const std::string> args, Console& console,
                 Language language = Language::English);

}  // namespace ob::tool
