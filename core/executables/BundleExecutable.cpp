/*
 * Finds the program inside a bundle folder in two stages. The name from Info.plist comes first and
 * counts only if Contents/MacOS holds a regular file of that name; otherwise that folder is listed
 * and a lone regular file in it is taken. File system errors are collected in error codes, so a
 * missing or unreadable folder ends as an empty result.
 */
#include "executables/BundleExecutable.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kx {

namespace {

// Compared with the size on disk before anything is read, so an oversized file is turned down
// without being loaded.
constexpr std::uintmax_t maxInfoPlistSize = 4 * 1024 * 1024;

// CFBundleExecutable of Contents/Info.plist; nothing when the file is
// missing, unreadable, too large or names no executable.
std::optional<std::string> bundleExecutableName(const std::filesystem::path& bundle) {
    const auto infoPath = bundle / "Contents" / "Info.plist";
    std::error_code ec;
    const auto size = std::filesystem::file_size(infoPath, ec);
    if (ec || size == 0 || size > maxInfoPlistSize) return std::nullopt;
    std::ifstream in(infoPath, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::optional<std::string> name;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "CFBundleExecutable");
        if (item && plist_get_node_type(item) == PLIST_STRING) {
            char* value = nullptr;
            // The library hands out an allocated copy, which must be freed here once the string
            // has taken it; the item itself belongs to root and goes with it.
            plist_get_string_val(item, &value);
            if (value) {
                name = std::string(value);
                std::free(value);
            }
        }
    }
    plist_free(root);
    // The name must stay a plain file name inside Contents/MacOS.
    if (name && (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == ".."))
        return std::nullopt;
    return name;
}

} // namespace

bool isRegularFile(const std::filesystem::path& url) {
    std::error_code ec;
    return std::filesystem::is_regular_file(url, ec) && !ec;
}

std::optional<std::filesystem::path> mainExecutableURL(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::is_directory(url, ec) || ec) return std::nullopt;
    if (const auto name = bundleExecutableName(url)) {
        const auto executable = url / "Contents" / "MacOS" / *name;
        if (isRegularFile(executable)) return executable;
    }
    // Also reached when the plist names a file that is not there. Subfolders do not count: one
    // file beside a folder is taken, two files give nothing.
    std::vector<std::filesystem::path> candidates;
    std::filesystem::directory_iterator it(url / "Contents" / "MacOS", ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (isRegularFile(it->path())) candidates.push_back(it->path());
    }
    if (candidates.size() == 1) return candidates.front();
    return std::nullopt;
}

} // namespace kx
