// One run of accountdb as its commands see it: the parsed command line, the console, and the
// messages of the table in the run's language.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure.h"
#include "tools/accountdb_commands.h"
#include "tools/messages.h"

namespace ob::tool {

// A path given as a UTF-8 argument.
std::filesystem::path PathOf(const std::string& utf8);
// A path as the UTF-8 text the console shows.
std::string Utf8Of(const std::filesystem::path& path);
// A GBK text of the store as UTF-8 for the console ("?" when it is not GBK).
SecureString Shown(std::string_view gbk);

class Cli {
  public:
    Cli(Console& console, Language language) : console_(console), language_(language) {}

    Console& console() { return console_; }
    Language language() const { return language_; }

    std::string Say(Msg m, std::initializer_list<std::string_view> args = {}) const {
        return Text(language_, m, args);
    }
    std::string Counted(std::size_t n, Msg noun) const { return Count(language_, n, noun); }
    void Out(Msg m, std::initializer_list<std::string_view> args = {}) { console_.Out(Say(m, args)); }
    // "accountdb: " and the message on standard error, then a line end.
    void Note(Msg m, std::initializer_list<std::string_view> args = {});
    // Note, then code for the caller to return.
    int Fail(Msg m, std::initializer_list<std::string_view> args = {}, int code = kFailed);

    // The command line after the command's name: the values in order, the options given.
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)
    bool Has(std::string_view option) const;
    std::string Value(std::string_view option) const;  // the first one given; "" when none

  private:
    Console& console_;
    Language language_;
};

}  // namespace ob::tool
