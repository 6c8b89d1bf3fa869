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
    // A relocation table entry: a segment:offset pair.
    struct Relocation {
        std::int64_t offset = 0; // file offset of the 4-byte entry
        std::uint16_t offsetWord = 0;
        std::uint16_t segmentWord = 0;
        std::optional<std::int64_t> target; // the patched word, when in the file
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
    std::vector<Relocation> relocations;

    // Headers of 4 paragraphs or more carry the words below.
    bool longHeader = false;
    std::array<StoredNumber, 4> reserved1;
    StoredNumber oemId;
    StoredNumber oemInfo;
    std::array<StoredNumber, 10> reserved2;
    StoredNumber newHeaderOffset; // e_lfanew
    std::optional<std::int64_t> newHeaderTarget;

    // The "DOS" group.
    ExecutableField fields() const;
};

} // namespace kx
