// The stream builder over small PDBs made in memory.
#include "debuginfo/DebugSymbols.h"
#include "debuginfo/PDBFile.h"

#include "MsfWriter.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using testing::appendU16;
using testing::appendU32;
using testing::putU32;
using testing::writeMsf;
using Kind = DebugSymbol::Kind;

// Builds one symbol record: a 16-bit length, a 16-bit kind, then flags, offset, segment and the
// zero-terminated name.
Bytes publicRecord(std::uint32_t flags, std::uint32_t offset, std::uint16_t segment, const std::string& name) {
    Bytes fields;
    appendU32(fields, flags);
    appendU32(fields, offset);
    appendU16(fields, segment);
    fields.insert(fields.end(), name.begin(), name.end());
    fields.push_back(0);
    Bytes record;
    // The length counts the kind but not itself, hence the 2 added to the fields. For "_foo@12"
    // the fields take 4+4+2+8 = 18 bytes, so 20 is written and the record occupies 22.
    appendU16(record, static_cast<std::uint16_t>(fields.size() + 2));
    appendU16(record, 0x110E);
    record.insert(record.end(), fields.begin(), fields.end());
    return record;
}

// Lays out a 64-byte header with the contributions directly behind it. No module bytes are ever
// written, so a positive moduleInfoSize would claim the start of the contributions as module
// information. A size of -1 is stored as 0xFFFFFFFF.
Bytes dbiStream(std::uint16_t symbolStream, std::int32_t moduleInfoSize, const Bytes& contributions) {
    Bytes dbi(64, 0);
    putU32(dbi, 0, 0xFFFFFFFF);
    putU32(dbi, 4, 19990903);
    dbi[20] = static_cast<std::uint8_t>(symbolStream);
    dbi[21] = static_cast<std::uint8_t>(symbolStream >> 8);
    putU32(dbi, 24, static_cast<std::uint32_t>(moduleInfoSize));
    putU32(dbi, 28, static_cast<std::uint32_t>(contributions.size()));
    dbi.insert(dbi.end(), contributions.begin(), contributions.end());
    return dbi;
}

// Each entry is 28 bytes: section 1, an offset of 0x100 times its index, a size, flags, the index
// as module number, and zeros for the rest. The extra bytes form a tail too short for another
// entry.
Bytes contributionSubstream(std::uint32_t version, int entries, int extra) {
    Bytes out;
    appendU32(out, version);
    for (int i = 0; i < entries; ++i) {
        appendU16(out, 1);
        appendU16(out, 0);
        appendU32(out, 0x100 * static_cast<std::uint32_t>(i));
        appendU32(out, 0x10);
        appendU32(out, 0x20);
        appendU16(out, static_cast<std::uint16_t>(i));
        out.resize(out.size() + 10, 0);
    }
    out.resize(out.size() + static_cast<size_t>(extra), 0);
    return out;
}

// Segment numbers in the records count from 1, so segment 1 is text and segment 2 is high. The
// high base lies 0x1000 below 2^32, which lets a small offset overflow a 32-bit address.
std::vector<ExecutableSection> twoSections() {
    ExecutableSection text, high;
    text.rva = 0x1000;
    high.rva = 0xFFFFF000;
    return {text, high};
}

// The position in the vector is the stream number: these tests put types at 2 and the DBI stream
// at 3. The literal 3 passed to PDBFile is the age, read back by the first test.
DebugSymbols build(const std::vector<std::optional<Bytes>>& streams, bool strip) {
    auto msf = MSFFile::open(writeMsf(512, streams));
    EXPECT_TRUE(msf.has_value());
    PDBFile pdb{*msf, {}, 3, std::nullopt};
    return pdb.makeDebugSymbols("x.pdb", twoSections(), strip);
}

// A type stream with one record, so that its presence can be seen.
Bytes typeStream() {
    // The index range 0x1000 to 0x1001 excludes its end, so it holds one record. The 8 is the size
    // of all record bytes: a 2-byte length plus the 6 bytes it counts. The second 0x1001 is that
    // record's kind and has nothing to do with the index range.
    Bytes out;
    appendU32(out, 20040203);
    appendU32(out, 56);
    appendU32(out, 0x1000);
    appendU32(out, 0x1001);
    appendU32(out, 8);
    out.resize(56, 0);
    appendU16(out, 6);
    appendU16(out, 0x1001);
    appendU32(out, 0x74);
    return out;
}

// Types are absent here although stream 2 is well formed, because they are only delivered along
// with a readable DBI stream. The age and source still come through.
TEST(PdbBuilder, MissingOrBrokenDbiGivesEmptySymbols) {
    auto noDbi = build({Bytes{}, Bytes{}, typeStream()}, false);
    EXPECT_TRUE(noDbi.symbols().empty());
    EXPECT_FALSE(noDbi.types().has_value());
    EXPECT_EQ(noDbi.age(), 3u);
    EXPECT_TRUE(noDbi.source().has_value());

    auto negative = build({Bytes{}, Bytes{}, typeStream(), dbiStream(0xFFFF, -1, {})}, false);
    EXPECT_TRUE(negative.modules().empty());
    EXPECT_FALSE(negative.types().has_value());

    // The control for the two cases above: the same type stream is read once the DBI header is
    // sound, so its absence there is due to the DBI stream alone.
    auto good = build({Bytes{}, Bytes{}, typeStream(), dbiStream(0xFFFF, 0, {})}, false);
    EXPECT_TRUE(good.types().has_value());
}

