#pragma once

#include "executables/ExecutableField.h"
#include "executables/ExecutableSection.h"
#include "executables/SectionList.h"
#include "executables/StoredNumber.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// The COFF file header, optional header, data directories and section table
// of a PE image as read, before they are shown.
struct PEHeaders {
    struct COFF {
        StoredNumber machine;
        StoredNumber numberOfSections;
        StoredNumber timeDateStamp;
        StoredNumber pointerToSymbolTable;
        StoredNumber numberOfSymbols;
        StoredNumber sizeOfOptionalHeader;
        StoredNumber characteristics;
    };
    // One optional header field; the fields differ between PE32 and PE32+.
    struct OptionalValue {
        const char* name = nullptr;
        StoredNumber number;
        std::optional<std::int64_t> target;
    };
    struct Directory {
        StoredNumber address; // an RVA, a file offset for the security directory
        StoredNumber size;
        std::optional<std::int64_t> target;
    };
    // The relocation and line-number fields of a section header, which
    // images leave zero.
    struct Links {
        std::uint32_t pointerToRelocations = 0;
        std::uint32_t pointerToLinenumbers = 0;
        std::uint16_t numberOfRelocations = 0;
        std::uint16_t numberOfLinenumbers = 0;
        bool operator==(const Links&) const = default;
    };
    struct Section {
        std::int64_t offset = 0;   // file offset of the 40-byte header
        std::string storedName;    // the 8-byte name as stored
        std::optional<std::int64_t> longNameOffset; // the string table text a "/123" name stands for
        ExecutableSection section; // with the long name resolved
        Links links;
        std::optional<std::int64_t> dataTarget; // the raw data, when it starts in the file
    };
    // A 40-byte section header as stored; offset and data target are left to the caller.
    static Section readSection(ByteView header);

    // Sections the loader accepts; past it a section's flags are not broken down.
    static constexpr std::uint64_t loaderSectionLimit = 96;

    COFF coff;
    // The optional header's Magic when it names a known format; the
    // groups past "COFF" exist only when the whole fixed part was read.
    std::optional<std::uint16_t> magic;
    bool complete = false;
    // Whether the debug directory holds a reproducible-build entry, which
    // makes TimeDateStamp a hash; known only once the headers are complete.
    std::optional<bool> reproducibleBuild;
    std::vector<OptionalValue> optionalValues;
    std::vector<Directory> directories;
    // The section table as the model keeps it, with what else the
    // "PE-Image" entries show. The entries are made only when shown, from
    // the model's own shared list, so a crafted table of tens of thousands
    // of sections costs little more than that list.
    struct SectionTable {
        struct LongName {
            std::int64_t textOffset = 0; // of the name in the string table
            std::string stored;          // the "/123" it was stored as
        };
        std::int64_t offset = 0; // file offset of the first header
        std::int64_t fileSize = 0;
        SectionList sections;
        std::map<std::size_t, LongName> longNames;               // by index
        std::vector<std::pair<std::size_t, Links>> links; // by index, of the sections whose links are not all zero

        std::size_t size() const { return sections.size(); }
        // The index-th section as its header stores it.
        Section section(std::size_t index) const;
    };
    static constexpr std::int64_t headerSize = 40;
    SectionTable sectionTable;

    // The entry of the index-th section.
    static ExecutableField sectionField(const Section& section, std::size_t index);

    bool is64() const;
    // The optional header field of this name; empty when there is none.
    StoredNumber optionalValue(std::string_view name) const;
    // "PE32+ (64 Bit, x64)"; only with a known magic.
    std::string formatText() const;
    // "COFF", then when complete "PE" (or "PE (64 Bit)") and "PE-Image";
    // the section records move into the last, which makes their entries.
    std::vector<ExecutableField> fields() &&;
};

} // namespace kx
