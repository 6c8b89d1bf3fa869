#pragma once

#include "disk/SectorSource.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/EntryID.h"
#include "filesystems/fat/FATBootRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kx {

// One 8.3 directory entry of a FAT volume, field by field. Texts only a
// row shows are made when asked, so listing a big folder formats nothing.
struct FATDirectoryEntry {
    EntryID id;
    std::uint64_t absoluteOffset = 0;
    std::array<std::uint8_t, 11> nameBytes{};
    bool hasNameBytes = false;  // all 11 name bytes were there
    std::string shortName;
    bool isDeleted = false;
    bool firstByteIsEscapedE5 = false;
    bool isDotEntry = false;
    std::uint8_t attributes = 0;
    std::uint8_t cpmAttributeByte = 0;
    std::string novellDeletedFirstChar;
    std::uint16_t drDosDate = 0;
    std::uint16_t flexOSDate = 0;
    std::uint16_t userID = 0;
    std::uint16_t highWordOrLegacyField = 0;
    std::uint16_t modifiedTimeRaw = 0;
    std::uint16_t modifiedDateRaw = 0;
    std::uint32_t startCluster = 0;
    std::uint32_t fileSize = 0;
    bool isFAT32 = false;

    // The 32-byte entry at position; fields outside the bytes read as 0.
    static FATDirectoryEntry parse(ByteView bytes, std::int64_t position, bool isFAT32, std::uint64_t absoluteOffset);
    // Offset of the first cluster from the volume start; nothing below cluster 2.
    std::optional<std::uint64_t> dataByteOffset(const FATBootRecord& record) const;
    // The 11 name bytes in hex; empty when they were not all there.
    std::string nameRawHex() const;
    std::string attributeLabel() const;
    // The entry names the volume (attribute VOL without the long-name set):
    // its 11 name bytes are one label, shown as shortName.
    bool isVolumeLabel() const { return (attributes & 0x0F) != 0x0F && (attributes & 0x08) != 0; }
    std::string modifiedTime() const;  // "15:30:58"
    std::string modifiedDate() const;  // "01.01.2025"

    bool operator==(const FATDirectoryEntry&) const = default;
};

// A group of long-name slots with the name they spell.
struct FATLongFileNameFragment {
    std::string name;
    std::uint64_t absoluteOffset = 0;  // of the group's first slot on disk
    Bytes rawBytes;                    // the 32 bytes of that slot

    bool operator==(const FATLongFileNameFragment&) const = default;
};

// One listed slot of a FAT directory: a long-name group or an 8.3 entry.
struct FATDirectorySlot {
    std::variant<FATLongFileNameFragment, FATDirectoryEntry> content;

    const FATLongFileNameFragment* longFileNameFragment() const { return std::get_if<FATLongFileNameFragment>(&content); }
    const FATDirectoryEntry* entry() const { return std::get_if<FATDirectoryEntry>(&content); }
    std::string identity() const;

    bool operator==(const FATDirectorySlot&) const = default;
};

// Lists one directory: the fixed root area of FAT12/16, or a directory in
// the data area followed through the active table. A chain longer than a
// directory can be is cut at kMaxFATDirectoryBytes, and a chain that runs
// into the root's clusters is cut there. *diagnostics (when given) says
// where and why the listing may not be whole: a cut chain, table copies
// that disagree on the chain, a long name cut by the chain's end, a root
// area past the source's end, a boot record too short, with no tables or
// no usable layout, or a directory that lies outside the clusters. It is
// empty when the directory was read to its end.
std::vector<FATDirectorySlot> readFATDirectory(SectorSource& source, std::uint64_t directoryOffset,
                                               std::uint64_t volumeStart, const FATBootRecord& record,
                                               DiskFileSystemType type,
                                               std::vector<LocatedDiagnostic>* diagnostics = nullptr);

// The clusters of the entry's file through the active table: as many as
// its size needs (its chain's end, a repeated cluster or a cluster of the
// root or of the folder at folderOffset, the absolute offset of the folder
// that lists the entry, stop it sooner and set cut). The bytes are whole
// clusters; offsets are absolute.
ClusterChain readFATFileClusters(SectorSource& source, const FATDirectoryEntry& entry, std::uint64_t volumeStart,
                                 const FATBootRecord& record, DiskFileSystemType type, std::uint64_t folderOffset);

// The entry's file, its fileSize bytes handed to the sink piece by piece
// (streamClusterChain), stopped as readFATFileClusters stops: for export,
// copy-out and the hex screen.
FileStreamResult streamFATFile(SectorSource& source, const FATDirectoryEntry& entry, std::uint64_t volumeStart,
                               const FATBootRecord& record, DiskFileSystemType type, std::uint64_t folderOffset,
                               const FileContentSink& sink);

// Splits directory bytes into slots; absoluteOffsetOf maps a byte position
// within the bytes to its disk offset.
std::vector<FATDirectorySlot> parseFATDirectorySlots(ByteView bytes, bool isFAT32,
                                                     const std::function<std::uint64_t(std::uint64_t)>& absoluteOffsetOf);

// The name spelled by the long-name slots from slotIndex on, and how many slots it used.
std::pair<std::string, std::size_t> assembleLongFileName(ByteView bytes, std::size_t slotIndex);
// The part of a long name held by the slot at position.
std::string lfnFragmentText(ByteView bytes, std::int64_t position);
// "R H S VOL DIR A DEV" words of the set bits.
std::string fatAttributeLabel(std::uint8_t attributes);

// The most bytes a FAT directory can hold (65,536 entries of 32 bytes).
inline constexpr std::uint64_t kMaxFATDirectoryBytes = 65536 * 32;

} // namespace kx
