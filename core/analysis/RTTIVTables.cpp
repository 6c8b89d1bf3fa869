/*
 * Finds vftables by treating the pointer-sized slots of data sections as possible pointers to a
 * complete object locator. A candidate passes when the locator's signature fits the image kind,
 * its type descriptor names a class or struct, and the slot after the pointer leads into
 * executable code. The decorated type name is then simplified and becomes the table's name, stored
 * under the address of that next slot. All reads go through ImageMemory and may fail, which
 * rejects the candidate.
 */
#include "analysis/RTTIVTables.h"

#include "executables/ExecutableText.h"

#include <algorithm>
#include <unordered_map>

namespace kx {

namespace {

std::optional<std::uint64_t> readValue(const ImageMemory& memory, std::uint64_t address, int size) {
    const auto value = memory.read(address, size);
    if (!value) return std::nullopt;
    return value->value;
}

// Uses the mapped size, not the raw size, and subtracts once the lower bound holds, so the
// difference cannot wrap.
bool inExecutableSection(const std::vector<ExecutableSection>& sections, std::uint64_t rva) {
    for (const ExecutableSection& section : sections) {
        if (!(section.characteristics & ExecutableSection::memExecute)) continue;
        if (rva >= section.rva && rva - section.rva < section.mappedSize()) return true;
    }
    return false;
}

// The class named by a type descriptor of a class or struct.
std::optional<std::string> className(const ImageMemory& memory, std::uint64_t typeDescriptor, bool is64) {
    // The text follows two pointer-sized fields in the descriptor, hence 16 or 8 bytes in.
    const auto decorated = RTTIVTables::readPrintableASCII(typeDescriptor + (is64 ? 16 : 8), memory,
                                                           RTTIVTables::typeNameLimit);
    // The prefixes mark a class (V) and a struct (U); other types have no vftable to name.
    if (!decorated || !(decorated->starts_with(".?AV") || decorated->starts_with(".?AU"))) return std::nullopt;
    return RTTIVTables::simplifyDecoratedClassName(*decorated);
}

} // namespace

std::map<std::uint64_t, std::string> RTTIVTables::find(const ImageMemory& memory,
                                                      const std::vector<ExecutableSection>& sections,
                                                      std::uint64_t fileSize, bool is64) {
    std::map<std::uint64_t, std::string> tables;
    const int p = is64 ? 8 : 4;
    const std::uint64_t base = memory.imageBase();
    // Twice the file size, or the whole extent of the sections when that is
    // larger: a small file with page-aligned sections reaches further.
    std::uint64_t extent = 2 * fileSize;
    for (const ExecutableSection& section : sections)
        extent = std::max(extent, std::uint64_t{section.rva} + section.mappedSize());
    const auto plausible = [&](std::uint64_t address) { return address >= base && address - base < extent; };
    std::unordered_map<std::uint64_t, std::optional<std::string>> classNames; // by type descriptor
    for (const ExecutableSection& section : sections) {
        // Two slots are the least that can hold a locator pointer and one table entry.
        if ((section.characteristics & ExecutableSection::memExecute) || section.name == ".rsrc" ||
            section.rawSize < 2u * p)
            continue;
        // Capping by the file size bounds the walk when a header claims more raw data than the
        // file has.
        const std::uint64_t n = std::min<std::uint64_t>(section.rawSize, fileSize) / p;
        if (n < 2) continue;
        const std::uint64_t start = base + section.rva;
        // Stops one slot early because each candidate also reads the next slot: 0x20 bytes of
        // 8-byte slots give n = 4 and j from 0 to 2.
        for (std::uint64_t j = 0; j + 1 < n; ++j) {
            const std::uint64_t u = start + j * p;
            const auto locator = readValue(memory, u, p);
            if (!locator || !plausible(*locator)) continue;
            const auto signature = readValue(memory, *locator, 4);
            // A failed read is an empty optional, which differs from either signature, so it is
            // rejected here too, even where the signature is 0.
            if (signature != (is64 ? locatorSignature64 : locatorSignature32)) continue;
            auto type = readValue(memory, *locator + locatorTypeField, 4);
            if (!type) continue;
            // A 64-bit locator stores offsets from the image base, a 32-bit one full addresses.
            // The self field must lead back to the locator, which weeds out chance matches, and
            // the type offset needs the base added.
            if (is64) {
                const auto self = readValue(memory, *locator + locatorSelfField, 4);
                if (!self || base + *self != *locator) continue;
                *type += base;
            }
            // Many slots may lead to one type descriptor; its name is read once.
            auto known = classNames.find(*type);
            // A failed name is stored as well, so a bad descriptor is not read again.
            if (known == classNames.end()) known = classNames.emplace(*type, className(memory, *type, is64)).first;
            if (!known->second) continue;
            const auto first = readValue(memory, u + p, p);
            if (!first || !plausible(*first) || !inExecutableSection(sections, *first - base)) continue;
            std::string name = *known->second + "::vftable";
            // A class with several bases can have several tables, and the offset of the subobject
            // tells them apart: 0x10 gives "Widget::vftable (+10h)", while 0 adds nothing.
            if (const auto offset = readValue(memory, *locator + locatorOffsetField, 4); offset && *offset != 0)
                name += " (+" + paddedHex(*offset, 0) + "h)";
            tables[u + p] = std::move(name);
        }
    }
    return tables;
}

std::optional<std::string> RTTIVTables::readPrintableASCII(std::uint64_t address, const ImageMemory& memory,
                                                           std::size_t limit) {
    std::string text;
    while (text.size() < limit) {
        const auto byte = readValue(memory, address + text.size(), 1);
        if (!byte) return std::nullopt;
        if (*byte == 0) break;
        if (*byte < 32 || *byte > 126) return std::nullopt;
        text.push_back(static_cast<char>(*byte));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::string RTTIVTables::simplifyDecoratedClassName(std::string_view decorated) {
    const std::string_view rest = decorated.size() >= 4 ? decorated.substr(4) : std::string_view();
    std::string_view t = rest;
    if (t.ends_with("@@")) t.remove_suffix(2);
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // Pieces lie between '@' signs, innermost name first, and empty ones are skipped. The last
    // piece has no '@' after it, so at becomes the size and from then passes it, which ends the
    // loop.
    while (from <= t.size()) {
        const std::size_t at = std::min(t.find('@', from), t.size());
        if (at > from) pieces.push_back(t.substr(from, at - from));
        from = at + 1;
    }
    std::string result;
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        // Gives up on the whole name and returns what follows the four-character prefix, closing
        // signs included: ".?AV?$Box@H@@" gives "?$Box@H@@".
        if (piece->starts_with('?')) return std::string(rest);
        if (!result.empty()) result += "::";
        result += *piece;
    }
    return result;
}

// The start moves past each "::" met outside brackets, so the last one decides: "a::Box<b::C>"
// gives "Box<b::C>", as the inner separator is seen at depth 1.
std::string RTTIVTables::lastNameComponent(std::string_view name) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        else if (c == '>' || c == ')') --depth;
        else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return std::string(name.substr(start));
}

} // namespace kx
