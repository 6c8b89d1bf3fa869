/*
 * Answers which mounts, swap areas and stacked devices keep a disk or an image file busy. uses()
 * gathers the disk with its partitions and the loop devices sharing its bytes, walks upward
 * through their holders, and then matches every device it reached against the mount table and the
 * swap list. usesOfFile() repeats that for each loop device over an image and merges the answers.
 * Nothing is cached, so a result describes only the moment of the call. deviceBusyFailure() turns
 * the list into a message.
 */
#include "disk/DeviceUseFinder.h"

#include "disk/DiskUtility.h"
#include "disk/LoopBackingFile.h"
#include "disk/MountTable.h"
#include "disk/SysfsFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace kx {

namespace {

namespace fs = std::filesystem;

// Bounds against a hostile or runaway tree: devices walked, lines read
// from the mount table.
constexpr std::size_t maxWalkedDevices = 1024;
// Also bounds the swap list read in swapFiles().
constexpr std::size_t maxTableLines = 100000;

// Splits at runs of blanks, so a blank line gives an empty list and callers must check for that
// before taking the first field.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(std::move(field));
    return fields;
}

} // namespace

// Keeps the order of the uses. Only a held device carries a second argument, the holder's name.
DiskFailure deviceBusyFailure(const std::vector<DeviceUse>& uses) {
    DiskFailure busy = DiskFailure::of("disk_write_device_busy");
    for (const auto& use : uses) {
        switch (use.kind) {
        case DeviceUse::Kind::mounted:
            busy.details.push_back(DiskFailure::detail("disk_busy_mounted", {use.devicePath}));
            break;
        case DeviceUse::Kind::swap: busy.details.push_back(DiskFailure::detail("disk_busy_swap", {use.devicePath})); break;
        case DeviceUse::Kind::held:
            busy.details.push_back(DiskFailure::detail("disk_busy_held", {use.devicePath, use.holder}));
            break;
        }
    }
    return busy;
}

DeviceUseFinder::DeviceUseFinder(std::string sysClassBlock, std::string mountTable, std::string swapList)
    : sysClassBlock_(std::move(sysClassBlock)), mountTable_(std::move(mountTable)), swapList_(std::move(swapList)) {}

// A partition has its own folder inside the disk's folder, and the "partition" file in it tells it
// from the other entries there, such as "queue" or "holders".
std::vector<std::string> DeviceUseFinder::partitions(const std::string& name) const {
    return sysfsDeviceNamesIn(fs::path(sysClassBlock_) / name,
                         [](const fs::path& entry) { return fs::exists(entry / "partition"); });
}

std::vector<std::string> DeviceUseFinder::holders(const std::string& name) const {
    return sysfsDeviceNamesIn(fs::path(sysClassBlock_) / name / "holders", [](const fs::path&) { return true; });
}

// A device-mapper device "dm-0" whose dm/name reads "vg-root" becomes "/dev/mapper/vg-root";
// "sda1", which has no such file, becomes "/dev/sda1".
std::string DeviceUseFinder::devicePath(const std::string& name) const {
    if (auto mapperName = readSysfsText(fs::path(sysClassBlock_) / name / "dm" / "name"); mapperName && !mapperName->empty())
        return "/dev/mapper/" + *mapperName;
    return "/dev/" + name;
}

std::vector<DeviceUseFinder::MountEntry> DeviceUseFinder::mountEntries() const {
    std::vector<MountEntry> entries;
    for (auto& entry : readMountTable(mountTable_, maxTableLines))
        entries.push_back({std::move(entry.deviceNumber), std::move(entry.source)});
    return entries;
}

std::vector<std::string> DeviceUseFinder::swapFiles() const {
    std::vector<std::string> files;
    std::ifstream in(swapList_);
    std::string line;
    std::getline(in, line);  // the column titles
    for (std::size_t count = 0; count < maxTableLines && std::getline(in, line); ++count) {
        auto fields = fieldsOf(line);
        // The first column is the path of the swap device or swap file.
        if (!fields.empty()) files.push_back(fields.front());
    }
    return files;
}

