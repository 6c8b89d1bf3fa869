#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Small reads of the kernel's sysfs tree, bounded against a hostile or
// runaway one (a test may point them at a folder of its own).

// The first line of a small sysfs file, trailing blanks and newline removed.
std::optional<std::string> readSysfsText(const std::filesystem::path& path);
// A sysfs file that holds one decimal number.
std::optional<std::uint64_t> readSysfsNumber(const std::filesystem::path& path);
// The names of the folder's entries that are plain device names and that
// keep accepts (given the entry's path), sorted; at most 4096 entries are read.
std::vector<std::string> sysfsDeviceNamesIn(const std::filesystem::path& folder,
                                            bool (*keep)(const std::filesystem::path& entry));

} // namespace kx
