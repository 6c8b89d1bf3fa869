#pragma once

#include "executables/ExecutableInspection.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/EntryID.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATVolumeLabelEntry.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"
#include "foundation/LocatedDiagnostic.h"
#include "partitions/GPTHeader.h"
#include "partitions/GPTPartitionEntry.h"
#include "partitions/MasterBootRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// What a node of the partition tree stands for, with its parsed record.
struct DiskPartitionNodeKind {
    enum class Case { masterBootRecord, extendedBootRecord, gptHeader, iso9660, iso9660Joliet, executable, volume, apfsVolume };

    struct MasterBootRecordSector {
        MasterBootRecord record;
    };
    // Why an EBR chain stops at an EBR whose link entry points on.
    enum class ChainEnd { none, linkLoops, linkUnreadable, tooLong };
    struct ExtendedBootRecordSector {
        MasterBootRecord record;
        // The extended partition of the chain, from the MBR entry that starts it.
        std::uint64_t extendedStartLBA = 0;
        std::uint64_t extendedSectorCount = 0;
        ChainEnd chainEnd = ChainEnd::none;
    };
    struct GPTHeaderSector {
        GPTHeader header;
        std::vector<GPTPartitionEntry> entries;  // the used ones
        // The primary header was unusable and this is the backup at the disk's
        // end; the LBA of the primary that was given up.
        std::optional<std::uint64_t> damagedPrimaryLBA;
    };
    struct ISO9660 {
        ISO9660PrimaryVolumeDescriptor primary;
    };
    struct ISO9660Joliet {
        ISO9660PrimaryVolumeDescriptor joliet;
        ISO9660PrimaryVolumeDescriptor primary;
    };
    struct Executable {
        ExecutableInspection inspection;
    };
    // A partition or whole-source volume. Exactly the record that fits
    // fsType is present (apfsContainer only when it could be parsed).
    struct Volume {
        DiskFileSystemType fsType = DiskFileSystemType::unknown;
        std::optional<MBRPartitionEntry> mbrEntry;
        std::optional<GPTPartitionEntry> gptEntry;
        std::optional<FATBootRecord> fat;
        std::optional<ExFATBootRecord> exFAT;
        std::optional<NTFSBootRecord> ntfs;
        std::optional<APFSContainerSuperblock> apfsContainer;
        // FAT: the root directory's volume-label entry, when it has one, and
        // else a free root slot where a label edit creates it.
        FATRootLabelSlots fatLabelSlots;
    };
    struct APFSVolume {
        APFSVolumeSuperblock volume;
        std::uint64_t containerOffset = 0;  // byte offset of the container's block 0
    };

    // Alternatives in the order of Case.
    std::variant<MasterBootRecordSector, ExtendedBootRecordSector, GPTHeaderSector, ISO9660, ISO9660Joliet, Executable,
                 Volume, APFSVolume>
        value;

    Case kindCase() const { return static_cast<Case>(value.index()); }
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    template <typename T> T* as() { return std::get_if<T>(&value); }
};

// One structure of a disk or image: a boot record, a GPT header, a
// partition with its volume, an ISO descriptor, an executable.
struct DiskPartitionNode {
    EntryID id = EntryID::make();
    std::string title;
    std::uint64_t startSector = 0;  // in the source's sector size
    std::uint64_t sectorCount = 0;
    DiskPartitionNodeKind kind;
    // Absent for leaves; empty when a container was recognised and yielded nothing.
    std::optional<std::vector<DiskPartitionNode>> children;
    std::uint64_t startByteOffset = 0;
    std::optional<std::int64_t> partitionIndex;  // partitions only
    // Where the reader stopped at this structure and why: an EBR chain that
    // loops or leaves the disk, an entry array cut short, a GPT header that
    // cannot be found. Shown with the node's rows.
    std::vector<LocatedDiagnostic> diagnostics;
};

// What the caller forces the analysis to take the source for.
enum class DiskAnalysisOverride { mbr, vbr, dosFloppy };

} // namespace kx
