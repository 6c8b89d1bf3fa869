#include "disk/DiskUtility.h"

#include "disk/LoopBackingFile.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace kx {

namespace {

// lsblk's mount point for active swap.
constexpr std::string_view swapMountPoint = "[SWAP]";

const char* blockDeviceColumns =
    "NAME,PATH,SIZE,LOG-SEC,RM,HOTPLUG,MODEL,SERIAL,TRAN,PTTYPE,PARTTYPE,PARTTYPENAME,FSTYPE,LABEL,MOUNTPOINTS,"
    "PKNAME,TYPE,WWN,PTUUID";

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
    if (!points.empty() && path) into.push_back({*path, points});
}

} // namespace

std::optional<std::uint64_t> lsblkUnsigned(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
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
    request.outputLimit = 64u << 20;
    return ChildProcess::run(request);
}

DiskUtility::DiskUtility(std::shared_ptr<ToolRunner> runner, DiskToolPaths paths)
    : runner_(std::move(runner)), paths_(std::move(paths)) {}

std::shared_ptr<DiskUtility> DiskUtility::system() {
    static const auto shared = std::make_shared<DiskUtility>();
    return shared;
}

Bytes DiskUtility::runTool(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string line = commandLine(program, arguments);
    ChildProcessResult result = runner_->run(program, arguments);
    if (result.launchError) {
        std::string entry = "DiskAccess: " + line + " could not be started: " + *result.launchError;
        ::syslog(LOG_USER | LOG_ERR, "%s", entry.c_str());
        throw DiskEnumerationError("disk_enum_process_launch_failed", {line, *result.launchError});
    }
    if (!result.succeeded()) {
        std::string detail = trimmedErrorText(result.standardError);
        if (detail.empty()) throw DiskEnumerationError("disk_enum_process_exit_status", {line, result.exitStatus});
        throw DiskEnumerationError("disk_enum_process_failed", {line, detail});
    }
    return std::move(result.standardOutput);
}

nlohmann::json DiskUtility::listBlockDevices(const std::optional<std::string>& name, bool withChildren) {
    if (name && !isPlainDeviceName(*name))
        throw DiskEnumerationError("disk_enum_disk_info_unreadable", {*name});
    auto arguments = [&](bool partitionColumn) {
        std::vector<std::string> list{"--json", "--bytes", "--output",
                                      std::string(blockDeviceColumns) + (partitionColumn ? ",PARTN" : "")};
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
    std::call_once(partitionColumnOnce_, [&] {
        askedForPartitionColumn = true;
        try {
            output = runTool(paths_.lsblk, arguments(true));
        } catch (const DiskEnumerationError& error) {
            if (error.message().find("unknown column") == std::string::npos) throw;
            lsblkKnowsPartitionNumbers_ = false;
        }
    });
    if (!askedForPartitionColumn || !lsblkKnowsPartitionNumbers_)
        output = runTool(paths_.lsblk, arguments(lsblkKnowsPartitionNumbers_));
    auto parsed = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw DiskEnumerationError("disk_enum_plist_unreadable");
    return parsed;
}

std::string DiskUtility::rootFilesystemSource() {
    Bytes output = runTool(paths_.findmnt, {"--json", "--output", "SOURCE", "--mountpoint", "/"});
    auto parsed = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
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

std::optional<int> DiskUtility::partitionNumber(const std::string& name) const {
    if (!isPlainDeviceName(name)) return std::nullopt;
    std::ifstream in(std::filesystem::path(paths_.sysClassBlock) / name / "partition");
    int number = 0;
    if (in >> number && number > 0) return number;
    return std::nullopt;
}

bool DiskUtility::isPlainDeviceName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    auto isAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!isAlnum(name.front())) return false;
    for (char c : name)
        if (!isAlnum(c) && c != '_' && c != '-') return false;
    return true;
}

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
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    return path;
}

std::vector<MountedVolume> DiskUtility::mountedVolumes(const std::string& diskName) {
    auto listed = listBlockDevices(diskName, true);
    std::vector<MountedVolume> volumes;
    if (auto devices = listed.find("blockdevices"); devices != listed.end() && devices->is_array())
        for (const auto& device : *devices) collectMounted(device, volumes);
    return volumes;
}

std::vector<DeviceUse> DiskUtility::deviceUses(const std::string& diskName) {
    std::vector<DeviceUse> uses;
    for (const auto& volume : mountedVolumes(diskName)) {
        bool swap = std::find(volume.mountPoints.begin(), volume.mountPoints.end(), swapMountPoint) != volume.mountPoints.end();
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

void DiskUtility::unmountDisk(const std::string& diskName, bool force) {
    std::optional<DiskEnumerationError> firstFailure;
    std::vector<MountedVolume> done;
    // Deeper mount points first, so that a file system mounted inside
    // another one on the same disk goes before it.
    auto volumes = mountedVolumes(diskName);
    auto depth = [](const MountedVolume& volume) {
        std::size_t deepest = 0;
        for (const auto& point : volume.mountPoints)
            deepest = std::max<std::size_t>(deepest, std::count(point.begin(), point.end(), '/'));
        return deepest;
    };
    std::stable_sort(volumes.begin(), volumes.end(),
                     [&](const MountedVolume& a, const MountedVolume& b) { return depth(a) > depth(b); });
    for (const auto& volume : volumes) {
        MountedVolume unmounted{volume.devicePath, {}};
        for (const auto& point : volume.mountPoints) {
            if (point == swapMountPoint) continue;
            try {
                if (hasUdisksctl()) {
                    std::vector<std::string> arguments{"unmount"};
                    if (force) arguments.push_back("--force");
                    arguments.insert(arguments.end(), {"-b", volume.devicePath});
                    runTool(paths_.udisksctl, arguments);
                    unmounted.mountPoints = volume.mountPoints;
                    break;  // udisksctl unmounts the device wherever it is mounted
                }
                std::vector<std::string> arguments;
                if (force) arguments.push_back("--force");
                arguments.insert(arguments.end(), {"--", point});
                runTool(paths_.umount, arguments);
                unmounted.mountPoints.push_back(point);
            } catch (const DiskEnumerationError& error) {
                if (!firstFailure) firstFailure = error;
            }
        }
        if (!unmounted.mountPoints.empty()) done.push_back(std::move(unmounted));
    }
    {
        std::lock_guard guard(unmountedLock_);
        auto& remembered = unmounted_[diskName];
        remembered.insert(remembered.end(), done.begin(), done.end());
    }
    if (firstFailure) throw *firstFailure;
}

void DiskUtility::mountDisk(const std::string& diskName) {
    std::vector<MountedVolume> volumes;
    {
        std::lock_guard guard(unmountedLock_);
        auto it = unmounted_.find(diskName);
        if (it == unmounted_.end()) return;
        volumes = std::move(it->second);
        unmounted_.erase(it);
    }
    std::optional<DiskEnumerationError> firstFailure;
    // The reverse order of unmounting: outer mount points first.
    for (auto volume = volumes.rbegin(); volume != volumes.rend(); ++volume) {
        try {
            if (hasUdisksctl()) {
                runTool(paths_.udisksctl, {"mount", "-b", volume->devicePath});
            } else {
                for (const auto& point : volume->mountPoints) runTool(paths_.mount, {"--", volume->devicePath, point});
            }
        } catch (const DiskEnumerationError& error) {
            if (!firstFailure) firstFailure = error;
        }
    }
    if (firstFailure) throw *firstFailure;
}

} // namespace kx
