/*
 * Turns parsed PE headers into the tree of fields shown to the user, and decodes single section
 * headers from raw bytes. The constant tables map numbers and bits to names, and small helpers
 * turn each stored value into a field carrying its file offset and length. fields() puts the COFF
 * group first, then the optional header with its data directories, then the sections. Section
 * fields are not built there: a callback makes them one at a time from a shared section table, by
 * way of SectionTable::section() and sectionField().
 */
#include "executables/PEHeaders.h"

#include "executables/ExecutableText.h"
#include "executables/PEConstants.h"
#include "foundation/ByteReaders.h"
#include "foundation/DateTimeText.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <memory>

namespace kx {

namespace {

// Pairs a number with its name. Some tables are searched for an equal value through lookup(),
// while the flag tables are walked and each value is tested as a bit mask.
template <typename T>
struct Named {
    T value;
    const char* name;
};

constexpr Named<std::uint16_t> machineNames[] = {
    {0x14C, "Intel 386"}, {0x160, "MIPS big-endian"}, {0x162, "MIPS little-endian"},
    {0x166, "MIPS little-endian"}, {0x168, "MIPS little-endian"}, {0x169, "MIPS little-endian WCE v2"},
    {0x184, "Alpha_AXP"}, {0x1A2, "SH3 little-endian"}, {0x1A4, "SH3E little-endian"},
    {0x1A6, "SH4 little-endian"}, {0x1C0, "ARM Little-Endian"}, {0x1C2, "ARM Thumb"},
    {0x1C4, "ARM Thumb-2"}, {0x1F0, "IBM PowerPC Little-Endian"}, {0x200, "Intel 64"},
    {0x266, "MIPS/16"}, {0x366, "MIPS/FPU"}, {0x466, "MIPS/FPU/16"},
    {0x284, "ALPHA64 / Alpha_AXP64"}, {0x8664, "AMD64 (K8)"}, {0xAA64, "ARM64"},
    {0xA641, "ARM64EC"}, {0xA64E, "ARM64X"},
};

// Used by formatText(), which leaves the machine out when it is not listed here.
constexpr Named<std::uint16_t> shortMachineNames[] = {
    {0x14C, "x86"}, {0x8664, "x64"}, {0xAA64, "ARM64"}, {0xA641, "ARM64EC"}, {0xA64E, "ARM64X"},
    {0x1C0, "ARM"}, {0x1C2, "ARM Thumb"}, {0x1C4, "ARM Thumb-2"}, {0x200, "IA-64"},
};

// These names are keys passed to localized(), unlike those in dllFlags and sectionFlags, which are
// shown as they stand.
constexpr Named<std::uint16_t> coffFlags[] = {
    {0x1, "exe_char_relocs_stripped"}, {0x2, "exe_char_executable"},
    {0x4, "exe_char_line_nums_stripped"}, {0x8, "exe_char_local_syms_stripped"},
    {0x10, "exe_char_aggressive_ws_trim"}, {0x20, "exe_char_large_address_aware"},
    {0x80, "exe_char_bytes_reversed_lo"}, {0x100, "exe_char_32bit_machine"},
    {0x200, "exe_char_debug_stripped"}, {0x400, "exe_char_removable_run_from_swap"},
    {0x800, "exe_char_net_run_from_swap"}, {0x1000, "exe_char_system"}, {0x2000, "exe_char_dll"},
    {0x4000, "exe_char_up_system_only"}, {0x8000, "exe_char_bytes_reversed_hi"},
};

// Values in the gaps, such as 4 or 6, find no name and are shown as the number alone.
constexpr Named<std::uint16_t> subsystemNames[] = {
    {0, "Unknown"}, {1, "Native"}, {2, "Windows GUI"}, {3, "Windows CUI"}, {5, "OS/2 CUI"},
    {7, "POSIX CUI"}, {9, "Windows CE GUI"}, {10, "EFI Application"}, {11, "EFI Boot Service Driver"},
    {12, "EFI Runtime Driver"}, {13, "EFI ROM"}, {14, "Xbox"}, {16, "Windows Boot Application"},
};

constexpr Named<std::uint16_t> dllFlags[] = {
    {0x20, "HIGH_ENTROPY_VA"}, {0x40, "DYNAMIC_BASE"}, {0x80, "FORCE_INTEGRITY"}, {0x100, "NX_COMPAT"},
    {0x200, "NO_ISOLATION"}, {0x400, "NO_SEH"}, {0x800, "NO_BIND"}, {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"}, {0x4000, "GUARD_CF"}, {0x8000, "TERMINAL_SERVER_AWARE"},
};

// The position is the directory's index, so the order is fixed: entry 4 has to be the security
// directory to agree with PEDirectory::security.
constexpr const char* directoryNames[16] = {
    "Export Directory", "Import Directory", "Resource Directory", "Exception Directory",
    "Security Directory", "Base Relocation Table", "Debug Directory", "Architecture Specific Data",
    "RVA of GP", "TLS Directory", "Load Configuration Directory", "Bound Import Directory in Headers",
    "Import Address Table", "Delay Load Import Descriptors", "COM Runtime Descriptor", "Reserved",
};

// Bits 20 to 23 are missing on purpose: they hold the alignment as one number, which
// sectionField() decodes separately.
constexpr Named<std::uint32_t> sectionFlags[] = {
    {0x8, "TYPE_NO_PAD"}, {0x20, "CNT_CODE"}, {0x40, "CNT_INITIALIZED_DATA"},
    {0x80, "CNT_UNINITIALIZED_DATA"}, {0x100, "LNK_OTHER"}, {0x200, "LNK_INFO"}, {0x800, "LNK_REMOVE"},
    {0x1000, "LNK_COMDAT"}, {0x4000, "NO_DEFER_SPEC_EXC"}, {0x8000, "GPREL"}, {0x20000, "MEM_16BIT"},
    {0x40000, "MEM_LOCKED"}, {0x80000, "MEM_PRELOAD"}, {0x1000000, "LNK_NRELOC_OVFL"},
    {0x2000000, "MEM_DISCARDABLE"}, {0x4000000, "MEM_NOT_CACHED"}, {0x8000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"}, {0x20000000, "MEM_EXECUTE"}, {0x40000000, "MEM_READ"},
    {0x80000000, "MEM_WRITE"},
};

template <typename T, std::size_t N>
const char* lookup(const Named<T> (&table)[N], std::uint64_t value) {
    // The value is compared at 64 bits, so a number too large for the table's type cannot match by
    // truncation.
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return nullptr;
}

// Section header fields after the name.
struct SectionRow {
    const char* name;
    int offset;
    int size;
    // A plain function pointer is enough because the lambdas in sectionRows capture nothing, and
    // it lets the table be constexpr.
    std::uint32_t (*value)(const PEHeaders::Section&);
};

// Characteristics must stay last, since sectionField() takes the last field and the last row's
// offset for the flags. The two 16-bit counts spell out their return type because a lambda
// returning uint16_t would not convert to the pointer type of the row.
constexpr SectionRow sectionRows[] = {
    {"VirtualSize", 8, 4, [](const PEHeaders::Section& s) { return s.section.virtualSize; }},
    {"VirtualAddress", 12, 4, [](const PEHeaders::Section& s) { return s.section.rva; }},
    {"SizeOfRawData", 16, 4, [](const PEHeaders::Section& s) { return s.section.rawSize; }},
    {"PointerToRawData", 20, 4, [](const PEHeaders::Section& s) { return s.section.rawOffset; }},
    {"PointerToRelocations", 24, 4, [](const PEHeaders::Section& s) { return s.links.pointerToRelocations; }},
    {"PointerToLinenumbers", 28, 4, [](const PEHeaders::Section& s) { return s.links.pointerToLinenumbers; }},
    {"NumberOfRelocations", 32, 2, [](const PEHeaders::Section& s) -> std::uint32_t { return s.links.numberOfRelocations; }},
    {"NumberOfLinenumbers", 34, 2, [](const PEHeaders::Section& s) -> std::uint32_t { return s.links.numberOfLinenumbers; }},
    {"Characteristics", 36, 4, [](const PEHeaders::Section& s) { return s.section.characteristics; }},
};

ExecutableField textField(std::string name, std::string value, std::int64_t offset, std::int64_t length) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    f.offset = offset;
    f.length = length;
    return f;
}

// A single bit has no offset of its own, so callers pass the position and width of the whole word
// that holds it.
ExecutableField flagField(std::string name, bool set, std::int64_t offset, std::int64_t length) {
    return textField(std::move(name), set ? "true" : "false", offset, length);
}

ExecutableField group(std::string name) {
    ExecutableField g;
    g.name = std::move(name);
    return g;
}

ExecutableField coffGroup(const PEHeaders::COFF& coff, std::optional<bool> reproducibleBuild) {
    ExecutableField g = group("COFF");
    // A missing machine value counts as 0, which is not in the table and so gets the "unknown"
    // text.
    const auto machine = coff.machine.valueOrZero();
    const char* machineName = lookup(machineNames, machine);
    g.children.push_back(numberField("Machine", coff.machine, machineName ? std::string(machineName)
                                                                          : localized("exe_machine_unknown")));
    g.children.push_back(numberField("NumberOfSections", coff.numberOfSections));
    ExecutableField stamp = numberField("TimeDateStamp", coff.timeDateStamp);
    // reproducibleBuild has three states: unset adds nothing, true adds a note in place of a date,
    // and false adds the stamp as a date. Stamps of 0 and 0xFFFFFFFF stay plain numbers in all
    // three.
    if (const auto seconds = coff.timeDateStamp.value; reproducibleBuild && seconds && *seconds != 0 && *seconds != 0xFFFFFFFF)
        stamp.value += " \u00B7 " + (*reproducibleBuild ? localized("exe_timestamp_reproducible_build")
                                                        : dateTimeText(static_cast<std::uint32_t>(*seconds)));
    g.children.push_back(std::move(stamp));
    g.children.push_back(numberField("PointerToSymbolTable", coff.pointerToSymbolTable));
    g.children.push_back(numberField("NumberOfSymbols", coff.numberOfSymbols));
    g.children.push_back(numberField("SizeOfOptionalHeader", coff.sizeOfOptionalHeader));
    ExecutableField characteristics = numberField("Characteristics", coff.characteristics);
    const auto flags = coff.characteristics.valueOrZero();
    // Every listed flag gets a row, set or not, so missing characteristics show up as all false.
    for (const auto& flag : coffFlags)
        characteristics.children.push_back(flagField(localized(flag.name), flags & flag.value,
                                                     coff.characteristics.offset, coff.characteristics.width));
    g.children.push_back(std::move(characteristics));
    return g;
}

ExecutableField optionalField(const PEHeaders::OptionalValue& row) {
    ExecutableField f = numberField(row.name, row.number, std::nullopt, row.target);
    const auto& value = row.number.value;
    // Leaving here keeps a value that was not read from being dereferenced below; the row then has
    // no name or flags added.
    if (!value) return f;
    // As a string_view the name is compared by its text; comparing the const char* directly would
    // compare pointers.
    const std::string_view name = row.name;
    if (name == "Subsystem") {
        if (const char* subsystem = lookup(subsystemNames, *value)) f.value += std::string(" (") + subsystem + ")";
    } else if (name == "DllCharacteristics") {
        for (const auto& flag : dllFlags)
            f.children.push_back(flagField(flag.name, *value & flag.value, row.number.offset, row.number.width));
    }
    return f;
}

} // namespace

// Builds the display field of one section from its header values. The index counts from 0 but the
// label from 1, so index 0 with the name .text gives "1: .text".
ExecutableField PEHeaders::sectionField(const Section& s, std::size_t index) {
    const std::int64_t e = s.offset;
    std::vector<ExecutableField> fields;
    fields.reserve(1 + std::size(sectionRows));
    ExecutableField nameField = textField("Name", s.storedName, e, 8);
    // For a section with a long name, the field leads to where that text is stored in the file,
    // while its own offset stays on the 8 bytes in the header.
    nameField.target = s.longNameOffset;
    fields.push_back(std::move(nameField));
    for (const auto& row : sectionRows) fields.push_back(textField(row.name, hexText(row.value(s)), e + row.offset, row.size));
    // Past the loader's limit the flags are not broken down: a crafted
    // table of thousands of sections would otherwise cost 22 fields each.
    if (index < PEHeaders::loaderSectionLimit) {
        const std::uint32_t characteristics = s.section.characteristics;
        const std::int64_t flagsOffset = e + sectionRows[std::size(sectionRows) - 1].offset;
        // This reference stays valid because nothing more is added to fields before the vector is
        // moved into the entry.
        auto& flagsField = fields.back();
        flagsField.children.reserve(std::size(sectionFlags) + 1);
        for (const auto& flag : sectionFlags)
            flagsField.children.push_back(flagField(flag.name, characteristics & flag.value, flagsOffset, 4));
        // Characteristics 0x60500020 give k = 5 and so 1 << 4, shown as "16 Bytes". The values 0
        // and 15 stand for no alignment in this scheme and are shown in hex.
        const unsigned k = (characteristics >> PESectionAlignment::shift) & PESectionAlignment::mask;
        ExecutableField align = flagField("ALIGN", false, flagsOffset, 4);
        align.value = (k >= 1 && k <= PESectionAlignment::maxExponent) ? decimalText(1ull << (k - 1)) + " Bytes" : hexText(k);
        flagsField.children.push_back(std::move(align));
    }
    ExecutableField entry = group(decimalText(index + 1) + ": " + s.section.name.str());
    entry.target = s.dataTarget;
    entry.children = std::move(fields);
    return entry;
}

// Decodes one section header, reading up to byte 40 of h. The header's own offset, the long name's
// offset and the data target are not set here, because the bytes alone do not tell them.
PEHeaders::Section PEHeaders::readSection(ByteView h) {
    Section s;
    const auto name = h.first(8);
    // A name that fills all 8 bytes has no terminating zero; std::find then returns the end and
    // the whole name is kept. Otherwise the text stops at the first zero.
    s.storedName = repairedUTF8(name.first(static_cast<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin())));
    ExecutableSection& section = s.section;
    section.name = s.storedName;
    section.virtualSize = readUInt32LE(h, 8);
    section.rva = readUInt32LE(h, 12);
    section.rawSize = readUInt32LE(h, 16);
    section.rawOffset = readUInt32LE(h, 20);
    s.links.pointerToRelocations = readUInt32LE(h, 24);
    s.links.pointerToLinenumbers = readUInt32LE(h, 28);
    s.links.numberOfRelocations = readUInt16LE(h, 32);
    s.links.numberOfLinenumbers = readUInt16LE(h, 34);
    section.characteristics = readUInt32LE(h, 36);
    return s;
}

// Puts one section's full record back together from the table's separate stores. The index must be
// a valid position in sections, as it is used without a check.
PEHeaders::Section PEHeaders::SectionTable::section(std::size_t index) const {
    Section s;
    s.offset = offset + static_cast<std::int64_t>(index) * headerSize;
    s.section = sections[index];
    // Only sections with a long name have an entry in this map; for the others the name kept in
    // the section serves as the stored name.
    if (const auto longName = longNames.find(index); longName != longNames.end()) {
        s.longNameOffset = longName->second.textOffset;
        s.storedName = longName->second.stored;
    } else {
        s.storedName = s.section.name.str();
    }
    // links holds pairs of section index and link values and must be sorted by index for this
    // binary search. A section without a pair keeps the default values.
    const auto linked = std::lower_bound(links.begin(), links.end(), index,
                                         [](const auto& entry, std::size_t i) { return entry.first < i; });
    if (linked != links.end() && linked->first == index) s.links = linked->second;
    // A section without raw data, or whose data would begin at or past the end of the file, gets
    // no target to jump to.
    if (s.section.rawSize != 0 && static_cast<std::int64_t>(s.section.rawOffset) < fileSize)
        s.dataTarget = static_cast<std::int64_t>(s.section.rawOffset);
    return s;
}

// The optional header's Magic decides, not the machine. Any value other than pe32Plus counts as
// 32-bit.
bool PEHeaders::is64() const { return magic == PEOptionalMagic::pe32Plus; }

// Returns the first row with this name, or a default StoredNumber when there is none.
StoredNumber PEHeaders::optionalValue(std::string_view name) const {
    for (const auto& v : optionalValues)
        if (name == v.name) return v.number;
    return {};
}

// An AMD64 image with a pe32Plus header reads "PE32+ (64 Bit, x64)".
std::string PEHeaders::formatText() const {
    std::string text = is64() ? "PE32+ (64 Bit" : "PE32 (32 Bit";
    if (const char* shortName = lookup(shortMachineNames, coff.machine.valueOrZero())) text += std::string(", ") + shortName;
    return text + ")";
}

// Callable only on an expiring object, because building the section group moves sectionTable out
// of it.
std::vector<ExecutableField> PEHeaders::fields() && {
    std::vector<ExecutableField> groups;
    groups.push_back(coffGroup(coff, reproducibleBuild));
    // Without complete headers only the COFF group is returned, and sectionTable is left in place.
    if (!complete) return groups;

    ExecutableField pe = group(is64() ? "PE (64 Bit)" : "PE");
    pe.children.reserve(optionalValues.size() + 1);
    for (const auto& row : optionalValues) pe.children.push_back(optionalField(row));
    ExecutableField dataDirectory = group("DataDirectory");
    for (std::size_t i = 0; i < directories.size(); ++i) {
        const auto& d = directories[i];
        ExecutableField entry = group(directoryNames[i]);
        entry.target = d.target;
        // Only the label of the security directory differs; its number is handled like the others.
        entry.children.push_back(
            numberField(static_cast<int>(i) == PEDirectory::security ? "FileOffset" : "VirtualAddress", d.address));
        entry.children.push_back(numberField("Size", d.size));
        dataDirectory.children.push_back(std::move(entry));
    }
    pe.children.push_back(std::move(dataDirectory));
    groups.push_back(std::move(pe));

    ExecutableField image = group("PE-Image");
    // The callback holds a share of the table, so section fields can still be built after this
    // PEHeaders is gone. Each call builds one section's field, which spares a long table from
    // being expanded in full here.
    auto table = std::make_shared<const SectionTable>(std::move(sectionTable));
    image.lazyChildren = std::make_shared<const LazyExecutableFields>(LazyExecutableFields{
        table->size(), [table](std::size_t i) { return sectionField(table->section(i), i); }});
    groups.push_back(std::move(image));
    return groups;
}

} // namespace kx
