// Mach-O files built byte by byte: layouts the linker here does not make
// (32-bit, big-endian, fat64, chained fixups) and damaged ones.
#include "ExeTestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/MachOAddressMap.h"
#include "executables/MachOInspector.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

using namespace kxtest;
using kx::localized;

namespace {

// The bit 0x01000000 marks the 64-bit variant of a processor family: 7 alone is 32-bit x86, and 12
// with the bit is arm64.
constexpr std::uint32_t cpuX86_64 = 0x01000007;
constexpr std::uint32_t cpuARM64 = 0x0100000C;

// Writes the low width bytes of value and grows the buffer when needed. The value 0x1234 with
// width 2 gives 34 12, or 12 34 when big is set. Higher bytes are dropped without notice.
void put(kx::Bytes& b, std::size_t offset, std::uint64_t value, int width, bool big) {
    if (b.size() < offset + width) b.resize(offset + width);
    for (int i = 0; i < width; ++i)
        b[offset + (big ? width - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Growing leaves room for a zero byte after the text. In a buffer that is already long enough no
// terminator is written, so the text relies on the zeros that are there. Names in the 16-byte
// fields must not be longer than the field.
void putText(kx::Bytes& b, std::size_t offset, const std::string& text) {
    if (b.size() < offset + text.size() + 1) b.resize(offset + text.size() + 1);
    std::copy(text.begin(), text.end(), b.begin() + offset);
}

// Values go into the section header as given, without a check against the segment. reserved2 is
// the size of one stub in a stub section.
struct Section {
    std::string name;
    std::string segment;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t offset = 0;
    std::uint32_t flags = 0;
    std::uint32_t reserved2 = 0;
};

// One Mach-O image: header, load commands, then data placed at given offsets.
struct MachOImage {
    // is64, big and the commands depend on order: each command is encoded when it is added, so set
    // both flags before the first one.
    bool is64 = true;
    bool big = false;
    std::uint32_t cpuType = cpuARM64;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = 2;
    std::vector<kx::Bytes> commands;
    // When set, this goes into the header in place of the real number of commands.
    std::optional<std::uint32_t> ncmds;
    // Offsets count from the start of the image. Entries are copied in order, so a later one
    // overwrites an earlier one where they overlap.
    std::vector<std::pair<std::size_t, kx::Bytes>> data;
    std::size_t minimumSize = 0;

    // A command with its cmd and cmdsize filled in (cmdsize may be overridden).
    void command(std::uint32_t cmd, kx::Bytes payload, std::optional<std::uint32_t> cmdsize = std::nullopt) {
        // The 8 bytes are cmd and cmdsize, so a field at offset n of the payload is at n + 8 of
        // the command.
        kx::Bytes c(8, 0);
        c.insert(c.end(), payload.begin(), payload.end());
        put(c, 0, cmd, 4, big);
        // An override changes only the stated size. The bytes added stay the same, which lets a
        // test state a size that does not fit them.
        put(c, 4, cmdsize.value_or(static_cast<std::uint32_t>(c.size())), 4, big);
        commands.push_back(std::move(c));
    }
    // Each pair is a width and a value, and width 0 stands for the default width. Bytes up to size
    // that no value covers stay zero. {{4, 0x200}, {4, 3}} with size 8 fills two 32-bit fields.
    kx::Bytes words(std::initializer_list<std::pair<int, std::uint64_t>> values, std::size_t size, int width = 4) const {
        kx::Bytes b(size, 0);
        std::size_t at = 0;
        for (const auto& [w, v] : values) {
            put(b, at, v, w ? w : width, big);
            at += w ? w : width;
        }
        return b;
    }
    // The payload has the name, four address-sized words and four 32-bit fields. With w = 8 that
    // is 64 bytes, so the command without sections has 72; with w = 4 it has 56. The section
    // headers follow directly and count towards cmdsize.
    void segment(const std::string& name, std::uint64_t vmaddr, std::uint64_t vmsize, std::uint64_t fileoff,
                 std::uint64_t filesize, std::uint32_t prot, const std::vector<Section>& sections = {}) {
        const int w = is64 ? 8 : 4;
        kx::Bytes p(16 + 4 * w + 16, 0);
        putText(p, 0, name);
        put(p, 16, vmaddr, w, big);
        put(p, 16 + w, vmsize, w, big);
        put(p, 16 + 2 * w, fileoff, w, big);
        put(p, 16 + 3 * w, filesize, w, big);
        put(p, 16 + 4 * w, prot, 4, big);
        // Maximum and initial protection get the same value.
        put(p, 20 + 4 * w, prot, 4, big);
        put(p, 24 + 4 * w, sections.size(), 4, big);
        for (const auto& s : sections) {
            // A section header is 80 bytes in 64-bit images and 68 in 32-bit ones.
            kx::Bytes e(is64 ? 80 : 68, 0);
            putText(e, 0, s.name);
            putText(e, 16, s.segment);
            put(e, 32, s.address, w, big);
            put(e, 32 + w, s.size, w, big);
            put(e, 32 + 2 * w, s.offset, 4, big);
            // Between offset and flags lie alignment, relocation offset and relocation count, 4
            // bytes each, which stay zero.
            put(e, 32 + 2 * w + 16, s.flags, 4, big);
            put(e, 32 + 2 * w + 24, s.reserved2, 4, big);
            e.resize(is64 ? 80 : 68);
            p.insert(p.end(), e.begin(), e.end());
        }
        command(is64 ? 0x19 : 0x1, p);
    }
    // The payload starts with four 32-bit fields: name offset, timestamp, current version and
    // compatibility version. The path at payload offset 16 is therefore at 24 of the command. The
    // current version 0x10000 reads as 1.0.0.
    void dylib(std::uint32_t cmd, const std::string& path) {
        kx::Bytes p(16, 0);
        put(p, 0, 24, 4, big); // name offset from the command's start
        put(p, 8, 0x10000, 4, big);
        putText(p, 16, path);
        // Rounds up to a multiple of 8. The 26 characters of /usr/lib/libSystem.B.dylib with
        // terminator and fields take 43 bytes, which become 48.
        p.resize((p.size() + 7) & ~std::size_t(7), 0);
        command(cmd, p);
    }
    // Puts the image together from the parts collected so far without changing them, so a test may
    // alter commands or data up to this call. The 64-bit header has 4 more bytes at its end, a
    // reserved field.
    kx::Bytes build() const {
        kx::Bytes b(is64 ? 32 : 28, 0);
        put(b, 0, is64 ? 0xFEEDFACF : 0xFEEDFACE, 4, big);
        put(b, 4, cpuType, 4, big);
        put(b, 8, cpuSubtype, 4, big);
        put(b, 12, fileType, 4, big);
        put(b, 16, ncmds.value_or(static_cast<std::uint32_t>(commands.size())), 4, big);
        std::size_t total = 0;
        for (const auto& c : commands) total += c.size();
        // The sum of the real command bytes. An overridden cmdsize has no effect on it.
        put(b, 20, total, 4, big);
        for (const auto& c : commands) b.insert(b.end(), c.begin(), c.end());
        for (const auto& [at, bytes] : data) {
            if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
            std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        }
        // Pads with zeros and never cuts, so that segments and tables can lie inside the file
        // without data of their own.
        if (b.size() < minimumSize) b.resize(minimumSize, 0);
        return b;
    }
};


// Returns a reference into the inspection, which must stay alive. When there is no such slice the
// test is marked as failed and an empty static slice is returned, so the caller's further checks
// have something to read.
const kx::MachOSlice& sliceOf(const kx::ExecutableInspection& inspection, std::size_t index = 0) {
    static const kx::MachOSlice none;
    const auto* macho = inspection.executable ? std::get_if<kx::MachOExecutable>(&*inspection.executable) : nullptr;
    EXPECT_TRUE(macho && macho->slices.size() > index);
    return macho && macho->slices.size() > index ? macho->slices[index] : none;
}

// Warnings come as localized text, so the expected keys go through the same lookup and the tests
// do not depend on the language.
std::vector<std::string> warningsOf(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* k : keys) out.push_back(localized(k));
    return out;
}

// A universal header with entries at the given offsets (and slices there).
kx::Bytes universal(bool entries64, const std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>& entries) {
    // Writes the header and its entries; the caller copies the slices in. These fields are
    // big-endian whatever the byte order of the slices.
    kx::Bytes b(8, 0);
    put(b, 0, entries64 ? 0xCAFEBABF : 0xCAFEBABE, 4, true);
    put(b, 4, entries.size(), 4, true);
    // Offset and size are 8 bytes wide in the large form, which also ends in a reserved field: 32
    // bytes against 20.
    const std::size_t size = entries64 ? 32 : 20;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [cpu, offset, length] = entries[i];
        const std::size_t e = 8 + size * i;
        put(b, e, cpu, 4, true);
        put(b, e + 8, offset, entries64 ? 8 : 4, true);
        put(b, e + (entries64 ? 16 : 12), length, entries64 ? 8 : 4, true);
        // The alignment is stored as an exponent, so 12 stands for 4096.
        put(b, e + (entries64 ? 24 : 16), 12, 4, true);
    }
    return b;
}

} // namespace

// Keeps two questions apart: matchesMagic looks at the magic alone and holds for each case below,
// while validate decides whether the file is taken as Mach-O. inspectExecutable must agree with
// validate.
TEST(MachOInspector, Validation) {
    MachOImage thin;
    auto header = thin.build();
    struct Case {
        const char* what;
        kx::Bytes bytes;
        bool valid;
    };
    // Builds count entries that all point at the same offset, and puts a thin magic there if four
    // bytes fit. The file is never shorter than its entries: 65 of them need 1308 bytes.
    auto fat = [](std::size_t count, std::uint64_t offset, std::size_t total) {
        kx::Bytes b(8, 0);
        put(b, 0, 0xCAFEBABE, 4, true);
        put(b, 4, count, 4, true);
        for (std::size_t i = 0; i < count; ++i) put(b, 8 + 20 * i + 8, offset, 4, true);
        b.resize(std::max(total, b.size()), 0);
        if (offset + 4 <= b.size()) put(b, offset, 0xFEEDFACF, 4, false);
        return b;
    };
    // The limits are tested from both sides: 27 and 28 bytes, 64 and 65 entries, three and four
    // bytes at the slice offset. In the two-slice cases the second entry's offset field, at 8 + 20
    // + 8, is changed; one slice with a thin magic is enough to be valid.
    const Case cases[] = {
        {"27 bytes", kx::Bytes(header.begin(), header.begin() + 27), false},
        {"28 bytes", kx::Bytes(header.begin(), header.begin() + 28), true},
        {"no architectures", fat(0, 0x1000, 0x1004), false},
        {"65 architectures", fat(65, 0x1000, 0x1004), false},
        {"64 architectures", fat(64, 0x1000, 0x1004), true},
        {"offset at the end", fat(1, 0x1000, 0x1000), false},
        {"three bytes left", fat(1, 0x1000, 0x1003), false},
        {"entry without a thin magic", [&] { auto b = fat(1, 0x1000, 0x1004); b[0x1000] = 0; return b; }(), false},
        {"one of two slices zeroed", [&] { auto b = fat(2, 0x1000, 0x1004); put(b, 8 + 20 + 8, 0x800, 4, true); return b; }(),
         true},
        {"one of two slices cut away", [&] { auto b = fat(2, 0x1000, 0x1004); put(b, 8 + 20 + 8, 0x9000, 4, true); return b; }(),
         true},
        // A class file of another platform shares the magic: version 52 reads
        // as 52 entries, none of which points at a thin header.
        {"class file", [] { kx::Bytes b(0x400, 0); put(b, 0, 0xCAFEBABE, 4, true); put(b, 4, 52, 4, true); return b; }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kx::MachOInspector::validate(c.bytes), c.valid);
        EXPECT_EQ(kx::inspectExecutable(c.bytes).has_value(), c.valid);
        EXPECT_TRUE(kx::MachOInspector::matchesMagic(c.bytes));
    }
    // Three bytes of a correct magic are too few to match.
    EXPECT_FALSE(kx::MachOInspector::matchesMagic(kx::Bytes{0xCF, 0xFA, 0xED}));
    // The read starts at the given index: from 1 it takes the bytes 2, 3, 4 and 5, the lowest
    // first. From 2 only three bytes remain, and a negative index gives no value either.
    EXPECT_EQ(kx::readLittleEndianUInt32(kx::Bytes{1, 2, 3, 4, 5}, 1), 0x05040302u);
    EXPECT_EQ(kx::readLittleEndianUInt32(kx::Bytes{1, 2, 3, 4, 5}, 2), std::nullopt);
    EXPECT_EQ(kx::readLittleEndianUInt32(kx::Bytes{1, 2, 3, 4, 5}, -1), std::nullopt);
}

// A file that is Mach-O but yields no slice must not keep the DOS reader's
// default format text.
TEST(MachOInspector, FormatTextWithoutAReadableSlice) {
    MachOImage thin;
    auto truncated = thin.build();
    truncated.resize(28); // 64-bit header needs 32 bytes
    // 28 bytes pass validation but do not hold the whole 64-bit header, so the file is recognised
    // and still gives no slice.
    auto thinInspection = inspect(truncated);
    EXPECT_FALSE(thinInspection.executable.has_value());
    EXPECT_EQ(thinInspection.format, "Mach-O");
    EXPECT_EQ(thinInspection.warnings(), warningsOf({"exe_truncated"}));

    // Both slices run past the end of the file: one warning.
    auto fat = universal(false, {{cpuX86_64, 0x1000, 0x2000}, {cpuARM64, 0x1000, 0x3000}});
    fat.resize(0x1000);
    // The write grows the file to 0x1004 bytes, just enough for a thin magic at the offset of both
    // entries. Without it validation would reject the file before the sizes 0x2000 and 0x3000 are
    // looked at.
    put(fat, 0x1000, 0xFEEDFACF, 4, false);
    const auto fatInspection = inspect(fat);
    EXPECT_FALSE(fatInspection.executable.has_value());
    EXPECT_EQ(fatInspection.format, "Mach-O Universal");
    // The two diagnostics have the same text, which warnings() gives once, while diagnostics keeps
    // each with its own index and place. The second entry starts at 8 + 20 = 28.
    EXPECT_EQ(fatInspection.warnings(), warningsOf({"exe_truncated"}));
    const std::vector<kx::ExecutableDiagnostic> located = {{.kind = "exe_truncated", .structure = "Universal (fat_arch)", .index = 0, .offset = 8, .length = 20, .arguments = {}},
                                                           {.kind = "exe_truncated", .structure = "Universal (fat_arch)", .index = 1, .offset = 28, .length = 20, .arguments = {}}};
    EXPECT_EQ(fatInspection.diagnostics, located);
    ASSERT_EQ(fatInspection.groups.size(), 1u);
    EXPECT_EQ(fatInspection.groups[0].children.size(), 4u); // magic, nfat_arch, two entries
    // The entry keeps its jump target even though its slice could not be read.
    EXPECT_EQ(fatInspection.groups[0].children[2].target, 0x1000);
}

// The readable slices of a universal file are inspected, the others warned
// about, whether a slice is zeroed or lies beyond the end of the file.
TEST(MachOInspector, UniversalWithAnUnreadableSlice) {
    MachOImage image;
    image.minimumSize = 0x200;
    const auto slice = image.build();
    struct Case {
        const char* what;
        std::uint64_t secondOffset;
    };
    // The file has 0x2200 bytes. At 0x2000 the second slice of 0x200 bytes fits exactly, so it
    // fails for its zeroed content; at 0x8000 it fails for its position.
    const Case cases[] = {{"zeroed", 0x2000}, {"cut away", 0x8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fat = universal(false, {{cpuARM64, 0x1000, slice.size()}, {cpuX86_64, c.secondOffset, 0x200}});
        fat.resize(0x2200, 0);
        std::copy(slice.begin(), slice.end(), fat.begin() + 0x1000);
        const auto inspection = kx::inspectExecutable(fat);
        ASSERT_TRUE(inspection.has_value());
        // Only processors whose slice was read are named, but the other entry is still listed
        // under the container.
        EXPECT_EQ(inspection->format, "Mach-O Universal (arm64)");
        EXPECT_EQ(sliceOf(*inspection).fileOffset, 0x1000);
        EXPECT_EQ(inspection->warnings(), warningsOf({"exe_truncated"}));
        EXPECT_NE(findField(inspection->groups, "Universal (fat_arch)/1: x86_64"), nullptr);
        EXPECT_NE(findField(inspection->groups, "Mach-O arm64 Header"), nullptr);
    }
}

// A symbol or string table that runs past the end of the file is reported
// at its LC_SYMTAB command.
TEST(MachOInspector, SymbolTablePastTheEndOfTheFile) {
    struct Case {
        const char* what;
        std::uint32_t symoff, nsyms, stroff, strsize;
    };
    // In a file of 0x200 bytes, the first table starts too late and the last ends at 0x2F0. For
    // the count, 0x10000000 entries of 16 bytes make 0x100000000, which is 0 in 32 bits, so the
    // length has to be worked out in a wider type to be noticed.
    const Case cases[] = {
        {"symbols", 0x10000, 4, 0x100, 8},
        {"symbol count", 0x100, 0x10000000, 0x100, 8},
        {"strings", 0x100, 1, 0x1F0, 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachOImage image;
        kx::Bytes uuid(16, 0);
        // A harmless command in front gives LC_SYMTAB the index 1 and the offset 32 + 24, so the
        // test can tell its place from the start of the commands.
        image.command(0x1B, uuid);
        kx::Bytes symtab(16, 0);
        put(symtab, 0, c.symoff, 4, false);
        put(symtab, 4, c.nsyms, 4, false);
        put(symtab, 8, c.stroff, 4, false);
        put(symtab, 12, c.strsize, 4, false);
        image.command(0x2, symtab);
        image.minimumSize = 0x200;
        const auto inspection = inspect(image.build());
        EXPECT_EQ(inspection.warnings(), warningsOf({"exe_truncated"}));
        const std::vector<kx::ExecutableDiagnostic> located = {{.kind = "exe_truncated", .structure = "Mach-O Load Commands", .index = 1, .offset = 32 + 24, .length = 24, .arguments = {}}};
        EXPECT_EQ(inspection.diagnostics, located);
    }
}

TEST(MachOInspector, BigEndian32BitSlice) {
    MachOImage image;
    // Width and byte order have to be set before segment() encodes anything.
    image.is64 = false;
    image.big = true;
    image.cpuType = 18; // ppc
    image.fileType = 13;
    image.segment("__TEXT", 0x1000, 0x1000, 0, 0x1000, 5,
                  {{"__text", "__TEXT", 0x1800, 0x100, 0x800, 0x80000400}});
    image.minimumSize = 0x1000;
    const auto inspection = inspect(image.build());
    EXPECT_EQ(inspection.format, "Mach-O ppc (32 Bit)");
    EXPECT_TRUE(inspection.warnings().empty());
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/magic")->value, "0xFEEDFACE (big-endian)");
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/cputype")->value, "0x12 (CPU_TYPE_POWERPC)");
    // 13 has no name in the table, so the number stands alone.
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/filetype")->value, "0xD");
    // The header's flags are zero here, so the children list the 29 known flags and not just those
    // that are set.
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/flags")->children.size(), 29u);
    // The reserved field exists only in the 64-bit header.
    EXPECT_EQ(findField(inspection.groups, "Mach-O Header/reserved"), nullptr);
    const auto& slice = sliceOf(inspection);
    EXPECT_TRUE(slice.isBigEndian);
    EXPECT_FALSE(slice.is64);
    ASSERT_EQ(slice.segments.size(), 1u);
    ASSERT_EQ(slice.segments[0].sections.size(), 1u);
    EXPECT_EQ(slice.segments[0].sections[0].address, 0x1800u);
    const auto* section = findField(inspection.groups, "Mach-O Load Commands/0: LC_SEGMENT (__TEXT)/1: __TEXT,__text");
    ASSERT_NE(section, nullptr);
    // Only the low byte gives the section type, here 0. The bits above it are attributes and
    // remain visible in the number.
    EXPECT_EQ(section->child("flags")->value, "0x80000400 (S_REGULAR)");
    EXPECT_EQ(section->child("offset")->target, 0x800);
    EXPECT_EQ(findField(inspection.groups, "Mach-O Load Commands/0: LC_SEGMENT (__TEXT)/maxprot")->value, "0x5 (r-x)");
    // No preferred slice for ppc: the inspection's maps stay empty.
    EXPECT_TRUE(inspection.exportsByAddress.empty());
}

TEST(MachOInspector, Fat64Container) {
    MachOImage slice;
    slice.cpuType = cpuX86_64;
    slice.cpuSubtype = 0x80000003;
    slice.segment("__TEXT", 0x100000000, 0x1000, 0, 0x100, 5);
    const auto sliceBytes = slice.build();
    // The second entry would need 0x1000 + 0x9000 bytes, far more than the file has, and its
    // processor type is an unknown one.
    auto b = universal(true, {{cpuX86_64, 0x1000, 0x100}, {0x0100000D, 0x1000, 0x9000}});
    // universal() leaves the subtype at zero; it follows the cputype in the first entry.
    put(b, 8 + 4, 0x80000003, 4, true);
    b.resize(0x1000, 0);
    b.insert(b.end(), sliceBytes.begin(), sliceBytes.end());
    // The file ends at 0x1000 + 0x100, exactly where the first slice does, so a slice that touches
    // the end counts as readable.
    b.resize(0x1100, 0);
    const auto inspection = inspect(b);
    EXPECT_EQ(inspection.format, "Mach-O Universal (x86_64)");
    EXPECT_EQ(inspection.warnings(), warningsOf({"exe_truncated"}));
    const auto* container = findField(inspection.groups, "Universal (fat_arch_64)");
    ASSERT_NE(container, nullptr);
    const auto* first = findField(container->children, "0: x86_64");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->child("cputype")->value, "0x1000007 (CPU_TYPE_X86_64)");
    EXPECT_EQ(first->child("offset")->length, 8);
    EXPECT_EQ(first->child("align")->value, "0xC (2^12)");
    // The reserved field belongs to the 64-bit entry form.
    EXPECT_NE(first->child("reserved"), nullptr);
    EXPECT_EQ(first->target, 0x1000);
    const auto* second = findField(container->children, "1: cpu 0x100000D");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->child("cputype")->value, "0x100000D (" + localized("exe_machine_unknown") + ")");
    EXPECT_EQ(second->target, 0x1000); // listed with its target, but the slice runs past the end
    EXPECT_NE(findField(inspection.groups, "Mach-O x86_64 Header"), nullptr);
    EXPECT_NE(findField(inspection.groups, "Mach-O x86_64 Load Commands/0: LC_SEGMENT_64 (__TEXT)"), nullptr);
    // The segment states file offset 0 relative to its slice, and the inspection gives it relative
    // to the whole file. The virtual image base below is not moved.
    EXPECT_EQ(sliceOf(inspection).segments[0].fileOffset, 0x1000);
    EXPECT_EQ(sliceOf(inspection).imageBase(), 0x100000000u);
}

// Fixed fields that reach past cmdsize belong to the next command and are
// shown as missing, not read from there.
TEST(MachOInspector, FixedFieldsStopAtCmdsize) {
    MachOImage image;
    image.command(0x80000028, image.words({{8, 0x100}}, 8)); // LC_MAIN of 16 bytes: no stacksize
    image.command(0x2, image.words({{4, 0x200}, {4, 3}}, 8)); // LC_SYMTAB of 16 bytes: no stroff, strsize
    image.command(0x2A, kx::Bytes(8, 0));                                // LC_SOURCE_VERSION
    image.minimumSize = 0x400;
    // The bytes of the shortened commands run into the next command.
    auto b = image.build();
    const auto inspection = inspect(b);
    const auto* main = findField(inspection.groups, "Mach-O Load Commands/0: LC_MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->child("entryoff")->value, "0x100");
    // The field would lie at bytes 16 to 23, where the next command's cmd and cmdsize are. It has
    // no offset, as there are no bytes in this command to point at.
    EXPECT_EQ(main->child("stacksize")->value, localized("exe_missing"));
    EXPECT_FALSE(main->child("stacksize")->offset.has_value());
    const auto* symtab = findField(inspection.groups, "Mach-O Load Commands/1: LC_SYMTAB");
    ASSERT_NE(symtab, nullptr);
    EXPECT_EQ(symtab->child("nsyms")->value, "0x3");
    EXPECT_EQ(symtab->child("stroff")->value, localized("exe_missing"));
    EXPECT_EQ(symtab->child("strsize")->value, localized("exe_missing"));
    // A missing stacksize does not cost the entry point, since entryoff is complete.
    EXPECT_EQ(sliceOf(inspection).entryPoint, kx::MachOEntryPoint(kx::MachOEntryFileOffset{0x100}));
    EXPECT_EQ(findField(inspection.groups, "Mach-O Load Commands/2: LC_SOURCE_VERSION/version")->value,
              "0x0 (0.0.0.0.0)");
}

TEST(MachOInspector, CommandWalkEnds) {
    MachOImage image;
    image.command(0x36, kx::Bytes(8, 0)); // unnamed: hexadecimal title and a data field
    image.command(0x8, {});              // 8 bytes: no data field
    // The stated size is 0 though 8 bytes are present. Stepping by it would stay on the same
    // command for ever.
    image.command(0x2, {}, 0);           // cmdsize 0 ends the walk
    image.command(0x2, kx::Bytes(16, 0));
    const auto inspection = inspect(image.build());
    EXPECT_EQ(inspection.warnings(), warningsOf({"exe_truncated"}));
    const auto* commands = findField(inspection.groups, "Mach-O Load Commands");
    ASSERT_NE(commands, nullptr);
    // The command with size 0 is not listed, and neither is the whole one after it, because its
    // start cannot be known.
    ASSERT_EQ(commands->children.size(), 2u);
    EXPECT_EQ(commands->children[0].name, "0: 0x36");
    EXPECT_EQ(commands->children[0].child("data")->length, 8);
    EXPECT_EQ(commands->children[1].name, "1: LC_IDENT");
    EXPECT_EQ(commands->children[1].child("data"), nullptr);
}

TEST(MachOInspector, ThreadStatesAndEntryPoints) {
    struct Case {
        const char* what;
        std::uint32_t cpu;
        std::uint32_t flavor;
        std::uint32_t count;
        const char* registerName;
        std::size_t registerOffset;
    };
    // The offsets follow from the order of the registers, 8 bytes each: 16 of them come before
    // rip, giving 128, and 32 before pc, giving 256. The count is in 32-bit words, so 42 stands
    // for 168 bytes.
    const Case cases[] = {
        {"x86_64 rip", cpuX86_64, 4, 42, "rip", 128},
        {"arm64 pc", cpuARM64, 6, 68, "pc", 256},
        {"unknown flavor", cpuX86_64, 1, 42, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachOImage image;
        image.cpuType = c.cpu;
        image.command(0x80000028, image.words({{8, 0x100}, {8, 0}}, 16)); // LC_MAIN first
        // Flavor and count take the first 8 bytes, and the registers follow.
        kx::Bytes state(8 + c.count * 4, 0);
        put(state, 0, c.flavor, 4, false);
        put(state, 4, c.count, 4, false);
        if (c.registerName) put(state, 8 + c.registerOffset, 0x100000F3A, 8, false);
        image.command(0x5, state); // LC_UNIXTHREAD later wins
        image.minimumSize = 0x1000;
        const auto inspection = inspect(image.build());
        const auto* thread = findField(inspection.groups, "Mach-O Load Commands/1: LC_UNIXTHREAD");
        ASSERT_NE(thread, nullptr);
        const auto* stateField = thread->child("state");
        ASSERT_NE(stateField, nullptr);
        EXPECT_EQ(stateField->length, static_cast<std::int64_t>(c.count * 4));
        if (c.registerName) {
            ASSERT_EQ(stateField->children.size(), 1u);
            EXPECT_EQ(stateField->children[0].name, c.registerName);
            EXPECT_EQ(stateField->children[0].value, "0x100000F3A");
            // 8 bytes of cmd and cmdsize plus 8 of flavor and count give the 16 in front of the
            // registers.
            EXPECT_EQ(stateField->children[0].offset, *thread->offset + 16 + static_cast<std::int64_t>(c.registerOffset));
            EXPECT_EQ(sliceOf(inspection).entryPoint, kx::MachOEntryPoint(kx::MachOEntryVirtualAddress{0x100000F3A}));
        } else {
            EXPECT_TRUE(stateField->children.empty());
            // A flavor that is not understood yields no address, so the entry point found in
            // LC_MAIN stays in force.
            EXPECT_EQ(sliceOf(inspection).entryPoint, kx::MachOEntryPoint(kx::MachOEntryFileOffset{0x100}));
        }
    }
}

TEST(MachOInspector, LibraryAndTextCommands) {
    MachOImage image;
    image.dylib(0xC, "/usr/lib/libSystem.B.dylib");
    image.dylib(0xD, "/usr/lib/libme.dylib");
    // The text offset counts from the start of the command, so 12 is payload offset 4.
    image.command(0x8000001C, [&] { kx::Bytes p(4, 0); put(p, 0, 12, 4, false); putText(p, 4, "@loader_path/../Frameworks"); p.resize(32); return p; }());
    image.command(0xC, [&] { kx::Bytes p(16, 0); put(p, 0, 4, 4, false); return p; }()); // name offset below its field
    // The payload has 16 bytes of fixed fields and 8 for a single tool entry.
    kx::Bytes build(24, 0);
    put(build, 0, 1, 4, false);
    put(build, 4, 0x000A0F02, 4, false);
    put(build, 12, 3, 4, false); // ntools 3, but room for one
    put(build, 16, 4, 4, false);
    image.command(0x32, build);
    const auto inspection = inspect(image.build());
    const auto* commands = findField(inspection.groups, "Mach-O Load Commands");
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->children[0].name, "0: LC_LOAD_DYLIB (libSystem.B.dylib)");
    EXPECT_EQ(commands->children[0].child("name")->value, "/usr/lib/libSystem.B.dylib");
    // The 26 characters of the path and its terminating zero.
    EXPECT_EQ(commands->children[0].child("name")->length, 27);
    EXPECT_EQ(commands->children[0].child("current_version")->value, "0x10000 (1.0.0)");
    EXPECT_EQ(commands->children[1].name, "1: LC_ID_DYLIB (libme.dylib)");
    EXPECT_EQ(commands->children[2].name, "2: LC_RPATH (@loader_path/../Frameworks)");
    EXPECT_EQ(commands->children[3].child("name")->value, localized("exe_missing"));
    EXPECT_FALSE(commands->children[3].child("name")->offset.has_value());
    const auto& tools = commands->children[4];
    EXPECT_EQ(tools.child("platform")->value, "0x1 (PLATFORM_MACOS)");
    // The major version is in the upper 16 bits, followed by a byte each for minor and patch:
    // 0x000A is 10, 0x0F is 15 and 0x02 is 2.
    EXPECT_EQ(tools.child("minos")->value, "0xA0F02 (10.15.2)");
    EXPECT_NE(tools.child("tool 0"), nullptr);
    EXPECT_EQ(tools.child("tool 0")->child("tool")->value, "0x4 (TOOL_LLD)");
    // The stated number of tools does not count beyond cmdsize: the second entry would begin where
    // the command ends.
    EXPECT_EQ(tools.child("tool 1"), nullptr);
}

namespace {

// arm64 image with __TEXT (code and one stub), __DATA holding two chained
// pointers and a chained-fixups blob at 0x8000 that imports _foo from the
// first library.
MachOImage chainedImage(std::uint16_t pointerFormat, std::uint64_t first, std::uint64_t second,
                        std::uint32_t symbolsFormat = 0) {
    MachOImage image;
    image.segment("__TEXT", 0x100000000, 0x4000, 0, 0x4000, 5,
                  {{"__text", "__TEXT", 0x100003F00, 0x80, 0x3F00, 0x80000400},
                   {"__stubs", "__TEXT", 0x100003F80, 12, 0x3F80, 0x80000408, 12}});
    // File offset 0x4000 is address 0x100004000, so the two pointers are at 0x100004000 and
    // 0x100004008.
    image.segment("__DATA", 0x100004000, 0x4000, 0x4000, 0x4000, 3);
    image.dylib(0xC, "/usr/lib/libSystem.B.dylib");
    kx::Bytes fixups(8, 0);
    put(fixups, 0, 0x8000, 4, false);
    put(fixups, 4, 80, 4, false);
    // This is command 3, after two segments and the library. Tests reach its data size as byte 12
    // of commands[3], so new commands must be added behind it.
    image.command(0x80000034, fixups);
    kx::Bytes stub(12, 0);
    // The stub is at 0x100003F80, in page 0x100003000. One page further is 0x100004000, and with
    // the 8 of the load that is the second pointer, the slot that is bound to _foo.
    put(stub, 0, 0xB0000010, 4, false); // adrp x16, page + 1
    put(stub, 4, 0xF9400610, 4, false); // ldr x16, [x16, #8]
    put(stub, 8, 0xD61F0200, 4, false); // br x16
    image.data.emplace_back(0x3F80, stub);
    kx::Bytes pointers(16, 0);
    put(pointers, 0, first, 8, false);
    put(pointers, 8, second, 8, false);
    image.data.emplace_back(0x4000, pointers);
    // The blob has its header at 0, the starts at 32, the single import at 68 and the names at 72.
    // Name index 0 is an empty string, so _foo is at 73.
    kx::Bytes blob(80, 0);
    put(blob, 4, 32, 4, false);  // starts_offset
    put(blob, 8, 68, 4, false);  // imports_offset
    put(blob, 12, 72, 4, false); // symbols_offset
    put(blob, 16, 1, 4, false);  // imports_count
    put(blob, 20, 1, 4, false);  // DYLD_CHAINED_IMPORT
    put(blob, 24, symbolsFormat, 4, false);
    // Segment offsets are counted from the starts at 32, so 12 puts the __DATA record at 44. Its
    // 24 bytes end at 68, where the import begins.
    put(blob, 32, 2, 4, false);  // seg_count
    put(blob, 36, 0, 4, false);  // __TEXT: no fixups
    put(blob, 40, 12, 4, false); // __DATA record at starts + 12
    put(blob, 44, 24, 4, false);
    put(blob, 48, 0x4000, 2, false);
    put(blob, 50, pointerFormat, 2, false);
    // The segment's distance from the image base, not its virtual address.
    put(blob, 52, 0x4000, 8, false);
    put(blob, 64, 1, 2, false);  // page_count
    put(blob, 66, 0, 2, false);  // page_start[0]
    // The low 8 bits are the library ordinal, bit 8 marks a weak import, and the name offset
    // starts at bit 9. Ordinal 1 is the first library command.
    put(blob, 68, 1 | (1u << 9), 4, false); // ordinal 1, name at 1
    putText(blob, 73, "_foo");
    // This is data[2], after the stub and the pointers, and one test below replaces it by that
    // index.
    image.data.emplace_back(0x8000, blob);
    return image;
}

} // namespace

TEST(MachOInspector, ChainedFixups64Offset) {
    // Rebase to 0x3F48 (biased by the image base), next 2 × 4 bytes; then a
    // bind of import 0.
    const std::uint64_t rebase = 0x3F48 | (2ull << 51);
    // Bit 63 marks a bind and the low bits are the import index. The distance to the next pointer
    // is 0, which ends the chain.
    const std::uint64_t bind = 0 | (1ull << 63);
    const auto inspection = inspect(chainedImage(6, rebase, bind).build());
    EXPECT_TRUE(inspection.warnings().empty()) << inspection.warnings().front();
    const auto& slice = sliceOf(inspection);
    // 0x100000000 + 0x3F48 lies inside __text, so the rebased pointer is kept as a code target.
    EXPECT_EQ(slice.rebaseCodeTargets, std::vector<std::uint64_t>{0x100003F48});
    EXPECT_EQ(slice.importSlots, (std::map<std::uint64_t, std::string>{{0x100004008, "libSystem.B.dylib:_foo"}}));
    // The stub loads that slot, so it is named after the import.
    EXPECT_EQ(slice.symbolNames.at(0x100003F80), "_foo$stub");
    EXPECT_EQ(inspection.importsByAddress, slice.importSlots);

    const auto* group = findField(inspection.groups, "Mach-O Chained Fixups");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->child("imports_format")->value, "0x1 (DYLD_CHAINED_IMPORT)");
    EXPECT_EQ(group->child("symbols_format")->value, "0x0 (uncompressed)");
    // The stored offset is relative to the blob, while the target is a place in the file.
    EXPECT_EQ(group->child("starts_offset")->target, 0x8000 + 32);
    const auto* import = findField(group->children, "imports/0: libSystem.B.dylib:_foo");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->child("lib_ordinal")->value, "1");
    EXPECT_EQ(import->child("weak_import")->value, "false");
    const auto* record = findField(group->children, "starts_in_image/seg_info_offset[1]/starts_in_segment");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->child("pointer_format")->value, "0x6 (DYLD_CHAINED_PTR_64_OFFSET)");
    EXPECT_EQ(record->child("page_start[0]")->value, "0x0");
    // An offset of 0 means that the segment has no record, so nothing is shown beneath it.
    EXPECT_TRUE(findField(group->children, "starts_in_image/seg_info_offset[0]")->children.empty());
}

