#pragma once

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

private:
    struct LoopRange {
        std::string backingFile;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t end() const { return length > UINT64_MAX - offset ? UINT64_MAX : offset + length; }
    };
    struct MountEntry {
        std::string deviceNumber;  // "7:1"
        std::string source;
    };

    std::vector<std::string> partitions(const std::string& name) const;
    std::vector<std::string> holders(const std::string& name) const;
    std::vector<std::string> loopDevices() const;
    std::optional<LoopRange> loopRange(const std::string& name) const;
    std::string devicePath(const std::string& name) const;
    std::vector<MountEntry> mountEntries() const;
    std::vector<std::string> swapFiles() const;

    std::string sysClassBlock_;
    std::string mountTable_;
    std::string swapList_;
};

} // namespace kx
