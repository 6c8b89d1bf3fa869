#pragma once

#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// What the disk panel's rows call back into the session: staging edits,
// reading the edits already staged, and the navigation buttons.
class DiskPanelActions {
public:
    virtual ~DiskPanelActions() = default;

    // Replace the source's bytes at an absolute offset by bytes; title names the edited row.
    virtual void stageEdit(std::uint64_t offset, const Bytes& bytes, const std::string& title) = 0;
    // The byte that pending edits put at an absolute offset, if any covers it.
    virtual std::optional<std::uint8_t> pendingByte(std::uint64_t offset) const = 0;

    virtual void openNodeOrHex(std::uint64_t offset, const std::string& title) = 0;
    virtual void jumpToHex(std::uint64_t offset, const std::string& title) = 0;
    virtual void showDirectory(std::uint64_t directoryOffset, const std::string& title, const FATBootRecord& record,
                               DiskFileSystemType type, std::uint64_t volumeOffset) = 0;
    virtual void openFATTable(std::int64_t startCluster, const std::string& title, const FATBootRecord& record,
                              DiskFileSystemType type, std::uint64_t volumeOffset) = 0;
    // The directory screen of an NTFS volume for one MFT record.
    virtual void openNTFSDirectory(std::int64_t mftRecordNumber, const NTFSBootRecord& record,
                                   std::uint64_t volumeOffset, const std::string& title) = 0;
    // The root directory and the cluster table screens of an exFAT volume.
    virtual void openExFATRootDirectory(std::uint32_t firstCluster, const ExFATBootRecord& record,
                                        std::uint64_t volumeOffset, const std::string& title) = 0;
    virtual void openExFATTable(std::uint32_t startCluster, const ExFATBootRecord& record, std::uint64_t volumeOffset,
                                const std::string& title) = 0;
    // The directory screen of an APFS volume for one inode; containerOffset is the container's block 0.
    virtual void openAPFSDirectory(std::uint64_t inode, const APFSVolumeSuperblock& volume,
                                   std::uint64_t containerOffset, const std::string& title) = 0;
    virtual void showDisassembly(std::uint64_t offset, std::int64_t byteCount, const std::string& title) = 0;
    // The code screen of the executable from a file offset of the image.
    virtual void showCodeDisassembly(std::uint64_t fileOffset, const std::string& title) = 0;
    // Both receive the image's primary descriptor.
    virtual void openISOPrimaryRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) = 0;
    virtual void openISOJolietRootDirectory(const ISO9660PrimaryVolumeDescriptor& primary) = 0;
    // Adds a Joliet tree to an image that has none.
    virtual void retrofitJolietTree() = 0;
};

} // namespace kx
