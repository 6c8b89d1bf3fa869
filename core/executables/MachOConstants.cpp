#include "executables/MachOConstants.h"

#include "executables/ExecutableText.h"
#include "foundation/Localizer.h"

#include <unordered_map>

namespace kx {

namespace {

using Table = std::unordered_map<std::uint64_t, const char*>;

std::optional<std::string> find(const Table& table, std::uint64_t value) {
    const auto it = table.find(value);
    if (it == table.end()) return std::nullopt;
    return std::string(it->second);
}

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

constexpr MachOFlagName sectionAttributes[] = {
    {0x80000000, "S_ATTR_PURE_INSTRUCTIONS"}, {0x40000000, "S_ATTR_NO_TOC"},
    {0x20000000, "S_ATTR_STRIP_STATIC_SYMS"}, {0x10000000, "S_ATTR_NO_DEAD_STRIP"},
    {0x8000000, "S_ATTR_LIVE_SUPPORT"}, {0x4000000, "S_ATTR_SELF_MODIFYING_CODE"},
    {0x2000000, "S_ATTR_DEBUG"}, {0x400, "S_ATTR_SOME_INSTRUCTIONS"}, {0x200, "S_ATTR_EXT_RELOC"},
    {0x100, "S_ATTR_LOC_RELOC"},
};

} // namespace

std::optional<std::string> machOFileTypeName(std::uint64_t value) {
    static const Table table = {
        {1, "MH_OBJECT"}, {2, "MH_EXECUTE"}, {3, "MH_FVMLIB"}, {4, "MH_CORE"}, {5, "MH_PRELOAD"},
        {6, "MH_DYLIB"}, {7, "MH_DYLINKER"}, {8, "MH_BUNDLE"}, {9, "MH_DYLIB_STUB"}, {10, "MH_DSYM"},
        {11, "MH_KEXT_BUNDLE"}, {12, "MH_FILESET"},
    };
    return find(table, value);
}

std::optional<std::string> machOLoadCommandName(std::uint64_t value) {
    static const Table table = {
        {0x1, "LC_SEGMENT"}, {0x2, "LC_SYMTAB"}, {0x3, "LC_SYMSEG"}, {0x4, "LC_THREAD"},
        {0x5, "LC_UNIXTHREAD"}, {0x6, "LC_LOADFVMLIB"}, {0x7, "LC_IDFVMLIB"}, {0x8, "LC_IDENT"},
        {0x9, "LC_FVMFILE"}, {0xA, "LC_PREPAGE"}, {0xB, "LC_DYSYMTAB"}, {0xC, "LC_LOAD_DYLIB"},
        {0xD, "LC_ID_DYLIB"}, {0xE, "LC_LOAD_DYLINKER"}, {0xF, "LC_ID_DYLINKER"},
        {0x10, "LC_PREBOUND_DYLIB"}, {0x11, "LC_ROUTINES"}, {0x12, "LC_SUB_FRAMEWORK"},
        {0x13, "LC_SUB_UMBRELLA"}, {0x14, "LC_SUB_CLIENT"}, {0x15, "LC_SUB_LIBRARY"},
        {0x16, "LC_TWOLEVEL_HINTS"}, {0x17, "LC_PREBIND_CKSUM"}, {0x80000018, "LC_LOAD_WEAK_DYLIB"},
        {0x19, "LC_SEGMENT_64"}, {0x1A, "LC_ROUTINES_64"}, {0x1B, "LC_UUID"}, {0x8000001C, "LC_RPATH"},
        {0x1D, "LC_CODE_SIGNATURE"}, {0x1E, "LC_SEGMENT_SPLIT_INFO"}, {0x8000001F, "LC_REEXPORT_DYLIB"},
        {0x20, "LC_LAZY_LOAD_DYLIB"}, {0x21, "LC_ENCRYPTION_INFO"}, {0x22, "LC_DYLD_INFO"},
        {0x80000022, "LC_DYLD_INFO_ONLY"}, {0x80000023, "LC_LOAD_UPWARD_DYLIB"},
        {0x24, "LC_VERSION_MIN_MACOSX"}, {0x25, "LC_VERSION_MIN_IPHONEOS"}, {0x26, "LC_FUNCTION_STARTS"},
        {0x27, "LC_DYLD_ENVIRONMENT"}, {0x80000028, "LC_MAIN"}, {0x29, "LC_DATA_IN_CODE"},
        {0x2A, "LC_SOURCE_VERSION"}, {0x2B, "LC_DYLIB_CODE_SIGN_DRS"}, {0x2C, "LC_ENCRYPTION_INFO_64"},
        {0x2D, "LC_LINKER_OPTION"}, {0x2E, "LC_LINKER_OPTIMIZATION_HINT"}, {0x2F, "LC_VERSION_MIN_TVOS"},
        {0x30, "LC_VERSION_MIN_WATCHOS"}, {0x31, "LC_NOTE"}, {0x32, "LC_BUILD_VERSION"},
        {0x80000033, "LC_DYLD_EXPORTS_TRIE"}, {0x80000034, "LC_DYLD_CHAINED_FIXUPS"},
        {0x80000035, "LC_FILESET_ENTRY"},
    };
    return find(table, value);
}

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

std::span<const MachOFlagName> machOHeaderFlagNames() { return headerFlags; }
std::span<const MachOFlagName> machOSectionAttributeNames() { return sectionAttributes; }

std::string cpuTypeName(std::int32_t cpuType, std::uint32_t cpuSubtype) {
    switch (static_cast<std::uint32_t>(cpuType)) {
    case 7: return "i386";
    case 0x01000007: return "x86_64";
    case 12: return "arm";
    case 0x0100000C: return (cpuSubtype & 0x00FFFFFF) == 2 ? "arm64e" : "arm64";
    case 0x0200000C: return "arm64_32";
    case 18: return "ppc";
    case 0x01000012: return "ppc64";
    default: return "cpu " + hexText(static_cast<std::uint32_t>(cpuType));
    }
}

std::string cpuTypeConstantName(std::int32_t cpuType) {
    switch (static_cast<std::uint32_t>(cpuType)) {
    case 7: return "CPU_TYPE_X86";
    case 0x01000007: return "CPU_TYPE_X86_64";
    case 12: return "CPU_TYPE_ARM";
    case 0x0100000C: return "CPU_TYPE_ARM64";
    case 0x0200000C: return "CPU_TYPE_ARM64_32";
    case 18: return "CPU_TYPE_POWERPC";
    case 0x01000012: return "CPU_TYPE_POWERPC64";
    default: return localized("exe_machine_unknown");
    }
}

} // namespace kx
