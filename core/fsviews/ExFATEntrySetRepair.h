#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// An exFAT entry set whose derived fields must follow the user's edits
// when they are written: the set checksum in the file entry and, after a
// name edit, the stream extension's name length and name hash. Drivers
// refuse a set whose checksum does not match.
struct ExFATEntrySetRepair {
    // Absolute offsets of the set's 32-byte slots, the file entry first.
    std::vector<std::uint64_t> slotOffsets;
    bool updatesName = false;

    std::uint64_t primaryOffset() const { return slotOffsets.empty() ? 0 : slotOffsets.front(); }
    bool operator==(const ExFATEntrySetRepair&) const = default;
};

struct ExFATRepairWrite {
    std::uint64_t offset = 0;
    Bytes bytes;
    bool operator==(const ExFATRepairWrite&) const = default;
};

// Adds a repair to a list, merging it with one of the same set.
void mergeExFATSetRepair(std::vector<ExFATEntrySetRepair>& repairs, const ExFATEntrySetRepair& repair);

// Whether a written range [offset, offset + length) touches the stored set
// checksum; then the user's checksum stands and is not recomputed.
bool exFATRepairChecksumWritten(const ExFATEntrySetRepair& repair, std::uint64_t offset, std::uint64_t length);

// The writes that bring the set up to date. slots holds the set's slots as
// they are once the staged edits are written, in slotOffsets' order; a set
// whose slots are missing or short is left alone.
std::vector<ExFATRepairWrite> exFATEntrySetRepairWrites(const ExFATEntrySetRepair& repair,
                                                        const std::vector<Bytes>& slots, bool checksumWrittenByUser);

// The name hash of a file name (UTF-16 units), over its up-cased form.
std::uint16_t exFATNameHash(const std::u16string& name);

} // namespace kx
