#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kx {

// Load command codes (cmd); the forms the dynamic loader requires carry
// the high bit.
struct MachOCommand {
    static constexpr std::uint32_t segment = 0x1;
    static constexpr std::uint32_t symtab = 0x2;
    static constexpr std::uint32_t symseg = 0x3;
    static constexpr std::uint32_t thread = 0x4;
    static constexpr std::uint32_t unixthread = 0x5;
    static constexpr std::uint32_t loadfvmlib = 0x6;
    static constexpr std::uint32_t idfvmlib = 0x7;
    static constexpr std::uint32_t ident = 0x8;
    static constexpr std::uint32_t fvmfile = 0x9;
    static constexpr std::uint32_t prepage = 0xA;
    static constexpr std::uint32_t dysymtab = 0xB;
    static constexpr std::uint32_t loadDylib = 0xC;
    static constexpr std::uint32_t idDylib = 0xD;
    static constexpr std::uint32_t loadDylinker = 0xE;
    static constexpr std::uint32_t idDylinker = 0xF;
    static constexpr std::uint32_t preboundDylib = 0x10;
    static constexpr std::uint32_t routines = 0x11;
    static constexpr std::uint32_t subFramework = 0x12;
    static constexpr std::uint32_t subUmbrella = 0x13;
    static constexpr std::uint32_t subClient = 0x14;
    static constexpr std::uint32_t subLibrary = 0x15;
    static constexpr std::uint32_t twolevelHints = 0x16;
    static constexpr std::uint32_t prebindCksum = 0x17;
    static constexpr std::uint32_t loadWeakDylib = 0x80000018;
    static constexpr std::uint32_t segment64 = 0x19;
    static constexpr std::uint32_t routines64 = 0x1A;
    static constexpr std::uint32_t uuid = 0x1B;
    static constexpr std::uint32_t rpath = 0x8000001C;
    static constexpr std::uint32_t codeSignature = 0x1D;
    static constexpr std::uint32_t segmentSplitInfo = 0x1E;
    static constexpr std::uint32_t reexportDylib = 0x8000001F;
    static constexpr std::uint32_t lazyLoadDylib = 0x20;
    static constexpr std::uint32_t encryptionInfo = 0x21;
    static constexpr std::uint32_t dyldInfo = 0x22;
    static constexpr std::uint32_t dyldInfoOnly = 0x80000022;
    static constexpr std::uint32_t loadUpwardDylib = 0x80000023;
    static constexpr std::uint32_t versionMinMacosx = 0x24;
    static constexpr std::uint32_t versionMinIphoneos = 0x25;
    static constexpr std::uint32_t functionStarts = 0x26;
    static constexpr std::uint32_t dyldEnvironment = 0x27;
    static constexpr std::uint32_t main = 0x80000028;
    static constexpr std::uint32_t dataInCode = 0x29;
    static constexpr std::uint32_t sourceVersion = 0x2A;
    static constexpr std::uint32_t dylibCodeSignDrs = 0x2B;
    static constexpr std::uint32_t encryptionInfo64 = 0x2C;
    static constexpr std::uint32_t linkerOption = 0x2D;
    static constexpr std::uint32_t linkerOptimizationHint = 0x2E;
    static constexpr std::uint32_t versionMinTvos = 0x2F;
    static constexpr std::uint32_t versionMinWatchos = 0x30;
    static constexpr std::uint32_t note = 0x31;
    static constexpr std::uint32_t buildVersion = 0x32;
    static constexpr std::uint32_t dyldExportsTrie = 0x80000033;
    static constexpr std::uint32_t dyldChainedFixups = 0x80000034;
    static constexpr std::uint32_t filesetEntry = 0x80000035;
};

// Thread state flavors of LC_THREAD and LC_UNIXTHREAD.
struct MachOThreadFlavor {
    static constexpr std::uint32_t x86State32 = 1;
    static constexpr std::uint32_t x86State64 = 4;
    static constexpr std::uint32_t arm64State = 6;
};

