// PE/COFF headers, optional header, data directories and section table.
#include "executables/ExecutableInspector.h"

#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>

namespace kx {

namespace {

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

constexpr Named<std::uint16_t> shortMachineNames[] = {
    {0x14C, "x86"}, {0x8664, "x64"}, {0xAA64, "ARM64"}, {0xA641, "ARM64EC"}, {0xA64E, "ARM64X"},
    {0x1C0, "ARM"}, {0x1C2, "ARM Thumb"}, {0x1C4, "ARM Thumb-2"}, {0x200, "IA-64"},
};

constexpr Named<std::uint16_t> coffFlags[] = {
    {0x1, "exe_char_relocs_stripped"}, {0x2, "exe_char_executable"},
    {0x4, "exe_char_line_nums_stripped"}, {0x8, "exe_char_local_syms_stripped"},
    {0x10, "exe_char_aggressive_ws_trim"}, {0x20, "exe_char_large_address_aware"},
    {0x80, "exe_char_bytes_reversed_lo"}, {0x100, "exe_char_32bit_machine"},
    {0x200, "exe_char_debug_stripped"}, {0x400, "exe_char_removable_run_from_swap"},
    {0x800, "exe_char_net_run_from_swap"}, {0x1000, "exe_char_system"}, {0x2000, "exe_char_dll"},
    {0x4000, "exe_char_up_system_only"}, {0x8000, "exe_char_bytes_reversed_hi"},
};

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

constexpr const char* directoryNames[16] = {
    "Export Directory", "Import Directory", "Resource Directory", "Exception Directory",
    "Security Directory", "Base Relocation Table", "Debug Directory", "Architecture Specific Data",
    "RVA of GP", "TLS Directory", "Load Configuration Directory", "Bound Import Directory in Headers",
    "Import Address Table", "Delay Load Import Descriptors", "COM Runtime Descriptor", "Reserved",
};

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
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return nullptr;
}

struct OptionalRow {
    const char* name;
    int offset32;
    int size32;
    int offset64;
    int size64;
};

// Offsets and sizes in PE32 and PE32+; -1 marks a field the format lacks.
constexpr OptionalRow optionalRows[] = {
    {"Magic", 0, 2, 0, 2},
    {"MajorLinkerVersion", 2, 1, 2, 1},
    {"MinorLinkerVersion", 3, 1, 3, 1},
    {"SizeOfCode", 4, 4, 4, 4},
    {"SizeOfInitializedData", 8, 4, 8, 4},
    {"SizeOfUninitializedData", 12, 4, 12, 4},
    {"AddressOfEntryPoint", 16, 4, 16, 4},
    {"BaseOfCode", 20, 4, 20, 4},
    {"BaseOfData", 24, 4, -1, 0},
    {"ImageBase", 28, 4, 24, 8},
    {"SectionAlignment", 32, 4, 32, 4},
    {"FileAlignment", 36, 4, 36, 4},
    {"MajorOperatingSystemVersion", 40, 2, 40, 2},
    {"MinorOperatingSystemVersion", 42, 2, 42, 2},
    {"MajorImageVersion", 44, 2, 44, 2},
    {"MinorImageVersion", 46, 2, 46, 2},
    {"MajorSubsystemVersion", 48, 2, 48, 2},
    {"MinorSubsystemVersion", 50, 2, 50, 2},
    {"Win32VersionValue", 52, 4, 52, 4},
    {"SizeOfImage", 56, 4, 56, 4},
    {"SizeOfHeaders", 60, 4, 60, 4},
    {"CheckSum", 64, 4, 64, 4},
    {"Subsystem", 68, 2, 68, 2},
    {"DllCharacteristics", 70, 2, 70, 2},
    {"SizeOfStackReserve", 72, 4, 72, 8},
    {"SizeOfStackCommit", 76, 4, 80, 8},
    {"SizeOfHeapReserve", 80, 4, 88, 8},
    {"SizeOfHeapCommit", 84, 4, 96, 8},
    {"LoaderFlags", 88, 4, 104, 4},
    {"NumberOfRvaAndSizes", 92, 4, 108, 4},
};

struct SectionRow {
    const char* name;
    int offset;
    int size;
};

constexpr SectionRow sectionRows[] = {
    {"VirtualSize", 8, 4}, {"VirtualAddress", 12, 4}, {"SizeOfRawData", 16, 4},
    {"PointerToRawData", 20, 4}, {"PointerToRelocations", 24, 4}, {"PointerToLinenumbers", 28, 4},
    {"NumberOfRelocations", 32, 2}, {"NumberOfLinenumbers", 34, 2}, {"Characteristics", 36, 4},
};

constexpr SectionRow coffRows[] = {
    {"Machine", 0, 2}, {"NumberOfSections", 2, 2}, {"TimeDateStamp", 4, 4},
    {"PointerToSymbolTable", 8, 4}, {"NumberOfSymbols", 12, 4}, {"SizeOfOptionalHeader", 16, 2},
    {"Characteristics", 18, 2},
};

constexpr std::int64_t sectionHeaderSize = 40;
constexpr std::uint64_t loaderSectionLimit = 96;
constexpr std::int64_t coffSymbolSize = 18;

// Local date and time of a time stamp, in a form independent of the locale.
std::string dateText(std::uint32_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buffer[32];
    const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return std::string(buffer, n);
}

} // namespace

