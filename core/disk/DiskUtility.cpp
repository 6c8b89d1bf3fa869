/*
 * Runs lsblk, findmnt, mount, umount and udisksctl through a replaceable runner and turns their
 * output into JSON, device paths and lists of mounts. A tool that fails to start or exits badly
 * becomes a DiskEnumerationError in runTool(). unmountDisk() and mountDisk() belong together: the
 * first records under the disk's name what it took off, the second takes that record and mounts it
 * again in reverse, so both need the same object and the same name. After a remount the mount
 * table is read again to see whether the volume came back as it was.
 */
#include "disk/DiskUtility.h"

#include "disk/LoopBackingFile.h"
#include "disk/MountTable.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace kx {

namespace {

// lsblk's mount point for active swap.
constexpr std::string_view swapMountPoint = "[SWAP]";

// The answer's keys are these names in lower case, so "LOG-SEC" is read as "log-sec". A column
// removed here does not cause an error: the readers just find nothing and the defaults apply.
// PARTN is added separately in listBlockDevices().
const char* blockDeviceColumns =
    "NAME,PATH,SIZE,LOG-SEC,RM,HOTPLUG,MODEL,SERIAL,TRAN,PTTYPE,PARTTYPE,PARTTYPENAME,FSTYPE,LABEL,MOUNTPOINTS,"
    "PKNAME,TYPE,WWN,PTUUID";

// Text for messages, with the program's folder left off: "/usr/bin/lsblk" and "--json" give "lsblk
// --json". The arguments are not quoted, so it is not meant to be run.
std::string commandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string text = std::filesystem::path(program).filename().string();
    for (const auto& argument : arguments) text += " " + argument;
    return text;
}

void collectMounted(const nlohmann::json& node, std::vector<MountedVolume>& into) {
    if (!node.is_object()) return;
    // Children first: a volume stacked on a partition must go before it.
    if (auto children = node.find("children"); children != node.end() && children->is_array())
        for (const auto& child : *children) collectMounted(child, into);
    auto points = lsblkMountPoints(node);
    auto path = lsblkText(node, "path");
    // A node without a mount point adds nothing itself, but its children have been visited by
    // then.
    if (!points.empty() && path) into.push_back({*path, points});
}

// Bounds of the walk over the processes for a FUSE volume's helper.
constexpr std::size_t maxProcessesLookedAt = 100000;
constexpr std::size_t maxDescriptorsLookedAt = 10000;
// 65536 bytes; a longer command line is cut there.
constexpr std::size_t maxCommandLineBytes = 64u << 10;
// /dev/fuse, the channel every FUSE helper holds open.
const dev_t fuseChannel = makedev(10, 229);

// An empty list gives an empty text, which mountAgain() takes as a sign to leave out -o.
std::string joinedOptions(const std::vector<std::string>& options) {
    std::string text;
    for (const auto& option : options) text += (text.empty() ? "" : ",") + option;
    return text;
}

// Keeps the order and drops exact repeats. Options are compared as whole texts, so "uid=0" and
// "uid=1000" would both stay.
void appendNew(std::vector<std::string>& into, const std::vector<std::string>& more) {
    for (const auto& option : more)
        if (std::find(into.begin(), into.end(), option) == into.end()) into.push_back(option);
}

// Both parts serve a later remount: volumeMounts() copies the type and adds the options to those
// from the mount table.
struct FUSEHelper {
    std::string type;                  // what mount -t takes for it
    std::vector<std::string> options;  // its own -o options
};

