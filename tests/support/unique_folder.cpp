// Fresh temporary folders with random, non-ASCII names for tests.
#include "tests/support/unique_folder.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "store/crypto.h"

namespace ob::test {

std::filesystem::path MakeUniqueFolder(std::u8string_view prefix) {
    std::uint8_t raw[6];
    if (!crypto::RandomBytes(raw)) {
        return {};
    }
    std::u8string name(prefix);
    for (std::uint8_t b : raw) {
        name += static_cast<char8_t>("0123456789abcdef"[b >> 4]);
        name += static_cast<char8_t>("0123456789abcdef"[b & 15]);
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    return std::filesystem::create_directories(dir, ec) ? dir : std::filesystem::path();
}

}  // namespace ob::test