// Authenticated arm64e rebases hold an offset from the image's start, the
// plain ones a virtual address.
TEST(MachOInspector, ChainedFixupsArm64eRebases) {
    // Bit 63 marks the authenticated form. The 1 at bit 51 leads to the second pointer 8 bytes on,
    // so this format counts in units of 8, where format 6 counts in units of 4.
    const std::uint64_t authRebase = (1ull << 63) | 0x3F48 | (1ull << 51);
    const std::uint64_t plainRebase = 0x100003F50;
    const auto inspection = inspect(chainedImage(1, authRebase, plainRebase).build());
    // Both forms arrive as full addresses: the image base is added to 0x3F48, and 0x100003F50 is
    // taken as it stands.
    EXPECT_EQ(sliceOf(inspection).rebaseCodeTargets, (std::vector<std::uint64_t>{0x100003F48, 0x100003F50}));
}

TEST(MachOInspector, ChainedFixupsUnsupportedAndShort) {
    // Compressed symbol names: no imports, the starts are still walked.
    const auto compressed = inspect(chainedImage(6, 0x3F48, 0, 1).build());
    EXPECT_EQ(compressed.warnings(), warningsOf({"exe_macho_fixup_format_unsupported"}));
    EXPECT_TRUE(findField(compressed.groups, "Mach-O Chained Fixups/imports")->children.empty());
    // The rebase needs no import names, so it is still found.
    EXPECT_EQ(sliceOf(compressed).rebaseCodeTargets, std::vector<std::uint64_t>{0x100003F48});

    auto image = chainedImage(6, 0, 0);
    // One byte less than the 28-byte blob header, so no field is read and no group appears.
    put(image.commands[3], 12, 27, 4, false); // datasize 27
    const auto shortBlob = inspect(image.build());
    EXPECT_EQ(shortBlob.warnings(), warningsOf({"exe_truncated"}));
    EXPECT_EQ(findField(shortBlob.groups, "Mach-O Chained Fixups"), nullptr);
}

