#pragma once

#include "executables/ExecutableField.h"
#include "executables/StoredNumber.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// An LC_SEGMENT or LC_SEGMENT_64 command and its section headers as read,
// before they are shown.
struct MachOSegmentCommand {
    struct Section {
        std::int64_t offset = 0; // file offset of the section header
        std::string name;
        std::string segmentName;
        StoredNumber address;
        StoredNumber size;
        StoredNumber fileOffset;
        StoredNumber align;
        StoredNumber relocationOffset;
        StoredNumber relocationCount;
        StoredNumber flags;
        StoredNumber reserved1;
        StoredNumber reserved2;
        std::optional<StoredNumber> reserved3; // 64-bit headers only
        std::optional<std::int64_t> dataTarget;       // the contents, when in the slice
        std::optional<std::int64_t> relocationTarget; // the relocations, when in the slice
    };

    bool is64 = false;
    std::string name;
    std::optional<std::int64_t> nameOffset; // the 16-byte segname, when in the file
    StoredNumber vmAddress;
    StoredNumber vmSize;
    StoredNumber fileOffset;
    StoredNumber fileSize;
    StoredNumber maxProtection;
    StoredNumber initProtection;
    StoredNumber sectionCount;
    StoredNumber flags;
    std::optional<std::int64_t> dataTarget; // the contents, when wholly in the slice
    std::vector<Section> sections;

    // Adds the segment's name to the command's title and its fields (after
    // cmd and cmdsize) to the command's group.
    void appendFields(ExecutableField& command) const;
};

} // namespace kx
