#pragma once

#include "disk/ChildProcess.h"
#include "disk/DeviceUseFinder.h"
#include "disk/DiskEnumerationError.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Starts the system's disk tools. Tests put recorded answers in its place.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual ChildProcessResult run(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// Runs the tools as child processes (argument vectors, no shell).
class SystemToolRunner final : public ToolRunner {
public:
    ChildProcessResult run(const std::string& program, const std::vector<std::string>& arguments) override;
};

// Where the disk tools and system folders are.
struct DiskToolPaths {
    std::string lsblk = "/usr/bin/lsblk";
    std::string findmnt = "/usr/bin/findmnt";
    std::string udisksctl = "/usr/bin/udisksctl";
    std::string umount = "/usr/bin/umount";
    std::string mount = "/usr/bin/mount";
    std::string sysClassBlock = "/sys/class/block";
    std::string mountTable = "/proc/self/mountinfo";
    std::string swapList = "/proc/swaps";
    // Where the processes are, to find the helper that serves a FUSE volume.
    std::string processes = "/proc";
};

// One mounted block device of a disk: a partition, or a device stacked on
// one (an encrypted or logical volume), with its mount points.
struct MountedVolume {
    std::string devicePath;
    std::vector<std::string> mountPoints;
    bool operator==(const MountedVolume&) const = default;
};

// One mount of a volume as it was when it was unmounted: enough to mount it
// again the same way and to check that it came back so.
struct VolumeMount {
    std::string devicePath;
    std::string mountPoint;
    std::string deviceNumber;  // the mount table's, to find the mount again
    // The mount table's type ("ext4", "fuseblk") and what mount(8) is given
    // for it: the same for a kernel file system, the helper that served it
    // for a FUSE volume ("ntfs-3g", "exfat-fuse"); empty when not known.
    std::string tableType;
    std::string mountType;
    // The mount's own options ("ro", "noexec"), as the table says them.
    std::vector<std::string> mountOptions;
    // What mount(8) is given with -o: the mount's options, then the file
    // system's own (a kernel file system's from the table, a helper's from
    // its command line).
    std::vector<std::string> options;
    bool operator==(const VolumeMount&) const = default;
};

// The system's disk utility: lists block devices (lsblk), finds the root
// file system (findmnt), unmounts and mounts whole disks (udisksctl, else
// umount and mount), and vouches for device names before a device is opened.
class DiskUtility {
public:
    explicit DiskUtility(std::shared_ptr<ToolRunner> runner = std::make_shared<SystemToolRunner>(),
                         DiskToolPaths paths = {});
    virtual ~DiskUtility() = default;

    // The process-wide utility over the real tools.
    static std::shared_ptr<DiskUtility> system();

    // Runs a tool and answers its standard output. Throws DiskEnumerationError
    // when it cannot be started or ends with a non-zero status.
    Bytes runTool(const std::string& program, const std::vector<std::string>& arguments);

    // lsblk's JSON for every block device, or for one disk and what lies on
    // it; throws DiskEnumerationError, also when the output is not JSON.
    // When lsblk is too old for the partition-number column, the answer has
    // no "partn" members (see partitionNumber()).
    nlohmann::json listBlockDevices(const std::optional<std::string>& name = std::nullopt, bool withChildren = true);

    // The device that holds the root file system, as findmnt names it
    // ("/dev/vda2"); throws DiskEnumerationError.
    std::string rootFilesystemSource();

    // The kernel's number of a partition, read from sysfs.
    std::optional<int> partitionNumber(const std::string& name) const;

    // True for a kernel device name that can stand after "/dev/" as it is:
    // letters, digits, "_" and "-", starting with a letter or digit.
    static bool isPlainDeviceName(std::string_view name);

    // "/dev/" + name when the name is plain, lsblk lists it and the node is
    // a block device; nothing otherwise.
    virtual std::optional<std::string> devicePathForName(const std::string& name);

    // The mounted volumes on a whole disk, as the mount table says now
    // (active swap counts); throws DiskEnumerationError.
    virtual std::vector<MountedVolume> mountedVolumes(const std::string& diskName);

    // Everything that forbids writing the disk now: the mounted volumes and
    // active swap of its own tree, and what DeviceUseFinder sees beyond it
    // (holders, other loop devices over the same bytes). Throws
    // DiskEnumerationError when lsblk fails.
    virtual std::vector<DeviceUse> deviceUses(const std::string& diskName);

    // The loop devices whose backing file is this file (same device and
    // inode), by kernel name; none when the file cannot be looked at.
    virtual std::vector<std::string> loopDevicesOverFile(const std::filesystem::path& file);

    // Unmounts every mounted volume of the disk and remembers what it
    // unmounted, with the type and options the mount table showed for each
    // mount, so that mountDisk() mounts exactly that again. Throws the first
    // failure after trying every volume. Active swap is left alone.
    // force asks udisksctl for a lazy unmount: the file system lives on
    // until its files are closed, so never force before writing the disk.
    virtual void unmountDisk(const std::string& diskName, bool force = false);
    // Mounts again what unmountDisk() unmounted on this disk, each mount at
    // its point with its type and options, and reads the mount table after
    // it. Throws disk_remount_failed listing every mount that did not come
    // back or came back otherwise; each is also written to the system log.
    virtual void mountDisk(const std::string& diskName);

    // The mounts of a volume as the mount table shows them now (matched by
    // device number, else by source), the helper of a FUSE volume found
    // among the processes.
    std::vector<VolumeMount> volumeMounts(const std::string& devicePath) const;

    const DiskToolPaths& paths() const { return paths_; }

private:
    bool hasUdisksctl() const;
    // Mounts one volume again; nothing when it is back as it was, else why not.
    std::vector<LocatedDiagnostic> mountAgain(const VolumeMount& mount);

    std::shared_ptr<ToolRunner> runner_;
    DiskToolPaths paths_;
    std::mutex unmountedLock_;
    std::map<std::string, std::vector<VolumeMount>> unmounted_;
    std::once_flag partitionColumnOnce_;
    bool lsblkKnowsPartitionNumbers_ = true;
};

// Reads a JSON member that lsblk writes as a number or, in older versions,
// as a decimal text; nothing when absent, null or malformed.
std::optional<std::uint64_t> lsblkUnsigned(const nlohmann::json& object, const char* key);
// Booleans come as true/false or, in older versions, as "0"/"1".
std::optional<bool> lsblkBool(const nlohmann::json& object, const char* key);
// A non-empty text member, trimmed.
std::optional<std::string> lsblkText(const nlohmann::json& object, const char* key);
// The mount points of one node (null entries dropped).
std::vector<std::string> lsblkMountPoints(const nlohmann::json& object);

} // namespace kx
