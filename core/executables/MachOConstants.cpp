/*
 * Translates raw Mach-O numbers into the constant names and processor names shown to the user.
 * Single-valued codes go through hash tables and the shared find(), which gives nothing for an
 * unknown number. Flag words are served instead as lists of mask and name pairs that the caller
 * tests itself. The two processor functions use a switch and return a text for every input.
 */
#include "executables/MachOConstants.h"

#include "executables/ExecutableText.h"
#include "foundation/Localizer.h"

#include <unordered_map>

namespace kx {

namespace {

using Table = std::unordered_map<std::uint64_t, const char*>;

// Looks up without inserting, so the shared tables stay unchanged; the name is copied into a new
// string.
std::optional<std::string> find(const Table& table, std::uint64_t value) {
    const auto it = table.find(value);
    if (it == table.end()) return std::nullopt;
    return std::string(it->second);
}

// Each mask is a single bit, so a flags word can match several entries: 0x200085 holds
// MH_NOUNDEFS, MH_DYLDLINK, MH_TWOLEVEL and MH_PIE.
constexpr MachOFlagName headerFlags[] = {
    {0x1, "MH_NOUNDEFS"}, {0x2, "MH_INCRLINK"}, {0x4, "MH_DYLDLINK"}, {0x8, "MH_BINDATLOAD"},
    {0x10, "MH_PREBOUND"}, {0x20, "MH_SPLIT_SEGS"}, {0x40, "MH_LAZY_INIT"}, {0x80, "MH_TWOLEVEL"},
    {0x100, "MH_FORCE_FLAT"}, {0x200, "MH_NOMULTIDEFS"}, {0x400, "MH_NOFIXPREBINDING"},
    {0x800, "MH_PREBINDABLE"}, {0x1000, "MH_ALLMODSBOUND"}, {0x2000, "MH_SUBSECTIONS_VIA_SYMBOLS"},
    {0x4000, "MH_CANONICAL"}, {0x8000, "MH_WEAK_DEFINES"}, {0x10000, "MH_BINDS_TO_WEAK"},
    {0x20000, "MH_ALLOW_STACK_EXECUTION"}, {0x40000, "MH_ROOT_SAFE"}, {0x80000, "MH_SETUID_SAFE"},
    {0x100000, "MH_NO_REEXPORTED_DYLIBS"}, {0x200000, "MH_PIE"}, {0x400000, "MH_DEAD_STRIPPABLE_DYLIB"},
    {0x800000, "MH_HAS_TLV_DESCRIPTORS"}, {0x1000000, "MH_NO_HEAP_EXECUTION"},
    {0x2000000, "MH_APP_EXTENSION_SAFE"}, {0x4000000, "MH_NLIST_OUTOFSYNC_WITH_DYLDINFO"},
    {0x8000000, "MH_SIM_SUPPORT"}, {0x80000000, "MH_DYLIB_IN_CACHE"},
};

// These masks apply to the whole flags word of a section and leave its low byte, the type,
// untouched. A word of 0x80000400 matches S_ATTR_PURE_INSTRUCTIONS and S_ATTR_SOME_INSTRUCTIONS.
constexpr MachOFlagName sectionAttributes[] = {
    {0x80000000, "S_ATTR_PURE_INSTRUCTIONS"}, {0x40000000, "S_ATTR_NO_TOC"},
    {0x20000000, "S_ATTR_STRIP_STATIC_SYMS"}, {0x10000000, "S_ATTR_NO_DEAD_STRIP"},
    {0x8000000, "S_ATTR_LIVE_SUPPORT"}, {0x4000000, "S_ATTR_SELF_MODIFYING_CODE"},
    {0x2000000, "S_ATTR_DEBUG"}, {0x400, "S_ATTR_SOME_INSTRUCTIONS"}, {0x200, "S_ATTR_EXT_RELOC"},
    {0x100, "S_ATTR_LOC_RELOC"},
};

} // namespace

// The table is a function-local static, built on the first call and reused afterwards; the other
// name lookups below work the same way.
std::optional<std::string> machOFileTypeName(std::uint64_t value) {
    static const Table table = {
        {1, "MH_OBJECT"}, {2, "MH_EXECUTE"}, {3, "MH_FVMLIB"}, {4, "MH_CORE"}, {5, "MH_PRELOAD"},
        {6, "MH_DYLIB"}, {7, "MH_DYLINKER"}, {8, "MH_BUNDLE"}, {9, "MH_DYLIB_STUB"}, {10, "MH_DSYM"},
        {11, "MH_KEXT_BUNDLE"}, {12, "MH_FILESET"},
    };
    return find(table, value);
}

// The high bit is part of the key, so pass cmd unmasked: 0x80000022 gives LC_DYLD_INFO_ONLY but
// 0x22 gives LC_DYLD_INFO, and 0x18 without the bit finds nothing. A command added to MachOCommand
// needs a row here to get a name.
std::optional<std::string> machOLoadCommandName(std::uint64_t value) {
    static const Table table = {
        {MachOCommand::segment, "LC_SEGMENT"},
        {MachOCommand::symtab, "LC_SYMTAB"},
        {MachOCommand::symseg, "LC_SYMSEG"},
        {MachOCommand::thread, "LC_THREAD"},
        {MachOCommand::unixthread, "LC_UNIXTHREAD"},
        {MachOCommand::loadfvmlib, "LC_LOADFVMLIB"},
        {MachOCommand::idfvmlib, "LC_IDFVMLIB"},
        {MachOCommand::ident, "LC_IDENT"},
        {MachOCommand::fvmfile, "LC_FVMFILE"},
        {MachOCommand::prepage, "LC_PREPAGE"},
        {MachOCommand::dysymtab, "LC_DYSYMTAB"},
        {MachOCommand::loadDylib, "LC_LOAD_DYLIB"},
        {MachOCommand::idDylib, "LC_ID_DYLIB"},
        {MachOCommand::loadDylinker, "LC_LOAD_DYLINKER"},
        {MachOCommand::idDylinker, "LC_ID_DYLINKER"},
        {MachOCommand::preboundDylib, "LC_PREBOUND_DYLIB"},
        {MachOCommand::routines, "LC_ROUTINES"},
        {MachOCommand::subFramework, "LC_SUB_FRAMEWORK"},
        {MachOCommand::subUmbrella, "LC_SUB_UMBRELLA"},
        {MachOCommand::subClient, "LC_SUB_CLIENT"},
        {MachOCommand::subLibrary, "LC_SUB_LIBRARY"},
        {MachOCommand::twolevelHints, "LC_TWOLEVEL_HINTS"},
        {MachOCommand::prebindCksum, "LC_PREBIND_CKSUM"},
        {MachOCommand::loadWeakDylib, "LC_LOAD_WEAK_DYLIB"},
        {MachOCommand::segment64, "LC_SEGMENT_64"},
        {MachOCommand::routines64, "LC_ROUTINES_64"},
        {MachOCommand::uuid, "LC_UUID"},
        {MachOCommand::rpath, "LC_RPATH"},
        {MachOCommand::codeSignature, "LC_CODE_SIGNATURE"},
        {MachOCommand::segmentSplitInfo, "LC_SEGMENT_SPLIT_INFO"},
        {MachOCommand::reexportDylib, "LC_REEXPORT_DYLIB"},
        {MachOCommand::lazyLoadDylib, "LC_LAZY_LOAD_DYLIB"},
        {MachOCommand::encryptionInfo, "LC_ENCRYPTION_INFO"},
        {MachOCommand::dyldInfo, "LC_DYLD_INFO"},
        {MachOCommand::dyldInfoOnly, "LC_DYLD_INFO_ONLY"},
        {MachOCommand::loadUpwardDylib, "LC_LOAD_UPWARD_DYLIB"},
        {MachOCommand::versionMinMacosx, "LC_VERSION_MIN_MACOSX"},
        {MachOCommand::versionMinIphoneos, "LC_VERSION_MIN_IPHONEOS"},
        {MachOCommand::functionStarts, "LC_FUNCTION_STARTS"},
        {MachOCommand::dyldEnvironment, "LC_DYLD_ENVIRONMENT"},
        {MachOCommand::main, "LC_MAIN"},
        {MachOCommand::dataInCode, "LC_DATA_IN_CODE"},
        {MachOCommand::sourceVersion, "LC_SOURCE_VERSION"},
        {MachOCommand::dylibCodeSignDrs, "LC_DYLIB_CODE_SIGN_DRS"},
        {MachOCommand::encryptionInfo64, "LC_ENCRYPTION_INFO_64"},
        {MachOCommand::linkerOption, "LC_LINKER_OPTION"},
        {MachOCommand::linkerOptimizationHint, "LC_LINKER_OPTIMIZATION_HINT"},
        {MachOCommand::versionMinTvos, "LC_VERSION_MIN_TVOS"},
        {MachOCommand::versionMinWatchos, "LC_VERSION_MIN_WATCHOS"},
        {MachOCommand::note, "LC_NOTE"},
        {MachOCommand::buildVersion, "LC_BUILD_VERSION"},
        {MachOCommand::dyldExportsTrie, "LC_DYLD_EXPORTS_TRIE"},
        {MachOCommand::dyldChainedFixups, "LC_DYLD_CHAINED_FIXUPS"},
        {MachOCommand::filesetEntry, "LC_FILESET_ENTRY"},
    };
    return find(table, value);
}

// Expects the type byte alone. Flags of 0x80000400 find nothing as they are, but masked with
// MachOSectionType::mask they become 0 and give S_REGULAR.
std::optional<std::string> machOSectionTypeName(std::uint64_t value) {
    static const Table table = {
        {0x0, "S_REGULAR"}, {0x1, "S_ZEROFILL"}, {0x2, "S_CSTRING_LITERALS"}, {0x3, "S_4BYTE_LITERALS"},
        {0x4, "S_8BYTE_LITERALS"}, {0x5, "S_LITERAL_POINTERS"}, {0x6, "S_NON_LAZY_SYMBOL_POINTERS"},
        {0x7, "S_LAZY_SYMBOL_POINTERS"}, {0x8, "S_SYMBOL_STUBS"}, {0x9, "S_MOD_INIT_FUNC_POINTERS"},
        {0xA, "S_MOD_TERM_FUNC_POINTERS"}, {0xB, "S_COALESCED"}, {0xC, "S_GB_ZEROFILL"},
        {0xD, "S_INTERPOSING"}, {0xE, "S_16BYTE_LITERALS"}, {0xF, "S_DTRACE_DOF"},
        {0x10, "S_LAZY_DYLIB_SYMBOL_POINTERS"}, {0x11, "S_THREAD_LOCAL_REGULAR"},
        {0x12, "S_THREAD_LOCAL_ZEROFILL"}, {0x13, "S_THREAD_LOCAL_VARIABLES"},
        {0x14, "S_THREAD_LOCAL_VARIABLE_POINTERS"}, {0x15, "S_THREAD_LOCAL_INIT_FUNCTION_POINTERS"},
        {0x16, "S_INIT_FUNC_OFFSETS"},
    };
    return find(table, value);
}

// Numbers start at 1, so 0 has no name, and neither has anything above 12.
std::optional<std::string> machOPlatformName(std::uint64_t value) {
    static const Table table = {
        {1, "PLATFORM_MACOS"}, {2, "PLATFORM_IOS"}, {3, "PLATFORM_TVOS"}, {4, "PLATFORM_WATCHOS"},
        {5, "PLATFORM_BRIDGEOS"}, {6, "PLATFORM_MACCATALYST"}, {7, "PLATFORM_IOSSIMULATOR"},
        {8, "PLATFORM_TVOSSIMULATOR"}, {9, "PLATFORM_WATCHOSSIMULATOR"}, {10, "PLATFORM_DRIVERKIT"},
        {11, "PLATFORM_VISIONOS"}, {12, "PLATFORM_VISIONOSSIMULATOR"},
    };
    return find(table, value);
}

std::optional<std::string> machOToolName(std::uint64_t value) {
    static const Table table = {{1, "TOOL_CLANG"}, {2, "TOOL_SWIFT"}, {3, "TOOL_LD"}, {4, "TOOL_LLD"}};
    return find(table, value);
}

// Both spans view constant arrays with static storage, so they stay valid for the whole run and
// the caller owns nothing.
std::span<const MachOFlagName> machOHeaderFlagNames() { return headerFlags; }
std::span<const MachOFlagName> machOSectionAttributeNames() { return sectionAttributes; }

// The cast to unsigned lets the type be compared with the hexadecimal codes. The 64-bit variants
// add 0x01000000 to the base number: 7 is i386 and 0x01000007 is x86_64, 12 is arm and 0x0100000C
// is arm64.
std::string cpuTypeName(std::int32_t cpuType, std::uint32_t cpuSubtype) {
    switch (static_cast<std::uint32_t>(cpuType)) {
    case 7: return "i386";
    case 0x01000007: return "x86_64";
    case 12: return "arm";
    // The top byte of the subtype holds capability bits and must be masked off before comparing:
    // 0x80000002 becomes 2 and gives arm64e. The subtype matters for this processor type only.
    case 0x0100000C: return (cpuSubtype & 0x00FFFFFF) == 2 ? "arm64e" : "arm64";
    case 0x0200000C: return "arm64_32";
    case 18: return "ppc";
    case 0x01000012: return "ppc64";
    // An unlisted type is shown by its number, so 123 gives "cpu 0x7B".
    default: return "cpu " + hexText(static_cast<std::uint32_t>(cpuType));
    }
}

// Takes no subtype, so arm64e and arm64 both give CPU_TYPE_ARM64. The cases must be kept in step
// with cpuTypeName.
std::string cpuTypeConstantName(std::int32_t cpuType) {
    switch (static_cast<std::uint32_t>(cpuType)) {
    case 7: return "CPU_TYPE_X86";
    case 0x01000007: return "CPU_TYPE_X86_64";
    case 12: return "CPU_TYPE_ARM";
    case 0x0100000C: return "CPU_TYPE_ARM64";
    case 0x0200000C: return "CPU_TYPE_ARM64_32";
    case 18: return "CPU_TYPE_POWERPC";
    case 0x01000012: return "CPU_TYPE_POWERPC64";
    // This fallback is translated text and not a constant name, so it varies with the language.
    default: return localized("exe_machine_unknown");
    }
}

} // namespace kx
