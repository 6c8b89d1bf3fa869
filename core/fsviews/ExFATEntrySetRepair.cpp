/*
 * Works out the bytes that bring an exFAT entry set back in line with its edits. Repairs are
 * merged by the offset of the set's file entry; exFATEntrySetRepairWrites then takes the slots as
 * they will stand and returns a write for each derived field that is out of date. Name length and
 * name hash are settled first on a working copy, because the set checksum covers them too. Nothing
 * is written to the volume here.
 */
#include "fsviews/ExFATEntrySetRepair.h"

#include "filesystems/exfat/ExFATDirectory.h"
#include "foundation/ByteReaders.h"
#include "foundation/ByteWriters.h"
#include "fsviews/FSViewTexts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>

namespace kx {

namespace {

constexpr std::size_t kSlotSize = 32;
constexpr std::size_t kNameUnitsPerSlot = 15;
constexpr std::size_t kMaxNameUnits = 255;

// Bit 7 is the in-use flag, so masking it lets a deleted entry match its live kind: 0xC1 and 0x41
// both give 0x41.
std::uint8_t typeCodeOf(const Bytes& slot) { return slot.empty() ? 0 : slot[0] & 0x7F; }

// Up-cases one unit as the volume's standard table does; surrogates stay.
char16_t upcased(char16_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit;
    // An upper-case form beyond 0xFFFF would not fit in one unit, so the original unit is kept.
    const UChar32 upper = u_toupper(unit);
    return upper <= 0xFFFF ? char16_t(upper) : unit;
}

} // namespace

void mergeExFATSetRepair(std::vector<ExFATEntrySetRepair>& repairs, const ExFATEntrySetRepair& repair) {
    for (auto& known : repairs) {
        if (known.primaryOffset() == repair.primaryOffset()) {
            known.slotOffsets = repair.slotOffsets;
            // The flag is only ever switched on, so a later edit elsewhere in the set does not
            // cancel a pending name repair.
            known.updatesName = known.updatesName || repair.updatesName;
            return;
        }
    }
    repairs.push_back(repair);
}

bool exFATRepairChecksumWritten(const ExFATEntrySetRepair& repair, std::uint64_t offset, std::uint64_t length) {
    if (repair.slotOffsets.empty() || length == 0)
        return false;
    // With the file entry at 100 the checksum is at 102 and 103: a write at 100 of length 2 misses
    // it, one of length 3 meets it.
    const std::uint64_t checksumStart = repair.primaryOffset() + 2;
    // [offset, offset + length) meets [checksumStart, checksumStart + 2), without wrapping.
    return offset < checksumStart + 2 && checksumStart - std::min(checksumStart, offset) < length;
}

std::uint16_t exFATNameHash(const std::u16string& name) {
    std::uint16_t hash = 0;
    for (char16_t unit : name) {
        const char16_t upper = upcased(unit);
        // Each unit adds its low byte first, after a one-bit right rotation of the hash. For "a"
        // the bytes 0x41 and 0x00 give 0x0041, then 0x8020.
        for (std::uint8_t byte : {std::uint8_t(upper & 0xFF), std::uint8_t(upper >> 8)})
            hash = std::uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    }
    return hash;
}

std::vector<ExFATRepairWrite> exFATEntrySetRepairWrites(const ExFATEntrySetRepair& repair,
                                                        const std::vector<Bytes>& slots, bool checksumWrittenByUser) {
    if (slots.size() < 2 || slots.size() != repair.slotOffsets.size() ||
        std::any_of(slots.begin(), slots.end(), [](const Bytes& s) { return s.size() != kSlotSize; }))
        return {};
    std::vector<Bytes> fixed = slots;
    std::vector<ExFATRepairWrite> writes;

    if (repair.updatesName) {
        std::u16string name;
        bool ended = false;
        for (const Bytes& slot : fixed) {
            if (typeCodeOf(slot) != kExFATFileNameCode)
                continue;
            // Once a zero unit is met, ended also stops the name slots that follow.
            for (std::size_t i = 0; i < kNameUnitsPerSlot && !ended; ++i) {
                const char16_t unit = readUInt16LE(slot, std::int64_t(2 + 2 * i));
                if (unit == 0)
                    ended = true;
                else
                    name.push_back(unit);
            }
        }
        // The length is stored in a single byte, so the name may not exceed 255 units.
        name.resize(std::min(name.size(), kMaxNameUnits));
        const auto stream = std::find_if(fixed.begin() + 1, fixed.end(),
                                         [](const Bytes& s) { return typeCodeOf(s) == kExFATStreamExtensionCode; });
        if (stream != fixed.end()) {
            const std::uint16_t hash = exFATNameHash(name);
            (*stream)[3] = std::uint8_t(name.size());
            (*stream)[4] = std::uint8_t(hash);
            (*stream)[5] = std::uint8_t(hash >> 8);
            const auto index = std::size_t(stream - fixed.begin());
            // The copy can differ only in bytes 3 to 5, so those three are written together, and
            // not at all if they already match.
            if ((*stream) != slots[index])
                writes.push_back({repair.slotOffsets[index] + 3, Bytes(stream->begin() + 3, stream->begin() + 6)});
        }
    }

    if (!checksumWrittenByUser) {
        std::vector<ExFATSlot> secondaries;
        for (std::size_t i = 1; i < fixed.size(); ++i)
            secondaries.push_back({repair.slotOffsets[i], fixed[i]});
        // Computed over the corrected copy, so it already accounts for a new name length and hash.
        const std::uint16_t checksum = exFATEntrySetChecksum({repair.slotOffsets[0], fixed[0]}, secondaries);
        if (readUInt16LE(fixed[0], 2) != checksum)
            writes.push_back({repair.primaryOffset() + 2, littleEndianBytes(checksum)});
    }
    return writes;
}

} // namespace kx