// A FUSE volume's helper holds the device open: its program name says which
// one it is ("/sbin/mount.ntfs-3g", "ntfs-3g"), its command line what it was
// given.
std::optional<FUSEHelper> fuseHelperServing(const std::string& processes, dev_t device) {
    namespace fs = std::filesystem;
    // Processes may end during the walk, and the descriptors of other users' processes may be
    // unreadable. With error codes such cases end or skip a step instead of throwing.
    std::error_code ec;
    fs::directory_iterator list(processes, ec);
    std::size_t looked = 0;
    for (auto it = list; !ec && it != fs::directory_iterator() && looked < maxProcessesLookedAt; it.increment(ec), ++looked) {
        const std::string pid = it->path().filename().string();
        // Folders with purely numeric names are the processes; entries such as "self" or "sys" are
        // passed over.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Both the device and the FUSE channel (/dev/fuse): a process that
        // only reads the device is no helper.
        bool holdsDevice = false;
        bool holdsChannel = false;
        std::error_code fdError;
        fs::directory_iterator fds(it->path() / "fd", fdError);
        std::size_t seen = 0;
        for (auto fd = fds; !fdError && fd != fs::directory_iterator() && seen < maxDescriptorsLookedAt &&
                            !(holdsDevice && holdsChannel);
             fd.increment(fdError), ++seen) {
            struct stat info {};
            // stat() follows the link to the opened file, where lstat() would describe only the
            // link. A descriptor closed in the meantime is skipped.
            if (::stat(fd->path().c_str(), &info) != 0) continue;
            // st_rdev is the number of the device a node stands for; st_dev would be that of the
            // file system the node lies on.
            if (S_ISBLK(info.st_mode) && info.st_rdev == device) holdsDevice = true;
            if (S_ISCHR(info.st_mode) && info.st_rdev == fuseChannel) holdsChannel = true;
        }
        if (!holdsDevice || !holdsChannel) continue;
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        // Files in the process folder report no useful size, so a fixed buffer is filled and then
        // cut to the bytes that were read.
        std::string text(maxCommandLineBytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        std::vector<std::string> arguments;
        for (std::size_t start = 0; start < text.size();) {
            // Arguments are separated by NUL bytes: "ntfs-3g", "-o" and "ro", each followed by
            // one, give three arguments. The minimum covers a last argument without its NUL, as
            // when the text was cut.
            const auto end = std::min(text.find('\0', start), text.size());
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // Some processes, zombies for example, have an empty command line.
        if (arguments.empty()) continue;
        FUSEHelper helper;
        helper.type = fs::path(arguments.front()).filename().string();
        if (helper.type.starts_with("mount.")) helper.type.erase(0, 6);
        // Stops one short of the end, so an "-o" in last place is not followed by a read past the
        // list. Several "-o" pairs are merged.
        for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "-o") appendNew(helper.options, splitMountOptions(arguments[i + 1]));
        if (!helper.type.empty()) return helper;
    }
    return std::nullopt;
}

// What a remount is judged by: the type and the mount's own options.
std::string mountShape(const std::string& type, std::vector<std::string> options) {
    // Works on a copy and sorts it, so that "rw,relatime" and "relatime,rw" count as the same
    // mount.
    std::sort(options.begin(), options.end());
    return type + " (" + joinedOptions(options) + ")";
}

} // namespace

// Takes a number or a string of digits, since lsblk may write either. The whole string must be a
// number that fits: "512" gives 512, while "512B", an empty string or an overflow gives nothing.
std::optional<std::uint64_t> lsblkUnsigned(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Unsigned values were handled above, so this sees signed ones, of which the negative are
    // refused.
    if (it->is_number_integer()) {
        auto value = it->get<std::int64_t>();
        if (value < 0) return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    }
    return std::nullopt;
}

// Takes true and false or the strings "1" and "0". Anything else, a JSON number included, gives
// nothing, so the caller's default applies.
std::optional<bool> lsblkBool(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (text == "1") return true;
        if (text == "0") return false;
    }
    return std::nullopt;
}

// Trims the text, as model names may be padded with blanks. Null and blank-only values give
// nothing, so callers never get an empty string.
std::optional<std::string> lsblkText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return std::nullopt;
    auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// Reads the "mountpoints" list or, where there is none, the single "mountpoint". Null entries,
// which stand for an unmounted device, are dropped. Active swap comes through as "[SWAP]", so
// callers that want real folders must filter it out.
std::vector<std::string> lsblkMountPoints(const nlohmann::json& object) {
    std::vector<std::string> points;
    if (!object.is_object()) return points;
    if (auto it = object.find("mountpoints"); it != object.end() && it->is_array()) {
        for (const auto& point : *it)
            if (point.is_string() && !point.get_ref<const std::string&>().empty()) points.push_back(point.get<std::string>());
    } else if (auto single = lsblkText(object, "mountpoint")) {
        points.push_back(*single);
    }
    return points;
}

ChildProcessResult SystemToolRunner::run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess::Request request;
    request.program = program;
    request.arguments = arguments;
    // 64 MiB, that is 67108864 bytes.
    request.outputLimit = 64u << 20;
    return ChildProcess::run(request);
}

DiskUtility::DiskUtility(std::shared_ptr<ToolRunner> runner, DiskToolPaths paths)
    : runner_(std::move(runner)), paths_(std::move(paths)) {}

