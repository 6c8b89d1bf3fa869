/*
 * Reads which file backs a loop device from sysfs, and finds the loop devices that stand over a
 * given file. The path overload of loopDevicesOverFile turns its path into device and inode
 * numbers, and the other overload compares these with a record built afresh for each listed
 * device. Nothing is cached, so every call shows sysfs as it is at that moment.
 */
#include "disk/LoopBackingFile.h"

#include "disk/DiskUtility.h"
#include "disk/SysfsFiles.h"
#include "foundation/CheckedMath.h"

#include <sys/stat.h>

namespace kx {

namespace {

namespace fs = std::filesystem;

// The kernel counts a block device's size file in these units, whatever the device's logical block
// size.
constexpr std::uint64_t sysfsSectorBytes = 512;
// What the kernel adds to the path of a backing file that was deleted.
constexpr std::string_view deletedSuffix = " (deleted)";

} // namespace

bool LoopBackingFile::isSameFile(const LoopBackingFile& other) const {
    // When either side lacks its numbers, the paths are compared as plain text.
    if (fileDevice && other.fileDevice) return fileDevice == other.fileDevice && fileInode == other.fileInode;
    return path == other.path;
}

std::optional<LoopBackingFile> LoopBackingFile::ofLoopDevice(const fs::path& sysClassBlock, const std::string& name) {
    // The name becomes part of a path below, so it is checked before any file is opened.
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
        // When stat fails, both numbers stay unset: the record is still returned, but isFile()
        // matches it with nothing.
        if (::stat(file.path.c_str(), &info) == 0) {
            file.fileDevice = static_cast<std::uint64_t>(info.st_dev);
            file.fileInode = static_cast<std::uint64_t>(info.st_ino);
        }
    }
    file.offset = readSysfsNumber(folder / "loop" / "offset").value_or(0);
    // An unreadable size reaches to the end of anything.
    const auto sectors = readSysfsNumber(folder / "size");
    // 2048 sectors give 1048576 bytes; a product that overflows counts as unreadable too.
    file.length = (sectors ? checkedMul(*sectors, sysfsSectorBytes) : std::nullopt).value_or(UINT64_MAX);
    return file;
}

std::vector<std::string> LoopBackingFile::loopDevices(const fs::path& sysClassBlock) {
    return sysfsDeviceNamesIn(sysClassBlock, [](const fs::path& entry) {
        return entry.filename().string().starts_with("loop") && fs::exists(entry / "loop" / "backing_file");
    });
}

std::vector<std::string> LoopBackingFile::loopDevicesOverFile(const fs::path& sysClassBlock, std::uint64_t device,
                                                              std::uint64_t inode) {
    std::vector<std::string> found;
    // A device detached since the listing yields no record and is passed over.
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
