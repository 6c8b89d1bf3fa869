/*
 * Turns the import descriptors already held in the table into two outputs: a tree of display
 * fields and a map from address to import name. The tree nests each descriptor's five header words
 * and then its imports under one group, while the map joins the DLL name with the import's text.
 * Neither output changes the table.
 */
#include "executables/PEImportTable.h"

#include "executables/ExecutableText.h"
#include "foundation/Localizer.h"

#include <cctype>

namespace kx {

namespace {

constexpr const char* descriptorFieldNames[] = {"OriginalFirstThunk", "TimeDateStamp", "ForwarderChain", "Name RVA",
                                                "FirstThunk"};

// An ordinal wins over a name, and an import with neither gets the localized placeholder.
std::string importText(const PEImportTable::Import& import) {
    if (import.ordinal) {
        std::string hex = paddedHex(*import.ordinal, 4);
        // The cast to unsigned char matters because std::tolower is undefined for negative char
        // values.
        for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return hex;
    }
    return import.name ? *import.name : localized("exe_unresolved");
}

} // namespace

ExecutableField PEImportTable::fields() const {
    ExecutableField group;
    group.name = "PE-Imports";
    for (const auto& d : descriptors) {
        ExecutableField entry;
        entry.name = d.dllName ? *d.dllName : localized("exe_unresolved");
        entry.offset = d.offset;
        entry.length = 20;
        for (std::size_t k = 0; k < d.words.size(); ++k) {
            ExecutableField word;
            word.name = descriptorFieldNames[k];
            word.value = hexText(d.words[k]);
            // The words lie back to back, so FirstThunk, at k = 4, sits at d.offset + 16 and ends
            // the 20-byte entry.
            word.offset = d.offset + 4 * static_cast<std::int64_t>(k);
            word.length = 4;
            entry.children.push_back(std::move(word));
        }
        for (const auto& import : d.imports) {
            ExecutableField thunk;
            if (import.ordinal)
                thunk.name = "Ordinal " + decimalText(*import.ordinal);
            else if (import.name)
                thunk.name = *import.name + " (Hint " + decimalText(import.hint) + ")";
            else
                thunk.name = localized("exe_unresolved");
            thunk.value = "IAT RVA: " + hexText(import.iatRVA);
            thunk.offset = import.slotOffset;
            thunk.length = slotWidth;
            thunk.target = import.iatOffset;
            entry.children.push_back(std::move(thunk));
        }
        group.children.push_back(std::move(entry));
    }
    return group;
}

void PEImportTable::addNamesByAddress(std::uint64_t imageBase, std::map<std::uint64_t, std::string>& names) const {
    for (const auto& d : descriptors) {
        if (d.firstThunk() == 0 || !d.dllName) continue;
        // Assignment replaces a name the map already holds for that address. With image base
        // 0x140000000, a slot at RVA 0x2010 is keyed 0x140002010.
        for (const auto& import : d.imports) names[imageBase + import.iatRVA] = *d.dllName + ":" + importText(import);
    }
}

} // namespace kx
