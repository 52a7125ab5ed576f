// The include direction of the product folders: every quoted #include points to the own folder or
// to one below it (base <- store <- platform <- ui <- app <- win32 and the entry; exchange on
// store, tools and ui on exchange).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ob {
namespace {

namespace fs = std::filesystem;

// The folders each product folder may include from, itself among them.
const std::map<std::string, std::set<std::string>>& AllowedFolders() {
    static const std::map<std::string, std::set<std::string>> allowed = {
        {"base", {"base"}},
        {"store", {"base", "store"}},
        {"platform", {"base", "store", "platform"}},
        // The window code reads dropped account lists with the exchange code.
        {"ui", {"base", "store", "platform", "exchange", "ui"}},
        {"app", {"base", "store", "platform", "exchange", "ui", "app"}},
        // The Win32 front end implements the platform and reaches the window logic only through
        // it; its entry alone starts the program.
        {"win32", {"base", "store", "platform", "win32"}},
        // Account lists in and out: portable, above the store, beside the windows.
        {"exchange", {"base", "store", "exchange"}},
        {"tools", {"base", "store", "exchange", "tools"}},
    };
    return allowed;
}

// Files that stand above every folder: the entries that put the program together.
const std::set<std::string>& EntryFiles() {
    static const std::set<std::string> entries = {"win32/main.cpp"};
    return entries;
}

// Every quoted include of the product folders under root that points the wrong way, as
// "folder/file:line: includes "path"".
std::vector<std::string> WrongWayIncludes(const fs::path& root) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"(([^"/]+)/[^"]*)")re");
    std::vector<std::string> found;
    for (const auto& [folder, allowed] : AllowedFolders()) {
        if (!fs::is_directory(root / folder)) {
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = fs::relative(file, root).generic_string();
            const bool entry_file = EntryFiles().count(name) != 0;
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include_line)) {
                    continue;
                }
                const std::string target = m[2].str();
                const bool product = AllowedFolders().count(target) != 0;
                if (allowed.count(target) != 0 || (entry_file && product && target != "tools")) {
                    continue;
                }
                found.push_back(name + ":" + std::to_string(number) + ": includes \"" + m[1].str() +
                                "\"");
            }
        }
    }
    return found;
}

TEST(IncludeDirection, EveryIncludeOfTheTreePointsDown) {
    for (const std::string& wrong : WrongWayIncludes(OB_SOURCE_DIR)) {
        ADD_FAILURE() << wrong;
    }
}

// A small tree with one include of each kind, so the check is seen to find what it should.
TEST(IncludeDirection, WrongWayIncludesAreNamedWithFileAndLine) {
    const fs::path root = fs::temp_directory_path() /
                          ("ob-include-direction-" + std::to_string(std::random_device()()));
    const std::map<std::string, std::string> files = {
        {"ui/list.cpp", "// list\n#include \"ui/list.h\"\n#include \"app/program.h\"\n"},
        {"store/db.h", "#pragma once\n#include <vector>\n  #  include \"platform/platform.h\"\n"},
        {"win32/host.cpp", "#include \"platform/platform.h\"\n#include \"app/program.h\"\n"},
        {"win32/main.cpp", "#include \"app/program.h\"\n#include \"win32/host.h\"\n"},
        {"app/program.cpp", "#include \"ui/main_window.h\"\n#include \"tests/support/x.h\"\n"},
        {"base/text.cpp", "// #include \"store/db.h\" in a comment is no include\n"},
    };
    for (const auto& [name, text] : files) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
    }
    const std::vector<std::string> want = {
        "app/program.cpp:2: includes \"tests/support/x.h\"",
        "store/db.h:3: includes \"platform/platform.h\"",
        "ui/list.cpp:3: includes \"app/program.h\"",
        "win32/host.cpp:2: includes \"app/program.h\"",
    };
    EXPECT_EQ(WrongWayIncludes(root), want);
    fs::remove_all(root);
}

}  // namespace
}  // namespace ob
