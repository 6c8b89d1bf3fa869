/*
 * Finds where a FAT volume's root directory holds its label or could take one, and builds the
 * bytes of a new label entry. fatRootLabelSlots places the root from the boot record, lists its
 * slots and reports the label entry, or failing that a slot to fill: the first deleted entry, else
 * the end mark. It only reads the source; writing is left to the caller. fatVolumeLabelEntryBytes
 * cuts and pads its text without checking it, so isValidFATVolumeLabel has to be asked first.
 */
#include "filesystems/fat/FATVolumeLabelEntry.h"

#include "filesystems/fat/FATDirectory.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint8_t kVolumeLabelAttribute = 0x08;
constexpr std::uint32_t kFirstDataCluster = 2;
constexpr std::uint64_t kSlotBytes = 32;
constexpr std::size_t kLabelBytes = 11;
constexpr std::string_view kForbiddenLabelCharacters = ".\"*+,/:;<=>?[\\]|";

// The root directory's first byte and the bytes it spans without following
// a chain: the fixed area behind the tables of FAT12/16, or the FAT32 root's
// first cluster in the data area.
struct RootPlace {
    std::uint64_t offset = 0;
    std::uint64_t contiguousBytes = 0;
};

std::optional<RootPlace> rootDirectoryPlace(std::uint64_t volumeStart, const FATBootRecord& record,
                                            DiskFileSystemType type) {
    if (record.bytesPerSector == 0 || record.truncated) return std::nullopt;
    if (type != DiskFileSystemType::fat32) {
        // The root follows the reserved sectors and all the tables. With 1 reserved sector, 2
        // tables of 9 sectors and 512-byte sectors it starts 19 * 512 = 9728 bytes into the
        // volume, and 224 entries span 7168 bytes.
        const std::uint64_t sectors =
            std::uint64_t(record.reservedSectors) + std::uint64_t(record.numberOfFATs) * record.sectorsPerFAT;
        const auto bytes = checkedMul<std::uint64_t>(sectors, record.bytesPerSector);
        const auto offset = bytes ? checkedAdd(volumeStart, *bytes) : std::nullopt;
        if (!offset) return std::nullopt;
        return RootPlace{*offset, std::uint64_t(record.rootDirEntries) * kSlotBytes};
    }
    const std::uint32_t cluster = record.fat32RootDirCluster.value_or(0);
    // Cluster 2 is the first of the data area. A smaller number, or a missing one taken as 0,
    // would wrap the unsigned subtraction below.
    if (cluster < kFirstDataCluster) return std::nullopt;
    const std::uint64_t clusterBytes = std::uint64_t(record.sectorsPerCluster) * record.bytesPerSector;
    const auto within = checkedMul<std::uint64_t>(cluster - kFirstDataCluster, clusterBytes);
    const auto fromStart = within ? checkedAdd(record.dataAreaByteOffset(), *within) : std::nullopt;
    const auto offset = fromStart ? checkedAdd(volumeStart, *fromStart) : std::nullopt;
    if (!offset) return std::nullopt;
    return RootPlace{*offset, clusterBytes};
}

bool isLabelEntry(const FATDirectoryEntry& entry) { return !entry.isDeleted && entry.isVolumeLabel(); }

// The end mark after the listed slots, when it lies in the root's contiguous
// bytes and the slot after it (if any) is free as well: a tool reading on
// past a new entry then still stops there.
std::optional<std::uint64_t> endMarkSlot(SectorSource& source, const RootPlace& root,
                                         const std::vector<FATDirectorySlot>& slots) {
    std::uint64_t at = root.offset;
    if (!slots.empty()) {
        const FATDirectoryEntry* last = slots.back().entry();
        // A last slot without an entry gives no offset to count on from.
        if (!last || last->absoluteOffset < root.offset) return std::nullopt;
        at = last->absoluteOffset + kSlotBytes;
    }
    const std::uint64_t end = root.offset + root.contiguousBytes;
    // Compared before subtracting, so end - at cannot wrap. A listing that went on outside the
    // contiguous bytes gives no slot.
    if (at < root.offset || at >= end || end - at < kSlotBytes) return std::nullopt;
    // In the last slot of the area only 32 bytes remain, so the end mark is checked alone;
    // elsewhere 64 bytes cover it and the slot after it.
    const std::uint64_t checked = std::min<std::uint64_t>(end - at, 2 * kSlotBytes);
    const Bytes bytes = source.read(at, static_cast<std::int64_t>(checked));
    if (bytes.size() != checked) return std::nullopt;
    // The first byte decides: 0 there means a free slot that ends the directory.
    for (std::uint64_t slot = 0; slot < checked; slot += kSlotBytes)
        if (bytes[slot] != 0) return std::nullopt;
    return at;
}

} // namespace

FATRootLabelSlots fatRootLabelSlots(SectorSource& source, std::uint64_t volumeStart, const FATBootRecord& record,
                                    DiskFileSystemType type) {
    FATRootLabelSlots found;
    const auto root = rootDirectoryPlace(volumeStart, record, type);
    // endMarkSlot adds these two without a check of its own, so an overflow has to be ruled out
    // here.
    if (!root || !checkedAdd(root->offset, root->contiguousBytes)) return found;
    const auto slots = readFATDirectory(source, root->offset, volumeStart, record, type);
    for (const auto& slot : slots) {
        const FATDirectoryEntry* entry = slot.entry();
        if (!entry) continue;
        // The first label entry ends the search. A deleted entry met before it stays in freeSlot,
        // so both fields can be set.
        if (isLabelEntry(*entry)) {
            found.labelEntry = entry->absoluteOffset;
            return found;
        }
        if (entry->isDeleted && !found.freeSlot) found.freeSlot = entry->absoluteOffset;
    }
    if (!found.freeSlot) found.freeSlot = endMarkSlot(source, *root, slots);
    return found;
}

bool isValidFATVolumeLabel(std::string_view label) {
    if (label.empty() || label.size() > kLabelBytes || label.front() == ' ') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        // The range leaves out control characters, DEL and bytes beyond ASCII. Lower-case letters
        // pass.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && kForbiddenLabelCharacters.find(c) == std::string_view::npos;
    });
}

Bytes fatVolumeLabelEntryBytes(std::string_view label) {
    Bytes bytes(kSlotBytes, 0);
    // "DATA" becomes those 4 letters and 7 blanks, then the attribute at byte 11 and 20 zero
    // bytes.
    std::fill_n(bytes.begin(), kLabelBytes, ' ');
    std::copy_n(label.begin(), std::min(label.size(), kLabelBytes), bytes.begin());
    bytes[kLabelBytes] = kVolumeLabelAttribute;
    return bytes;
}

} // namespace kx
