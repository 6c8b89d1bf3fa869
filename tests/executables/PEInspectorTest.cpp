// PE images built byte by byte for the cases linkers do not produce.
#include "ExeTestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/ExecutableInspector.h"
#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"

#include <gtest/gtest.h>

using namespace kxtest;
using kx::localized;

namespace {

// Grows the buffer when the text and its zero would not fit, and never shrinks it. The terminator
// is written explicitly because the bytes already at the offset may hold other data. Most callers
// pass a zeroed buffer that is already large enough, so the text lands at a fixed section offset
// and the size stays put.
void putCString(kx::Bytes& b, std::size_t offset, const std::string& text) {
    if (b.size() < offset + text.size() + 1) b.resize(offset + text.size() + 1);
    std::copy(text.begin(), text.end(), b.begin() + offset);
    b[offset + text.size()] = 0;
}

// Wraps raw bytes as a readable section of initialized data (0x40000000 | 0x40). The tests write
// tables at offsets into these bytes and refer to them by RVA, so a byte at offset 0x100 of a
// section at 0x2000 has RVA 0x2100.
PEBuilder::Section dataSection(std::uint32_t rva, kx::Bytes data) {
    PEBuilder::Section s;
    s.name = ".rdata";
    s.rva = rva;
    s.characteristics = 0x40000040;
    s.data = std::move(data);
    return s;
}

} // namespace

TEST(PEInspector, ImportsByOrdinalAndByName) {
    // PE32, image base 0x400000; descriptors at 0x2100, names at 0x2200.
    PEBuilder pe;
    // The thunk width follows this switch: PE32 thunks are 4 bytes with the ordinal flag in bit
    // 31, so 0x80000017 means ordinal 0x17, which is 23. The two thunks of the first DLL therefore
    // lie 4 bytes apart.
    pe.pe32Plus = false;
    pe.machine = 0x14C;
    pe.imageBase = 0x400000;
    kx::Bytes d(0x400, 0);
    // WS2_32.dll: no OriginalFirstThunk; names come from FirstThunk at 0x2000.
    putLE(d, 0x000, 0x80000017, 4);
    putLE(d, 0x004, 0x2300, 4); // by name: hint/name at 0x2300
    // Fields of an import descriptor: the name RVA is at +12 and FirstThunk at +16.
    // OriginalFirstThunk at +0 stays zero here, which makes the reader fall back to FirstThunk for
    // the names.
    putLE(d, 0x100 + 12, 0x2200, 4);
    putLE(d, 0x100 + 16, 0x2000, 4);
    // bound.dll: OriginalFirstThunk 0x2040 holds names, FirstThunk 0x2060 holds addresses.
    putLE(d, 0x114 + 0, 0x2040, 4);
    putLE(d, 0x114 + 12, 0x2210, 4);
    putLE(d, 0x114 + 16, 0x2060, 4);
    putLE(d, 0x040, 0x2310, 4);
    // An already bound slot holds an address, not a hint/name RVA. Reading names from here instead
    // of 0x2040 would fail, so this value proves that OriginalFirstThunk is preferred when
    // present.
    putLE(d, 0x060, 0x77001234, 4);
    putCString(d, 0x200, "WS2_32.dll");
    putCString(d, 0x210, "bound.dll");
    // A hint/name record is a 2-byte hint followed directly by the name, so the text starts at
    // 0x302 for a record at 0x300.
    putLE(d, 0x300, 7, 2);
    putCString(d, 0x302, "connect");
    putLE(d, 0x310, 0, 2);
    putCString(d, 0x312, "Bound");
    pe.sections.push_back(dataSection(0x2000, d));
    // Room for three 20-byte descriptors: the two filled in above and the all-zero one that ends
    // the list.
    pe.directories[1] = {0x2100, 60};
    const auto inspection = inspect(pe.build());
    EXPECT_EQ(inspection.format, "PE32 (32 Bit, x86)");
    // The streamed front() is evaluated only when the expectation fails, which means the list is
    // not empty at that point.
    EXPECT_TRUE(inspection.warnings().empty()) << inspection.warnings().front();
    const auto* ws2 = findField(inspection.groups, "PE-Imports/WS2_32.dll");
    ASSERT_NE(ws2, nullptr);
    // Five descriptor words come first, then one child per thunk, so the thunks start at index 5.
    ASSERT_EQ(ws2->children.size(), 7u);
    EXPECT_EQ(ws2->children[5].name, "Ordinal 23");
    EXPECT_EQ(ws2->children[5].value, "IAT RVA: 0x2000");
    EXPECT_EQ(ws2->children[6].name, "connect (Hint 7)");
    const auto* bound = findField(inspection.groups, "PE-Imports/bound.dll/Bound (Hint 0)");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->value, "IAT RVA: 0x2060");
    // Keys are image base plus the RVA of the slot in FirstThunk, also for names read through
    // OriginalFirstThunk: 0x400000 + 0x2060 = 0x402060. Ordinals appear here as four hex digits
    // (0017), while the field tree shows them in decimal (Ordinal 23).
    const std::map<std::uint64_t, std::string> expected = {
        {0x402000, "WS2_32.dll:0017"}, {0x402004, "WS2_32.dll:connect"}, {0x402060, "bound.dll:Bound"}};
    EXPECT_EQ(inspection.importsByAddress, expected);
}

