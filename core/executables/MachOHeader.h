#pragma once

#include "executables/ExecutableField.h"
#include "executables/StoredNumber.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// The mach header of one slice as read, before it is shown.
struct MachOHeader {
    std::string label; // "Mach-O", or "Mach-O arm64" inside a universal file
    bool is64 = false;
    bool bigEndian = false;
    StoredNumber magic;
    StoredNumber cpuType;
    StoredNumber cpuSubtype;
    StoredNumber fileType;
    StoredNumber commandCount;       // ncmds
    StoredNumber commandsSize;       // sizeofcmds
    StoredNumber flags;
    std::optional<StoredNumber> reserved; // 64-bit headers only

    static constexpr std::int64_t size32 = 28;
    static constexpr std::int64_t size64 = 32;
    std::int64_t size() const { return is64 ? size64 : size32; }

    // The "<label> Header" group.
    ExecutableField fields() const;
};

} // namespace kx
