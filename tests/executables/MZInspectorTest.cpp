// DOS headers built byte by byte.
#include "ExeTestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/ExecutableInspector.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

using namespace kxtest;
using kx::localized;

namespace {

// The size should be at least 10, since putLE would otherwise lengthen the buffer to hold the
// paragraph count.
kx::Bytes dosHeader(std::uint16_t paragraphs, std::size_t size) {
    kx::Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    putLE(b, 8, paragraphs, 2);
    return b;
}

// The reference usually points into the inspection, which must outlive it. A missing field fails
// the test but yields an empty field, so the caller can go on.
const kx::ExecutableField& dosField(const kx::ExecutableInspection& inspection, const std::string& key) {
    const auto* f = findField(inspection.groups, "DOS/" + localized(key));
    EXPECT_NE(f, nullptr) << key;
    static const kx::ExecutableField none;
    return f ? *f : none;
}

} // namespace

TEST(MZInspector, EntryPicksReaderByValidation) {
    // Empty input, half a signature and the swapped letters are all refused before any reader
    // runs.
    EXPECT_FALSE(kx::inspectExecutable(kx::ByteView()).has_value());
    EXPECT_FALSE(kx::inspectExecutable(kx::Bytes{'M'}).has_value());
    EXPECT_FALSE(kx::inspectExecutable(kx::Bytes{'Z', 'M', 0, 0}).has_value());
    // "MZ" wins whatever follows, even a Mach-O magic.
    const auto inspection = kx::inspectExecutable(kx::Bytes{'M', 'Z', 0xCF, 0xFA, 0xED, 0xFE});
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->format, "MZ / DOS (16 Bit)");
    // Calling the inspector directly skips that refusal: it returns an inspection with an empty
    // format and one warning.
    EXPECT_EQ(kx::ExecutableInspector::inspect(kx::Bytes{'X', 'Y'}).format, "");
    EXPECT_EQ(kx::ExecutableInspector::inspect(kx::Bytes{'X', 'Y'}).warnings(),
              std::vector<std::string>{localized("exe_not_mz")});
}

TEST(MZInspector, TwoBytesOnly) {
    const auto inspection = *kx::inspectExecutable(kx::Bytes{'M', 'Z'});
    EXPECT_FALSE(inspection.executable.has_value());
    EXPECT_EQ(inspection.warnings(), std::vector<std::string>{localized("exe_truncated")});
    ASSERT_EQ(inspection.groups.size(), 1u);
    const auto& fields = inspection.groups[0].children;
    EXPECT_EQ(fields[0].value, "MZ");
    EXPECT_EQ(fields[0].offset, 0);
    // A plain field whose bytes are absent stays in the list, with a placeholder value and no
    // offset.
    const auto& pages = dosField(inspection, "exe_dos_pages_in_file");
    EXPECT_EQ(pages.value, localized("exe_missing"));
    EXPECT_FALSE(pages.offset.has_value());
    // Stack and entry point need their words; without them they are left out.
    EXPECT_EQ(findField(inspection.groups, "DOS/" + localized("exe_dos_initial_stack")), nullptr);
}

TEST(MZInspector, ShortHeaderIsAPlainDOSProgram) {
    // 28 bytes hold the fourteen header words up to the overlay number. They make twelve fields
    // because SS with SP and CS with IP are each shown as one. Two paragraphs announce a 32-byte
    // header, and that alone brings no warning.
    auto b = dosHeader(2, 28);
    putLE(b, 14, 0x1234, 2); // SS
    putLE(b, 16, 0x0100, 2); // SP
    const auto inspection = *kx::inspectExecutable(b);
    EXPECT_TRUE(inspection.warnings().empty());
    EXPECT_EQ(inspection.groups[0].children.size(), 12u);
    ASSERT_TRUE(inspection.executable && std::holds_alternative<kx::MZExecutable>(*inspection.executable));
    const auto& header = std::get<kx::MZExecutable>(*inspection.executable).header;
    EXPECT_EQ(header.headerParagraphs, 2);
    // The new header offset sits at byte 60, far past this header, so it is absent rather than 0.
    EXPECT_FALSE(header.newHeaderOffset.has_value());
    EXPECT_EQ(dosField(inspection, "exe_dos_initial_stack").value, "[1234]:[0100]");
}

