#pragma once

#include "disk/DiskFailure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One reason why a disk must not be written now.
struct DeviceUse {
    enum class Kind { mounted, swap, held };
    Kind kind = Kind::mounted;
    // "/dev/sdb1"; device-mapper devices by their mapper name, as lsblk shows them.
    std::string devicePath;
    // For held: the kernel name of the device that holds it ("dm-0", "md127").
    std::string holder;
    bool operator==(const DeviceUse&) const = default;
};

// "The disk is busy", with each use that makes it so.
DiskFailure deviceBusyFailure(const std::vector<DeviceUse>& uses);

// Finds what uses a disk beyond its own mount points: the devices that hold
// the disk or its partitions (device mapper, LVM, md), recursively, and other
// loop devices over the same stretch of the same backing file, or over the
// disk or one of its partitions. Reads the kernel's view from the block class
// folder of sysfs, the mount table (mountinfo format) and the swap list, so
// that tests can lay out all three in a folder of their own.
class DeviceUseFinder {
public:
    DeviceUseFinder(std::string sysClassBlock, std::string mountTable, std::string swapList);

    // Mounts and active swap of every device found, and the holders of the
    // disk, its partitions and the overlapping loop devices (a device held by
    // another is in use even when nothing is mounted). Empty for names that
    // are not plain device names.
    std::vector<DeviceUse> uses(const std::string& diskName) const;

    // The same for every loop device whose backing file is the file with
    // that device and inode (an image that is attached): empty while none of
    // them is mounted, swap or held.
    std::vector<DeviceUse> usesOfFile(std::uint64_t device, std::uint64_t inode) const;

private:
    struct MountEntry {
        std::string deviceNumber;  // "7:1"
        std::string source;
    };

    std::vector<std::string> partitions(const std::string& name) const;
    std::vector<std::string> holders(const std::string& name) const;
    std::string devicePath(const std::string& name) const;
    std::vector<MountEntry> mountEntries() const;
    std::vector<std::string> swapFiles() const;

    std::string sysClassBlock_;
    std::string mountTable_;
    std::string swapList_;
};

} // namespace kx