void ExecutableInspector::readPEHeaders(std::int64_t signatureOffset) {
    const std::int64_t c = signatureOffset + 4;
    if (!rangeFits(c, 20)) {
        report("exe_truncated", c, 20, "COFF");
        return;
    }

    // COFF file header.
    std::vector<ExecutableField> coffFields;
    for (const auto& row : coffRows) {
        ExecutableField f = numberField(row.name, c + row.offset, row.size);
        coffFields.push_back(std::move(f));
    }
    const auto machine = static_cast<std::uint16_t>(readUnsigned(c, 2).value_or(0));
    if (const char* name = lookup(machineNames, machine))
        coffFields[0].value += std::string(" (") + name + ")";
    else
        coffFields[0].value += " (" + localized("exe_machine_unknown") + ")";
    const auto characteristics = static_cast<std::uint16_t>(readUnsigned(c + 18, 2).value_or(0));
    for (const auto& flag : coffFlags)
        coffFields[6].children.push_back(flagField(localized(flag.name), characteristics & flag.value, c + 18, 2));
    ExecutableField coffGroup = group("COFF");
    coffGroup.children = std::move(coffFields);
    result_.groups.push_back(std::move(coffGroup));
    const std::size_t coffIndex = result_.groups.size() - 1;

    // Optional header.
    const std::int64_t o = c + 20;
    const auto n = static_cast<std::int64_t>(readUnsigned(c + 16, 2).value_or(0));
    const auto magic = readUnsigned(o, 2);
    if (n < 2 || !rangeFits(o, n) || !magic || (*magic != 0x10B && *magic != 0x20B)) {
        report("exe_bad_optional", o, n, "PE");
        return;
    }
    is64_ = *magic == 0x20B;
    result_.format = is64_ ? "PE32+ (64 Bit" : "PE32 (32 Bit";
    if (const char* shortName = lookup(shortMachineNames, machine)) result_.format += std::string(", ") + shortName;
    result_.format += ")";
    const std::int64_t minimum = is64_ ? 112 : 96;
    if (n < minimum) {
        report("exe_truncated", o, n, "PE");
        return;
    }
    result_.sizeOfHeaders = readUnsigned(o + 60, 4).value_or(0);
    result_.imageBase = is64_ ? readUnsigned(o + 24, 8) : readUnsigned(o + 28, 4);

    // Section table; read before the optional header fields so that their
    // targets can be resolved through the sections. The loader reads the
    // table from the header area, so the count is bounded by what that area
    // (at least room for the loader's limit) and the file can hold.
    const auto sectionCount = readUnsigned(c + 2, 2).value_or(0);
    const std::int64_t t = o + n;
    const auto fileSize = static_cast<std::int64_t>(data_.size());
    const std::int64_t tableEnd = std::min<std::int64_t>(
        fileSize, std::max<std::int64_t>(static_cast<std::int64_t>(result_.sizeOfHeaders),
                                         t + sectionHeaderSize * static_cast<std::int64_t>(loaderSectionLimit)));
    const auto sectionRoom = static_cast<std::uint64_t>(std::max<std::int64_t>(tableEnd - t, 0) / sectionHeaderSize);
    if (sectionCount > loaderSectionLimit) report("exe_too_many_sections", c + 2, 2, "COFF");
    if (sectionCount > sectionRoom)
        report("exe_truncated", t + sectionHeaderSize * static_cast<std::int64_t>(sectionRoom), sectionHeaderSize,
               "PE-Image", static_cast<std::int64_t>(sectionRoom));
    const StringTable strings = coffStringTable(c);
    const std::uint64_t sectionsRead = std::min(sectionCount, sectionRoom);
    std::vector<ExecutableField> sectionEntries;
    sectionEntries.reserve(static_cast<std::size_t>(sectionsRead));
    result_.sections.reserve(static_cast<std::size_t>(sectionsRead));
    for (std::uint64_t i = 0; i < sectionsRead; ++i) {
        if (!takeBudget("exe_limit", "PE-Image", static_cast<std::int64_t>(i))) break;
        const std::int64_t e = t + sectionHeaderSize * static_cast<std::int64_t>(i);
        const std::string storedName = readFixedString(e, 8);
        const auto longName = longSectionName(storedName, strings);
        ExecutableSection section;
        section.name = longName ? longName->second : storedName;
        section.virtualSize = readUnsigned(e + 8, 4).value_or(0);
        section.rva = readUnsigned(e + 12, 4).value_or(0);
        section.rawSize = readUnsigned(e + 16, 4).value_or(0);
        section.rawOffset = readUnsigned(e + 20, 4).value_or(0);
        section.characteristics = static_cast<std::uint32_t>(readUnsigned(e + 36, 4).value_or(0));
        result_.sections.push_back(section);

        std::vector<ExecutableField> fields;
        fields.reserve(1 + std::size(sectionRows));
        ExecutableField nameField;
        nameField.name = "Name";
        nameField.value = storedName;
        nameField.offset = e;
        nameField.length = 8;
        if (longName) nameField.target = longName->first;
        fields.push_back(std::move(nameField));
        for (const auto& row : sectionRows) fields.push_back(numberField(row.name, e + row.offset, row.size));
        // Past the loader's limit the flags are not broken down: a crafted
        // table of thousands of sections would otherwise cost 22 fields each.
        if (i < loaderSectionLimit) {
            auto& flagsField = fields.back();
            flagsField.children.reserve(std::size(sectionFlags) + 1);
            for (const auto& flag : sectionFlags)
                flagsField.children.push_back(flagField(flag.name, section.characteristics & flag.value, e + 36, 4));
            const unsigned k = (section.characteristics >> 20) & 0xF;
            ExecutableField align = flagField("ALIGN", false, e + 36, 4);
            align.value = (k >= 1 && k <= 14) ? decimalText(1ull << (k - 1)) + " Bytes" : hexText(k);
            flagsField.children.push_back(std::move(align));
        }
        if (section.rawSize != 0 &&
            !targetOffset(static_cast<std::int64_t>(section.rawOffset), static_cast<std::int64_t>(section.rawSize)))
            report("exe_truncated", e, sectionHeaderSize, "PE-Image", static_cast<std::int64_t>(i));

        ExecutableField entry = group(decimalText(i + 1) + ": " + section.name);
        if (section.rawSize != 0) entry.target = targetOffset(static_cast<std::int64_t>(section.rawOffset), 1);
        entry.children = std::move(fields);
        sectionEntries.push_back(std::move(entry));
    }

    result_.indexSections();

    // Optional header fields.
    std::vector<ExecutableField> optionalFields;
    for (const auto& row : optionalRows) {
        const int offset = is64_ ? row.offset64 : row.offset32;
        const int size = is64_ ? row.size64 : row.size32;
        if (offset < 0) continue;
        ExecutableField f = numberField(row.name, o + offset, size);
        const auto value = readUnsigned(o + offset, size);
        const std::string name = row.name;
        if (name == "AddressOfEntryPoint" || name == "BaseOfCode" || name == "BaseOfData") {
            if (value && *value != 0) f.target = result_.fileOffsetForRVA(*value, 1);
        } else if (name == "Subsystem") {
            if (value)
                if (const char* subsystem = lookup(subsystemNames, *value))
                    f.value += std::string(" (") + subsystem + ")";
        } else if (name == "DllCharacteristics") {
            if (value)
                for (const auto& flag : dllFlags)
                    f.children.push_back(flagField(flag.name, *value & flag.value, o + 70, 2));
        }
        optionalFields.push_back(std::move(f));
    }

    // Data directories.
    const std::int64_t d = o + minimum;
    const std::int64_t room = (n - minimum) / 8;
    const auto declared = static_cast<std::int64_t>(readUnsigned(o + (is64_ ? 108 : 92), 4).value_or(0));
    if (room < declared) report("exe_truncated", o + (is64_ ? 108 : 92), 4, "PE");
    const std::int64_t count = std::min<std::int64_t>({room, declared, std::int64_t{16}});
    ExecutableField dataDirectory = group("DataDirectory");
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = d + 8 * i;
        const auto v = readUnsigned(at, 4);
        const auto z = readUnsigned(at + 4, 4);
        if (v && z) directories_.push_back({*v, *z});
        ExecutableField entry = group(directoryNames[i]);
        if (v && z && *v != 0 && *z != 0)
            entry.target = i == 4 ? targetOffset(static_cast<std::int64_t>(*v), 1) : result_.fileOffsetForRVA(*v, 1);
        entry.children.push_back(numberField(i == 4 ? "FileOffset" : "VirtualAddress", at, 4));
        entry.children.push_back(numberField("Size", at + 4, 4));
        dataDirectory.children.push_back(std::move(entry));
    }
    optionalFields.push_back(std::move(dataDirectory));

    ExecutableField peGroup = group(is64_ ? "PE (64 Bit)" : "PE");
    peGroup.children = std::move(optionalFields);
    result_.groups.push_back(std::move(peGroup));
    ExecutableField imageGroup = group("PE-Image");
    imageGroup.children = std::move(sectionEntries);
    result_.groups.push_back(std::move(imageGroup));

    if (result_.executable) {
        if (const auto* dos = std::get_if<MZExecutable>(&*result_.executable)) {
            PEExecutable pe;
            pe.dos = *dos;
            pe.coff = COFFHeader{machine, static_cast<std::uint16_t>(sectionCount), static_cast<std::uint16_t>(n),
                                 characteristics};
            const auto entry = static_cast<std::uint32_t>(readUnsigned(o + 16, 4).value_or(0));
            if (is64_)
                pe.optionalHeader = PE32PlusOptionalHeader{readUnsigned(o + 24, 8).value_or(0), entry};
            else
                pe.optionalHeader =
                    PE32OptionalHeader{static_cast<std::uint32_t>(readUnsigned(o + 28, 4).value_or(0)), entry};
            pe.sections = result_.sections;
            result_.executable = std::move(pe);
        }
    }

    annotateTimestamp(coffIndex, c + 4);
    readImports();
    readExports();
    readDebugDirectory();
    readExceptionDirectory();
}