// Everyone shares one object, and that matters: the record of unmounted volumes lives in it, so a
// mountDisk() on another object would find nothing to mount. The static is initialised once even
// when threads race for it.
std::shared_ptr<DiskUtility> DiskUtility::system() {
    static const auto shared = std::make_shared<DiskUtility>();
    return shared;
}

Bytes DiskUtility::runTool(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string line = commandLine(program, arguments);
    ChildProcessResult result = runner_->run(program, arguments);
    if (result.launchError) {
        // A tool that could not be started is also logged; a tool that ran and failed is only
        // thrown.
        std::string entry = "DiskAccess: " + line + " could not be started: " + *result.launchError;
        ::syslog(LOG_USER | LOG_ERR, "%s", entry.c_str());
        throw DiskEnumerationError("disk_enum_process_launch_failed", {line, *result.launchError});
    }
    if (!result.succeeded()) {
        // The tool's own words are preferred, and the bare exit status is reported only when it
        // wrote none.
        std::string detail = trimmedErrorText(result.standardError);
        if (detail.empty()) throw DiskEnumerationError("disk_enum_process_exit_status", {line, result.exitStatus});
        throw DiskEnumerationError("disk_enum_process_failed", {line, detail});
    }
    // The explicit move is needed, since returning a member of a local would copy it.
    return std::move(result.standardOutput);
}

// Without a name all devices are listed. With one, the name must be plain, because it is turned
// into a path under /dev.
nlohmann::json DiskUtility::listBlockDevices(const std::optional<std::string>& name, bool withChildren) {
    if (name && !isPlainDeviceName(*name))
        throw DiskEnumerationError("disk_enum_disk_info_unreadable", {*name});
    auto arguments = [&](bool partitionColumn) {
        std::vector<std::string> list{"--json", "--bytes", "--output",
                                      std::string(blockDeviceColumns) + (partitionColumn ? ",PARTN" : "")};
        // Limits the answer to the device itself, without partitions or anything stacked on it.
        if (!withChildren) list.push_back("--nodeps");
        if (name) {
            list.push_back("--");
            list.push_back("/dev/" + *name);
        }
        return list;
    };
    Bytes output;
    // Older lsblk has no partition-number column; ask once, then remember.
    bool askedForPartitionColumn = false;
    // Concurrent callers wait here until the first has settled the question. That first caller
    // keeps its output, so the test costs no extra run when the column is known.
    std::call_once(partitionColumnOnce_, [&] {
        askedForPartitionColumn = true;
        try {
            output = runTool(paths_.lsblk, arguments(true));
        } catch (const DiskEnumerationError& error) {
            // Any other failure is thrown on. call_once then does not count the call as done, so
            // the next caller tries with the column again.
            if (error.message().find("unknown column") == std::string::npos) throw;
            lsblkKnowsPartitionNumbers_ = false;
        }
    });
    // Runs lsblk for every later call, and once more for the first call when the column was
    // refused. The flag is written inside call_once, which orders that write before this read.
    if (!askedForPartitionColumn || !lsblkKnowsPartitionNumbers_)
        output = runTool(paths_.lsblk, arguments(lsblkKnowsPartitionNumbers_));
    // Parsing with exceptions off gives a discarded value for broken JSON, which is then reported
    // like any other unreadable answer.
    auto parsed = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw DiskEnumerationError("disk_enum_plist_unreadable");
    return parsed;
}

std::string DiskUtility::rootFilesystemSource() {
    Bytes output = runTool(paths_.findmnt, {"--json", "--output", "SOURCE", "--mountpoint", "/"});
    auto parsed = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    // Broken JSON is no object, so it ends at the throw below, as does an answer without a usable
    // source.
    if (parsed.is_object()) {
        auto systems = parsed.find("filesystems");
        if (systems != parsed.end() && systems->is_array() && !systems->empty()) {
            if (auto source = lsblkText(systems->front(), "source")) {
                // A subvolume is shown as "/dev/sda2[/@]".
                std::string text = *source;
                if (auto bracket = text.find('['); bracket != std::string::npos) text.erase(bracket);
                if (!text.empty()) return text;
            }
        }
    }
    throw DiskEnumerationError("disk_enum_boot_disk_unresolved");
}

// Only partitions have this file, so for a whole disk the read fails and gives nothing. Zero and
// negative numbers are refused too.
std::optional<int> DiskUtility::partitionNumber(const std::string& name) const {
    if (!isPlainDeviceName(name)) return std::nullopt;
    std::ifstream in(std::filesystem::path(paths_.sysClassBlock) / name / "partition");
    int number = 0;
    if (in >> number && number > 0) return number;
    return std::nullopt;
}

