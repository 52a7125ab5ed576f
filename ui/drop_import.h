// Accounts brought in by dropping exported CSV lists on the main window: the same reading and
// the same duplicate rule as the tool's import, a confirmation, then one write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ob {

// The largest file taken as an exported account list.
inline constexpr std::uintmax_t kMaxDroppedListSize = std::uintmax_t{256} << 20;
// At most this many invalid lines are named in the message about them.
inline constexpr std::size_t kInvalidLinesShown = 10;

// Imports each file in turn, each with its own messages and confirmation. User-interface thread.
void ImportDroppedFiles(std::span<const std::filesystem::path> files);

// The texts of the drop (GBK), for the import and its tests.
std::string DropConfirmText(std::size_t added, std::size_t duplicates, std::size_t invalid);
std::string DropDoneText(std::size_t added);

// A file's name (its last part) in GBK for a message; nothing when GBK cannot hold it.
std::optional<std::string> FileNameInGbk(const std::filesystem::path& file);

}  // namespace ob