ExecutableInspector::StringTable ExecutableInspector::coffStringTable(std::int64_t coffOffset) const {
    const auto pointer = readUnsigned(coffOffset + 8, 4).value_or(0);
    const auto symbols = readUnsigned(coffOffset + 12, 4).value_or(0);
    if (pointer == 0) return {};
    // Both values are 32-bit, so the start cannot overflow.
    const auto start = static_cast<std::int64_t>(pointer + coffSymbolSize * symbols);
    const auto declared = readUnsigned(start, 4);
    if (!declared || *declared < 4) return {};
    const auto size = std::min(static_cast<std::int64_t>(*declared), static_cast<std::int64_t>(data_.size()) - start);
    return {start, size};
}

std::optional<std::pair<std::int64_t, std::string>>
ExecutableInspector::longSectionName(const std::string& stored, const StringTable& strings) const {
    if (strings.size == 0 || stored.size() < 2 || stored[0] != '/') return std::nullopt;
    std::uint64_t index = 0;
    if (stored[1] == '/') {
        // Offsets beyond seven decimal digits: six base-64 digits.
        static constexpr std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (stored.size() != 8) return std::nullopt;
        for (std::size_t k = 2; k < stored.size(); ++k) {
            const auto digit = digits.find(stored[k]);
            if (digit == std::string_view::npos) return std::nullopt;
            index = index * 64 + digit;
        }
    } else {
        for (std::size_t k = 1; k < stored.size(); ++k) {
            if (stored[k] < '0' || stored[k] > '9') return std::nullopt;
            index = index * 10 + static_cast<std::uint64_t>(stored[k] - '0');
        }
    }
    if (index < 4 || index >= static_cast<std::uint64_t>(strings.size)) return std::nullopt;
    const std::int64_t at = strings.offset + static_cast<std::int64_t>(index);
    auto text = readCString(at, strings.offset + strings.size);
    if (!text || text->empty()) return std::nullopt;
    return std::make_pair(at, std::move(*text));
}

void ExecutableInspector::annotateTimestamp(std::size_t groupIndex, std::int64_t timestampOffset) {
    if (groupIndex >= result_.groups.size() || result_.groups[groupIndex].children.size() < 3) return;
    const auto stamp = readUnsigned(timestampOffset, 4);
    if (!stamp || *stamp == 0 || *stamp == 0xFFFFFFFF) return;
    const std::string note = isReproducibleBuild() ? localized("exe_timestamp_reproducible_build")
                                                   : dateText(static_cast<std::uint32_t>(*stamp));
    result_.groups[groupIndex].children[2].value += " \u00B7 " + note;
}

bool ExecutableInspector::isReproducibleBuild() const {
    if (directories_.size() < 7) return false;
    const auto [v, z] = directories_[6];
    if (v == 0 || z == 0) return false;
    const std::uint64_t count = std::min<std::uint64_t>(z / 28, 64);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t rva = v + 28 * i;
        const auto e = result_.fileOffsetForRVA(rva, 28);
        if (!e) return false;
        const auto type = readUnsigned(*e + 12, 4);
        if (!type) return false;
        if (*type == 16) return true;
    }
    return false;
}

} // namespace kx