TEST(PEInspector, DamagedImports) {
    // Each row changes one value of an otherwise valid import table and gives the exact place to
    // be reported. The warning text is the same for all rows, so only the offset and length tell
    // the faults apart.
    struct Case {
        const char* what;
        // 60 bytes hold two descriptors and the zero terminator. 20 bytes hold only the first
        // descriptor, so it is read in full and the missing terminator is the only fault.
        std::uint32_t directorySize;
        std::uint32_t nameRVA;
        std::uint32_t thunkRVA;
        std::uint32_t hintNameRVA;
        // Either the literal text expected or a localization key. The loop tells them apart by a
        // leading 'e', so a literal in this column or in thunkName must not start with that
        // letter.
        const char* entryName;
        std::size_t children; // the five descriptor words, then the thunks read
        const char* thunkName;
        std::uint64_t offset; // of the damaged bytes: descriptor, its name or thunk field, the thunk slot
        std::uint64_t length;
        // A slot whose hint/name cannot be read still counts, because its address is known even
        // though its name is not. A bad DLL name or thunk array leaves nothing to map.
        std::size_t mapped; // importsByAddress entries
    };
    // The section's raw data starts at 0x200: descriptor 0x300, thunk slot
    // 0x200, a.dll at 0x2200, hint/name "f" at 0x2300, bytes 01 02 FF at 0x2310.
    // A name or thunk array that is not where it points ends the walk: the
    // second descriptor, a valid one, is read only when nothing failed.
    const Case cases[] = {
        {"no terminator", 20, 0x2200, 0x2000, 0x2300, "a.dll", 6, "f (Hint 0)", 0x300, 20, 1},
        {"dll name unreadable", 60, 0x9000, 0x2000, 0x2300, "exe_unresolved", 5, nullptr, 0x30C, 4, 0},
        {"dll name not a name", 60, 0x2310, 0x2000, 0x2300, "exe_unresolved", 5, nullptr, 0x30C, 4, 0},
        {"thunk array not mapped", 60, 0x2200, 0x9000, 0x2300, "a.dll", 5, nullptr, 0x310, 4, 0},
        {"hint/name unreadable", 60, 0x2200, 0x2000, 0x9000, "a.dll", 6, "exe_unresolved", 0x200, 8, 1},
        {"hint/name not a name", 60, 0x2200, 0x2000, 0x230E, "a.dll", 6, "exe_unresolved", 0x200, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PEBuilder pe;
        kx::Bytes d(0x400, 0);
        putLE(d, 0x100 + 12, c.nameRVA, 4);
        putLE(d, 0x100 + 16, c.thunkRVA, 4);
        putLE(d, 0x114 + 12, 0x2200, 4); // a valid second descriptor
        putLE(d, 0x114 + 16, 0x2000, 4);
        // Eight bytes, because these images are PE32+ and a thunk is 64 bits wide. The next eight
        // bytes are zero and end the array after one import.
        putLE(d, 0x000, c.hintNameRVA, 8);
        putCString(d, 0x200, "a.dll");
        putCString(d, 0x302, "f");
        // Stored little-endian as 01 02 FF 00: a terminated string of bytes that do not form a
        // name. The DLL name row points straight at it. The last row uses 0x230E, so that the
        // 2-byte hint is skipped and the name begins at 0x2310.
        putLE(d, 0x310, 0x00FF0201, 4);
        pe.sections.push_back(dataSection(0x2000, d));
        pe.directories[1] = {0x2100, c.directorySize};
        const auto inspection = inspect(pe.build());
        EXPECT_EQ(inspection.warnings(), std::vector<std::string>{localized("exe_bad_import")});
        const std::vector<kx::ExecutableDiagnostic> located = {{.kind = "exe_bad_import", .structure = "PE-Imports", .index = 0, .offset = c.offset, .length = c.length, .arguments = {}}};
        // Offsets are file offsets: the first descriptor at section offset 0x100 is at 0x300, its
        // name field at 0x30C and its FirstThunk field at 0x310.
        EXPECT_EQ(inspection.diagnostics, located);
        const auto& imports = *findField(inspection.groups, "PE-Imports");
        ASSERT_EQ(imports.children.size(), 1u);
        const std::string entryName = c.entryName[0] == 'e' ? localized(c.entryName) : c.entryName;
        EXPECT_EQ(imports.children[0].name, entryName);
        ASSERT_EQ(imports.children[0].children.size(), c.children);
        if (c.thunkName) {
            const std::string thunkName = c.thunkName[0] == 'e' ? localized(c.thunkName) : c.thunkName;
            EXPECT_EQ(imports.children[0].children[5].name, thunkName);
        }
        EXPECT_EQ(inspection.importsByAddress.size(), c.mapped);
    }
}

// An import directory whose section points at the wrong raw data (one
// changed byte of PointerToRawData) reads code as descriptors: the walk
// stops at the first and says so once, where it stopped.
TEST(PEInspector, MisplacedImportDirectoryEndsTheWalk) {
    PEBuilder pe;
    PEBuilder::Section text;
    text.name = ".text";
    text.rva = 0x1000;
    text.data.resize(0x4000);
    // A fixed seed with wrapping unsigned arithmetic gives the same bytes on every run and
    // platform, so the place where the walk stops does not vary.
    std::uint32_t seed = 12345;
    for (auto& byte : text.data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16) & ((seed >> 8) & 1 ? 0xFF : 0x0F); // code-like: many small bytes
    }
    pe.sections.push_back(text);
    kx::Bytes d(0x400, 0);
    putLE(d, 0x000 + 12, 0x5200, 4);
    putLE(d, 0x000 + 16, 0x5100, 4);
    putLE(d, 0x100, 0x5300, 8);
    putCString(d, 0x200, "KERNEL32.dll");
    putCString(d, 0x302, "ExitProcess");
    pe.sections.push_back(dataSection(0x5000, d));
    // The directory claims 0x180 descriptors, far more than the section holds. In the sound image
    // the zero descriptor after the first ends the walk, so the size alone causes no fault.
    pe.directories[1] = {0x5000, 20 * 0x180};
    kx::Bytes image = pe.build();
    const auto sound = inspect(image);
    EXPECT_EQ(sound.importsByAddress.size(), 1u);
    ASSERT_EQ(findField(sound.groups, "PE-Imports")->children.size(), 1u);

    // File offset of the second section header: COFF header at 0x44, 20 bytes of it, 112 fixed
    // bytes of the PE32+ optional header, 16 data directories of 8 bytes, then the 40-byte header
    // of .text.
    const std::size_t idataHeader = 0x44 + 20 + 112 + 128 + 40;
    // The data of .rdata follows the 0x4000 bytes of .text, so the old value is 0x4200 and only
    // the byte 0x42 becomes 0x02. RVA 0x5000 now reads the pseudo-random bytes at file offset
    // 0x200.
    putLE(image, idataHeader + 20, 0x200, 4); // PointerToRawData now that of .text
    const auto inspection = inspect(image);
    ASSERT_EQ(inspection.diagnostics.size(), 1u);
    const auto& stop = inspection.diagnostics[0];
    EXPECT_EQ(stop.kind, "exe_bad_import");
    EXPECT_EQ(stop.structure, "PE-Imports");
    EXPECT_EQ(stop.index, 0);
    ASSERT_TRUE(stop.offset.has_value());
    // The reported place must lie inside the first 20-byte descriptor. Which of its fields fails
    // depends on the generated bytes, so only the range is checked.
    EXPECT_GE(*stop.offset, 0x200);
    EXPECT_LT(*stop.offset, 0x200 + 20);
    EXPECT_LE(findField(inspection.groups, "PE-Imports")->children.size(), 1u);
    EXPECT_TRUE(inspection.importsByAddress.empty());
}