TEST(PdbBuilder, ContributionsFollowAShortModuleSubstream) {
    // The substream is 4 + 3*28 + 5 = 93 bytes; the 5 left over must not become a fourth entry.
    // Addresses are the text base plus 0, 0x100 and 0x200.
    auto three = build({Bytes{}, Bytes{}, Bytes{}, dbiStream(0xFFFF, 0, contributionSubstream(0xF12EBA2D, 3, 5))}, false);
    EXPECT_EQ(three.contributionRVA(), (std::vector<std::uint32_t>{0x1000, 0x1100, 0x1200}));
    EXPECT_EQ(three.contributionModule(), (std::vector<std::uint32_t>{0, 1, 2}));
    auto unknown = build({Bytes{}, Bytes{}, Bytes{}, dbiStream(0xFFFF, 0, contributionSubstream(0x12345678, 3, 0))}, false);
    EXPECT_TRUE(unknown.contributionRVA().empty());
}

// The last three entries must vanish: segment 0 names no section, segment 3 is past the two there
// are, and 0xFFFFF000 + 0x1000 wraps to 0. Any nonzero flags value used here makes a function,
// zero makes data.
TEST(PdbBuilder, PublicNamesKindsAndAddresses) {
    Bytes publics;
    struct Entry {
        std::uint32_t flags;
        std::uint32_t offset;
        std::uint16_t segment;
        const char* name;
    };
    const Entry entries[] = {
        {2, 0x10, 1, "_foo@12"},       {1, 0x20, 1, "@bar@8"},          {3, 0x30, 1, "__imp__baz@4"},
        {0, 0x40, 1, "__imp_qux"},     {0, 0x50, 1, "word@ab"},         {2, 0x60, 1, "?bad@@YK"},
        {2, 0x70, 1, "?f@@YAXH@Z"},    {2, 0x80, 0, "_segmentZero"},    {2, 0x90, 3, "_pastSections"},
        {2, 0x1000, 2, "_wraps"},
    };
    for (const auto& e : entries) {
        const Bytes r = publicRecord(e.flags, e.offset, e.segment, e.name);
        publics.insert(publics.end(), r.begin(), r.end());
    }
    // The publics sit at index 5, which is the stream number given to dbiStream; moving them means
    // changing both.
    const std::vector<std::optional<Bytes>> streams = {Bytes{}, Bytes{}, Bytes{}, dbiStream(5, 0, {}), Bytes{}, publics};
    const std::vector<std::pair<const char*, Kind>> stripped = {
        {"foo", Kind::publicFunction},   {"bar", Kind::publicFunction}, {"__imp_baz", Kind::publicFunction},
        {"__imp_qux", Kind::publicData}, {"word@ab", Kind::publicData}, {"?bad@@YK", Kind::publicFunction},
        {"f", Kind::publicFunction},
    };
    auto withStrip = build(streams, true);
    ASSERT_EQ(withStrip.symbols().size(), stripped.size());
    for (size_t i = 0; i < stripped.size(); ++i) {
        EXPECT_EQ(withStrip.symbols()[i].name, stripped[i].first);
        EXPECT_EQ(withStrip.symbols()[i].kind, stripped[i].second) << stripped[i].first;
        // Holds because the kept entries come first, with offsets rising by 0x10 from 0x10 in
        // section 1.
        EXPECT_EQ(withStrip.symbols()[i].rva, 0x1010u + 0x10u * i);
    }
    // A C++ name that cannot be undecorated stays as it is and gets no signature.
    EXPECT_FALSE(withStrip.symbols()[5].signature.has_value());
    EXPECT_EQ(withStrip.signature(0x1070), "void f(int)");

    // Strip affects only the C decorations; the C++ name is still reduced to "f".
    auto withoutStrip = build(streams, false);
    ASSERT_EQ(withoutStrip.symbols().size(), stripped.size());
    EXPECT_EQ(withoutStrip.symbols()[0].name, "_foo@12");
    EXPECT_EQ(withoutStrip.symbols()[2].name, "__imp__baz@4");
    EXPECT_EQ(withoutStrip.symbols()[6].name, "f");
}

TEST(PdbBuilder, NamedStreamMap) {
    Bytes map;
    const std::string names = std::string("/LinkInfo") + '\0' + "/names" + '\0';
    appendU32(map, static_cast<std::uint32_t>(names.size()));
    map.insert(map.end(), names.begin(), names.end());
    appendU32(map, 2);  // entries
    appendU32(map, 4);  // capacity
    appendU32(map, 1);
    // Bits 0 and 1 mark two occupied slots, and only occupied slots have a pair below. A pair is a
    // name's offset in the text and its stream: "/LinkInfo" takes 10 bytes with its zero, so
    // "/names" starts at 10.
    appendU32(map, 3);  // present bits
    appendU32(map, 0);  // deleted bits
    appendU32(map, 0);
    appendU32(map, 5);
    appendU32(map, 10);
    appendU32(map, 12);
    EXPECT_EQ(PDBFile::namedStreamIndex("/names", ByteReader(map)), 12);
    EXPECT_EQ(PDBFile::namedStreamIndex("/LinkInfo", ByteReader(map)), 5);
    EXPECT_FALSE(PDBFile::namedStreamIndex("/src/headerblock", ByteReader(map)).has_value());
    // The last 8 bytes are the pair (10, 12). Its offset becomes 999, far outside the name text.
    Bytes badKey = map;
    putU32(badKey, badKey.size() - 8, 999);
    EXPECT_FALSE(PDBFile::namedStreamIndex("/names", ByteReader(badKey)).has_value());
    Bytes cut(map.begin(), map.end() - 4);
    EXPECT_FALSE(PDBFile::namedStreamIndex("/names", ByteReader(cut)).has_value());
}

} // namespace
} // namespace kx