// FFFF:0010 is 0xFFFF0 + 0x10 = 0x100000, which wraps to 0 in a 20-bit address space. Adding the
// header of two paragraphs gives file offset 0x20.
TEST(MZInspector, EntryPointWrapsAtOneMegabyte) {
    auto b = dosHeader(2, 64);
    putLE(b, 22, 0xFFFF, 2); // CS
    putLE(b, 20, 0x0010, 2); // IP
    const auto inspection = *kx::inspectExecutable(b);
    const auto& entry = dosField(inspection, "exe_dos_entrypoint");
    EXPECT_EQ(entry.value, "[FFFF]:[0010]");
    EXPECT_EQ(entry.target, 0x20);
    // The field is located at its IP word, the lower of the two words it combines.
    EXPECT_EQ(entry.offset, 20);
}

// Each entry takes four bytes, offset word first. The last case leaves 18 bytes after 0x40, enough
// for four entries and half of a fifth; the four are kept and a truncation warning is added.
TEST(MZInspector, RelocationTable) {
    struct Case {
        const char* what;
        std::uint16_t count;
        std::size_t fileSize;
        std::size_t children;
        bool truncated;
    };
    const Case cases[] = {
        {"count 0", 0, 200, 0, false},
        {"all fit", 3, 200, 3, false},
        {"runs past the end", 10, 0x40 + 4 * 4 + 2, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = dosHeader(2, c.fileSize);
        putLE(b, 6, c.count, 2);
        putLE(b, 24, 0x40, 2);
        // Only entries that fit are written, because putLE would grow the file and undo the
        // truncation under test.
        for (std::size_t i = 0; i < c.count && 0x40 + 4 * i + 4 <= b.size(); ++i) {
            putLE(b, 0x40 + 4 * i, 2 * i, 2);   // offset
            putLE(b, 0x40 + 4 * i + 2, 1, 2);   // segment
        }
        const auto inspection = *kx::inspectExecutable(b);
        const auto& table = dosField(inspection, "exe_dos_relocation_table");
        EXPECT_EQ(table.children.size(), c.children);
        // With a count of 0 the table has nothing to point at, even though its address word is
        // set.
        EXPECT_EQ(table.target.has_value(), c.count != 0);
        EXPECT_EQ(inspection.hasWarning(localized("exe_truncated")), c.truncated);
        if (c.children > 1) {
            EXPECT_EQ(table.children[1].name, "1");
            EXPECT_EQ(table.children[1].value, "[0001]:[0002]");
            EXPECT_EQ(table.children[1].offset, 0x44);
            // Segments count from the load image, so the header's two paragraphs are added first:
            // (2 + 1) * 16 + 2 = 50.
            EXPECT_EQ(table.children[1].target, (2 + 1) * 16 + 2);
        }
    }
}

// The budget grows with the input: a relocation table the file holds is
// read whole, however long.
TEST(MZInspector, RelocationTableTheFileHoldsIsReadWhole) {
    // The file has 64 + 120000 bytes, so the last of the 30000 entries ends exactly at its end.
    auto b = dosHeader(2, 0x40 + 4 * 30000);
    putLE(b, 6, 30000, 2);
    putLE(b, 24, 0x40, 2);
    const auto inspection = *kx::inspectExecutable(b);
    EXPECT_EQ(dosField(inspection, "exe_dos_relocation_table").children.size(), 30000u);
    EXPECT_TRUE(inspection.warnings().empty());
}

// The outcome depends on the word at byte 60 and the two letters it leads to. Offset 0 means there
// is no newer header and stays silent. At 126 in a 128-byte file only two bytes remain, which
// counts as truncated. In all cases the file is still reported as a DOS program.
TEST(MZInspector, NewHeaderProbe) {
    struct Case {
        const char* what;
        std::uint32_t newHeader;
        std::size_t fileSize;
        const char* signature;
        const char* warning; // nullptr: none
    };
    const Case cases[] = {
        {"offset 0", 0, 128, "", nullptr},
        {"NE", 0x40, 128, "NE", "exe_legacy_extension"},
        {"LE", 0x40, 128, "LE", "exe_legacy_extension"},
        {"LX", 0x40, 128, "LX", "exe_legacy_extension"},
        {"other", 0x40, 128, "QQ", "exe_unknown_extension"},
        {"beyond the data", 126, 128, "", "exe_truncated"},
        {"word itself beyond the data", 0, 62, "", "exe_truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = dosHeader(4, c.fileSize);
        // Writing the word into the 62-byte file would extend it to 64 bytes and remove the case.
        if (c.fileSize >= 64) putLE(b, 60, c.newHeader, 4);
        if (*c.signature) {
            b[c.newHeader] = static_cast<std::uint8_t>(c.signature[0]);
            b[c.newHeader + 1] = static_cast<std::uint8_t>(c.signature[1]);
        }
        const auto inspection = *kx::inspectExecutable(b);
        EXPECT_EQ(inspection.format, "MZ / DOS (16 Bit)");
        ASSERT_TRUE(inspection.executable && std::holds_alternative<kx::MZExecutable>(*inspection.executable));
        EXPECT_EQ(inspection.warnings(),
                  c.warning ? std::vector<std::string>{localized(c.warning)} : std::vector<std::string>{});
        // The offset is kept whenever its word is present, even if it is 0 or points too near the
        // end.
        EXPECT_EQ(std::get<kx::MZExecutable>(*inspection.executable).header.newHeaderOffset.has_value(),
                  c.fileSize >= 64);
    }
}

// A DOS program assembled by hand: header, one relocation, code.
TEST(MZInspector, SmallDOSProgram) {
    // Four paragraphs make a 64-byte header, so the load image starts at offset 64 and the seven
    // code bytes end the file at 71.
    kx::Bytes b = dosHeader(4, 64);
    // One page with 80 bytes used declares slightly more than those 71 bytes; no warning is
    // expected for it.
    putLE(b, 2, 80, 2);   // bytes on last page
    putLE(b, 4, 1, 2);    // pages
    putLE(b, 6, 1, 2);    // one relocation
    putLE(b, 24, 0x1C, 2); // table inside the header's reserved words
    // Entry 0000:0001 marks the operand of the first instruction, the word a DOS loader adjusts by
    // the load segment. In the file that is 4 * 16 + 1 = 65.
    putLE(b, 0x1C, 0x0001, 2);
    // Code: mov ax, seg data; int 21h.
    const kx::Bytes code = {0xB8, 0x00, 0x00, 0xB4, 0x4C, 0xCD, 0x21};
    b.insert(b.end(), code.begin(), code.end());
    const auto inspection = *kx::inspectExecutable(b);
    EXPECT_EQ(dosField(inspection, "exe_dos_bytes_on_last_page").value, "80");
    EXPECT_EQ(dosField(inspection, "exe_dos_new_header_address").value, "0x0");
    EXPECT_TRUE(inspection.warnings().empty());
    const auto& table = dosField(inspection, "exe_dos_relocation_table");
    ASSERT_EQ(table.children.size(), 1u);
    EXPECT_EQ(table.children[0].value, "[0000]:[0001]");
    EXPECT_EQ(table.children[0].target, 65); // second byte of the load image
    // CS and IP were left at zero, so the entry point is the first byte after the header.
    EXPECT_EQ(dosField(inspection, "exe_dos_entrypoint").target, 64);
    // The relocation entry occupies the first two reserved words, and the same bytes are still
    // listed as reserved words.
    ASSERT_EQ(findField(inspection.groups, "DOS/" + localized("exe_dos_reserved_words"))->children.size(), 4u);
}
