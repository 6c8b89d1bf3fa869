#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The file a loop device shows, as the kernel's block class folder of sysfs
// names it (loopN/loop/backing_file, offset, size), with the device and inode
// of that file, which say whether it is the same file as another under any
// name (a hard link, a bind mount, a rename).
struct LoopBackingFile {
    std::string path;
    std::optional<std::uint64_t> fileDevice;  // st_dev and st_ino, when the path could be looked at
    std::optional<std::uint64_t> fileInode;
    std::uint64_t offset = 0;
    std::uint64_t length = UINT64_MAX;  // UINT64_MAX when sysfs does not say

    bool operator==(const LoopBackingFile&) const = default;
    std::uint64_t end() const { return length > UINT64_MAX - offset ? UINT64_MAX : offset + length; }
    // The same file: equal device and inode, or the same path where neither
    // file could be looked at.
    bool isSameFile(const LoopBackingFile& other) const;
    bool isFile(std::uint64_t device, std::uint64_t inode) const {
        return fileDevice == device && fileInode == inode;
    }

    // The backing file of loop device name, or nothing when it has none.
    static std::optional<LoopBackingFile> ofLoopDevice(const std::filesystem::path& sysClassBlock,
                                                       const std::string& name);
    // The names of the loop devices that have a backing file, in order.
    static std::vector<std::string> loopDevices(const std::filesystem::path& sysClassBlock);
    // The loop devices whose backing file is the file with that device and inode.
    static std::vector<std::string> loopDevicesOverFile(const std::filesystem::path& sysClassBlock,
                                                        std::uint64_t device, std::uint64_t inode);
    // The same for the file at path; none when it cannot be looked at.
    static std::vector<std::string> loopDevicesOverFile(const std::filesystem::path& sysClassBlock,
                                                        const std::filesystem::path& path);
};

} // namespace kx
