/*
 * Turns debug directory entries that were read earlier into a tree of display fields, and picks
 * out the CodeView record. Each entry becomes one child with its eight header values, followed by
 * the rows of its CodeView record if there is one. The entries are only read, so both methods can
 * be called repeatedly.
 */
#include "executables/PEDebugDirectory.h"

#include "executables/ExecutableText.h"
#include "foundation/ByteReaders.h"

namespace kx {

namespace {

// A null result makes fields() fall back to the number, so type 10 is shown as "Type 10".
const char* debugTypeName(std::uint64_t type) {
    switch (type) {
    case 0: return "Unknown";
    case 1: return "COFF";
    case 2: return "CodeView";
    case 3: return "FPO";
    case 4: return "Misc";
    case 5: return "Exception";
    case 6: return "Fixup";
    case 7: return "OMAP to source";
    case 8: return "OMAP from source";
    case 9: return "Borland";
    case 11: return "CLSID";
    case 12: return "VC feature";
    case 13: return "POGO";
    case 14: return "ILTCG";
    case 15: return "MPX";
    case 16: return "Repro";
    case 20: return "Extended DLL characteristics";
    default: return nullptr;
    }
}

struct Row {
    const char* name;
    int offset;
    int size;
};

// The order must match Entry::values, because row k is paired with values[k]. fields() also relies
// on Type, AddressOfRawData and PointerToRawData being at positions 4, 6 and 7.
constexpr Row entryRows[] = {
    {"Characteristics", 0, 4}, {"TimeDateStamp", 4, 4}, {"MajorVersion", 8, 2}, {"MinorVersion", 10, 2},
    {"Type", 12, 4}, {"SizeOfData", 16, 4}, {"AddressOfRawData", 20, 4}, {"PointerToRawData", 24, 4},
};

ExecutableField field(std::string name, std::string value, std::int64_t offset, std::int64_t length) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    f.offset = offset;
    f.length = length;
    return f;
}

} // namespace

ExecutableField PEDebugDirectory::fields() const {
    ExecutableField group;
    group.name = "PE-Debug";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const char* typeName = debugTypeName(e.type());
        ExecutableField entry;
        entry.name = "[" + decimalText(i) + "] " + (typeName ? std::string(typeName) : "Type " + decimalText(e.type()));
        entry.offset = e.offset;
        entry.length = 28;
        for (std::size_t k = 0; k < std::size(entryRows); ++k)
            entry.children.push_back(
                field(entryRows[k].name, hexText(e.values[k]), e.offset + entryRows[k].offset, entryRows[k].size));
        if (typeName) entry.children[4].value += std::string(" (") + typeName + ")";
        entry.children[6].target = e.rawDataTarget;
        entry.children[7].target = e.pointerTarget;
        // The record's parts lie back to back: 4 bytes of signature, 16 of GUID and 4 of age put
        // the path at p + 24. The path's length is one more than its text to cover the terminating
        // zero.
        if (e.codeView && e.codeViewOffset) {
            const std::int64_t p = *e.codeViewOffset;
            const auto& cv = *e.codeView;
            entry.children.push_back(field("Signature", "RSDS", p, 4));
            entry.children.push_back(field("GUID", readGUIDString(cv.signature, 0), p + 4, 16));
            entry.children.push_back(field("Age", hexText(cv.age), p + 20, 4));
            entry.children.push_back(
                field("PDB Path", cv.pdbPath, p + 24, static_cast<std::int64_t>(cv.pdbPath.size()) + 1));
        }
        group.children.push_back(std::move(entry));
    }
    return group;
}

std::optional<CodeViewInfo> PEDebugDirectory::codeView() const {
    // Walking backwards makes the last entry with a record win.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->codeView) return it->codeView;
    return std::nullopt;
}

} // namespace kx
