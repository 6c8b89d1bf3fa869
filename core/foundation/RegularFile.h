#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kx {

// Reads a whole small file that may come from anywhere: regular files only,
// so that a pipe or a device under its name can neither block nor never end.
class RegularFile {
public:
    enum class Status { missing, unreadable, read };

    // Appends the contents to text; unreadable past sizeLimit bytes.
    static Status read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& text);
};

} // namespace kx