std::vector<DeviceUse> DeviceUseFinder::uses(const std::string& diskName) const {
    // The name becomes part of sysfs paths below, so anything but a plain name ends here with an
    // empty answer.
    if (!DiskUtility::isPlainDeviceName(diskName)) return {};

    // The medium: the disk, its partitions, and the loop devices that show
    // part of the same bytes under another name, with their partitions.
    std::vector<std::string> medium{diskName};
    for (const auto& partition : partitions(diskName)) medium.push_back(partition);
    std::set<std::string> ownNodes;
    for (const auto& name : medium) ownNodes.insert("/dev/" + name);
    const auto diskRange = LoopBackingFile::ofLoopDevice(sysClassBlock_, diskName);
    for (const auto& loop : LoopBackingFile::loopDevices(sysClassBlock_)) {
        // A loop device overlaps its own range completely and is in the medium already.
        if (loop == diskName) continue;
        auto range = LoopBackingFile::ofLoopDevice(sysClassBlock_, loop);
        if (!range) continue;
        // Ranges are half open: in the same file, 0 to 100 and 100 to 200 do not overlap, because
        // 100 < 100 is false. When the disk has no backing range, only a loop device set up over
        // one of its nodes can match.
        bool overlapping = diskRange && range->isSameFile(*diskRange) && range->offset < diskRange->end() &&
                           diskRange->offset < range->end();
        if (!ownNodes.contains(range->path) && !overlapping) continue;
        medium.push_back(loop);
        const auto loopPartitions = partitions(loop);
        medium.insert(medium.end(), loopPartitions.begin(), loopPartitions.end());
    }

    // Everything stacked on the medium, breadth first; a cycle or a huge
    // tree ends at the bound.
    std::vector<std::string> walked;
    std::set<std::string> seen;
    // Inserting into seen keeps a device reached by two paths, such as an array over two
    // partitions, from being walked twice.
    auto visit = [&](const std::string& name) {
        if (walked.size() < maxWalkedDevices && seen.insert(name).second) walked.push_back(name);
    };
    // The medium takes the first places in walked; the index test in the loop below depends on
    // that.
    for (const auto& name : medium) visit(name);
    std::vector<DeviceUse> found;
    // Goes by index because visit() appends to walked during the loop, which would invalidate
    // iterators.
    for (std::size_t i = 0; i < walked.size(); ++i) {
        for (const auto& holder : holders(walked[i])) {
            // Only direct holders of the medium are reported as held. Devices higher in the stack
            // count only through their mounts and swap.
            if (i < medium.size()) found.push_back({DeviceUse::Kind::held, devicePath(walked[i]), holder});
            visit(holder);
            for (const auto& partition : partitions(holder)) visit(partition);
        }
    }

    const auto mounts = mountEntries();
    const auto swaps = swapFiles();
    std::vector<DeviceUse> active;
    for (const auto& name : walked) {
        const std::string path = devicePath(name);
        // The tables may name a mapper device by either path, so both are compared.
        const std::string kernelPath = "/dev/" + name;
        auto number = readSysfsText(fs::path(sysClassBlock_) / name / "dev");
        // File systems without a device number of their own (btrfs, FUSE)
        // show the device only as the source.
        bool mounted = std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& entry) {
            return (number && !number->empty() && entry.deviceNumber == *number) || entry.source == path ||
                   entry.source == kernelPath;
        });
        if (mounted) active.push_back({DeviceUse::Kind::mounted, path, {}});
        if (std::any_of(swaps.begin(), swaps.end(), [&](const std::string& file) { return file == path || file == kernelPath; }))
            active.push_back({DeviceUse::Kind::swap, path, {}});
    }
    active.insert(active.end(), found.begin(), found.end());
    return active;
}

std::vector<DeviceUse> DeviceUseFinder::usesOfFile(std::uint64_t device, std::uint64_t inode) const {
    std::vector<DeviceUse> found;
    // Two loop devices over the same stretch of the image each report the other's uses, so equal
    // entries are dropped.
    for (const auto& loop : LoopBackingFile::loopDevicesOverFile(sysClassBlock_, device, inode))
        for (auto& use : uses(loop))
            if (std::find(found.begin(), found.end(), use) == found.end()) found.push_back(std::move(use));
    return found;
}

} // namespace kx
