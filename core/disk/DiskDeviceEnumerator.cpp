/*
 * Turns lsblk's JSON answer into whole disks with their partitions. enumerateDevices() fetches the
 * list, finds out which disk carries the root file system and passes both to
 * devicesFromBlockDeviceList(), which filters out virtual disks and parses each remaining entry
 * and its partition children. Fields that are missing or of the wrong type come back as nothing
 * from the lsblk readers and are replaced by defaults here, so few of them can make an entry fail.
 * quickDeviceLookup() is a shorter way for a single disk that reports errors as nothing.
 */
#include "disk/DiskDeviceEnumerator.h"

#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

// Either sign is enough. The name is needed besides the type because lsblk lists a zram device as
// an ordinary "disk".
bool isVirtualDisk(const nlohmann::json& entry, const std::string& name) {
    auto type = lsblkText(entry, "type").value_or("");
    if (type == "loop" || type == "dm" || type == "lvm" || type == "crypt") return true;
    return DiskDeviceEnumerator::isVirtualDiskName(name);
}

// Accepts 1 to 1048576 bytes, which also keeps the cast to int in range. Outside that the caller
// decides: parseDisk() falls back to 512, quickDeviceLookup() leaves the size unset.
std::optional<int> logicalSectorSize(const nlohmann::json& entry) {
    auto size = lsblkUnsigned(entry, "log-sec");
    if (size && *size >= 1 && *size <= (1u << 20)) return static_cast<int>(*size);
    return std::nullopt;
}

std::string busProtocolText(const std::string& transport) {
    if (transport == "usb") return "USB";
    if (transport == "sata") return "SATA";
    if (transport == "nvme") return "NVMe";
    if (transport == "ata") return "ATA";
    if (transport == "sas") return "SAS";
    if (transport == "mmc") return "SD/MMC";
    if (transport == "ieee1394") return "FireWire";
    std::string text = transport;
    // A transport not listed above is shown in capitals, so "virtio" becomes "VIRTIO". The
    // unsigned char matters because toupper() is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Searches the node and everything below it, depth first. With rootMount set it looks for a mount
// of "/" and ignores devicePath.
bool treeHolds(const nlohmann::json& node, const std::string& devicePath, bool rootMount) {
    if (!node.is_object()) return false;
    if (rootMount) {
        auto points = lsblkMountPoints(node);
        if (std::find(points.begin(), points.end(), "/") != points.end()) return true;
    } else {
        auto name = lsblkText(node, "name");
        // The comparison with the name lets an entry match even when it carries no path.
        if (lsblkText(node, "path") == devicePath || (name && "/dev/" + *name == devicePath)) return true;
    }
    if (auto children = node.find("children"); children != node.end() && children->is_array())
        for (const auto& child : *children)
            if (treeHolds(child, devicePath, rootMount)) return true;
    return false;
}

} // namespace

DiskDeviceEnumerator::DiskDeviceEnumerator(std::shared_ptr<DiskUtility> utility,
                                           std::shared_ptr<const PartitionContentNaming> naming)
    : utility_(std::move(utility)), naming_(std::move(naming)) {
    // parsePartition() uses the naming without a null check, so a missing one is replaced here.
    if (!naming_) naming_ = std::make_shared<PlainPartitionContentNaming>();
}

// Compares prefixes only, so partitions such as "loop0p1" match too. "zram" needs its own entry
// because "zram0" does not start with "ram".
bool DiskDeviceEnumerator::isVirtualDiskName(std::string_view name) {
    for (std::string_view prefix : {"loop", "zram", "ram", "dm-"})
        if (name.starts_with(prefix)) return true;
    return false;
}

std::vector<DiskDevice> DiskDeviceEnumerator::enumerateDevices(const Options& options) const {
    nlohmann::json list = utility_->listBlockDevices();
    std::optional<std::string> bootDisk;
    // A failing findmnt must not spoil the whole listing, so its error is dropped and the mount
    // points in the list are tried instead.
    try {
        bootDisk = wholeDiskHolding(list, utility_->rootFilesystemSource());
    } catch (const DiskEnumerationError&) {
    }
    // The empty path switches the search to a mount of "/". This also helps when the root source
    // is no device in the list, as with an overlay. If this finds nothing either, no disk is
    // marked as the boot disk.
    if (!bootDisk) bootDisk = wholeDiskHolding(list, "");
    return devicesFromBlockDeviceList(list, bootDisk, options);
}