// Allows 1 to 32 ASCII letters, digits, "_" and "-", beginning with a letter or digit. So
// "nvme0n1p2" passes, while "../sda" and "-n" do not: a name can neither lead out of a folder it
// is joined to nor look like an option. The ranges are spelled out so that the locale plays no
// part.
bool DiskUtility::isPlainDeviceName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    auto isAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!isAlnum(name.front())) return false;
    for (char c : name)
        if (!isAlnum(c) && c != '_' && c != '-') return false;
    return true;
}

// The device must be known to lsblk and also have a block device node under /dev. A failure of
// lsblk counts as not found.
std::optional<std::string> DiskUtility::devicePathForName(const std::string& name) {
    if (!isPlainDeviceName(name)) return std::nullopt;
    try {
        auto listed = listBlockDevices(name, false);
        auto devices = listed.find("blockdevices");
        if (devices == listed.end() || !devices->is_array()) return std::nullopt;
        bool found = false;
        for (const auto& device : *devices)
            if (lsblkText(device, "name") == name) found = true;
        if (!found) return std::nullopt;
    } catch (const DiskEnumerationError&) {
        return std::nullopt;
    }
    std::string path = "/dev/" + name;
    struct stat info {};
    // A listed device may still lack its node, for example when it was just unplugged.
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    return path;
}

// The list has stacked volumes before the ones beneath them, and it includes active swap. A
// failing lsblk throws, so an empty list means that nothing is mounted.
std::vector<MountedVolume> DiskUtility::mountedVolumes(const std::string& diskName) {
    auto listed = listBlockDevices(diskName, true);
    std::vector<MountedVolume> volumes;
    if (auto devices = listed.find("blockdevices"); devices != listed.end() && devices->is_array())
        for (const auto& device : *devices) collectMounted(device, volumes);
    return volumes;
}

// Joins two views: what lsblk shows below the disk, then what DeviceUseFinder adds, such as
// holders and overlapping loop devices. A use seen by both is listed once; kind, path and holder
// must all be equal for that.
std::vector<DeviceUse> DiskUtility::deviceUses(const std::string& diskName) {
    std::vector<DeviceUse> uses;
    for (const auto& volume : mountedVolumes(diskName)) {
        bool swap = std::find(volume.mountPoints.begin(), volume.mountPoints.end(), swapMountPoint) != volume.mountPoints.end();
        // A volume counts as mounted only if it has a point other than the swap mark.
        bool mounted = std::any_of(volume.mountPoints.begin(), volume.mountPoints.end(),
                                   [](const std::string& point) { return point != swapMountPoint; });
        if (mounted) uses.push_back({DeviceUse::Kind::mounted, volume.devicePath, {}});
        if (swap) uses.push_back({DeviceUse::Kind::swap, volume.devicePath, {}});
    }
    DeviceUseFinder finder(paths_.sysClassBlock, paths_.mountTable, paths_.swapList);
    for (auto& use : finder.uses(diskName))
        if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(std::move(use));
    return uses;
}

std::vector<std::string> DiskUtility::loopDevicesOverFile(const std::filesystem::path& file) {
    return LoopBackingFile::loopDevicesOverFile(paths_.sysClassBlock, file);
}

bool DiskUtility::hasUdisksctl() const { return ::access(paths_.udisksctl.c_str(), X_OK) == 0; }