// Faults whose texts are equal stay apart: each descriptor without a thunk
// array is its own diagnostic, the summary shows the text once.
TEST(PEInspector, EqualImportFaultsStayApart) {
    PEBuilder pe;
    kx::Bytes d(0x400, 0);
    // Both thunk fields stay zero while the name is valid. Unlike a pointer to a wrong place, this
    // does not end the walk, so the second descriptor at 0x100 + 20 = 0x114 is reported as well.
    for (int k = 0; k < 2; ++k) putLE(d, 0x100 + 20 * k + 12, 0x2200, 4);
    putCString(d, 0x200, "a.dll");
    pe.sections.push_back(dataSection(0x2000, d));
    pe.directories[1] = {0x2100, 60};
    const auto inspection = inspect(pe.build());
    const std::vector<kx::ExecutableDiagnostic> expected = {{.kind = "exe_bad_import", .structure = "PE-Imports", .index = 0, .offset = 0x300, .length = 20, .arguments = {}},
                                                            {.kind = "exe_bad_import", .structure = "PE-Imports", .index = 1, .offset = 0x314, .length = 20, .arguments = {}}};
    EXPECT_EQ(inspection.diagnostics, expected);
    EXPECT_EQ(inspection.warnings(), std::vector<std::string>{localized("exe_bad_import")});
    // The descriptor counted from 0 is shown counted from 1.
    EXPECT_EQ(kx::diagnosticPlace(inspection.diagnostics[0], kx::Localizer::embedded("")), "PE-Imports, entry 1, at 0x300");
}

