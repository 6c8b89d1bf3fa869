#pragma once

#include <filesystem>
#include <optional>

namespace kx {

// The main executable of a bundle folder: the one its Contents/Info.plist
// names (XML or binary), else the only regular file in Contents/MacOS.
// Nothing for a plain file or when the choice is not clear.
std::optional<std::filesystem::path> mainExecutableURL(const std::filesystem::path& url);

// Whether the path, with symbolic links resolved, is a regular file.
bool isRegularFile(const std::filesystem::path& url);

} // namespace kx
