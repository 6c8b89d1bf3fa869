/*
 * Reads short kernel text files and lists device folders, with fixed caps on bytes and entries.
 * Numbers go through the text reader, and a file or folder that cannot be opened gives no value or
 * an empty list.
 */
#include "disk/SysfsFiles.h"

#include "disk/DiskUtility.h"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace kx {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxFolderEntries = 4096;
constexpr std::size_t maxSysfsFileBytes = 4096;

} // namespace

std::optional<std::string> readSysfsText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxSysfsFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer puts the stream in a fail state, which is expected here;
    // gcount() tells how many bytes really came.
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::uint64_t> readSysfsNumber(const fs::path& path) {
    auto text = readSysfsText(path);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be digits that fit in 64 bits: "512" is taken, "512 kB" and "-1" are
    // not.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::vector<std::string> sysfsDeviceNamesIn(const fs::path& folder, bool (*keep)(const fs::path& entry)) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    // Rejected entries count toward the cap too, and an error midway ends the loop with the names
    // found so far.
    for (std::size_t seen = 0; !error && it != end && seen < maxFolderEntries; it.increment(error), ++seen) {
        std::string name = it->path().filename().string();
        if (DiskUtility::isPlainDeviceName(name) && keep(it->path())) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kx