// Covers the joins between the three export arrays: function slots, name pointers and name
// ordinals. The ordinal shown is Base plus the slot index, so slots 0, 2 and 3 become #1, #3 and
// #4, and the empty slot 1 produces no entry but still uses up its ordinal.
TEST(PEInspector, ExportsWithSharedNamesForwardersAndGaps) {
    PEBuilder pe;
    kx::Bytes d(0x400, 0);
    // Export directory at 0x2000, size 0x100 (forwarder texts inside it).
    putLE(d, 12, 0x2080, 4); // Name
    putLE(d, 16, 1, 4);      // Base
    putLE(d, 20, 4, 4);      // NumberOfFunctions
    putLE(d, 24, 3, 4);      // NumberOfNames (the array holds 2 valid names)
    putLE(d, 28, 0x2040, 4);
    putLE(d, 32, 0x2060, 4);
    putLE(d, 36, 0x2070, 4);
    putLE(d, 0x40, 0x1000, 4);
    putLE(d, 0x44, 0, 4);      // empty slot
    putLE(d, 0x48, 0x2090, 4); // forwarder
    putLE(d, 0x4C, 0x1010, 4);
    putLE(d, 0x60, 0x20A0, 4);
    putLE(d, 0x64, 0x20B0, 4);
    putLE(d, 0x68, 0, 4);      // third name missing
    // Name ordinals are slot indexes without Base added. Both names hold index 0, so they share
    // one function and are joined as "first, alias" in the order of the name array.
    putLE(d, 0x70, 0, 2);
    putLE(d, 0x72, 0, 2);
    putCString(d, 0x80, "lib.dll");
    putCString(d, 0x90, "other.func");
    putCString(d, 0xA0, "first");
    putCString(d, 0xB0, "alias");
    pe.sections.push_back(dataSection(0x2000, d));
    // The size decides what is a forwarder: slot value 0x2090 lies within 0x2000 to 0x20FF and is
    // read as text, while 0x1000 and 0x1010 lie outside and are code RVAs.
    pe.directories[0] = {0x2000, 0x100};
    const auto inspection = inspect(pe.build());
    EXPECT_EQ(inspection.warnings(), std::vector<std::string>{localized("exe_bad_export")});
    const auto& exports = *findField(inspection.groups, "PE-Exports");
    ASSERT_EQ(exports.children.size(), 15u); // DLL, 11 directory fields, 3 entries
    EXPECT_EQ(exports.children[0].name, "DLL");
    EXPECT_EQ(exports.children[0].value, "lib.dll");
    EXPECT_EQ(exports.children[12].name, "first, alias");
    EXPECT_EQ(exports.children[12].value, "#1 \u00B7 RVA: 0x1000");
    EXPECT_EQ(exports.children[13].name, "Ordinal 3");
    EXPECT_EQ(exports.children[13].value, "#3 \u00B7 \u2192 other.func");
    EXPECT_EQ(exports.children[14].name, "Ordinal 4");
    // The forwarder is absent, since it has no code address in this image. The others are keyed by
    // image base 0x140000000 plus RVA.
    const std::map<std::uint64_t, std::string> expected = {{0x140001000, "first, alias"}, {0x140001010, "Ordinal 4"}};
    EXPECT_EQ(inspection.exportsByAddress, expected);
}

