#pragma once

#include "executables/ExecutableField.h"
#include "executables/StoredNumber.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The LC_DYLD_CHAINED_FIXUPS blob of a slice as read, before it is shown.
struct MachOChainedFixups {
    struct Import {
        std::int64_t offset = 0; // file offset of the entry
        std::int64_t size = 0;   // 4, 8 or 16 bytes by the imports format
        bool inFile = false;     // the whole entry lies in the file
        int firstWidth = 4;      // the packed word: ordinal, weak flag, name offset
        std::int64_t ordinal = 0;
        bool weak = false;
        std::uint64_t nameOffset = 0;
        std::string name; // the library's name and the symbol's
        std::optional<StoredNumber> addend;
    };
    // One segment's entry of starts_in_image and, when it has one, its
    // dyld_chained_starts_in_segment record.
    struct Segment {
        StoredNumber infoOffset;
        std::optional<std::int64_t> recordTarget;
        bool hasRecord = false;
        std::int64_t recordOffset = 0;
        StoredNumber size;
        StoredNumber pageSize;
        StoredNumber pointerFormat;
        StoredNumber segmentOffset;
        StoredNumber maxValidPointer;
        StoredNumber pageCount;
        std::vector<StoredNumber> pageStarts;
    };

    std::int64_t offset = 0; // file offset of the blob
    StoredNumber version;
    StoredNumber startsOffset;
    StoredNumber importsOffset;
    StoredNumber symbolsOffset;
    StoredNumber importsCount;
    StoredNumber importsFormat;
    StoredNumber symbolsFormat;
    std::optional<std::int64_t> startsTarget;
    std::optional<std::int64_t> importsTarget;
    std::optional<std::int64_t> symbolsTarget;
    std::int64_t importsTableOffset = 0;
    std::int64_t importsTableLength = 0;
    std::vector<Import> imports;
    std::int64_t startsInImageOffset = 0;
    std::optional<StoredNumber> segmentCount; // when starts_in_image was read
    std::vector<Segment> segments;

    // The fields of the "<label> Chained Fixups" group.
    std::vector<ExecutableField> fields() const;
};

} // namespace kx
