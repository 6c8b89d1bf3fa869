#pragma once

#include "disk/LoopBackingFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct DeviceReference;

// One partition as a device card shows it.
struct DiskCardPartition {
    std::string deviceIdentifier;  // kernel name, e.g. "sda1" or "nvme0n1p2"
    std::uint64_t size = 0;
    std::string contentType;       // partition type code or GUID; empty when unknown
    std::string displayName;
    std::optional<std::string> filesystemName;
    // The partition's number within its disk, as the kernel numbers it.
    std::optional<int> partitionNumber;
    std::vector<std::string> mountPoints;

    // The partition number within its disk, if known.
    std::optional<int> partitionSlot() const { return partitionNumber; }

    bool operator==(const DiskCardPartition&) const = default;
};

// One whole disk and its partitions.
struct DiskDevice {
    std::string bsdName;  // kernel name; the device node is "/dev/" + bsdName
    std::uint64_t size = 0;
    int blockSize = 512;
    bool isRemovable = false;
    bool isInternal = true;
    std::optional<std::string> deviceModel;
    bool isBootDisk = false;
    std::string partitionScheme;  // "gpt", "dos", ...; empty when unknown
    std::optional<std::string> busProtocol;
    std::vector<DiskCardPartition> partitions;
    // What tells two disks of the same model apart: the serial number, the
    // world wide name and the partition table's UUID, when the system knows them.
    std::optional<std::string> serialNumber;
    std::optional<std::string> wwn;
    std::optional<std::string> partitionTableUUID;
    // A loop device's file, which tells it apart where the system knows none
    // of the above for it.
    std::optional<LoopBackingFile> loopBackingFile;

    std::string devicePath() const { return "/dev/" + bsdName; }

    // The disk a saved reference describes, with the reference's defaults
    // for what it lacks (see DeviceReference) and no partitions.
    static DiskDevice initFromReference(const DeviceReference& reference);

    bool operator==(const DiskDevice&) const = default;
};

} // namespace kx
