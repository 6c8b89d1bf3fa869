#pragma once

#include "disk/DiskDevice.h"

#include "foundation/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class DiskDeviceEnumerator;

// A physical disk remembered in a small JSON file, so that it can stand in
// the recent-documents list and be opened again later.
struct DeviceReference {
    std::string bsdName;
    std::uint64_t size = 0;
    std::optional<std::string> deviceModel;
    std::optional<int> blockSize;
    std::optional<bool> isRemovable;
    std::optional<bool> isInternal;
    std::optional<std::string> busProtocol;
    std::optional<bool> isBootDisk;
    std::optional<std::string> partitionScheme;
    // The disk's identity (see DiskDevice); a reference without any of them
    // matches no disk.
    std::optional<std::string> serialNumber;
    std::optional<std::string> wwn;
    std::optional<std::string> partitionTableUUID;
    // A loop device's backing file: its path, device and inode, and where
    // in it the loop device starts.
    std::optional<std::string> loopBackingFile;
    std::optional<std::uint64_t> loopBackingDevice;
    std::optional<std::uint64_t> loopBackingInode;
    std::optional<std::uint64_t> loopBackingOffset;

    bool operator==(const DeviceReference&) const = default;

    static constexpr const char* fileExtension = "kestrelixdevice";

    static DeviceReference initFromDevice(const DiskDevice& device);
    // Pretty-printed JSON with sorted keys.
    std::string encode() const;
    // Nothing when the bytes are not such a JSON object, bsdName or size is
    // missing, a known key has the wrong type, or bsdName is not a plain
    // device name (a reference file may come from anywhere).
    static std::optional<DeviceReference> decode(ByteView bytes);
    static std::optional<DeviceReference> readFile(const std::filesystem::path& path);

    // "<model or name> (<size>).kestrelixdevice", with "/" and ":" made "-".
    static std::string fileName(const DeviceReference& reference);
    // $XDG_DATA_HOME/Kestrelix/Laufwerke (~/.local/share when unset), or the
    // temporary folder when there is no home.
    static std::filesystem::path storageFolder();
    // Writes the file atomically into storageFolder() and answers its path;
    // keeps a saved partition scheme when this reference has none.
    static std::optional<std::filesystem::path> writeFile(const DeviceReference& reference);
    static std::optional<std::filesystem::path> writeFile(const DeviceReference& reference,
                                                          const std::filesystem::path& folder);

    // The attached disk the reference means, or nothing. Blocking.
    static std::optional<DiskDevice> resolveAttachedDevice(const DeviceReference& reference,
                                                           const DiskDeviceEnumerator& enumerator);
    // The one disk of the saved size whose serial number, world wide name,
    // partition table UUID and loop backing file (path, device, inode and
    // offset) agree with every one the reference saved.
    // Names and models say nothing: an identical disk, or a node renamed
    // since, must not be opened (and written) in the saved disk's place. No
    // identity saved, or two disks that fit, match nothing.
    static std::optional<DiskDevice> matchDevice(const std::vector<DiskDevice>& devices,
                                                 const DeviceReference& reference);
};

} // namespace kx
