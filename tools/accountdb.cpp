// accountdb: the program's entry: its arguments as UTF-8, the user's language, the terminal
// console, and the commands run on them.
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"
#include "base/sys.h"
#include "tools/accountdb_commands.h"
#include "tools/language.h"
#include "tools/terminal_console.h"

#if defined(_WIN32)
#include "exchange/encoding.h"
#endif

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // A lone surrogate cannot be a name of anything; it becomes the empty argument.
        std::optional<ob::SecureString> a = ob::exchange::WideToUtf8(argv[i]);
        args.emplace_back(a ? a->view() : std::string_view{});
    }
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    ob::RefuseCoreDumps();  // the memory holds deciphered passwords
    ob::tool::TerminalConsole console;
    const int code = ob::tool::RunAccountDb(args, console, ob::tool::UserLanguage());
    for (std::string& a : args) {
        ob::WipeString(a);  // may hold a value given to add by mistake (it is refused)
    }
    return code;
}
