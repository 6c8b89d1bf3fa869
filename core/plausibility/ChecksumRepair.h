#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx::ChecksumRepair {

// One edit that was written: its absolute offset and length.
struct EditRange {
    std::uint64_t offset = 0;
    std::int64_t count = 0;
    // Whether the edit overlaps [begin, end).
    bool touches(std::uint64_t begin, std::uint64_t end) const;
};

// One follow-up write that keeps a structure consistent.
struct Write {
    std::uint64_t offset = 0;
    Bytes bytes;
    bool operator==(const Write&) const = default;
};

// Each function reads a structure as it now stands on the source and
// answers the writes that make its checksums and backup copies agree with
// the written edits, in the order they are to be done. Nothing when the
// edits did not touch the structure or it does not look like one; a
// checksum field the user wrote keeps the user's value. They write nothing.

// A GPT whose primary header lies at headerOffset: entry-array CRC, header
// CRC, backup header and backup entry array.
std::vector<Write> gptWrites(SectorSource& source, std::uint64_t headerOffset, const std::vector<EditRange>& ranges);
// Why the repair of a structure kept in two copies must not run: it would
// seal a copy that failed its checks (its checksums and every invalid
// finding of its own), or copy it over the other, where the two differ in
// bytes that no edit rewrites. neitherPasses: the other copy failed too.
// Asked before the edits are written, since afterwards the edits hide how
// the copies stood. The names are string keys of the two copies.
struct CopyRefusal {
    std::string damagedCopy;
    std::string otherCopy;
    bool neitherPasses = false;
    bool operator==(const CopyRefusal&) const = default;
};
std::optional<CopyRefusal> gptCopyRefusal(SectorSource& source, std::uint64_t headerOffset,
                                          const std::vector<EditRange>& ranges);
std::optional<CopyRefusal> exFATCopyRefusal(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                                            const std::vector<EditRange>& ranges);
std::optional<CopyRefusal> ntfsCopyRefusal(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                                           const std::vector<EditRange>& ranges);
std::optional<CopyRefusal> fat32CopyRefusal(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                                            const std::vector<EditRange>& ranges);
// An exFAT volume: the boot checksum sector and the backup boot region.
std::vector<Write> exFATWrites(SectorSource& source, std::uint64_t volumeOffset, const std::vector<EditRange>& ranges);
// An NTFS volume whose partition ends at volumeEnd: the backup boot sector
// after the counted sectors, never beyond the partition.
std::vector<Write> ntfsWrites(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                              const std::vector<EditRange>& ranges);
// A FAT32 volume: the backup boot sector in the reserved sectors.
std::vector<Write> fat32Writes(SectorSource& source, std::uint64_t volumeOffset, const std::vector<EditRange>& ranges);

} // namespace kx::ChecksumRepair