std::optional<std::string> DiskDeviceEnumerator::wholeDiskHolding(const nlohmann::json& list, const std::string& devicePath) {
    auto devices = list.find("blockdevices");
    if (!list.is_object() || devices == list.end() || !devices->is_array()) return std::nullopt;
    // Gives the name of the top-level entry, not of the node that matched: "/dev/sda2" leads to
    // "sda". If the tree shows the device under two disks, the first one listed wins.
    for (const auto& device : *devices)
        if (treeHolds(device, devicePath, devicePath.empty())) return lsblkText(device, "name");
    return std::nullopt;
}

std::string DiskDeviceEnumerator::bootDiskIdentifier() const {
    nlohmann::json list = utility_->listBlockDevices();
    // An error from findmnt passes through to the caller here, unlike in enumerateDevices(). The
    // second search serves a source that is not in the list.
    auto disk = wholeDiskHolding(list, utility_->rootFilesystemSource());
    if (!disk) disk = wholeDiskHolding(list, "");
    if (!disk) throw DiskEnumerationError("disk_enum_boot_disk_unresolved");
    return *disk;
}

std::vector<DiskDevice> DiskDeviceEnumerator::devicesFromBlockDeviceList(const nlohmann::json& list,
                                                                         const std::optional<std::string>& bootDisk,
                                                                         const Options& options) const {
    auto devices = list.is_object() ? list.find("blockdevices") : list.end();
    if (!list.is_object() || devices == list.end() || !devices->is_array())
        throw DiskEnumerationError("disk_enum_plist_unreadable");
    // An empty list counts as a failure to see the disks, not as a machine without any.
    if (devices->empty()) throw DiskEnumerationError("disk_enum_full_disk_access_missing");

    std::vector<DiskDevice> result;
    std::vector<LocatedDiagnostic> failures;
    for (const auto& entry : *devices) {
        auto name = lsblkText(entry, "name");
        // Skipped before parsing, so a virtual disk is never recorded as a failure. An entry
        // without a name goes on to parseDisk(), which records it.
        if (name && !options.includeVirtualDevices && isVirtualDisk(entry, *name)) continue;
        if (auto device = parseDisk(entry, bootDisk, failures)) result.push_back(std::move(*device));
    }
    // One readable disk is enough for a normal answer: with three entries of which one parses, the
    // two failures are dropped. Only when every entry failed are they thrown, one detail each.
    if (result.empty() && !failures.empty() && failures.size() == devices->size()) {
        DiskFailure allFailed = DiskFailure::of("disk_enum_info_all_failed", {static_cast<std::int64_t>(devices->size())});
        allFailed.details = std::move(failures);
        throw DiskEnumerationError(std::move(allFailed));
    }
    return result;
}

