// A fresh folder under the system's temporary folder with a name that is not plain ASCII, so that
// tests exercise the wide-character paths of the Windows build.
#pragma once

#include <filesystem>
#include <string_view>

namespace ob::test {

// Creates "<temp>/<prefix><12 random hex digits>" and gives its path; empty when that failed.
std::filesystem::path MakeUniqueFolder(std::u8string_view prefix);

}  // namespace ob::test
