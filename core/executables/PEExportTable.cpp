/*
 * Presents an export directory that was read earlier, as a tree of display fields and as a map
 * from address to name. Without a directory offset the tree is an empty group.
 */
#include "executables/PEExportTable.h"

#include "executables/ExecutableText.h"

namespace kx {

// fields() pairs entry k with directoryWords[k], so the order here must follow the order in which
// the words are stored.
const std::array<PEExportTable::DirectoryField, 11> PEExportTable::directoryFields = {{
    {"Characteristics", 0, 4}, {"TimeDateStamp", 4, 4}, {"MajorVersion", 8, 2},
    {"MinorVersion", 10, 2}, {"Name", 12, 4}, {"Base", 16, 4},
    {"NumberOfFunctions", 20, 4}, {"NumberOfNames", 24, 4}, {"AddressOfFunctions", 28, 4},
    {"AddressOfNames", 32, 4}, {"AddressOfNameOrdinals", 36, 4},
}};

ExecutableField PEExportTable::fields() const {
    ExecutableField group;
    group.name = "PE-Exports";
    if (!directoryOffset) return group;
    if (dllName) {
        ExecutableField f;
        f.name = "DLL";
        f.value = *dllName;
        f.target = dllNameOffset;
        group.children.push_back(std::move(f));
    }
    // Stopping at the shorter of the two lists means missing words leave out rows.
    for (std::size_t k = 0; k < directoryFields.size() && k < directoryWords.size(); ++k) {
        ExecutableField f;
        f.name = directoryFields[k].name;
        f.value = hexText(directoryWords[k]);
        f.offset = *directoryOffset + directoryFields[k].offset;
        f.length = directoryFields[k].size;
        group.children.push_back(std::move(f));
    }
    for (const auto& e : exports) {
        ExecutableField entry;
        entry.name = e.name;
        entry.value = "#" + decimalText(e.ordinal) + " \u00B7 " +
                      (e.forwarder ? "\u2192 " + *e.forwarder : "RVA: " + hexText(e.rva));
        entry.offset = e.slotOffset;
        entry.length = 4;
        entry.target = e.target;
        group.children.push_back(std::move(entry));
    }
    return group;
}

void PEExportTable::addNamesByAddress(std::uint64_t imageBase, std::map<std::uint64_t, std::string>& names) const {
    // A forwarder's RVA leads to its target text, not to code, so it names no address. When
    // several exports share an address, the last one replaces earlier names, including those
    // already in the map.
    for (const auto& e : exports)
        if (!e.forwarder) names[imageBase + e.rva] = e.name;
}

} // namespace kx