std::optional<DiskDevice> DiskDeviceEnumerator::parseDisk(const nlohmann::json& entry,
                                                          const std::optional<std::string>& bootDisk,
                                                          std::vector<LocatedDiagnostic>& failures) const {
    auto name = lsblkText(entry, "name");
    // The name is later joined to "/dev/" and sysfs paths, so it must be a plain one. This is the
    // only check that makes a disk fail.
    if (!name || !DiskUtility::isPlainDeviceName(*name)) {
        failures.push_back(DiskFailure::detail("disk_enum_disk_info_unreadable", {name.value_or("?")}));
        return std::nullopt;
    }
    DiskDevice device;
    device.bsdName = *name;
    device.size = lsblkUnsigned(entry, "size").value_or(0);
    device.blockSize = logicalSectorSize(entry).value_or(512);
    auto hotplug = lsblkBool(entry, "hotplug");
    // The removable flag decides when present; hotplug only stands in for a missing one.
    device.isRemovable = lsblkBool(entry, "rm").value_or(hotplug.value_or(false));
    auto transport = lsblkText(entry, "tran");
    // A disk that reports neither hotplug nor a transport counts as internal.
    bool external = hotplug.value_or(false) || transport == "usb" || transport == "ieee1394";
    device.isInternal = !external;
    device.deviceModel = lsblkText(entry, "model");
    device.isBootDisk = bootDisk && *bootDisk == *name;
    device.partitionScheme = lsblkText(entry, "pttype").value_or("");
    if (transport) device.busProtocol = busProtocolText(*transport);
    device.serialNumber = lsblkText(entry, "serial");
    device.wwn = lsblkText(entry, "wwn");
    device.partitionTableUUID = lsblkText(entry, "ptuuid");
    if (lsblkText(entry, "type") == "loop" || device.bsdName.starts_with("loop"))
        device.loopBackingFile = LoopBackingFile::ofLoopDevice(utility_->paths().sysClassBlock, device.bsdName);
    if (auto children = entry.find("children"); children != entry.end() && children->is_array()) {
        for (const auto& child : *children) {
            // A disk can also have direct children that are no partitions, such as an encrypted
            // volume over the whole disk.
            if (lsblkText(child, "type") != "part") continue;
            if (auto partition = parsePartition(child)) device.partitions.push_back(std::move(*partition));
        }
    }
    return device;
}

std::optional<DiskCardPartition> DiskDeviceEnumerator::parsePartition(const nlohmann::json& entry) const {
    auto name = lsblkText(entry, "name");
    auto size = lsblkUnsigned(entry, "size");
    // Name and size are the only fields a partition must have. Without them parseDisk() leaves it
    // out but keeps the disk.
    if (!name || !size) return std::nullopt;
    DiskCardPartition partition;
    partition.deviceIdentifier = *name;
    partition.size = *size;
    partition.contentType = lsblkText(entry, "parttype").value_or("");
    partition.filesystemName = lsblkText(entry, "fstype");
    if (auto number = lsblkUnsigned(entry, "partn")) {
        // A number outside 1 to 1048576 leaves the partition number unset.
        if (*number >= 1 && *number <= 1u << 20) partition.partitionNumber = static_cast<int>(*number);
    } else if (!entry.contains("partn")) {
        // Sysfs is asked only when the answer has no such field at all, as from an lsblk without
        // the column. A null or unusable value counts as lsblk's answer.
        partition.partitionNumber = utility_->partitionNumber(*name);
    }
    partition.mountPoints = lsblkMountPoints(entry);
    // The volume's own label comes first, then the name for its type.
    if (auto label = lsblkText(entry, "label")) {
        partition.displayName = *label;
    } else {
        partition.displayName = naming_->partitionContentHintName(partition.contentType);
        // The catalog does not know the hint: lsblk's own name reads better than a GUID.
        auto typeName = lsblkText(entry, "parttypename");
        if (typeName && !partition.contentType.empty() && partition.displayName == partition.contentType)
            partition.displayName = *typeName;
    }
    return partition;
}

std::optional<DiskDeviceEnumerator::QuickLookup> DiskDeviceEnumerator::quickDeviceLookup(const std::string& name) const {
    if (!DiskUtility::isPlainDeviceName(name)) return std::nullopt;
    try {
        // Asks without children, since only facts about the disk itself are wanted.
        auto list = utility_->listBlockDevices(name, false);
        auto devices = list.find("blockdevices");
        if (devices == list.end() || !devices->is_array()) return std::nullopt;
        for (const auto& entry : *devices) {
            // Only the entry with exactly the requested name counts.
            if (lsblkText(entry, "name") != name) continue;
            QuickLookup lookup;
            lookup.size = lsblkUnsigned(entry, "size").value_or(0);
            lookup.mediaName = lsblkText(entry, "model");
            lookup.content = lsblkText(entry, "pttype").value_or("");
            lookup.blockSize = logicalSectorSize(entry);
            return lookup;
        }
    } catch (const DiskEnumerationError&) {
    }
    return std::nullopt;
}

} // namespace kx