TEST(PEInspector, X64ExceptionTableIsSortedAndSkipsChainedEntries) {
    PEBuilder pe;
    kx::Bytes d(0x200, 0);
    // Each row is begin, end and unwind RVA, deliberately out of order. The odd unwind RVA 0x2101
    // does not cause its row to be dropped.
    const std::uint32_t entries[][3] = {
        {0x3000, 0x3400, 0x2100}, {0x1000, 0x1800, 0x2100}, {0x2000, 0x2800, 0x2101}, {0x4000, 0x4100, 0x2110},
        {0x5000, 0x5000, 0x2100}, // empty
    };
    for (std::size_t i = 0; i < 5; ++i)
        for (int k = 0; k < 3; ++k) putLE(d, 12 * i + 4 * k, entries[i][k], 4);
    d[0x100] = 0x01; // version 1, no flags
    // The low three bits are the version and the upper five the flags: 0x21 is version 1 with flag
    // 4, chained unwind info. Such an entry continues another function, so it must not appear as a
    // function itself.
    d[0x110] = 0x21; // chained
    pe.sections.push_back(dataSection(0x2000, d));
    pe.directories[3] = {0x2000, 60};
    const auto inspection = inspect(pe.build());
    const std::vector<kx::RuntimeFunction> expected = {{0x1000, 0x1800}, {0x2000, 0x2800}, {0x3000, 0x3400}};
    EXPECT_EQ(std::vector<kx::RuntimeFunction>(inspection.runtimeFunctions.begin(), inspection.runtimeFunctions.end()),
              expected);
    struct Lookup {
        std::uint32_t rva;
        std::optional<kx::RuntimeFunction> found;
    };
    // Ranges include begin and exclude end: 0x17FF is the last byte of the first function and
    // 0x1800 already belongs to none. 0x4050 lies in the chained entry, which was skipped.
    const Lookup lookups[] = {{0x1000, expected[0]}, {0x17FF, expected[0]}, {0x1800, std::nullopt},
                              {0x1900, std::nullopt}, {0xFFF, std::nullopt}, {0x2000, expected[1]},
                              {0x4050, std::nullopt}};
    for (const auto& l : lookups) EXPECT_EQ(inspection.runtimeFunctionContaining(l.rva), l.found) << l.rva;

    pe.pe32Plus = false; // PE32 images have no runtime functions
    EXPECT_TRUE(inspect(pe.build()).runtimeFunctions.empty());
}

TEST(PEInspector, ARM64ExceptionTable) {
    PEBuilder pe;
    pe.machine = 0xAA64;
    kx::Bytes d(0x200, 0);
    putLE(d, 0, 0x1000, 4);
    // Low bits 01 mark packed unwind data, with the length from bit 2 on in 4-byte units: 0x101 >>
    // 2 = 0x40 units, or 0x100 bytes, so the function ends at 0x1100.
    putLE(d, 4, 0x101, 4); // packed: 0x100 bytes
    putLE(d, 8, 0x1200, 4);
    // With the two low bits clear the word is the RVA of an unwind record, whose first word holds
    // the length: 0x10 units are 0x40 bytes, giving the end 0x1240.
    putLE(d, 12, 0x2100, 4); // unwind record: 0x10 units of 4 bytes
    putLE(d, 0x100, 0x10, 4);
    putLE(d, 16, 0x1400, 4);
    putLE(d, 20, 0x3, 4); // packed with length 0: skipped
    pe.sections.push_back(dataSection(0x2000, d));
    pe.directories[3] = {0x2000, 24};
    const auto inspection = inspect(pe.build());
    EXPECT_EQ(inspection.format, "PE32+ (64 Bit, ARM64)");
    const std::vector<kx::RuntimeFunction> expected = {{0x1000, 0x1100}, {0x1200, 0x1240}};
    EXPECT_EQ(std::vector<kx::RuntimeFunction>(inspection.runtimeFunctions.begin(), inspection.runtimeFunctions.end()),
              expected);
}

