#pragma once

#include "disk/SectorSource.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/EntryID.h"
#include "filesystems/exfat/ExFATBootRecord.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// One 32-byte exFAT directory slot.
struct ExFATSlot {
    std::uint64_t absoluteOffset = 0;
    Bytes bytes;

    std::uint8_t entryType() const { return bytes.empty() ? 0 : bytes[0]; }
    std::uint8_t typeCode() const { return entryType() & 0x7F; }
    bool isInUse() const { return (entryType() & 0x80) != 0; }
    bool isFree() const { return bytes.empty() || !isInUse(); }
    std::uint16_t setChecksum() const;

    bool operator==(const ExFATSlot&) const = default;
};

// Type codes of the secondary slots of a file's set (typeCode(), without the in-use bit).
constexpr std::uint8_t kExFATStreamExtensionCode = 0x40;
constexpr std::uint8_t kExFATFileNameCode = 0x41;

// A decoded file entry set.
struct ExFATDirectoryEntry {
    EntryID id;
    std::string name;
    std::uint16_t attributes = 0;
    std::uint32_t firstCluster = 0;
    bool noFatChain = false;
    std::uint64_t dataLength = 0;
    std::uint32_t modifiedTimestamp = 0;
    // Hundredths of a second past the timestamp's even second (0 to 199).
    std::uint8_t modified10msIncrement = 0;

    // The modification time to 10 ms, as the wall-clock time stored;
    // nothing when the timestamp names no date.
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> modificationTime() const;

    bool operator==(const ExFATDirectoryEntry&) const = default;
};

// A file directory entry with its secondary slots.
struct ExFATFileSet {
    ExFATSlot primary;
    std::vector<ExFATSlot> secondaries;

    const ExFATSlot* streamExtension() const;
    std::vector<ExFATSlot> fileNameSlots() const;
    std::string name() const;
    // Nothing without a stream extension and at least one name slot.
    std::optional<ExFATDirectoryEntry> directoryEntry() const;

    bool operator==(const ExFATFileSet&) const = default;
};

// The slot with entry type 0 that ends a directory.
struct ExFATEndMarker {
    ExFATSlot slot;

    bool operator==(const ExFATEndMarker&) const = default;
};

// One record of an exFAT directory: a file set, any other slot, or the end.
struct ExFATDirectoryRecord {
    std::variant<ExFATFileSet, ExFATSlot, ExFATEndMarker> content;

    const ExFATFileSet* fileSet() const { return std::get_if<ExFATFileSet>(&content); }
    const ExFATSlot* special() const { return std::get_if<ExFATSlot>(&content); }
    bool isEndMarker() const { return std::holds_alternative<ExFATEndMarker>(content); }
    // The offset of the record's (primary) slot.
    std::uint64_t identity() const;

    bool operator==(const ExFATDirectoryRecord&) const = default;
};

// The most bytes an exFAT directory can hold.
inline constexpr std::uint64_t kMaxExFATDirectoryBytes = 256ull * 1024 * 1024;

// A file's dataLength bytes handed to the sink piece by piece: a contiguous
// file (noFatChain) in pieces of its run, any other through the active
// table (streamClusterChain). For export, copy-out and the hex screen.
FileStreamResult streamExFATFile(SectorSource& source, std::uint32_t firstCluster, bool noFatChain,
                                 std::uint64_t dataLength, const ExFATBootRecord& record, std::uint64_t volumeStart,
                                 const FileContentSink& sink);

// The clusters of a directory or file: one run (noFatChain) or a chain
// through the active table, as many as dataLength needs. A length of 0
// (the root directory) follows a chain to its end and reads a run's first
// cluster. At most maxBytes are read, and never past the volume's last
// cluster or the source's end; stopping at either with data left sets
// truncated. cut says where and why the reading stopped short, also when
// nothing was read: a boot record too short or with no usable layout, or a
// first cluster outside the heap. The bytes are whole clusters; offsets are
// absolute.
ClusterChain readExFATClusterChain(SectorSource& source, std::uint32_t firstCluster, bool noFatChain,
                                   std::uint64_t dataLength, const ExFATBootRecord& record, std::uint64_t volumeStart,
                                   std::uint64_t maxBytes = kMaxExFATDirectoryBytes);

// *diagnostics (when given) gets the file sets whose checksum fails (their
// slots were grouped or changed wrongly: files may be missing or misnamed)
// and an end marker that slots after it contradict (in-use entries follow).
std::vector<ExFATDirectoryRecord> readExFATDirectory(ByteView bytes, std::uint64_t clusterByteSize,
                                                     const std::vector<std::uint64_t>& clusterOffsets,
                                                     std::vector<LocatedDiagnostic>* diagnostics = nullptr);

std::uint16_t exFATEntrySetChecksum(const ExFATSlot& primary, const std::vector<ExFATSlot>& secondaries);

} // namespace kx
