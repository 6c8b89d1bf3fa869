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

// One write: an edit, the edit's bytes in the other copy, or a checksum.
struct Write {
    std::uint64_t offset = 0;
    Bytes bytes;
    bool operator==(const Write&) const = default;
};

// Why nothing may be written to a structure kept in two copies. The names
// are string keys of the two copies.
struct CopyRefusal {
    enum class Kind {
        damaged,        // damagedCopy failed its checks before the edits and the edits touch it
        neitherPasses,  // both copies failed their checks
        disagree,       // both pass, but hold different values in a field they share
    };
    Kind kind = Kind::damaged;
    std::string damagedCopy;
    std::string otherCopy;
    // disagree: the string key of the field, or empty for a byte of no
    // named field; fieldIndex, when not 0, is a partition entry's number
    // (1-based) that the key formats;
    // fieldOffset is the field's offset in the first copy.
    std::string fieldKey;
    std::int64_t fieldIndex = 0;
    std::uint64_t fieldOffset = 0;
    bool operator==(const CopyRefusal&) const = default;
};

// What a write of edits does to a structure kept in two copies, decided
// before anything is written, since afterwards the edits hide how the
// copies stood. A copy is never written over the other: each edit of a
// field the copies share also goes into the other copy at its own offsets
// (mirrored), and each written copy is resealed from its own bytes
// afterwards. A copy that failed its checks (checksums, an invalid finding,
// its own position or its partner's) is neither resealed nor mirrored
// into; when the edits touch it the write is refused. Both copies sound but
// different in a shared field the edits do not settle: refused too, since
// nothing says which is right.
struct CopyPlan {
    std::optional<CopyRefusal> refusal;
    std::vector<Write> mirrored;
    // The copies to reseal once everything is written: GPT header offsets,
    // exFAT boot region offsets. Boot sectors have no seal.
    std::vector<std::uint64_t> sealed;
    // A damaged copy the edits left as it was (string key), and the sound
    // copy that was written alone.
    std::string leftDamaged;
    std::string writtenAlone;
};

// The edits as written: offsets and bytes, in staging order.
CopyPlan gptCopyPlan(SectorSource& source, std::uint64_t headerOffset, const std::vector<Write>& edits);
CopyPlan exFATCopyPlan(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                       const std::vector<Write>& edits);
CopyPlan ntfsCopyPlan(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                      const std::vector<Write>& edits);
CopyPlan fat32CopyPlan(SectorSource& source, std::uint64_t volumeOffset, std::uint64_t volumeEnd,
                       const std::vector<Write>& edits);

// The seal of one copy as it now stands on the source, from its own bytes:
// the entry-array CRC and the header CRC of the GPT header at
// headerOffset; the checksum sector of the exFAT boot region at
// regionOffset. A checksum field the user wrote keeps the user's value.
std::vector<Write> gptSealWrites(SectorSource& source, std::uint64_t headerOffset, const std::vector<EditRange>& ranges);
std::vector<Write> exFATSealWrites(SectorSource& source, std::uint64_t regionOffset,
                                   const std::vector<EditRange>& ranges);

} // namespace kx::ChecksumRepair