TEST(PEInspector, DebugDirectory) {
    PEBuilder pe;
    kx::Bytes d(0x400, 0);
    // Three entries: RSDS, unknown type 17, RSDS whose path has no terminator.
    const std::uint32_t types[] = {2, 17, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        putLE(d, 28 * i + 12, types[i], 4);
        putLE(d, 28 * i + 16, i == 1 ? 4 : 0x40, 4);
        // Debug data is found by file offset here, not by RVA, so the 0x200 at which the section's
        // raw data starts is added. The loop below writes the same records at section offsets
        // without it.
        putLE(d, 28 * i + 24, 0x200 + 0x100 + 0x80 * i, 4); // PointerToRawData
    }
    for (std::size_t i : {0u, 2u}) {
        const std::size_t p = 0x100 + 0x80 * i;
        putLE(d, p, 0x53445352, 4);
        // Entry 0 gets GUID bytes 0 to 15 and entry 2 gets 32 to 47, so signature[0] == 32 and age
        // 3 + 2 = 5 identify the last record. The first three GUID parts are little-endian, so
        // bytes 00 01 02 03 print as 03020100.
        for (int k = 0; k < 16; ++k) d[p + 4 + k] = static_cast<std::uint8_t>(k + 16 * i);
        putLE(d, p + 20, 3 + i, 4);
        // The filler runs exactly to the end of the 0x40-byte record. The zero bytes after it lie
        // outside the record and must not be taken as the terminator.
        if (i == 0) putCString(d, p + 24, "C:\\a.pdb");
        else std::fill(d.begin() + p + 24, d.begin() + p + 0x40, 'x');
    }
    pe.sections.push_back(dataSection(0x2000, d));
    pe.directories[6] = {0x2000, 84};
    const auto inspection = inspect(pe.build());
    const auto& debug = *findField(inspection.groups, "PE-Debug");
    ASSERT_EQ(debug.children.size(), 3u);
    EXPECT_EQ(debug.children[0].name, "[0] CodeView");
    EXPECT_EQ(debug.children[1].name, "[1] Type 17");
    EXPECT_EQ(findField(debug.children, "[1] Type 17/Type")->value, "0x11");
    EXPECT_EQ(findField(debug.children, "[0] CodeView/Type")->value, "0x2 (CodeView)");
    EXPECT_EQ(findField(debug.children, "[0] CodeView/GUID")->value, "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(findField(debug.children, "[0] CodeView/PDB Path")->value, "C:\\a.pdb");
    // The last CodeView record wins; its path has no terminator in the data.
    ASSERT_TRUE(inspection.codeView.has_value());
    EXPECT_EQ(inspection.codeView->age, 5u);
    EXPECT_EQ(inspection.codeView->signature[0], 32);
    EXPECT_EQ(inspection.codeView->pdbPath, "");
    EXPECT_EQ(findField(debug.children, "[2] CodeView/PDB Path")->length, 1);
}

TEST(PEInspector, TimeStampNote) {
    PEBuilder pe;
    kx::Bytes d(0x200, 0);
    // Offset 12 is the type field of a debug entry. The first image has no debug directory, so its
    // time stamp is still shown as a date. Once directory 6 points here, the stamp is no longer
    // read as a time.
    putLE(d, 12, 16, 4); // Repro
    pe.sections.push_back(dataSection(0x2000, d));
    auto b = pe.build();
    putLE(b, 0x44 + 4, 86400, 4);
    EXPECT_EQ(findField(inspect(b).groups, "COFF/TimeDateStamp")->value, "0x15180 \u00B7 Jan 2, 1970, 12:00:00 AM");
    pe.directories[6] = {0x2000, 28};
    b = pe.build();
    putLE(b, 0x44 + 4, 0x12345678, 4);
    EXPECT_EQ(findField(inspect(b).groups, "COFF/TimeDateStamp")->value,
              "0x12345678 \u00B7 " + localized("exe_timestamp_reproducible_build"));
    // The reproducible-build entry is still present, yet this value gets neither a date nor a
    // note.
    putLE(b, 0x44 + 4, 0xFFFFFFFF, 4);
    EXPECT_EQ(findField(inspect(b).groups, "COFF/TimeDateStamp")->value, "0xFFFFFFFF");
}

TEST(PEInspector, SectionFieldsAndRVAConversion) {
    PEBuilder pe;
    PEBuilder::Section text;
    text.name = ".text";
    text.rva = 0x1000;
    // Besides the three flags checked below, bits 20 to 23 hold the alignment as a power of two
    // plus one: 5 means 2^4 = 16 bytes. It is a number and not a flag, so it is shown as its own
    // last child.
    text.characteristics = 0x60500020;
    text.data = kx::Bytes(0x200, 0xCC);
    pe.sections.push_back(text);
    PEBuilder::Section bss;
    bss.name = ".bss";
    bss.rva = 0x2000;
    // A section without raw data has no byte count to take a size from, so the virtual size is set
    // explicitly. It takes no file space: .text is at 0x200 and .rdata follows directly at 0x400.
    bss.virtualSize = 0x100;
    bss.characteristics = 0xC0000080;
    pe.sections.push_back(bss);
    pe.sections.push_back(dataSection(0x3000, kx::Bytes(0x200, 1)));
    const auto inspection = inspect(pe.build());
    EXPECT_TRUE(inspection.warnings().empty());
    const auto* flags = findField(inspection.groups, "PE-Image/1: .text/Characteristics");
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(flags->children.size(), 22u);
    std::vector<std::string> set;
    for (const auto& f : flags->children)
        if (f.value == "true") set.push_back(f.name);
    EXPECT_EQ(set, (std::vector<std::string>{"CNT_CODE", "MEM_EXECUTE", "MEM_READ"}));
    EXPECT_EQ(flags->children.back().value, "16 Bytes");
    EXPECT_EQ(findField(inspection.groups, "PE-Image/1: .text")->target, 0x200);
    EXPECT_FALSE(findField(inspection.groups, "PE-Image/2: .bss")->target.has_value());

    EXPECT_EQ(inspection.fileOffsetForRVA(0, 1), 0);
    EXPECT_EQ(inspection.fileOffsetForRVA(0x1000, 0x200), 0x200);
    EXPECT_EQ(inspection.fileOffsetForRVA(0x11FF, 2), std::nullopt); // crosses the raw data's end
    EXPECT_EQ(inspection.fileOffsetForRVA(0x2000, 1), std::nullopt); // no raw data
    EXPECT_EQ(inspection.fileOffsetForRVA(0x3010, 1), 0x410);
    EXPECT_EQ(inspection.fileOffsetForRVA(0x1000, 0), std::nullopt);
    // The low 32 bits equal the valid RVA 0x1000, so a conversion that truncated the argument
    // would wrongly return 0x200.
    EXPECT_EQ(inspection.fileOffsetForRVA(0x100001000ull, 1), std::nullopt);
    EXPECT_EQ(inspection.rvaForFileOffset(0x410), 0x3010u);
    EXPECT_EQ(inspection.rvaForFileOffset(0x10), 0x10u);
    // 0x600 is the first offset past the last section's data (0x400 + 0x200), so no RVA belongs to
    // it.
    EXPECT_EQ(inspection.rvaForFileOffset(0x600), std::nullopt);
    EXPECT_EQ(inspection.rvaForFileOffset(-1), std::nullopt);
}

TEST(PEInspector, DamagedHeaders) {
    struct Case {
        const char* what;
        // Patches use fixed file offsets: COFF header at 0x44, section count at 0x46, optional
        // header size at 0x54, optional header at 0x58 and its directory count at 0x58 + 108. The
        // 240 bytes there hold 112 fixed bytes and 16 directories, so a count of 17 needs 8 bytes
        // too many.
        void (*patch)(kx::Bytes&);
        std::vector<std::string> groups;
        std::string format;
        const char* warning;
        // Whether the file is still treated as a PE image. This is separate from the format text:
        // a header of 100 bytes still yields its magic and so "PE32+", but is too short for the
        // image to be accepted.
        bool isPE;
    };
    const Case cases[] = {
        {"COFF header cut off", [](kx::Bytes& b) { b.resize(0x50); }, {"DOS"}, "MZ / DOS (16 Bit)", "exe_truncated",
         false},
        {"bad magic", [](kx::Bytes& b) { putLE(b, 0x58, 0x107, 2); }, {"DOS", "COFF"}, "MZ / DOS (16 Bit)",
         "exe_bad_optional", false},
        {"optional header size 1", [](kx::Bytes& b) { putLE(b, 0x54, 1, 2); }, {"DOS", "COFF"}, "MZ / DOS (16 Bit)",
         "exe_bad_optional", false},
        {"optional header below its minimum", [](kx::Bytes& b) { putLE(b, 0x54, 100, 2); }, {"DOS", "COFF"},
         "PE32+ (64 Bit, x64)", "exe_truncated", false},
        {"unknown machine", [](kx::Bytes& b) { putLE(b, 0x44, 0x5032, 2); },
         {"DOS", "COFF", "PE (64 Bit)", "PE-Image", "PE-Imports", "PE-Exports"}, "PE32+ (64 Bit)", nullptr, true},
        {"more sections than the data holds", [](kx::Bytes& b) { putLE(b, 0x46, 40, 2); },
         {"DOS", "COFF", "PE (64 Bit)", "PE-Image", "PE-Imports", "PE-Exports"}, "PE32+ (64 Bit, x64)", "exe_truncated", true},
        {"too many data directories for the room", [](kx::Bytes& b) { putLE(b, 0x58 + 108, 17, 4); },
         {"DOS", "COFF", "PE (64 Bit)", "PE-Image", "PE-Imports", "PE-Exports"}, "PE32+ (64 Bit, x64)", "exe_truncated", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PEBuilder pe;
        auto b = pe.build();
        c.patch(b);
        const auto inspection = inspect(b);
        std::vector<std::string> groups;
        for (const auto& g : inspection.groups) groups.push_back(g.name);
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(inspection.format, c.format);
        EXPECT_EQ(inspection.warnings(),
                  c.warning ? std::vector<std::string>{localized(c.warning)} : std::vector<std::string>{});
        ASSERT_TRUE(inspection.executable.has_value());
        EXPECT_EQ(std::holds_alternative<kx::PEExecutable>(*inspection.executable), c.isPE);
    }
    PEBuilder pe;
    auto b = pe.build();
    putLE(b, 0x44, 0x5032, 2);
    EXPECT_EQ(findField(inspect(b).groups, "COFF/Machine")->value,
              "0x5032 (" + localized("exe_machine_unknown") + ")");
}

// Sections that all map the same raw bytes let a small file declare far
// more records than it holds. The walks are charged one unit per record
// against a budget that grows with the input, so the exception walk stops
// with a warning instead of doing unbounded work.
TEST(PEInspector, TablesMappedManyTimesAreChargedToTheBudget) {
    constexpr std::uint32_t sectionCount = 1000;
    // Must leave room for the section table: 0x148 + 1000 * 40 bytes is about 40 KB, below 64 KB.
    // Sections are mapped from this RVA on, so headers and sections do not overlap.
    constexpr std::uint32_t headerSize = 0x10000;
    constexpr std::uint32_t blockSize = 0x1000;
    PEBuilder pe;
    auto b = pe.build();
    b.resize(headerSize + blockSize, 0);
    putLE(b, 0x58 + 60, headerSize, 4); // SizeOfHeaders
    putLE(b, 0x46, sectionCount, 2);
    const std::size_t table = 0x58 + 240;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::size_t e = table + 40 * i;
        putLE(b, e + 8, blockSize, 4);
        putLE(b, e + 12, headerSize + i * blockSize, 4);
        putLE(b, e + 16, blockSize, 4);
        // Every section names the same file offset while its RVA moves on by one block. The
        // directory thus spans about 4 MB of addresses backed by 4 KB of file data.
        putLE(b, e + 20, headerSize, 4);
        putLE(b, e + 36, 0x40000040, 4);
    }
    // Runtime function entries filling the shared block, read through every section.
    for (std::uint32_t at = 0; at + 12 <= blockSize; at += 12) {
        putLE(b, headerSize + at, 0x1000 + at, 4);
        putLE(b, headerSize + at + 4, 0x1008 + at, 4);
        putLE(b, headerSize + at + 8, 1, 4);
    }
    putLE(b, 0x58 + 112 + 8 * 3, headerSize, 4);
    putLE(b, 0x58 + 112 + 8 * 3 + 4, sectionCount * blockSize, 4);
    const auto inspection = inspect(b);
    EXPECT_EQ(inspection.sections.size(), sectionCount);
    EXPECT_EQ(inspection.warnings(),
              (std::vector<std::string>{localized("exe_too_many_sections"), localized("exe_limit")}));
    // Flags are broken down only for the sections the loader accepts.
    EXPECT_EQ(findField(inspection.groups, "PE-Image/96: /Characteristics")->children.size(), 22u);
    EXPECT_TRUE(findField(inspection.groups, "PE-Image/97: /Characteristics")->children.empty());
    // About 341,000 declared entries, from a file of roughly 68 KB. The count must stay below
    // this, and also within the budget, since each entry kept costs a unit.
    const auto entries = sectionCount * blockSize / 12;
    EXPECT_LT(inspection.runtimeFunctions.size(), entries);
    EXPECT_LE(inspection.runtimeFunctions.size(),
              static_cast<std::size_t>(kx::ExecutableInspector::initialBudget) + b.size());
}

// One table cut short by damage leaves the budget to the others: a DOS
// relocation table as long as the file allows does not hide the sections.
TEST(PEInspector, RelocationTableDoesNotStarveTheSections) {
    PEBuilder pe;
    pe.sections.push_back(dataSection(0x2000, kx::Bytes(0x14000, 0)));
    auto b = pe.build();
    // 20000 relocations of 4 bytes starting at 0x200 end at offset 80512, inside the section's
    // 0x14000 bytes of raw data. The table is therefore fully readable and only its length puts
    // load on the budget.
    putLE(b, 6, 20000, 2);
    putLE(b, 24, 0x200, 2);
    const auto inspection = inspect(b);
    EXPECT_EQ(inspection.sections.size(), 1u);
    EXPECT_TRUE(inspection.warnings().empty());
    ASSERT_TRUE(inspection.executable && std::holds_alternative<kx::PEExecutable>(*inspection.executable));
}
