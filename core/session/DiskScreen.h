/*
 * Describes the entries of a disk window's history: a variant says what a screen shows and carries
 * the boot record, offsets or node identifier needed to load it. The wrapper adds a title and an
 * identity of its own. Comparing kinds answers whether two entries show the same thing, while
 * comparing whole screens also takes in identity and title.
 */
#pragma once

#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/EntryID.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kx {

// What one entry of a disk window's history shows, with the locations its
// load needs. Two kinds are equal when the case and every value are equal;
// the history uses that to return to a screen instead of opening it twice.
struct DiskScreenKind {
    // The numeric values double as variant indexes, so a new case has to go at the same position
    // in both lists.
    enum class Case {
        node, directory, fatTable, exFATTable, apfsDirectory, ntfsDirectory, ntfsMFTRecord, exFATDirectory,
        isoDirectory, disassembly, hexJump
    };
    // Holds the identifier and not the node, so an entry must be rewritten when its node is
    // replaced under a new identifier; otherwise the lookup finds nothing.
    struct Node {
        EntryID nodeID;
        bool operator==(const Node&) const = default;
    };
    struct Directory {
        std::uint64_t offset = 0;
        FATBootRecord fat;
        DiskFileSystemType fsType = DiskFileSystemType::unknown;
        std::uint64_t volumeStartOffset = 0;
        bool operator==(const Directory& o) const {
            return offset == o.offset && fat == o.fat && fsType == o.fsType &&
                   volumeStartOffset == o.volumeStartOffset;
        }
    };
    struct FATTable {
        std::int64_t startCluster = 0;
        FATBootRecord fat;
        DiskFileSystemType fsType = DiskFileSystemType::unknown;
        std::uint64_t volumeStartOffset = 0;
        bool operator==(const FATTable& o) const {
            return startCluster == o.startCluster && fat == o.fat && fsType == o.fsType &&
                   volumeStartOffset == o.volumeStartOffset;
        }
    };
    // The run takes part in equality, so the same start cluster with and without a contiguous run
    // makes two different screens.
    struct ExFATTable {
        std::int64_t startCluster = 0;
        ExFATBootRecord exFAT;
        std::uint64_t volumeStartOffset = 0;
        std::optional<std::pair<std::int64_t, std::int64_t>> contiguousRun;  // closed range
        bool operator==(const ExFATTable& o) const {
            return startCluster == o.startCluster && exFAT == o.exFAT &&
                   volumeStartOffset == o.volumeStartOffset && contiguousRun == o.contiguousRun;
        }
    };
    struct APFSDirectory {
        std::uint64_t inode = 0;
        APFSVolumeSuperblock volume;
        std::uint64_t containerOffset = 0;
        bool operator==(const APFSDirectory&) const = default;
    };
    struct NTFSDirectory {
        std::uint64_t mftRecordNumber = 0;
        NTFSBootRecord ntfs;
        std::uint64_t volumeStartOffset = 0;
        bool operator==(const NTFSDirectory& o) const {
            return mftRecordNumber == o.mftRecordNumber && ntfs == o.ntfs &&
                   volumeStartOffset == o.volumeStartOffset;
        }
    };
    // Has the same fields as NTFSDirectory but is a type of its own: record 5 opened as a
    // directory and record 5 opened as a raw record are unequal kinds and get separate history
    // entries.
    struct NTFSMFTRecord {
        std::uint64_t mftRecordNumber = 0;
        NTFSBootRecord ntfs;
        std::uint64_t volumeStartOffset = 0;
        bool operator==(const NTFSMFTRecord& o) const {
            return mftRecordNumber == o.mftRecordNumber && ntfs == o.ntfs &&
                   volumeStartOffset == o.volumeStartOffset;
        }
    };
    // The size and chain flag are carried along because this location has to describe the
    // directory without its parent's entry being read again.
    struct ExFATDirectory {
        std::uint32_t firstCluster = 0;
        bool isRoot = false;
        bool noFatChain = false;
        std::uint64_t dataLength = 0;
        ExFATBootRecord exFAT;
        std::uint64_t volumeStartOffset = 0;
        bool operator==(const ExFATDirectory& o) const {
            return firstCluster == o.firstCluster && isRoot == o.isRoot && noFatChain == o.noFatChain &&
                   dataLength == o.dataLength && exFAT == o.exFAT &&
                   volumeStartOffset == o.volumeStartOffset;
        }
    };
    struct ISODirectory {
        std::uint32_t extentLBA = 0;
        std::uint32_t dataSize = 0;
        std::uint16_t sectorSize = 0;
        bool useUCS2Names = false;
        ISOParentLocation parent;
        std::optional<ISODirectorySide> mirror;
        bool operator==(const ISODirectory&) const = default;
    };
    struct Disassembly {
        std::uint64_t offset = 0;
        std::int64_t byteCount = 0;
        std::uint64_t loadAddress = 0;
        bool operator==(const Disassembly&) const = default;
    };
    // An absent byteCount differs from a count of 0 in the comparison, so a jump without a length
    // is not the same screen as an empty range.
    struct HexJump {
        std::uint64_t offset = 0;
        std::optional<std::uint64_t> byteCount;
        bool operator==(const HexJump&) const = default;
    };

    // Alternatives in the order of Case.
    std::variant<Node, Directory, FATTable, ExFATTable, APFSDirectory, NTFSDirectory, NTFSMFTRecord, ExFATDirectory,
                 ISODirectory, Disassembly, HexJump>
        value;

    // Works by position alone: a variant holding Directory has index 1, which is Case::directory.
    Case kindCase() const { return static_cast<Case>(value.index()); }
    // Gives null when another alternative is held, so callers can test and use the result in one
    // condition. The pointer is into this object and lasts no longer than the held value.
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const DiskScreenKind&) const = default;
};

// One entry of a disk window's history.
struct DiskScreen {
    // Fresh for each default-made screen, so two screens with equal kinds still differ as a whole.
    // Background answers use it to recognize the screen they were started for.
    EntryID id = EntryID::make();
    std::string title;
    DiskScreenKind kind;
    bool operator==(const DiskScreen&) const = default;

    // The title is passed separately, so an entry can be named differently from its node.
    static DiskScreen node(const EntryID& nodeID, std::string title) {
        return {EntryID::make(), std::move(title), {DiskScreenKind::Node{nodeID}}};
    }
};

} // namespace kx