// Page starts may send the walk down the same long chain again and again;
// every link is charged to the budget so a crafted file cannot hang it.
TEST(MachOInspector, ChainWalkIsChargedToTheBudget) {
    auto image = chainedImage(6, 0, 0);
    kx::Bytes chain(0x4000, 0);
    // Each 4-byte word has the bit that becomes bit 51 when it is the upper half of a pointer. The
    // chain therefore moves on by 4 bytes a link and has about 4096 links in the segment.
    for (std::size_t i = 0; i < chain.size(); i += 4) put(chain, i, 0x00080000, 4, false); // next 1 everywhere
    // Added after the pointers for the same offset, so it replaces them when the image is built.
    image.data.emplace_back(0x4000, chain);
    const std::size_t pages = 2000;
    kx::Bytes blob = image.data[2].second;
    // The 2000 page starts of 2 bytes each begin at 66 and end at 4066, so import and names have
    // to move behind them. Walking the full chain from each would take about 8 million steps.
    blob.resize(68 + 2 * pages, 0);
    put(blob, 8, 68 + 2 * pages, 4, false); // imports after the page starts
    put(blob, 12, 72 + 2 * pages, 4, false);
    put(blob, 48, 0, 2, false);     // page_size 0: every page starts at the chain's head
    put(blob, 64, pages, 2, false); // page_count
    put(blob, 68 + 2 * pages, 1 | (1u << 9), 4, false);
    putText(blob, 73 + 2 * pages, "_foo");
    image.data[2].second = blob;
    // The command states the old size of 80, which would cut the enlarged blob off.
    put(image.commands[3], 12, blob.size(), 4, false);
    const auto inspection = inspect(image.build());
    EXPECT_EQ(inspection.warnings(), warningsOf({"exe_macho_limit"}));
    // Six fixed fields and one child for each page: the list is complete even though the walk was
    // stopped.
    EXPECT_EQ(findField(inspection.groups, "Mach-O Chained Fixups/starts_in_image/seg_info_offset[1]/starts_in_segment")
                  ->children.size(),
              6 + pages);
}

