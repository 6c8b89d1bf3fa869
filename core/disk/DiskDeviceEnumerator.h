#pragma once

#include "disk/DiskDevice.h"
#include "disk/DiskEnumerationError.h"
#include "disk/DiskUtility.h"
#include "disk/PartitionContentNaming.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Lists the attached whole disks with their partitions through the disk
// utility. Holds no state of its own; every call asks the system again.
class DiskDeviceEnumerator {
public:
    using EnumerationError = DiskEnumerationError;

    struct Options {
        // Loop, zram, RAM and device-mapper disks are left out unless asked for.
        bool includeVirtualDevices = false;
    };

    // What quickDeviceLookup() finds of one disk.
    struct QuickLookup {
        std::uint64_t size = 0;
        std::optional<std::string> mediaName;
        std::string content;  // partition scheme; empty when unknown
        std::optional<int> blockSize;  // logical sector size, when reported
    };

    explicit DiskDeviceEnumerator(std::shared_ptr<DiskUtility> utility = DiskUtility::system(),
                                  std::shared_ptr<const PartitionContentNaming> naming = nullptr);

    // Throws DiskEnumerationError.
    std::vector<DiskDevice> enumerateDevices(const Options& options) const;
    std::vector<DiskDevice> enumerateDevices() const { return enumerateDevices(Options{}); }

    // Whether a device name is one of a virtual disk (loop, zram, RAM, device
    // mapper), which the default enumeration leaves out.
    static bool isVirtualDiskName(std::string_view name);

    // The whole disk that holds the root file system; throws.
    std::string bootDiskIdentifier() const;

    // Size, model and partition scheme of one disk, or nothing (also for a
    // name that is not a plain device name). Never throws.
    std::optional<QuickLookup> quickDeviceLookup(const std::string& name) const;

    // The pure part, for recorded lsblk output: the devices of one lsblk
    // answer. Throws like enumerateDevices().
    std::vector<DiskDevice> devicesFromBlockDeviceList(const nlohmann::json& list,
                                                       const std::optional<std::string>& bootDisk,
                                                       const Options& options) const;
    // The whole disk in the list whose tree holds the given device path or
    // a mount of "/"; nothing when none does.
    static std::optional<std::string> wholeDiskHolding(const nlohmann::json& list, const std::string& devicePath);

private:
    std::optional<DiskDevice> parseDisk(const nlohmann::json& entry, const std::optional<std::string>& bootDisk,
                                        std::vector<LocatedDiagnostic>& failures) const;
    std::optional<DiskCardPartition> parsePartition(const nlohmann::json& entry) const;

    std::shared_ptr<DiskUtility> utility_;
    std::shared_ptr<const PartitionContentNaming> naming_;
};

} // namespace kx
