// The table of accountdb's commands: each declares its name, values, options and help once, and
// the table parses the command line, prints the help and runs the command.
#include <array>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "store/account_database.h"
#include "tools/accountdb_commands.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace ob::tool {
namespace {

struct OptionDef {
    std::string_view name;
    std::string_view value;  // what its value is, in the usage line; empty for a flag
};

struct CommandDef {
    std::string_view name;
    std::string_view values;  // the values it takes, in the usage line
    std::size_t value_count;
    std::span<const OptionDef> options;
    Msg help;
    int (*run)(Cli&);
    Msg too_many = Msg::Usage;  // said when more values are given than it takes
};

constexpr OptionDef kCreateOptions[] = {{"--fields", "LIST"}};
constexpr OptionDef kPasswdOptions[] = {{"--force", ""}};
constexpr OptionDef kImportOptions[] = {{"--format", "F"}, {"--encoding", "E"}, {"--skip-invalid", ""}};
constexpr OptionDef kExportOptions[] = {
    {"--format", "chrome|keepassxc"}, {"--output", "FILE"}, {"--bom", ""}};

constexpr OptionDef kBackupsOptions[] = {{"--reseal", ""}};
constexpr OptionDef kRestoreOptions[] = {{"--all", ""}};

constexpr std::array<CommandDef, 12> kCommands = {{
    {"create", "PATH", 1, kCreateOptions, Msg::HelpCreate, &RunCreate},
    {"info", "PATH", 1, {}, Msg::HelpInfo, &RunInfo},
    {"passwd", "PATH", 1, kPasswdOptions, Msg::HelpPasswd, &RunPasswd},
    {"add", "PATH", 1, {}, Msg::HelpAdd, &RunAdd, Msg::AddTakesNoValues},
    {"list", "PATH", 1, {}, Msg::HelpList, &RunList},
    {"delete", "PATH N", 2, {}, Msg::HelpDelete, &RunDelete},
    {"edit", "PATH N", 2, {}, Msg::HelpEdit, &RunEdit, Msg::EditTakesNoValues},
    {"import", "PATH FILE", 2, kImportOptions, Msg::HelpImport, &RunImport},
    {"export", "PATH", 1, kExportOptions, Msg::HelpExport, &RunExport},
    {"merge", "PATH OTHER", 2, {}, Msg::HelpMerge, &RunMerge},
    {"backups", "PATH", 1, kBackupsOptions, Msg::HelpBackups, &RunBackups},
    {"restore", "PATH BACKUP", 2, kRestoreOptions, Msg::HelpRestore, &RunRestore},
}};

// "import PATH FILE [--format F] [--skip-invalid]"
std::string UsageOf(const CommandDef& c) {
    std::string s(c.name);
    s.append(" ").append(c.values);
    for (const OptionDef& o : c.options) {
        s.append(" [").append(o.name);
        if (!o.value.empty()) {
            s.append(" ").append(o.value);
        }
        s.append("]");
    }
    return s;
}

// The help paragraph of c, each line indented.
std::string HelpOf(const Cli& cli, const CommandDef& c, std::string_view indent) {
    const std::string text = cli.Say(c.help);
    std::string s;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        s += std::string(indent) + text.substr(start, end - start + 1);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return s;
}

std::string Overview(const Cli& cli) {
    std::string s = cli.Say(Msg::HelpIntro);
    for (const CommandDef& c : kCommands) {
        s += "  " + UsageOf(c) + "\n" + HelpOf(cli, c, "      ");
    }
    return s + cli.Say(Msg::HelpOutro);
}

std::string CommandHelp(const Cli& cli, const CommandDef& c) {
    return cli.Say(Msg::HelpCommandHeading) + UsageOf(c) + "\n\n" + HelpOf(cli, c, "") +
           cli.Say(Msg::HelpOutro);
}

const CommandDef* Find(std::string_view name) {
    for (const CommandDef& c : kCommands) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

const OptionDef* FindOption(const CommandDef& c, std::string_view name) {
    for (const OptionDef& o : c.options) {
        if (o.name == name) {
            return &o;
        }
    }
    return nullptr;
}

// Splits the arguments after the command's name into values and options; kOk, or the exit code
// after a message (kOk with help when --help was asked: *helped).
int Parse(const CommandDef& c, std::span<const std::string> args, Cli& cli, bool& helped) {
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_end || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            cli.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
        } else if (a == "--help") {
            cli.console().Out(CommandHelp(cli, c));
            helped = true;
            return kOk;
        } else if (a == "--password") {
            return cli.Fail(Msg::PasswordOption, {}, kUsage);
        } else if (const OptionDef* o = FindOption(c, a); o == nullptr) {
            // The argument is not shown: it may be a password that begins with "--". A value
            // that really begins so goes after "--".
            return cli.Fail(Msg::NotAnOption, {std::to_string(i + 1), c.name}, kUsage);
        } else if (o->value.empty()) {
            cli.options.emplace_back(a, "");
        } else if (i + 1 >= args.size()) {
            return cli.Fail(Msg::NeedsValue, {a}, kUsage);
        } else {
            cli.options.emplace_back(a, args[++i]);
        }
    }
    if (cli.positional.size() > c.value_count && c.too_many != Msg::Usage) {
        return cli.Fail(c.too_many, {}, kUsage);
    }
    if (cli.positional.size() != c.value_count) {
        return cli.Fail(Msg::Usage, {"accountdb " + UsageOf(c)}, kUsage);
    }
    return kOk;
}

int Dispatch(std::span<const std::string> args, Cli& cli) {
    if (args.empty()) {
        cli.console().Err(Overview(cli));
        return kUsage;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        const CommandDef* c = args.size() > 1 ? Find(args[1]) : nullptr;
        cli.console().Out(c != nullptr ? CommandHelp(cli, *c) : Overview(cli));
        return kOk;
    }
    const CommandDef* c = Find(name);
    if (c == nullptr) {
        return cli.Fail(Msg::UnknownCommand, {name}, kUsage);
    }
    bool helped = false;
    if (const int r = Parse(*c, args, cli, helped); r != kOk || helped) {
        return r;
    }
    return c->run(cli);
}

}  // namespace

int RunAccountDb(std::span<const std::string> args, Console& console, Language language) {
    Cli cli(console, language);
    int code = kFailed;
    try {
        code = Dispatch(args, cli);
    } catch (const std::bad_alloc&) {
        // Each write replaces the whole file at once: it happened before this or not at all. The
        // sessions closed their databases on the way out; what they read is wiped with them.
        code = cli.Fail(Msg::OutOfMemory);
    }
    // A write goes ahead when its backup cannot be made; the user learns of it here, once.
    TellBackupFailure(cli);
    // A write merges the conflict copies beside the database; one it could not merge is told.
    for (const std::filesystem::path& copy : TakeUnmergeableCopies()) {
        cli.Note(Msg::UnmergeableCopy, {Utf8Of(copy)});
    }
    return code;
}

}  // namespace ob::tool