std::vector<VolumeMount> DiskUtility::volumeMounts(const std::string& devicePath) const {
    struct stat node {};
    const bool isDevice = ::stat(devicePath.c_str(), &node) == 0 && S_ISBLK(node.st_mode);
    // Written as in the mount table, for example "8:17". When the path is no block device the text
    // stays empty and entries are matched by their source.
    const std::string number =
        isDevice ? std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev)) : std::string();
    std::optional<FUSEHelper> helper;
    bool helperLookedFor = false;
    std::vector<VolumeMount> mounts;
    for (const auto& entry : readMountTable(paths_.mountTable)) {
        if (entry.deviceNumber != number && entry.source != devicePath) continue;
        // Type and options are stored twice. mountType and options are refined below for the mount
        // command, while tableType and mountOptions stay as the table shows them, so that
        // mountAgain() can compare before and after.
        VolumeMount mount{devicePath, entry.mountPoint, entry.deviceNumber, entry.fileSystemType, entry.fileSystemType,
                          entry.mountOptions, entry.mountOptions};
        if (entry.isFUSE()) {
            // The table says only "fuseblk": the helper is asked for by name.
            if (auto dot = entry.fileSystemType.find('.'); dot != std::string::npos) {
                // "fuse.sshfs" gives "sshfs".
                mount.mountType = entry.fileSystemType.substr(dot + 1);
            } else {
                // Walking all processes is costly, so it happens at most once per call, and a
                // search without result is remembered too. Further mount points of the device
                // reuse the helper.
                if (!helperLookedFor && isDevice) helper = fuseHelperServing(paths_.processes, node.st_rdev);
                helperLookedFor = true;
                // An empty type makes mountAgain() leave out -t, so that mount finds the type
                // itself.
                mount.mountType = helper ? helper->type : std::string();
                if (helper) appendNew(mount.options, helper->options);
            }
        } else {
            // The mount's own ro or rw wins over the file system's.
            for (const auto& option : entry.superOptions)
                if (option != "ro" && option != "rw") appendNew(mount.options, {option});
        }
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// Goes on past a volume that fails and throws the first failure only at the end, after recording
// what did come off, so that mountDisk() can restore it. Swap is left on.
void DiskUtility::unmountDisk(const std::string& diskName, bool force) {
    std::optional<DiskEnumerationError> firstFailure;
    std::vector<VolumeMount> done;
    // Deeper mount points first, so that a file system mounted inside
    // another one on the same disk goes before it.
    auto volumes = mountedVolumes(diskName);
    // The depth of a volume is the largest number of slashes in any of its mount points:
    // "/mnt/a/b" counts 3, "/mnt" counts 1.
    auto depth = [](const MountedVolume& volume) {
        std::size_t deepest = 0;
        for (const auto& point : volume.mountPoints)
            deepest = std::max<std::size_t>(deepest, std::count(point.begin(), point.end(), '/'));
        return deepest;
    };
    // The sort must be stable: among equal depths it keeps the order of mountedVolumes(), with
    // stacked volumes first.
    std::stable_sort(volumes.begin(), volumes.end(),
                     [&](const MountedVolume& a, const MountedVolume& b) { return depth(a) > depth(b); });
    for (const auto& volume : volumes) {
        // Read before the unmount: afterwards the table no longer knows it.
        const auto mounts = volumeMounts(volume.devicePath);
        auto mountAt = [&](const std::string& point) {
            for (const auto& mount : mounts)
                if (mount.mountPoint == point) return mount;
            // A point the table does not list gets a record with only device and place. Its empty
            // tableType later tells mountAgain() that there is nothing to compare with.
            return VolumeMount{volume.devicePath, point, {}, {}, {}, {}, {}};
        };
        for (const auto& point : volume.mountPoints) {
            if (point == swapMountPoint) continue;
            try {
                // udisksctl is used whenever it can be run; umount is for systems without it.
                if (hasUdisksctl()) {
                    std::vector<std::string> arguments{"unmount"};
                    if (force) arguments.push_back("--force");
                    arguments.insert(arguments.end(), {"-b", volume.devicePath});
                    runTool(paths_.udisksctl, arguments);
                    for (const auto& each : volume.mountPoints)
                        if (each != swapMountPoint) done.push_back(mountAt(each));
                    break;  // udisksctl unmounts the device wherever it is mounted
                }
                std::vector<std::string> arguments;
                if (force) arguments.push_back("--force");
                arguments.insert(arguments.end(), {"--", point});
                runTool(paths_.umount, arguments);
                done.push_back(mountAt(point));
            } catch (const DiskEnumerationError& error) {
                // Later failures are not kept, but the remaining points and volumes are still
                // tried.
                if (!firstFailure) firstFailure = error;
            }
        }
    }
    {
        // The lock covers only the record, not the tools, which may take long.
        std::lock_guard guard(unmountedLock_);
        auto& remembered = unmounted_[diskName];
        // Appends, so a second attempt after a partial failure keeps what the first one had
        // already taken off.
        remembered.insert(remembered.end(), done.begin(), done.end());
    }
    if (firstFailure) throw *firstFailure;
}

// Gives an empty list when the volume is back as it was, else the diagnostics that say what is
// wrong. It tries mount first, then udisksctl, and finally checks the mount table. Failures of the
// tools are returned, not thrown, so mountDisk() can go on to the next volume.
std::vector<LocatedDiagnostic> DiskUtility::mountAgain(const VolumeMount& mount) {
    const auto options = joinedOptions(mount.options);
    std::optional<DiskEnumerationError> failure;
    bool atItsPoint = true;
    try {
        std::vector<std::string> arguments;
        if (!mount.mountType.empty()) arguments.insert(arguments.end(), {"-t", mount.mountType});
        if (!options.empty()) arguments.insert(arguments.end(), {"-o", options});
        arguments.insert(arguments.end(), {"--", mount.devicePath, mount.mountPoint});
        runTool(paths_.mount, arguments);
    } catch (const DiskEnumerationError& error) {
        failure = error;
    }
    if (failure && hasUdisksctl()) {
        // Without the rights for mount(8) the desktop's service may still
        // mount it, at a point of its own choosing.
        try {
            std::vector<std::string> arguments{"mount", "-b", mount.devicePath};
            // The type is passed on only if it is the one the table showed. A helper's name found
            // by volumeMounts(), such as "ntfs-3g" for "fuseblk", is left out, and so are the
            // options added there.
            if (!mount.mountType.empty() && mount.mountType == mount.tableType)
                arguments.insert(arguments.end(), {"-t", mount.mountType});
            if (!mount.mountOptions.empty()) arguments.insert(arguments.end(), {"-o", joinedOptions(mount.mountOptions)});
            runTool(paths_.udisksctl, arguments);
            // The second try worked, so the first error no longer counts. The check below must
            // then find the volume by its device alone.
            failure.reset();
            atItsPoint = false;
        } catch (const DiskEnumerationError&) {
        }
    }
    if (failure) {
        // The order matters: mountDisk() takes the first item as the reason and the others as its
        // details.
        std::vector<LocatedDiagnostic> said{DiskFailure::detail("disk_remount_volume_failed", {mount.devicePath, mount.mountPoint}),
                                            failure->diagnostic()};
        said.insert(said.end(), failure->failure().details.begin(), failure->failure().details.end());
        return said;
    }
    if (mount.tableType.empty()) return {};  // the table did not know it before either
    // Judged by the table itself: a helper may ignore an option it was given.
    for (const auto& entry : readMountTable(paths_.mountTable)) {
        if (atItsPoint && entry.mountPoint != mount.mountPoint) continue;
        // Either sign identifies the device, since the table may name the source by another path
        // while the number stays the same.
        if (entry.source != mount.devicePath && entry.deviceNumber != mount.deviceNumber) continue;
        const auto was = mountShape(mount.tableType, mount.mountOptions);
        const auto now = mountShape(entry.fileSystemType, entry.mountOptions);
        // Type and options must both agree. A volume that was "ext4 (relatime,rw)" and is now
        // "ext4 (relatime,ro)" is reported as different, although it is mounted.
        if (was == now) return {};
        return {DiskFailure::detail("disk_remount_volume_differs", {mount.devicePath, mount.mountPoint, now, was})};
    }
    // Reached when a tool reported success but the table has no matching entry.
    return {DiskFailure::detail("disk_remount_volume_not_mounted", {mount.devicePath, mount.mountPoint})};
}

// Mounts again what unmountDisk() recorded for this name and does nothing when there is no record.
// All volumes are tried before one error listing every problem is thrown.
void DiskUtility::mountDisk(const std::string& diskName) {
    std::vector<VolumeMount> mounts;
    {
        std::lock_guard guard(unmountedLock_);
        auto it = unmounted_.find(diskName);
        if (it == unmounted_.end()) return;
        // The record is taken out before mounting, so two callers cannot both work on it. A second
        // call finds nothing, and volumes that failed are not tried again.
        mounts = std::move(it->second);
        unmounted_.erase(it);
    }
    DiskFailure failed = DiskFailure::of("disk_remount_failed");
    // The reverse order of unmounting: outer mount points first.
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
        auto problem = mountAgain(*mount);
        if (problem.empty()) continue;
        // Safe to split, as the list was just found not to be empty.
        DiskFailure one{problem.front(), {problem.begin() + 1, problem.end()}};
        std::string entry = "DiskAccess: " + one.text(Localizer::shared());
        ::syslog(LOG_USER | LOG_ERR, "%s", entry.c_str());
        // The log gets one entry for each volume, the exception all of them together.
        failed.details.insert(failed.details.end(), problem.begin(), problem.end());
    }
    if (!failed.details.empty()) throw DiskEnumerationError(std::move(failed));
}

} // namespace kx
