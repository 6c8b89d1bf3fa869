#include "disk/LoopBackingFile.h"

#include "disk/DiskUtility.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sys/stat.h>

namespace kx {

namespace {

namespace fs = std::filesystem;

// Bounds against a hostile or runaway folder.
constexpr std::size_t maxLoopFolderEntries = 4096;
constexpr std::size_t maxSysfsFileBytes = 4096;
constexpr std::uint64_t sysfsSectorBytes = 512;
// What the kernel adds to the path of a backing file that was deleted.
constexpr std::string_view deletedSuffix = " (deleted)";

} // namespace

std::optional<std::string> readSysfsText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxSysfsFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::uint64_t> readSysfsNumber(const fs::path& path) {
    auto text = readSysfsText(path);
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

bool LoopBackingFile::isSameFile(const LoopBackingFile& other) const {
    if (fileDevice && other.fileDevice) return fileDevice == other.fileDevice && fileInode == other.fileInode;
    return path == other.path;
}

std::optional<LoopBackingFile> LoopBackingFile::ofLoopDevice(const fs::path& sysClassBlock, const std::string& name) {
    if (!DiskUtility::isPlainDeviceName(name)) return std::nullopt;
    const fs::path folder = sysClassBlock / name;
    auto path = readSysfsText(folder / "loop" / "backing_file");
    if (!path || path->empty()) return std::nullopt;
    LoopBackingFile file;
    file.path = std::move(*path);
    // A deleted file cannot be looked at under its old name, and a new
    // file there is another one.
    if (!file.path.ends_with(deletedSuffix)) {
        struct stat info {};
        if (::stat(file.path.c_str(), &info) == 0) {
            file.fileDevice = static_cast<std::uint64_t>(info.st_dev);
            file.fileInode = static_cast<std::uint64_t>(info.st_ino);
        }
    }
    file.offset = readSysfsNumber(folder / "loop" / "offset").value_or(0);
    // An unreadable size reaches to the end of anything.
    const auto sectors = readSysfsNumber(folder / "size");
    file.length = (sectors ? checkedMul(*sectors, sysfsSectorBytes) : std::nullopt).value_or(UINT64_MAX);
    return file;
}

std::vector<std::string> LoopBackingFile::loopDevices(const fs::path& sysClassBlock) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(sysClassBlock, error), end;
    for (std::size_t seen = 0; !error && it != end && seen < maxLoopFolderEntries; it.increment(error), ++seen) {
        std::string name = it->path().filename().string();
        if (name.starts_with("loop") && DiskUtility::isPlainDeviceName(name) &&
            fs::exists(it->path() / "loop" / "backing_file"))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> LoopBackingFile::loopDevicesOverFile(const fs::path& sysClassBlock, std::uint64_t device,
                                                              std::uint64_t inode) {
    std::vector<std::string> found;
    for (auto& name : loopDevices(sysClassBlock))
        if (auto file = ofLoopDevice(sysClassBlock, name); file && file->isFile(device, inode))
            found.push_back(std::move(name));
    return found;
}

std::vector<std::string> LoopBackingFile::loopDevicesOverFile(const fs::path& sysClassBlock, const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return loopDevicesOverFile(sysClassBlock, static_cast<std::uint64_t>(info.st_dev),
                               static_cast<std::uint64_t>(info.st_ino));
}

} // namespace kx
