#pragma once

#include "executables/CodeViewInfo.h"
#include "executables/ExecutableField.h"
#include "executables/PEConstants.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// The debug directory of a PE image as read, before it is shown.
struct PEDebugDirectory {
    struct Entry {
        std::int64_t offset = 0; // file offset of the 28-byte entry
        // Characteristics, TimeDateStamp, MajorVersion, MinorVersion, Type,
        // SizeOfData, AddressOfRawData, PointerToRawData.
        std::array<std::uint32_t, 8> values{};
        std::optional<std::int64_t> rawDataTarget; // file offset of AddressOfRawData
        std::optional<std::int64_t> pointerTarget; // PointerToRawData when in the file
        std::optional<std::int64_t> codeViewOffset; // the RSDS record, when read
        std::optional<CodeViewInfo> codeView;

        std::uint32_t type() const { return values[4]; }
    };

    static constexpr std::uint32_t codeViewType = PEDebugType::codeView;

    std::vector<Entry> entries;

    // The "PE-Debug" group.
    ExecutableField fields() const;
    // The CodeView record of the last entry that has one.
    std::optional<CodeViewInfo> codeView() const;
};

} // namespace kx