// Pointer formats of chained fixups (dyld_chained_starts_in_segment).
struct MachOChainedPointerFormat {
    static constexpr std::uint16_t arm64e = 1;
    static constexpr std::uint16_t ptr64 = 2;
    static constexpr std::uint16_t ptr32 = 3;
    static constexpr std::uint16_t ptr64Offset = 6;
    static constexpr std::uint16_t arm64eUserland = 9;
    static constexpr std::uint16_t arm64eUserland24 = 12;
};

// Import entry formats of chained fixups.
struct MachOChainedImportFormat {
    static constexpr std::uint32_t plain = 1;    // 4 bytes
    static constexpr std::uint32_t addend = 2;   // 8 bytes
    static constexpr std::uint32_t addend64 = 3; // 16 bytes
};

// Page start markers of chained fixups.
struct MachOChainedPageStart {
    static constexpr std::uint16_t none = 0xFFFF;
    static constexpr std::uint16_t multiple = 0x8000; // an index into the extra starts
    static constexpr std::uint16_t last = 0x8000;     // ends a list of extra starts
};

// The first four bytes of a file read as a little-endian number.
struct MachOMagic {
    static constexpr std::uint32_t image32 = 0xFEEDFACE;
    static constexpr std::uint32_t image64 = 0xFEEDFACF;
    static constexpr std::uint32_t image32BigEndian = 0xCEFAEDFE;
    static constexpr std::uint32_t image64BigEndian = 0xCFFAEDFE;
    static constexpr std::uint32_t universal = 0xBEBAFECA;   // CA FE BA BE: fat_arch entries
    static constexpr std::uint32_t universal64 = 0xBFBAFECA; // CA FE BA BF: fat_arch_64 entries
};

// Section types (low byte of a section's flags) that hold symbol slots.
struct MachOSectionType {
    static constexpr std::uint32_t mask = 0xFF;
    static constexpr std::uint32_t nonLazySymbolPointers = 0x6;
    static constexpr std::uint32_t lazySymbolPointers = 0x7;
    static constexpr std::uint32_t symbolStubs = 0x8;
    static constexpr std::uint32_t lazyDylibSymbolPointers = 0x10;
};

// Section attributes (the flags above the type byte) that mark code.
struct MachOSectionAttribute {
    static constexpr std::uint32_t pureInstructions = 0x80000000;
    static constexpr std::uint32_t someInstructions = 0x400;
};

// Bits of a symbol table entry's n_type.
struct MachOSymbolType {
    static constexpr std::uint8_t debugMask = 0xE0; // N_STAB: debugging entries
    static constexpr std::uint8_t typeMask = 0x0E;  // N_TYPE
    static constexpr std::uint8_t definedInSection = 0x0E; // N_SECT
    static constexpr std::uint8_t external = 0x01;  // N_EXT
};

// Indirect symbol table entries that name no symbol.
struct MachOIndirectSymbol {
    static constexpr std::uint32_t local = 0x80000000;
    static constexpr std::uint32_t absolute = 0x40000000;
};

struct MachOFlagName {
    std::uint64_t mask;
    const char* name;
};

// Published Mach-O constant names; nothing for values without one.
std::optional<std::string> machOFileTypeName(std::uint64_t value);
std::optional<std::string> machOLoadCommandName(std::uint64_t value);
std::optional<std::string> machOSectionTypeName(std::uint64_t value);
std::optional<std::string> machOPlatformName(std::uint64_t value);
std::optional<std::string> machOToolName(std::uint64_t value);
std::span<const MachOFlagName> machOHeaderFlagNames();
std::span<const MachOFlagName> machOSectionAttributeNames();

// Short processor name ("x86_64", "arm64e", "cpu 0x7B").
std::string cpuTypeName(std::int32_t cpuType, std::uint32_t cpuSubtype);
// Constant name ("CPU_TYPE_X86_64"), or the unknown-machine text.
std::string cpuTypeConstantName(std::int32_t cpuType);

} // namespace kx
