#pragma once

#include "executables/ExecutableField.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The import directory of a PE image as read, before it is shown.
struct PEImportTable {
    struct Import {
        std::int64_t slotOffset = 0;          // file offset of the lookup slot
        std::uint64_t iatRVA = 0;             // its slot in the import address table
        std::optional<std::int64_t> iatOffset; // file offset of that slot
        std::optional<std::uint16_t> ordinal; // imported by ordinal
        std::optional<std::string> name;      // imported by name; neither: unresolved
        std::uint16_t hint = 0;
    };
    struct Descriptor {
        std::int64_t offset = 0;             // file offset of the 20-byte descriptor
        std::array<std::uint32_t, 5> words{}; // OriginalFirstThunk … FirstThunk
        std::optional<std::string> dllName;
        std::vector<Import> imports;

        std::uint32_t firstThunk() const { return words[4]; }
    };

    int slotWidth = 4; // 8 in PE32+
    std::vector<Descriptor> descriptors;

    // The "PE-Imports" group.
    ExecutableField fields() const;
    // "dll:name" (or "dll:ordinal" in lower-case hex) by IAT slot address.
    void addNamesByAddress(std::uint64_t imageBase, std::map<std::uint64_t, std::string>& names) const;
};

} // namespace kx
