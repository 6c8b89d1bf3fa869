#pragma once

#include "executables/ExecutableField.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The export directory of a PE image as read, before it is shown.
struct PEExportTable {
    struct Export {
        std::uint64_t ordinal = 0; // biased: Base + index
        std::string name;          // its names joined, or "Ordinal n"
        std::int64_t slotOffset = 0;
        std::uint64_t rva = 0;
        std::optional<std::string> forwarder; // the target text of a forwarder
        std::optional<std::int64_t> target;   // file offset of the RVA
    };

    // The fields of the 40-byte directory, in table order.
    struct DirectoryField {
        const char* name;
        int offset;
        int size;
    };
    static const std::array<DirectoryField, 11> directoryFields;

    // The 40-byte directory; nothing leaves the group empty.
    std::optional<std::int64_t> directoryOffset;
    std::vector<std::uint32_t> directoryWords; // values of directoryFields
    std::optional<std::string> dllName;
    std::optional<std::int64_t> dllNameOffset;
    std::vector<Export> exports;

    // The "PE-Exports" group.
    ExecutableField fields() const;
    // Names by address of the exports that are no forwarders.
    void addNamesByAddress(std::uint64_t imageBase, std::map<std::uint64_t, std::string>& names) const;
};

} // namespace kx
