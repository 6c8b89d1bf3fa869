#pragma once

#include "executables/ExecutableField.h"
#include "executables/StoredNumber.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// The DOS header of an MZ program as read, before it is shown.
struct DOSHeader {
    // A relocation table entry: a segment:offset pair. Its place follows
    // from its index, so a table of 65535 entries costs 4 bytes each.
    struct Relocation {
        std::uint16_t offsetWord = 0;
        std::uint16_t segmentWord = 0;
    };

    StoredNumber bytesOnLastPage;
    StoredNumber pagesInFile;
    StoredNumber relocationCount;
    StoredNumber headerParagraphs;
    StoredNumber minAlloc;
    StoredNumber maxAlloc;
    StoredNumber initialSS;
    StoredNumber initialSP;
    StoredNumber checksum;
    StoredNumber initialIP;
    StoredNumber initialCS;
    StoredNumber relocationTableOffset;
    StoredNumber overlayNumber;
    std::optional<std::int64_t> entryTarget;           // CS:IP in the load module, when in the file
    std::optional<std::int64_t> relocationTableTarget; // the table, when it has entries in the file
    std::vector<Relocation> relocations; // the entries read, from relocationTableOffset on
    std::int64_t fileSize = 0;

    // Headers of 4 paragraphs or more carry the words below.
    bool longHeader = false;
    std::array<StoredNumber, 4> reserved1;
    StoredNumber oemId;
    StoredNumber oemInfo;
    std::array<StoredNumber, 10> reserved2;
    StoredNumber newHeaderOffset; // e_lfanew
    std::optional<std::int64_t> newHeaderTarget;

    // File offset of the word the index-th relocation patches, when in the file.
    std::optional<std::int64_t> relocationTarget(std::size_t index) const;
    // The "DOS" group.
    ExecutableField fields() &&;
};

} // namespace kx