TEST(MachOInspector, Names) {
    // The subtype is 2 under its top byte, which holds capability bits and must not prevent the
    // match.
    EXPECT_EQ(kx::cpuTypeName(0x0100000C, 0x80000002), "arm64e");
    EXPECT_EQ(kx::cpuTypeName(0x0100000C, 0), "arm64");
    EXPECT_EQ(kx::cpuTypeName(0x0100000D, 0), "cpu 0x100000D");
    // A negative type is shown by its 32-bit pattern, not with a minus sign.
    EXPECT_EQ(kx::cpuTypeName(-1, 0), "cpu 0xFFFFFFFF");
    EXPECT_EQ(kx::cpuTypeConstantName(0x0100000D), localized("exe_machine_unknown"));
    // The top bit is part of the command's identity: with it 0x22 has another name, and 0x28 has a
    // name only with it.
    EXPECT_EQ(kx::machOLoadCommandName(0x80000022), "LC_DYLD_INFO_ONLY");
    EXPECT_EQ(kx::machOLoadCommandName(0x22), "LC_DYLD_INFO");
    EXPECT_EQ(kx::machOLoadCommandName(0x28), std::nullopt);
    EXPECT_EQ(kx::machOFileTypeName(2), "MH_EXECUTE");
    EXPECT_EQ(kx::machOFileTypeName(13), std::nullopt);
    EXPECT_EQ(kx::machOSectionTypeName(0x80000400 & 0xFF), "S_REGULAR");
    EXPECT_EQ(kx::machOHeaderFlagNames().size(), 29u);
    // The bits are read 1, write 2 and execute 4, so 3 is read and write.
    EXPECT_EQ(kx::protectionText(3), "rw-");
    EXPECT_EQ(kx::protectionText(0), "---");
    EXPECT_EQ(kx::packedVersionText(0), "0.0.0");
    // The first number starts at bit 40 and the four after it have 10 bits each.
    EXPECT_EQ(kx::sourceVersionText((24ull << 40) | (10ull << 30) | (1ull << 20) | (2ull << 10) | 3), "24.10.1.2.3");
    kx::MachOSlice slice;
    slice.cpuType = 0x0100000C;
    slice.cpuSubtype = 0x80000002;
    slice.is64 = true;
    EXPECT_EQ(slice.formatText(), "Mach-O arm64e (64 Bit)");
    slice.cpuType = 123;
    slice.is64 = false;
    EXPECT_EQ(slice.formatText(), "Mach-O cpu 0x7B (32 Bit)");
    // An unknown processor is still a usable slice: it has a format text and the kind other.
    EXPECT_EQ(slice.cpuKind(), kx::MachOCPUKind::other);
}

// The choice goes by processor and not by position. The pointer refers into slices, so it is
// compared with the address of the element itself.
TEST(MachOInspector, PreferredSlice) {
    auto slice = [](std::int32_t cpu) {
        kx::MachOSlice s;
        s.cpuType = cpu;
        return s;
    };
    kx::MachOExecutable three{true, {slice(18), slice(0x01000007), slice(0x0100000C)}};
    // arm64 wins although x86_64 comes before it.
    EXPECT_EQ(three.preferredSlice(), &three.slices[2]);
    kx::MachOExecutable old{true, {slice(18), slice(7)}};
    // 7 is 32-bit x86, which is still taken when there is nothing better.
    EXPECT_EQ(old.preferredSlice(), &old.slices[1]);
    kx::MachOExecutable ppc{true, {slice(18)}};
    // With ppc alone there is no preferred slice, so callers have to expect null.
    EXPECT_EQ(ppc.preferredSlice(), nullptr);
}
