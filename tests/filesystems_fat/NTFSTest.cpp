/*
 * Checks the NTFS readers at three levels: byte arrays built by hand, small volumes put together
 * in memory, and images made by mkntfs, ntfscp and ntfs-3g. The builders write attributes, records
 * and index blocks in their on-disk form, so the readers have to undo the update sequence
 * themselves. The image tests compare listings and record fields with what ntfsls and ntfsinfo
 * print, then damage the bytes at offsets computed from the intact volume and check what is still
 * listed and which diagnostic names the place. One filled volume is built once and shared by the
 * later tests, which damage copies of it.
 */
#include "FixtureTools.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "foundation/FileNameOrder.h"
#include "foundation/LocatedDiagnosticText.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <sys/xattr.h>

namespace kx {
namespace {

using test::numberAfter;
using test::put16;
using test::put32;
using test::put64;

// In a mapping pair the header's low digit counts the length bytes and the high digit the LCN
// bytes. 0x21 0x18 0x34 0x56 is 24 clusters at 0x5634; 0x11 0x08 0xF0 is 8 clusters at a signed
// step of -16 from there, which is 0x5624.
TEST(NTFSDataRunsTest, DecodesMappingPairs) {
    const Bytes pairs = {0x21, 0x18, 0x34, 0x56, 0x11, 0x08, 0xF0, 0x00};
    const auto runs = decodeNTFSDataRuns(pairs, 0);
    EXPECT_EQ(runs, (std::vector<NTFSDataRun>{{24, 0x5634}, {8, 0x5624}}));
    // VCN 25 is the second cluster of the second run, as the first covers 0 to 23. The last
    // argument, 1000, is the volume's start and is added once.
    EXPECT_EQ(ntfsByteOffsetOfVCN(25, runs, 4096, 1000), 1000u + 4096u * (0x5624 + 1));
    // The runs cover VCN 0 to 31, so 32 is the first one outside.
    EXPECT_FALSE(ntfsByteOffsetOfVCN(32, runs, 4096, 0));

    // A header with no LCN bytes is a hole: the run has a length of 5 but no place on disk, so a
    // VCN in it has no offset.
    const auto sparse = decodeNTFSDataRuns(Bytes{0x01, 0x05, 0x00}, 0);
    EXPECT_EQ(sparse, (std::vector<NTFSDataRun>{{5, std::nullopt}}));
    EXPECT_FALSE(ntfsByteOffsetOfVCN(2, sparse, 4096, 0));

    // An LCN sum past 64 bits ends the array; a negative LCN maps to nothing.
    const Bytes overflow = {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x00};
    // Both pairs step by 0x7F00000000000000. The first is a valid LCN and is kept; adding the
    // second would pass the largest signed 64-bit value.
    EXPECT_EQ(decodeNTFSDataRuns(overflow, 0).size(), 1u);
    const auto negative = decodeNTFSDataRuns(Bytes{0x11, 0x04, 0xF0, 0x00}, 0);
    ASSERT_EQ(negative.size(), 1u);
    // 0xF0 is sign-extended from the previous LCN of 0, which gives -16. The run is decoded as it
    // stands, and the refusal comes when an offset is asked for.
    EXPECT_EQ(negative[0].lcn, -16);
    EXPECT_FALSE(ntfsByteOffsetOfVCN(0, negative, 4096, 0));
    // A run too long for the cluster size overflows: nothing, no crash.
    EXPECT_FALSE(ntfsByteOffsetOfVCN(0, {{~0ull, 1ll << 62}}, 4096, 0));
    // A start past the bytes gives no runs, unlike a pair that starts inside and is cut off.
    EXPECT_TRUE(decodeNTFSDataRuns(Bytes{0x21, 0x18}, 5).empty());
    EXPECT_EQ(decodeNTFSDataRuns(Bytes{0x21, 0x18}, 0).size(), 1u);  // missing bytes read as 0

    // The lowest byte comes first: 1 + 2 * 256 + 3 * 65536.
    EXPECT_EQ(readLittleEndianField(Bytes{1, 2, 3}, 0, 3), 0x030201u);
    // Four bytes are asked for from index 1 but two exist, so the value is 2 + 3 * 256.
    EXPECT_EQ(readLittleEndianField(Bytes{1, 2, 3}, 1, 4), 0x0302u);
    // A field wider than 8 bytes keeps to what 64 bits can hold, and a width of 0 gives 0.
    EXPECT_EQ(readLittleEndianField(Bytes(12, 0xFF), 0, 12), ~0ull);
    EXPECT_EQ(readLittleEndianField(Bytes{1}, 0, 0), 0u);
}

TEST(NTFSFixupsTest, StrideFollowsBufferAndCount) {
    // The word count includes the sequence number itself, so the stride is the size divided by one
    // less: 1024 / 2 and 4096 / 8 are both 512.
    for (auto [size, words] : {std::pair<int, int>{1024, 3}, {4096, 9}}) {
        Bytes block(static_cast<std::size_t>(size), 0xAA);
        // Word j is stored as the bytes j and 0x11, so the checks below show which word landed at
        // which sector end.
        for (int j = 0; j < words; ++j) put16(block, 48 + 2 * j, static_cast<std::uint16_t>(0x1100 + j));
        // The sector ends hold 0xAA and not word 0, and they are still replaced: this function
        // puts the words back without comparing the stamp.
        const Bytes fixed = applyNTFSFixups(block, 48, words);
        for (int j = 1; j < words; ++j) {
            EXPECT_EQ(fixed[512 * j - 2], 0x00 + j);
            EXPECT_EQ(fixed[512 * j - 1], 0x11);
        }
        // The first byte of the second sector keeps its filling, so the replacement does not reach
        // past the sector end.
        EXPECT_EQ(fixed[511 + 1], 0xAA);
    }
    const Bytes small = {1, 2, 3};
    // A count of 1 is a sequence number with no words to put back, so nothing changes.
    EXPECT_EQ(applyNTFSFixups(small, 0, 1), small);
    EXPECT_EQ(applyNTFSFixups(small, 0, 3), small);  // stride 1
    EXPECT_EQ(applyNTFSFixups(Bytes(8, 0), 100, 2), Bytes(8, 0));  // array outside: words read as 0
}

// Builds a resident attribute as it lies in a record: a 24-byte header, the name, then the value.
// Value offset and total length are rounded up to 8. A 40-byte value without a name starts at 24
// and makes 64 bytes; the name $I30 takes 8 bytes and moves the value to 32.
Bytes residentAttribute(std::uint32_t type, const Bytes& value, const std::u16string& name = u"") {
    const std::size_t nameBytes = name.size() * 2;
    const std::size_t valueOffset = (24 + nameBytes + 7) / 8 * 8;
    Bytes a((valueOffset + value.size() + 7) / 8 * 8, 0);
    put32(a, 0, type);
    // The length at byte 4 is what a reader adds to get to the next attribute, so it has to
    // include the padding.
    put32(a, 4, static_cast<std::uint32_t>(a.size()));
    // The name length counts UTF-16 units, not bytes.
    a[9] = static_cast<std::uint8_t>(name.size());
    put16(a, 10, 24);
    for (std::size_t i = 0; i < name.size(); ++i) put16(a, 24 + 2 * i, name[i]);
    put32(a, 16, static_cast<std::uint32_t>(value.size()));
    put16(a, 20, static_cast<std::uint16_t>(valueOffset));
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    return a;
}

// Builds a non-resident attribute: the header, the name, then the mapping pairs, rounded up to 8.
// The first VCN stays 0, so it stands for the first extent of its stream. The three sizes at 40,
// 48 and 56 are set alike.
Bytes nonResidentAttribute(std::uint32_t type, const Bytes& runs, std::uint64_t size, std::uint16_t flags = 0,
                           const std::u16string& name = u"") {
    // A compressed or sparse attribute has one more 8-byte field at 64, which moves name and runs
    // from 64 to 72.
    const std::size_t nameOffset = (flags & 0x80FF) ? 72 : 64;
    const std::size_t runOffset = (nameOffset + name.size() * 2 + 7) / 8 * 8;
    // The padding is zero, and a zero byte ends the mapping pairs, so callers may leave the
    // closing zero out where the rounding adds one.
    Bytes a((runOffset + runs.size() + 7) / 8 * 8, 0);
    a[9] = static_cast<std::uint8_t>(name.size());
    put16(a, 10, static_cast<std::uint16_t>(nameOffset));
    for (std::size_t i = 0; i < name.size(); ++i) put16(a, nameOffset + 2 * i, name[i]);
    put32(a, 0, type);
    put32(a, 4, static_cast<std::uint32_t>(a.size()));
    // Byte 8 is the form: 1 says that the value lies in clusters.
    a[8] = 1;
    put16(a, 12, flags);
    put16(a, 32, static_cast<std::uint16_t>(runOffset));
    put64(a, 40, size);
    put64(a, 48, size);
    put64(a, 56, size);
    // A value unlike the sizes, so a test can tell that this field was read and not one of the
    // others.
    if (nameOffset == 72) put64(a, 64, 12345);
    std::copy(runs.begin(), runs.end(), a.begin() + static_cast<std::ptrdiff_t>(runOffset));
    return a;
}

// A FILE record of 1024 bytes with its update sequence applied as on disk.
Bytes fileRecord(const std::vector<Bytes>& attributes, std::uint32_t number) {
    // The attributes together must fit between byte 56 and the end marker below; nothing here
    // checks it.
    Bytes r(1024, 0);
    std::memcpy(r.data(), "FILE", 4);
    // The update sequence array is at 48 with 3 words, one number and two saved sector ends. It
    // ends at 54, so the first attribute at 56 is clear of it and aligned to 8.
    put16(r, 4, 48);
    put16(r, 6, 3);
    put16(r, 16, 1);
    put16(r, 18, 1);
    put16(r, 20, 56);
    // Flag 1 marks the record as in use.
    put16(r, 22, 1);
    put32(r, 28, 1024);
    put32(r, 44, number);
    std::size_t at = 56;
    for (const auto& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    // The type 0xFFFFFFFF ends the attributes. The bytes in use count the marker and 4 bytes after
    // it.
    put32(r, at, 0xFFFFFFFF);
    put32(r, 24, static_cast<std::uint32_t>(at + 8));
    put16(r, 48, 0x0007);  // update sequence number
    // Has to come last. The bytes at 510 and 1022 are saved into the array and replaced by the
    // number, so anything written to those places later would damage the stamp.
    for (int j = 1; j <= 2; ++j) {
        r[48 + 2 * j] = r[512 * j - 2];
        r[49 + 2 * j] = r[512 * j - 1];
        put16(r, 512 * j - 2, 0x0007);
    }
    return r;
}

// Three attributes in one record cover a plain resident one, a non-resident one with the extra
// compression field, and a named one of a type that is shown by number. Smaller cases then break
// one length at a time.
TEST(NTFSAttributesTest, ParsesBothFormsAndStopsOnFaults) {
    const Bytes value(40, 0x11);
    Bytes record = fileRecord({residentAttribute(0x10, value), nonResidentAttribute(0x80, {0x11, 0x04, 0x10, 0x00}, 9000, 0x0001),
                               residentAttribute(0x100, {1, 2}, u"$I30")},
                              7);
    const auto parsed = parseMFTRecordBytes(record, 4096);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.selfReferenceRecordNumber, 7u);
    // A count of 3 shows that the walk used the lengths and stopped at the end marker.
    ASSERT_EQ(parsed->attributes.size(), 3u);
    const auto& standard = parsed->attributes[0];
    EXPECT_EQ(standard.typeName(), "$STANDARD_INFORMATION");
    EXPECT_EQ(standard.residentValue, value);
    // The first attribute starts at 56 and its unnamed value 24 bytes later, at 80.
    EXPECT_EQ(standard.residentValueOffsetInRecord, 56 + 24);
    const auto& data = parsed->attributes[1];
    EXPECT_FALSE(data.isResident);
    // 0x11 0x04 0x10 is 4 clusters at LCN 16.
    EXPECT_EQ(data.nonResidentRuns, (std::vector<NTFSDataRun>{{4, 16}}));
    EXPECT_EQ(data.totalAllocated, 12345u);  // compressed: the extra field is there
    NTFSBootRecord boot;
    boot.bytesPerSector = 512;
    boot.sectorsPerCluster = 8;
    // The run holds 4 clusters of 4096, which is 16384 bytes, but the stream is 9000 long, so the
    // shorter length is given.
    EXPECT_EQ(data.firstExtentByteLength(boot), 9000u);
    EXPECT_EQ(parsed->attributes[2].typeName(), "0x100");
    EXPECT_EQ(parsed->attributes[2].name, "$I30");

    // An uncompressed non-resident attribute has no totalAllocated.
    const auto plain = parseNTFSAttributes(nonResidentAttribute(0x80, {0x11, 0x04, 0x10}, 10), 0);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].totalAllocated);

    // A resident value running past the record: empty value, offsets kept.
    Bytes overlong = residentAttribute(0x30, Bytes(8, 1));
    // Byte 16 is the value length. The attribute's own length stays valid, so the attribute is
    // kept and just its value is dropped.
    put32(overlong, 16, 5000);
    const auto cut = parseNTFSAttributes(overlong, 0);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].residentValue, Bytes{});
    EXPECT_EQ(cut[0].residentValueOffsetInAttribute, 24);

    // A length of 8 ends the walk there.
    Bytes shortLength = residentAttribute(0x10, value);
    Bytes tail = residentAttribute(0x30, value);
    // Shorter than any attribute header. The first attribute must survive and the second must not
    // be returned.
    put32(tail, 4, 8);
    shortLength.insert(shortLength.end(), tail.begin(), tail.end());
    EXPECT_EQ(parseNTFSAttributes(shortLength, 0).size(), 1u);
    // A negative start gives an empty list and not an index in front of the bytes.
    EXPECT_TRUE(parseNTFSAttributes(shortLength, -5).empty());

    record[0] = 'B';  // "BAAD" and never-used records are no records
    EXPECT_FALSE(parseMFTRecordBytes(record, 0));
}

// A tiny volume: 512-byte sectors and clusters, 1 KiB records, the $MFT in
// two runs so that record 1 straddles them.
struct FragmentedVolume {
    // 64 sectors of 512 bytes. A cluster is a sector here, so LCN n lies at byte n * 512.
    Bytes bytes = Bytes(64 * 512, 0);
    NTFSBootRecord boot;

    // Record n starts at VCN 2n of the $MFT. Through the two runs that puts record 0 at LCN 4,
    // record 1 at LCN 6 and 40, record 2 at LCN 41 and record 3 at LCN 43.
    FragmentedVolume() {
        boot.bytesPerSector = 512;
        boot.sectorsPerCluster = 1;
        boot.mftCluster = 4;
        // A negative value is a power of two in bytes: -10 gives records of 1024.
        boot.clustersPerMFTRecord = -10;
        // $MFT VCN 0-2 at LCN 4, VCN 3-8 at LCN 40.
        const Bytes runs = {0x11, 0x03, 0x04, 0x11, 0x06, 0x24, 0x00};
        // Record 0 describes the $MFT itself. A reader finds it through the boot record's cluster
        // and needs its runs for the other records.
        const Bytes record0 = fileRecord({nonResidentAttribute(0x80, runs, 9 * 512)}, 0);
        std::copy(record0.begin(), record0.end(), bytes.begin() + 4 * 512);
        // Record 1: an attribute in each half, so a read across LCN 6-7
        // instead of LCN 6 then 40 loses the second.
        const Bytes record1 = fileRecord({residentAttribute(0x10, Bytes(560, 0x22)), residentAttribute(0x30, Bytes(60, 0x33))}, 1);
        // The two halves are stored apart after the update sequence was applied to the record as a
        // whole, so it has to be joined again before the fixups are undone.
        std::copy(record1.begin(), record1.begin() + 512, bytes.begin() + 6 * 512);
        std::copy(record1.begin() + 512, record1.end(), bytes.begin() + 40 * 512);
        // LCN 7 is what a read that ignores the runs would take as the second half.
        std::fill(bytes.begin() + 7 * 512, bytes.begin() + 8 * 512, 0xFF);
        // Record 2 at VCN 4-5 (LCN 41-42), whole within the second run.
        const Bytes record2 = fileRecord({residentAttribute(0x10, Bytes(48, 0x44))}, 2);
        std::copy(record2.begin(), record2.end(), bytes.begin() + 41 * 512);
    }
};

// Follows records through both runs: before the gap, across it and behind it. The second half then
// feeds in numbers and boot fields that have to be refused.
TEST(NTFSMFTRecordTest, RecordsAreReadThroughTheRuns) {
    FragmentedVolume volume;
    MemorySectorSource source(volume.bytes);
    const auto zero = readMFTRecord(0, source, volume.boot, 0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->absoluteOffset, 4u * 512);
    const auto one = readMFTRecord(1, source, volume.boot, 0);
    ASSERT_TRUE(one);
    // A split record is placed where its first half lies.
    EXPECT_EQ(one->absoluteOffset, 6u * 512);
    ASSERT_EQ(one->attributes.size(), 2u);
    EXPECT_EQ(one->attributes[1].type, 0x30u);
    // This attribute lies in the half stored at LCN 40, so its value shows that the second run was
    // used.
    EXPECT_EQ(one->attributes[1].residentValue, Bytes(60, 0x33));
    const auto two = readMFTRecord(2, source, volume.boot, 0);
    ASSERT_TRUE(two);
    // Record 2 is at byte 2048 of the $MFT, VCN 4. That is the second cluster of the run at LCN
    // 40, hence 41.
    EXPECT_EQ(two->absoluteOffset, 41u * 512);
    EXPECT_EQ(two->header.selfReferenceRecordNumber, 2u);
    EXPECT_FALSE(readMFTRecord(5, source, volume.boot, 0));     // past the runs
    EXPECT_FALSE(readMFTRecord(~0ull, source, volume.boot, 0));  // offset overflow

    NTFSBootRecord hostile = volume.boot;
    // A positive value counts clusters and is not a power of two.
    hostile.clustersPerMFTRecord = 127;
    hostile.sectorsPerCluster = 0x80;  // 127 × 64 KiB records: refused before any read
    EXPECT_FALSE(readMFTRecord(1, source, hostile, 0));
    hostile = volume.boot;
    // A negative start cluster for the $MFT has no place on disk.
    hostile.mftCluster = -1;
    EXPECT_FALSE(readMFTRecord(0, source, hostile, 0));
}

// Record 3 with a resident attribute list naming itself and record 2 (an
// extension of it), damaged in each way a list kept in its record can be.
TEST(NTFSMFTRecordTest, AResidentAttributeListIsSaidWhereItBreaks) {
    FragmentedVolume volume;
    Bytes entries(64, 0);
    // Two list entries of 32 bytes. Type is at 0, length at 4 and the record reference at 16: type
    // 0x10 in record 3 itself and type 0x30 in record 2.
    for (std::uint32_t i = 0; i < 2; ++i) {
        put32(entries, 32 * i, 0x10 + 0x20 * i);
        put16(entries, 32 * i + 4, 32);
        put64(entries, 32 * i + 16, i == 0 ? 3 : 2);
    }
    const Bytes base = fileRecord({residentAttribute(0x20, entries)}, 3);
    // Record 3 is at VCN 6 and so at LCN 43. The list is its first attribute, 56 bytes in, and its
    // unnamed value follows 24 bytes later.
    const std::uint64_t baseAt = 43 * 512, header = baseAt + 56, value = header + 24;
    std::copy(base.begin(), base.end(), volume.bytes.begin() + static_cast<std::ptrdiff_t>(baseAt));
    // Byte 32 is the base record reference. Without it record 2 would not count as belonging to
    // record 3.
    volume.bytes[41 * 512 + 32] = 3;  // record 2 extends record 3
    struct Case {
        const char* damage;
        std::uint64_t at, value;
        int width;
        const char* kind;  // nullptr: none
        std::uint64_t offset;
        std::size_t records;
    };
    // The offset is the list's header when the attribute as a whole is at fault and the entry's
    // place when one entry is. An entry length of 40 from offset 32 ends at 72, past the 64-byte
    // list. The last column says that the base record is returned even when the list breaks.
    const Case cases[] = {
        {"intact", 0, 0, 0, nullptr, 0, 2},
        {"value past the record", header + 16, 0xFFFF, 4, "ntfs_attribute_list_cut", header, 1},
        {"second entry of length 0", value + 32 + 4, 0, 2, "ntfs_attribute_list_entry_unreadable", value + 32, 1},
        {"second entry past the list's end", value + 32 + 4, 40, 2, "ntfs_attribute_list_entry_unreadable", value + 32, 1},
        {"first entry of length 0", value + 4, 0, 2, "ntfs_attribute_list_entry_unreadable", value, 1},
        {"flagged encrypted", header + 12, 0x4000, 2, "ntfs_attribute_list_flagged", header, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Bytes damaged = volume.bytes;
        // Writes the value in little-endian order; the intact case has width 0 and writes nothing.
        for (int i = 0; i < c.width; ++i) damaged[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        MemorySectorSource source(damaged);
        std::vector<LocatedDiagnostic> diagnostics;
        // The count includes record 3 itself, so 1 means that the list led nowhere.
        EXPECT_EQ(readNTFSFileRecords(3, source, volume.boot, 0, &diagnostics).size(), c.records);
        // Exactly one diagnostic for a broken list, so a fault is not reported twice.
        ASSERT_EQ(diagnostics.size(), c.kind ? 1u : 0u);
        if (c.kind) {
            EXPECT_EQ(diagnostics[0].kind, c.kind);
            EXPECT_EQ(diagnostics[0].index, 3);
            EXPECT_EQ(diagnostics[0].offset, c.offset);
            EXPECT_NE(diagnosticLine(diagnostics[0]).find("attribute list of MFT record 3"), std::string::npos);
        }
    }
}

NTFSDirectoryEntry entry(std::string name, std::uint64_t record, std::uint8_t space) {
    NTFSDirectoryEntry e;
    e.name = std::move(name);
    e.mftRecordNumber = record;
    e.nameSpace = space;
    return e;
}

// A DOS name (namespace 2) is dropped when the same record also has a long one, as for record 40,
// and stays when it is the sole name, as for 41. Two names of other namespaces on one record are
// hard links, so both names of 43 stay. The order of the input is kept.
TEST(NTFSDirectoryTest, DeduplicationTextsAndOrder) {
    const auto kept = deduplicateNTFSDirectoryEntries({entry("LONGNA~1.TXT", 40, 2), entry("Long name.txt", 40, 1),
                                                       entry("ONLYDOS.TXT", 41, 2), entry("both.txt", 42, 3),
                                                       entry("link a", 43, 0), entry("link b", 43, 1)});
    std::vector<std::string> names;
    for (const auto& e : kept) names.push_back(e.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Long name.txt", "ONLYDOS.TXT", "both.txt", "link a", "link b"}));

    // Digits compare as a number, 2 before 10, and letters without regard to case.
    EXPECT_TRUE(fileNameLess("file2", "file10"));
    EXPECT_TRUE(fileNameLess("apple", "Banana"));
    EXPECT_TRUE(fileNameLess("Apple", "banana"));
    EXPECT_FALSE(fileNameLess("b", "A"));

    // A time of 0 is no time and shows as an en dash, given here by its UTF-8 bytes.
    EXPECT_EQ(ntfsFileTimeText(0), "\xE2\x80\x93");
    // File times count steps of 100 ns from 1601. The year 1970 is 11644473600 seconds later,
    // times ten million.
    EXPECT_EQ(ntfsFileTimeText(11644473600ull * 10000000), "Jan 1, 1970, 12:00:00 AM");
    EXPECT_EQ(ntfsFileTimeText(133801632000000000ull), "Jan 1, 2025, 12:00:00 AM");
    // 0x21 is read-only (0x01) with archive (0x20).
    EXPECT_EQ(ntfsFileAttributeLetters(0x0021), "R A");
    // A bit without a letter is left out and not shown as something unknown.
    EXPECT_EQ(ntfsFileAttributeLetters(0x10000000), "");
    // 0x4807 is 0x4000, 0x800, 4, 2 and 1: encrypted, compressed, system, hidden and read-only.
    // The letters run from the low bits up, apart from C and E at the end.
    EXPECT_EQ(ntfsFileAttributeLetters(0x4807), "R H S C E");
}

// An index node holding the given entries, each with a $FILE_NAME key.
Bytes indexEntry(const std::u16string& name, std::uint64_t record, std::uint8_t flags, std::uint64_t childVCN = 0) {
    // 16 bytes of entry header and 66 bytes of fixed key come before the name. "file10" needs 82 +
    // 12 = 94 bytes, rounded up to 96. An entry with a child adds 8 for the child's VCN, which
    // lies in its last 8 bytes.
    std::size_t length = (82 + name.size() * 2 + 7) / 8 * 8;
    if (flags & 0x01) length += 8;
    Bytes e(length, 0);
    // The top 16 bits of a reference are a sequence number. It is set to 1 so that a reader which
    // forgets to mask it gives a wrong record number.
    put64(e, 0, record | (std::uint64_t{1} << 48));
    put16(e, 8, static_cast<std::uint16_t>(length));
    put16(e, 10, static_cast<std::uint16_t>(66 + name.size() * 2));
    put16(e, 12, flags);
    // The key starts at 16, so 32 is its modification time, 64 its real size and 72 its file
    // attributes. The size depends on the record number, so a test can tell the entries apart.
    put64(e, 32, 11644473600ull * 10000000);
    put64(e, 64, 1000 + record);
    put32(e, 72, 0x20);
    e[80] = static_cast<std::uint8_t>(name.size());
    // Namespace 1, a long Windows name. One test overwrites this byte to get a DOS name.
    e[81] = 1;
    for (std::size_t i = 0; i < name.size(); ++i) put16(e, 82 + 2 * i, name[i]);
    if (flags & 0x01) put64(e, length - 8, childVCN);
    return e;
}

// The closing entry of a node has no key. Flag 2 marks it as the last; flag 1 is added when it
// points to a child, whose VCN takes 8 more bytes.
Bytes lastEntry(std::optional<std::uint64_t> childVCN) {
    Bytes e(childVCN ? 24 : 16, 0);
    put16(e, 8, static_cast<std::uint16_t>(e.size()));
    put16(e, 12, childVCN ? 0x03 : 0x02);
    if (childVCN) put64(e, 16, *childVCN);
    return e;
}

// "INDX" block of 1024 bytes at the given VCN, in update-sequence form.
Bytes indexBlock(const std::vector<Bytes>& entries, std::uint64_t vcn) {
    // The node header lies at 24, the update sequence array at 40 and the entries at 64.
    Bytes b(1024, 0);
    std::memcpy(b.data(), "INDX", 4);
    put16(b, 4, 40);
    put16(b, 6, 3);
    put64(b, 16, vcn);
    std::size_t at = 64;
    for (const auto& e : entries) {
        std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        at += e.size();
    }
    // Offsets in the node header count from the header itself, not from the block: the first entry
    // at 64 is stored as 40, and the end as at - 24.
    put32(b, 24, 40);
    put32(b, 28, static_cast<std::uint32_t>(at - 24));
    put16(b, 40, 0x0009);
    // The same saving and stamping as for a FILE record, with the array at 40. It follows the
    // entries because one of them may cover a sector end.
    for (int j = 1; j <= 2; ++j) {
        b[40 + 2 * j] = b[512 * j - 2];
        b[41 + 2 * j] = b[512 * j - 1];
        put16(b, 512 * j - 2, 0x0009);
    }
    return b;
}

// A loop between two index blocks must end and give each name once. The damaged copies further
// down check that a lost block, a missing index or an unusable block size is named with its place.
TEST(NTFSDirectoryTest, IndexBlocksAreEachReadOnce) {
    // Volume of 512-byte clusters; MFT record 5 holds an $I30 root whose
    // last entry points at VCN 0; block 0 points at block 2 and block 2
    // back at block 0.
    Bytes bytes(80 * 512, 0);
    NTFSBootRecord boot;
    boot.bytesPerSector = 512;
    boot.sectorsPerCluster = 1;
    boot.mftCluster = 4;
    boot.clustersPerMFTRecord = -10;
    boot.clustersPerIndexRecord = -10;
    // The $MFT has 16 clusters from LCN 4, which is 8 records. Record 5 starts at VCN 10 and so at
    // LCN 14.
    const Bytes mft0 = fileRecord({nonResidentAttribute(0x80, {0x11, 0x10, 0x04}, 16 * 512)}, 0);
    std::copy(mft0.begin(), mft0.end(), bytes.begin() + 4 * 512);
    Bytes rootValue(16 + 16, 0);
    put32(rootValue, 0, 0x30);
    // The index root's own header: the indexed attribute type, $FILE_NAME, at 0 and the size of an
    // index block at 8. The node header follows at 16.
    put32(rootValue, 8, 1024);
    Bytes rootEntries = indexEntry(u"root file", 64, 0x00);
    const Bytes last = lastEntry(0);
    rootEntries.insert(rootEntries.end(), last.begin(), last.end());
    put32(rootValue, 16, 16);
    // The end counts from the node header, so the 16 bytes of that header are included.
    put32(rootValue, 20, static_cast<std::uint32_t>(16 + rootEntries.size()));
    rootValue.resize(32);
    rootValue.insert(rootValue.end(), rootEntries.begin(), rootEntries.end());
    // Index allocation: VCN 0-3 at LCN 50.
    const Bytes mft5 = fileRecord({residentAttribute(0x90, rootValue, u"$I30"),
                                   nonResidentAttribute(0xA0, {0x11, 0x04, 0x32}, 4 * 512, 0, u"$I30")},
                                  5);
    std::copy(mft5.begin(), mft5.end(), bytes.begin() + (4 + 10) * 512);
    // Both the middle entry and the last one name VCN 2 as their child, so block 2 is reached
    // twice from here and leads back to VCN 0.
    const Bytes block0 = indexBlock({indexEntry(u"file10", 66, 0x00), indexEntry(u"File2", 65, 0x01, 2), lastEntry(2)}, 0);
    const Bytes block2 = indexBlock({indexEntry(u"DOSNAME", 65, 0x00), lastEntry(0)}, 2);
    // The allocation starts at LCN 50, which puts VCN 0 there and VCN 2 at LCN 52.
    std::copy(block0.begin(), block0.end(), bytes.begin() + 50 * 512);
    std::copy(block2.begin(), block2.end(), bytes.begin() + 52 * 512);
    // Mark the DOS entry as namespace 2 (its record also has a long name).
    bytes[52 * 512 + 64 + 81] = 2;

    MemorySectorSource source(bytes);
    const auto entries = readNTFSDirectory(5, source, boot, 0);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name.str());
    // Sorted over the root and both blocks. DOSNAME is gone because record 65 also has the long
    // name File2.
    EXPECT_EQ(names, (std::vector<std::string>{"File2", "file10", "root file"}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mftRecordNumber, 65u);  // sequence number bits dropped
    // The builder stores 1000 plus the record number as the size.
    EXPECT_EQ(entries[0].realSize, 1065u);
    // Time offsets point at the bytes on disk.
    EXPECT_EQ(entries[1].modifiedTimeOffset, 50u * 512 + 64 + 32);
    // Record 5 is at LCN 14. Its first attribute is at 56, the value 32 behind that because of the
    // name $I30, the entries 32 into the value and the time 32 into the entry.
    EXPECT_EQ(entries[2].modifiedTimeOffset, (4u + 10) * 512 + 56 + 32 + 32 + 32);
    EXPECT_EQ(readNTFSDirectory(5, source, boot, 0).size(), 3u);
    // Record 3 is all zeros here, so it has no FILE signature and gives no entries.
    EXPECT_TRUE(readNTFSDirectory(3, source, boot, 0).empty());

    // What is left out is named: the block, by VCN and where it lies, or
    // the record without an index. Both numbers count from 0 in the format
    // and are shown as they are.
    struct Case {
        const char* what;
        std::uint64_t record;
        std::function<void(Bytes&)> damage;
        const char* kind;  // nullptr: nothing left out
        const char* structure;
        std::int64_t index;
        std::optional<std::uint64_t> offset;
        const char* place;
    };
    // Each damage hits a fresh copy. Block 2 lies at 52 * 512 = 26624, which the text shows as
    // 0x6800.
    const Case cases[] = {
        {"intact", 5, [](Bytes&) {}, nullptr, "", 0, std::nullopt, ""},
        {"a block that is no index node", 5, [](Bytes& b) { b[52 * 512] = 'X'; }, "ntfs_index_block_not_index",
         "ntfs_structure_index_allocation", 2, 52u * 512, "NTFS index allocation, VCN 2, at 0x6800"},
        {"a record without an index root", 3, [](Bytes&) {}, "ntfs_index_root_missing", "ntfs_structure_mft_record",
         3, std::nullopt, "NTFS MFT record 3"},
    };
    const Localizer english = Localizer::embedded("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = bytes;
        c.damage(damaged);
        MemorySectorSource damagedSource(damaged);
        std::vector<LocatedDiagnostic> diagnostics;
        readNTFSDirectory(c.record, damagedSource, boot, 0, &diagnostics);
        ASSERT_EQ(diagnostics.size(), c.kind ? 1u : 0u);
        if (c.kind) {
            EXPECT_EQ(diagnostics[0].kind, c.kind);
            EXPECT_EQ(diagnostics[0].structure, c.structure);
            EXPECT_EQ(diagnostics[0].index, c.index);
            EXPECT_EQ(diagnostics[0].offset, c.offset);
            EXPECT_EQ(diagnosticPlace(diagnostics[0], english), c.place);
        }
    }
    // A block whose run lies past the image's end cannot be read at all.
    Bytes cut(bytes.begin(), bytes.begin() + 51 * 512);
    // The block at LCN 50 needs sectors 50 and 51, and the image ends after the first of them.
    MemorySectorSource cutSource(cut);
    std::vector<LocatedDiagnostic> diagnostics;
    readNTFSDirectory(5, cutSource, boot, 0, &diagnostics);
    // One diagnostic and not two: the pointers to VCN 2 lay in the block that was lost.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].kind, "ntfs_index_block_unreadable");
    EXPECT_EQ(diagnostics[0].index, 0);
    EXPECT_EQ(diagnostics[0].offset, 50u * 512);
    EXPECT_EQ(diagnosticPlace(diagnostics[0], english), "NTFS index allocation, VCN 0, at 0x6400");

    // A damaged boot record can make index blocks 2 bytes long: the root's
    // entries are listed, the size is named at the boot sector's byte, and
    // no block is read.
    NTFSBootRecord tinyBlocks = boot;
    // As a power of two this is 2 to the 1, a block of 2 bytes.
    tinyBlocks.clustersPerIndexRecord = -1;
    ASSERT_EQ(tinyBlocks.indexRecordByteSize(), 2);
    std::vector<LocatedDiagnostic> tinyDiagnostics;
    // The single entry is "root file", which lies in the record and needs no block.
    EXPECT_EQ(readNTFSDirectory(5, source, tinyBlocks, 0, &tinyDiagnostics).size(), 1u);
    ASSERT_EQ(tinyDiagnostics.size(), 1u);
    EXPECT_EQ(tinyDiagnostics[0].kind, "ntfs_index_block_size_unusable");
    // 0x44 is the boot sector's byte for the index block size.
    EXPECT_EQ(tinyDiagnostics[0].offset, 0x44u);
}

TEST(NTFSDirectoryTest, TimeBytesUnderAFixupHaveNoOffset) {
    Bytes block(1024, 0);
    // Node header at 24: entries end at 1000 (relative to 24).
    put32(block, 28, 1000);
    // The name makes this entry 96 bytes long, and the bytes behind it are zero, so the walk finds
    // this one entry and stops.
    const Bytes e = indexEntry(u"edge", 70, 0x00);
    // Where the time bytes (entry + 32 .. + 39) start, around the first
    // sector end of the block, whose bytes 510-511 a fixup replaces.
    struct Case {
        std::size_t time;
        bool covered;
    };
    // The time takes 8 bytes. From 502 it ends at 509 and is clear of the fixup; from 503 it ends
    // at 510 and from 511 it begins on the last replaced byte; from 512 it is clear again.
    for (const Case c : {Case{500, false}, Case{502, false}, Case{503, true}, Case{508, true}, Case{511, true},
                         Case{512, false}, Case{600, false}}) {
        SCOPED_TRACE(c.time);
        // Clears the last round's entry but leaves the node header's fields at 24 to 31 in place.
        std::fill(block.begin() + 32, block.end(), 0);
        const std::size_t at = c.time - 32;
        std::copy(e.begin(), e.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        // The node header is pointed straight at the entry, which lets the entry sit at any
        // distance from the sector end.
        put32(block, 24, static_cast<std::uint32_t>(at - 24));
        const auto node = parseIndexAllocationEntries(block, 24, 1024, 3, 0, 512, {{4, 10}}, 0);
        ASSERT_EQ(node.entries.size(), 1u);
        // The run puts VCN 0 at LCN 10, so an uncovered time lies at 5120 plus its place in the
        // block. A covered one has bytes in two places on disk, and no single offset would be
        // right.
        EXPECT_EQ(node.entries[0].modifiedTimeOffset, c.covered ? std::nullopt : std::optional<std::uint64_t>(10u * 512 + c.time));
    }
    const std::size_t at = 512 - 32 - 4;
    std::fill(block.begin() + 32, block.end(), 0);
    std::copy(e.begin(), e.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    put32(block, 24, static_cast<std::uint32_t>(at - 24));
    // The time starts at 508 as in a covered case above, but a count of 1 means that no sector end
    // is replaced, so its offset is known.
    const auto elsewhere = parseIndexAllocationEntries(block, 24, 1024, 1, 0, 512, {{4, 10}}, 0);
    EXPECT_EQ(elsewhere.entries[0].modifiedTimeOffset, 10u * 512 + at + 32);
    // The root keeps its offset unknown when the value's position is.
    EXPECT_FALSE(parseIndexRootEntries(block, 24, std::nullopt, 1024, 1, 0).entries[0].modifiedTimeOffset);
}

// A block's time offsets follow its runs: one that lies in one run is
// placed from the block's own disk offset, one that two runs share
// finds each entry's cluster in its own run.
TEST(NTFSDirectoryTest, TimeOffsetsFollowTheRunsOfTheirBlock) {
    Bytes block(1024, 0);
    put32(block, 28, 1000);
    const Bytes e = indexEntry(u"runs", 70, 0x00);
    struct Case {
        std::vector<NTFSDataRun> runs;
        std::uint64_t vcn;
        std::size_t time;
        std::optional<std::uint64_t> offset;
    };
    // A block is two clusters of 512 here. In the fourth case it covers VCN 2 and 3, and the first
    // run ends with VCN 2. The time at 700 is 188 bytes into VCN 3, the first cluster of the run
    // at LCN 40.
    const Case cases[] = {
        {{{4, 10}}, 2, 100, 12u * 512 + 100},                    // inside one run, from its third cluster on
        {{{1, 10}, {1, 40}}, 0, 100, 10u * 512 + 100},           // in the first of two runs
        {{{1, 10}, {1, 40}}, 0, 600, 40u * 512 + 88},            // in the second
        {{{3, 10}, {5, 40}}, 2, 700, 40u * 512 + 188},           // the first run ends inside the block
        {{{1, 10}, {1, std::nullopt}}, 0, 600, std::nullopt},    // the second half is sparse
        {{{1, 10}}, 0, 600, std::nullopt},                       // past the runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vcn " << c.vcn << ", time at " << c.time);
        std::fill(block.begin() + 32, block.end(), 0);
        const std::size_t at = c.time - 32;
        std::copy(e.begin(), e.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        put32(block, 24, static_cast<std::uint32_t>(at - 24));
        // A fixup count of 1 replaces nothing, so a missing offset in these cases comes from the
        // runs and not from a fixup.
        const auto node = parseIndexAllocationEntries(block, 24, 1024, 1, c.vcn, 512, c.runs, 0);
        ASSERT_EQ(node.entries.size(), 1u);
        EXPECT_EQ(node.entries[0].modifiedTimeOffset, c.offset);
    }
}

// Gives the root's names as ntfsls prints them, system files included. "." stays in, because the
// root's index has an entry for itself and the reader returns it too.
std::set<std::string> ntfslsNames(const std::string& image) {
    std::set<std::string> names;
    std::istringstream lines(test::run("ntfsls -a -s " + test::shellQuoted(image)));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line != "..") names.insert(line);
    return names;
}

TEST(NTFSImages, RootListingAndRecordsAgreeWithNtfsTools) {
    test::TemporaryFolder folder;
    // 4096 is a common cluster size. 131072 is 256 sectors, which the boot sector's one-byte field
    // cannot hold as a plain count, and makes a cluster larger than a record.
    for (const char* cluster : {"4096", "131072"}) {
        SCOPED_TRACE(cluster);
        const std::string image = (folder / (std::string("n") + cluster + ".img")).string();
        test::run("truncate -s 24M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c " + cluster + " " +
                  test::shellQuoted(image));
        const std::string payload = (folder / "payload.bin").string();
        test::writeFileText(payload, std::string(5000, 'x'));
        // Enough names that the root index spills into INDX blocks.
        std::string copies;
        for (int i = 0; i < 30; ++i)
            copies += "ntfscp " + test::shellQuoted(image) + " " + test::shellQuoted(payload) + " 'file" + std::to_string(i) +
                      " with a longer name.bin' && ";
        // Every copy command ends in "&&", so a final "true" closes the chain. The whole chain
        // fails if one copy does.
        test::run(copies + "true");
        const Bytes bytes = test::readFileBytes(image);
        const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
        MemorySectorSource source(bytes);
        const auto entries = readNTFSDirectory(5, source, boot, 0);
        std::set<std::string> ours;
        for (const auto& e : entries) ours.insert(e.name.str());
        // Compared as sets, since the tool lists in its own order; the order is checked by itself
        // below.
        EXPECT_EQ(ours, ntfslsNames(image));
        // Asks that no entry sorts before the one in front of it, which lets equal names stand in
        // either order.
        for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_FALSE(fileNameLess(entries[i].name, entries[i - 1].name));
        // The same volume behind a partition start.
        Bytes disk((1 << 20) + bytes.size(), 0xEE);
        // The bytes in front are 0xEE, so a read that forgets the partition start does not find a
        // valid record there.
        std::copy(bytes.begin(), bytes.end(), disk.begin() + (1 << 20));
        MemorySectorSource shifted(disk);
        const auto shiftedEntries = readNTFSDirectory(5, shifted, boot, 1 << 20);
        ASSERT_EQ(shiftedEntries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(shiftedEntries[i].name, entries[i].name);
            if (entries[i].modifiedTimeOffset) {
                // Offsets are absolute on the disk, so they grow by exactly the partition start.
                EXPECT_EQ(shiftedEntries[i].modifiedTimeOffset, *entries[i].modifiedTimeOffset + (1 << 20));
            }
        }
        const auto root = readMFTRecord(5, source, boot, 0);
        ASSERT_TRUE(root);
        bool hasAllocation = false;
        for (const auto& a : root->attributes) hasAllocation |= a.type == 0xA0;
        // Guards the fixture: if the root's index had stayed in the record, no index block would
        // have been read above.
        EXPECT_TRUE(hasAllocation);

        // System records, the root at 5, and 64 and 93, the first and last of thirty records if
        // the copied files take them in a row from 64 on.
        for (std::uint64_t n : {0ull, 1ull, 5ull, 11ull, 64ull, 93ull}) {
            SCOPED_TRACE(n);
            const auto record = readMFTRecord(n, source, boot, 0);
            ASSERT_TRUE(record);
            const std::string info = test::run("ntfsinfo -i " + std::to_string(n) + " " + test::shellQuoted(image));
            // The header fields are compared with the numbers ntfsinfo prints after these labels.
            EXPECT_EQ(record->header.sequenceNumber, numberAfter(info, "MFT Record Seq. Numb.:"));
            EXPECT_EQ(record->header.hardLinkCount, numberAfter(info, "Number of Hard Links:"));
            EXPECT_EQ(record->header.bytesInUse, numberAfter(info, "Bytes Used:"));
            EXPECT_EQ(record->header.nextAttributeNumber, numberAfter(info, "Next Attribute Instance:"));
            EXPECT_EQ(record->header.selfReferenceRecordNumber, n);
        }
    }
}

// Fills a mounted volume of 4 KiB clusters up to the last cluster but
// for holes one cluster long, which later allocations must use.
void fillLeavingOneClusterHoles(const std::filesystem::path& mnt, int holes) {
    namespace fs = std::filesystem;
    // Writes twice as many one-cluster files as holes are wanted, uses up the rest of the space,
    // then removes every second small file. The ones that stay keep the holes from joining into
    // longer runs.
    fs::create_directory(mnt / "small");
    for (int i = 0; i < 2 * holes; ++i) test::writeFileText(mnt / "small" / std::to_string(i), std::string(4096, 's'));
    {
        std::ofstream blob(mnt / "blob", std::ios::binary);
        const std::string mebibyte(1 << 20, 'b');
        // The flush makes a full volume show up in this loop. Without it the error could stay
        // hidden in the stream's buffer.
        while (blob.write(mebibyte.data(), static_cast<std::streamsize>(mebibyte.size())).flush()) {}
    }
    // Removal comes after the blob is closed, or the blob would take the holes.
    for (int i = 0; i < 2 * holes; i += 2) fs::remove(mnt / "small" / std::to_string(i));
}

// A folder of hundreds of index blocks, listed as ntfsls lists it with its
// blocks read many at a time; a block that cannot be read (a bad sector in
// the middle of a stretch read at once, its first or its last block, two
// side by side) is named by itself and only its own entries are missing.
TEST(NTFSImages, LargeFolderBlocksReadTogetherAndUnreadableOnesNamedEachAlone) {
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    const std::string image = (folder / "large.img").string();
    test::run("truncate -s 64M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c 4096 " + test::shellQuoted(image));
    {
        // The inner scope ends the mount, and the driver has written everything out before the
        // image is read.
        test::FuseMount mount("ntfs-3g", image, folder / "mnt");
        ASSERT_TRUE(mount.mounted()) << mount.failure();
        fs::create_directory(folder / "mnt" / "many");
        for (int i = 0; i < 4000; ++i)
            test::writeFileText(folder / "mnt" / "many" / ("entry " + std::to_string(i) + std::string(30, 'x')), "");
    }
    const Bytes bytes = test::readFileBytes(image);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource intactSource(bytes);
    // Record 0 is the $MFT and cannot be the folder, so 0 serves as "not found".
    std::uint64_t record = 0;
    for (const auto& e : readNTFSDirectory(5, intactSource, boot, 0))
        if (e.name == "many") record = e.mftRecordNumber;
    ASSERT_NE(record, 0u);
    const auto namesOf = [](const NTFSDirectoryEntries& entries) {
        std::set<std::string> names;
        for (const auto& e : entries) names.insert(e.name.str());
        return names;
    };
    // Finding the folder has already cost reads, so the count for this listing is a difference.
    const std::size_t readsBefore = intactSource.readCount();
    std::vector<LocatedDiagnostic> intactDiagnostics;
    const std::set<std::string> intact = namesOf(readNTFSDirectory(record, intactSource, boot, 0, &intactDiagnostics));
    const std::size_t intactReads = intactSource.readCount() - readsBefore;
    EXPECT_TRUE(intactDiagnostics.empty());
    std::set<std::string> listed;
    std::istringstream lines(test::run("ntfsls -a -s -p /many " + test::shellQuoted(image)));
    // "." is dropped as well here: unlike the root, this folder has no entry for itself in its
    // index.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "." && line != "..") listed.insert(line);
    // Checked before the comparison, so that two listings which both came out short cannot pass as
    // equal.
    ASSERT_EQ(intact.size(), 4000u);
    EXPECT_EQ(intact, listed);

    // The leaf blocks in the stream's order, where each lies and what it holds.
    const auto records = readNTFSFileRecords(record, intactSource, boot, 0);
    // Joins the index allocation's runs over the folder's records, in case they are spread over
    // more than one.
    const auto allocation = ntfsAttributeStream(records, 0xA0, "$I30");
    ASSERT_TRUE(allocation);
    const std::uint64_t blockSize = static_cast<std::uint64_t>(boot.indexRecordByteSize());
    const std::uint64_t cluster = boot.clusterByteSize();
    struct Leaf {
        std::uint64_t vcn;
        std::uint64_t diskOffset;
        std::set<std::string> names;
    };
    std::vector<Leaf> leaves;
    // Steps through the stream block by block in VCN units and ends at the first VCN that no run
    // maps. The step needs blocks at least as large as a cluster; both are 4096 in this volume or
    // the block is larger.
    for (std::uint64_t vcn = 0;; vcn += blockSize / cluster) {
        const auto extent = ntfsStreamExtentAt(vcn * cluster, allocation->runs, cluster, 0);
        if (!extent) break;
        Bytes block(bytes.begin() + static_cast<std::ptrdiff_t>(extent->diskOffset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(extent->diskOffset + blockSize));
        // Passes over blocks that are not in use, whose stored VCN is not their own, or whose node
        // flag says that they have children. Inner blocks also carry pointers, so what is lost
        // with one is not simply its own names.
        if (block[0] != 'I' || readUInt64LE(block, 16) != vcn || (block[24 + 12] & 1) != 0) continue;
        // The fixups have to be undone before parsing, or names that cross a sector end would come
        // out changed.
        block = applyNTFSFixups(block, readUInt16LE(block, 4), readUInt16LE(block, 6));
        Leaf leaf{vcn, extent->diskOffset, {}};
        for (const auto& e :
             parseIndexAllocationEntries(block, 24, static_cast<std::int64_t>(blockSize), readUInt16LE(block, 6), vcn,
                                         cluster, allocation->runs, 0)
                 .entries)
            leaf.names.insert(e.name.str());
        leaves.push_back(std::move(leaf));
    }
    ASSERT_GT(leaves.size(), 100u);
    // Read together: far fewer reads than blocks.
    EXPECT_LT(intactReads, leaves.size() / 4) << intactReads << " reads for " << leaves.size() << " leaves";

    const std::size_t n = leaves.size();
    // The first and the second leaf, one in the middle, two side by side, the last one, and two
    // far apart. They put the bad sector at the edges and in the inside of what is read in one go.
    const std::vector<std::vector<std::size_t>> badLeaves = {{0}, {1}, {n / 2}, {n / 2, n / 2 + 1}, {n - 1}, {3, n - 2}};
    for (const auto& bad : badLeaves) {
        std::string what;
        MemorySectorSource source(bytes);
        std::set<std::string> expected = intact;
        std::set<std::uint64_t> badVCNs;
        for (const std::size_t i : bad) {
            what += std::to_string(i) + " ";
            // One sector of the block: the read of the stretch around it fails.
            source.failReads(leaves[i].diskOffset + 1024, 512);
            badVCNs.insert(leaves[i].vcn);
            // Just the names held in the bad leaf are taken away, so the listing must still have
            // those of its neighbours.
            for (const auto& name : leaves[i].names) expected.erase(name);
        }
        SCOPED_TRACE("unreadable leaves " + what);
        std::vector<LocatedDiagnostic> diagnostics;
        EXPECT_EQ(namesOf(readNTFSDirectory(record, source, boot, 0, &diagnostics)), expected);
        std::set<std::uint64_t> named;
        for (const auto& d : diagnostics) {
            EXPECT_EQ(d.kind, "ntfs_index_block_unreadable");
            // A diagnostic without an index becomes the largest number, which matches no VCN and
            // makes the comparison fail.
            named.insert(static_cast<std::uint64_t>(d.index.value_or(-1)));
        }
        // Together with the set below this rules out one block being named twice while another
        // goes unnamed.
        EXPECT_EQ(diagnostics.size(), bad.size());
        EXPECT_EQ(named, badVCNs);
    }
}

// A folder and a file written through ntfs-3g until their base records
// overflow: the root folder's $INDEX_ROOT and the file's later $DATA
// extents move to extension records named by an $ATTRIBUTE_LIST.
TEST(NTFSImages, AttributeListsAreFollowed) {
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    const std::string image = (folder / "lists.img").string();
    test::run("truncate -s 64M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c 4096 " + test::shellQuoted(image));
    const fs::path mnt = folder / "mnt";
    // 700 clusters of content, fewer than the 750 holes made for them further down.
    const std::string body = test::seededBytes(700 * 4096, 7);
    {
        test::FuseMount mount("ntfs-3g", image, mnt);
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        // Long names, each followed by a file that takes the next clusters,
        // so that every new index block lands in a run of its own.
        const std::string longName(180, 'n');
        for (int i = 0; i < 400; ++i) {
            test::writeFileText(mnt / (longName + " " + std::to_string(i) + ".txt"), "x");
            test::writeFileText(mnt / ("filler" + std::to_string(i)), std::string(4096, 'f'));
        }
        // The fillers have done their work once the index blocks are spread out. Removing them
        // also leaves the root with fewer names to compare.
        for (int i = 0; i < 400; ++i) fs::remove(mnt / ("filler" + std::to_string(i)));
        fillLeavingOneClusterHoles(mnt, 750);  // the file's runs are many
        // A temporary stream: the file is closed at the end of the statement, before the mount
        // goes.
        std::ofstream(mnt / "fragmented.bin", std::ios::binary) << body;
    }
    const Bytes bytes = test::readFileBytes(image);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource source(bytes);

    const auto root = readMFTRecord(5, source, boot, 0);
    ASSERT_TRUE(root);
    bool hasList = false, hasIndexRoot = false;
    // Looks at the base record alone. Having a list (0x20) but no index root (0x90) proves that
    // the listing below can succeed just by following the list.
    for (const auto& a : root->attributes) {
        hasList |= a.type == 0x20;
        hasIndexRoot |= a.type == 0x90;
    }
    ASSERT_TRUE(hasList && !hasIndexRoot) << "the fixture no longer moves $INDEX_ROOT out of the base record";
    const auto entries = readNTFSDirectory(5, source, boot, 0);
    std::set<std::string> ours;
    for (const auto& e : entries) ours.insert(e.name.str());
    EXPECT_GT(ours.size(), 400u);
    EXPECT_EQ(ours, ntfslsNames(image));

    const auto file = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "fragmented.bin"; });
    ASSERT_NE(file, entries.end());
    const auto records = readNTFSFileRecords(file->mftRecordNumber, source, boot, 0);
    // More than one record means that the file's extents really are spread, so the stream below
    // has to be joined.
    ASSERT_GT(records.size(), 1u);
    const auto stream = ntfsAttributeStream(records, 0x80, "");
    ASSERT_TRUE(stream);
    const auto* runs = &stream->runs;
    // Content of 700 clusters in over 500 runs: nearly every hole took one cluster.
    EXPECT_GT(runs->size(), 500u);
    EXPECT_FALSE(stream->isCompressed());
    // The stream's sizes are stored with the extent that starts at VCN 0, so that one is looked up
    // to check the file's length.
    const NTFSAttribute* first = nullptr;
    for (const auto& record : records)
        for (const auto& a : record.attributes)
            if (a.type == 0x80 && a.lowestVCN == 0u) first = &a;
    ASSERT_TRUE(first);
    ASSERT_EQ(first->realSize, body.size());
    const auto read = readNTFSStream(source, *stream, boot.clusterByteSize(), 0, 0, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(read.complete);
    // A plain comparison in EXPECT_TRUE keeps a mismatch from printing two strings of 2.8 million
    // characters.
    EXPECT_TRUE(std::string(read.bytes.begin(), read.bytes.end()) == body);
    // Streamed: a piece per run (each is far below the piece size).
    std::size_t pieces = 0;
    std::string streamed;
    const auto streamedRead = streamNTFSStream(source, *stream, boot.clusterByteSize(), 0, 0, body.size(), [&](ByteView piece) {
        streamed.append(piece.begin(), piece.end());
        ++pieces;
        return true;
    });
    EXPECT_TRUE(streamedRead.complete);
    EXPECT_TRUE(streamed == body);
    // Runs that happen to touch on disk may come in one piece, hence at most and not exactly.
    EXPECT_LE(pieces, runs->size());

    // The extension record that holds the root's index, damaged in each way
    // that makes it unreadable or doubtful, and its list entry sent out of
    // the $MFT: the listing says so at the entry of the list that names it.
    const auto rootRecords = readNTFSFileRecords(5, source, boot, 0);
    // The root's index lies in an extension record. That record's place and number are what the
    // damage below aims at.
    const auto index = findNTFSAttribute(rootRecords, 0x90, "$I30");
    ASSERT_TRUE(index);
    const std::uint64_t extension = index->record->absoluteOffset;
    const std::uint64_t extensionNumber = index->record->header.selfReferenceRecordNumber;
    const auto list = std::find_if(root->attributes.begin(), root->attributes.end(), [](const auto& a) { return a.type == 0x20; });
    ASSERT_NE(list, root->attributes.end());
    // A stream exists for a list kept in clusters, and the later cases change its runs and cut the
    // image inside it, so a resident list would not do.
    const auto listStream = ntfsAttributeStream(*root, *list);
    ASSERT_TRUE(listStream) << "the fixture's attribute list is no longer in clusters of its own";
    const Bytes listValue = readNTFSStream(source, *listStream, boot.clusterByteSize(), 0, 0,
                                           static_cast<std::int64_t>(list->realSize)).bytes;
    std::uint64_t firstNaming = 0;  // the first list entry that names the extension record
    // Walks the entries by their lengths. The reference at 16 is masked to its low 48 bits, the
    // record number. 26 is the size of an entry without a name, and the maximum makes the walk
    // move on even if a length were 0.
    while (firstNaming + 26 <= listValue.size() &&
           (readUInt64LE(listValue, static_cast<std::int64_t>(firstNaming) + 16) & 0xFFFFFFFFFFFFull) != extensionNumber)
        firstNaming += std::max<std::uint16_t>(readUInt16LE(listValue, static_cast<std::int64_t>(firstNaming) + 4), 26);
    ASSERT_LT(firstNaming + 26, listValue.size());
    const std::uint64_t clusterSize = boot.clusterByteSize();
    // Turns the place in the list into a place on disk. The list may have several runs, so its
    // cluster is looked up and the rest inside the cluster added.
    const std::uint64_t namingAt =
        *ntfsByteOffsetOfVCN(firstNaming / clusterSize, listStream->runs, clusterSize, 0) + firstNaming % clusterSize;
    struct Case {
        const char* damage;
        std::function<void(Bytes&)> change;
        const char* kind;
        std::uint64_t record;
    };
    // Byte 32 of a record is its base reference, and 510 is a stamped sector end that no longer
    // matches after the change. The last case writes four bytes of 0xFF into the reference's low
    // half, which asks for record 0xFFFFFFFF.
    const Case cases[] = {
        {"signature", [&](Bytes& b) { b[extension] = 'X'; }, "ntfs_extension_record_unreadable", extensionNumber},
        {"base reference", [&](Bytes& b) { b[extension + 32] ^= 1; }, "ntfs_extension_record_unreadable", extensionNumber},
        {"update sequence", [&](Bytes& b) { b[extension + 510] ^= 0xFF; }, "ntfs_extension_record_torn", extensionNumber},
        {"record past the $MFT",
         [&](Bytes& b) {
             for (int i = 0; i < 4; ++i) b[namingAt + 16 + i] = 0xFF;
         },
         "ntfs_extension_record_unreadable", 0xFFFFFFFFu},
    };
    // Pairs of name and record number, sorted because std::includes needs both ranges in order.
    std::vector<std::pair<std::string, std::uint64_t>> intact;
    for (const auto& e : entries) intact.emplace_back(e.name, e.mftRecordNumber);
    std::sort(intact.begin(), intact.end());
    // The root listed from a damaged copy of the volume: never an entry the
    // intact one does not hold. Answers what the listing reported.
    const auto listedWith = [&](const std::function<void(Bytes&)>& change) {
        Bytes damaged = bytes;
        change(damaged);
        MemorySectorSource damagedSource(damaged);
        std::vector<LocatedDiagnostic> diagnostics;
        std::vector<std::pair<std::string, std::uint64_t>> got;
        for (const auto& e : readNTFSDirectory(5, damagedSource, boot, 0, &diagnostics)) got.emplace_back(e.name, e.mftRecordNumber);
        std::sort(got.begin(), got.end());
        // A damaged index may lose entries but must not make any up or point a name at another
        // record.
        EXPECT_TRUE(std::includes(intact.begin(), intact.end(), got.begin(), got.end()));
        return diagnostics;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const auto diagnostics = listedWith(c.change);
        // Damage may bring further diagnostics with it, so the expected kind is searched for and
        // need not be first.
        const auto said = std::find_if(diagnostics.begin(), diagnostics.end(), [&](const auto& d) { return d.kind == c.kind; });
        ASSERT_NE(said, diagnostics.end());
        EXPECT_EQ(said->index, static_cast<std::int64_t>(c.record));
        // The place is the list entry that names the record, even where the damage was done in the
        // record itself.
        EXPECT_EQ(said->offset, namingAt);
        const std::string line = diagnosticLine(*said);
        EXPECT_NE(line.find("MFT record " + std::to_string(c.record)), std::string::npos) << line;
        // The text also gives the position within the list, which differs from the offset on disk.
        EXPECT_NE(line.find("offset " + std::to_string(firstNaming)), std::string::npos) << line;
    }

    // The list itself damaged: each break is said at the list's attribute
    // or where on disk it lies, and what comes before it is still listed.
    std::vector<LocatedDiagnostic> intactDiagnostics;
    readNTFSDirectory(5, source, boot, 0, &intactDiagnostics);
    // The intact volume must say nothing, or a later diagnostic would prove nothing about the
    // damage.
    ASSERT_TRUE(intactDiagnostics.empty()) << diagnosticLine(intactDiagnostics.front());
    const std::uint64_t listHeader = root->absoluteOffset + static_cast<std::uint64_t>(list->offsetInRecord);
    // The run array's offset is relative to the attribute, so the attribute's own place is added.
    const std::uint64_t runArray = listHeader + *list->runArrayOffset;
    // The run cases overwrite 8 bytes there and must not run into the next attribute.
    ASSERT_GE(list->recordLength - *list->runArrayOffset, 8u);
    std::uint64_t mappedClusters = 0;
    for (const auto& run : listStream->runs) mappedClusters += run.clusterCount;
    const std::uint64_t mappedBytes = mappedClusters * clusterSize;
    const std::uint64_t listDisk = *ntfsByteOffsetOfVCN(0, listStream->runs, clusterSize, 0);
    // One case cuts the image 100 bytes into the list. The root's record has to lie before that,
    // or the test would lose the record and not the list.
    ASSERT_GT(listDisk, root->absoluteOffset) << "the fixture's list no longer lies after the root's record";
    // Clears 8 bytes first, so the zero after the new pair ends the array and nothing of the old
    // runs is left.
    const auto setRuns = [&](Bytes& b, std::initializer_list<std::uint8_t> pairs) {
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(runArray), 8, 0);
        std::copy(pairs.begin(), pairs.end(), b.begin() + static_cast<std::ptrdiff_t>(runArray));
    };
    const auto setField = [](Bytes& b, std::uint64_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Far outside a 64 MiB volume: times 4096 it is 2 to the 40, a terabyte.
    const std::uint64_t farLCN = 0x10000000;
    struct ListCase {
        const char* damage;
        std::function<void(Bytes&)> change;
        const char* kind;
        std::uint64_t offset;  // on disk
        std::string says;      // in the diagnostic's line
    };
    // Header 0x01 has no LCN bytes and makes a hole; 0x41 has four, which spell farLCN. Byte 48 of
    // the attribute is the value's size and byte 12 its flags. The size cases expect the list to
    // be read up to what its runs map, so a claimed terabyte must not be taken at its word.
    const ListCase listCases[] = {
        {"sparse run", [&](Bytes& b) { setRuns(b, {0x01, static_cast<std::uint8_t>(mappedClusters)}); },
         "ntfs_attribute_list_unreadable", listHeader, "offset 0 of the list"},
        {"run past the volume",
         [&](Bytes& b) { setRuns(b, {0x41, static_cast<std::uint8_t>(mappedClusters), 0x00, 0x00, 0x00, 0x10}); },
         "ntfs_attribute_list_unreadable", farLCN * clusterSize, "offset 0 of the list"},
        {"image ends in the list", [&](Bytes& b) { b.resize(listDisk + 100); }, "ntfs_attribute_list_unreadable",
         listDisk + 100, "offset 100 of the list"},
        {"value longer than its runs", [&](Bytes& b) { setField(b, listHeader + 48, mappedBytes + 100, 8); },
         "ntfs_attribute_list_cut", listHeader, "up to offset " + std::to_string(mappedBytes)},
        {"value of a terabyte", [&](Bytes& b) { setField(b, listHeader + 48, std::uint64_t{1} << 40, 8); },
         "ntfs_attribute_list_cut", listHeader, "up to offset " + std::to_string(mappedBytes)},
        {"entry of length 0", [&](Bytes& b) { setField(b, namingAt + 4, 0, 2); }, "ntfs_attribute_list_entry_unreadable",
         namingAt, "offset " + std::to_string(firstNaming)},
        {"entry past the list's end", [&](Bytes& b) { setField(b, namingAt + 4, 0xFFF8, 2); },
         "ntfs_attribute_list_entry_unreadable", namingAt, "offset " + std::to_string(firstNaming)},
        {"flagged compressed", [&](Bytes& b) { setField(b, listHeader + 12, 0x0001, 2); }, "ntfs_attribute_list_flagged",
         listHeader, "flags 0x1 "},
        {"flagged encrypted", [&](Bytes& b) { setField(b, listHeader + 12, 0x4000, 2); }, "ntfs_attribute_list_flagged",
         listHeader, "flags 0x4000 "},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.damage);
        const auto diagnostics = listedWith(c.change);
        const auto said = std::find_if(diagnostics.begin(), diagnostics.end(), [&](const auto& d) { return d.kind == c.kind; });
        ASSERT_NE(said, diagnostics.end());
        EXPECT_EQ(said->structure, "ntfs_structure_mft_record");
        EXPECT_EQ(said->index, 5);
        EXPECT_EQ(said->offset, c.offset);
        const std::string line = diagnosticLine(*said);
        EXPECT_NE(line.find("attribute list of MFT record 5"), std::string::npos) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        // The same diagnostic in German, to see that the record number gets into the translated
        // text too.
        const std::string german = diagnosticMessage(*said, Localizer::embedded("de"));
        EXPECT_NE(german.find("Attributliste des MFT-Eintrags 5"), std::string::npos) << german;
    }
    // The list attribute's own length broken in the base record: the
    // record's attributes stop there, and the record says so at that place.
    for (const std::uint64_t length : {std::uint64_t{8}, std::uint64_t{0xFFF0}}) {
        SCOPED_TRACE(length);
        const auto diagnostics = listedWith([&](Bytes& b) { setField(b, listHeader + 4, length, 4); });
        const auto said = std::find_if(diagnostics.begin(), diagnostics.end(),
                                       [](const auto& d) { return d.kind == "ntfs_record_attributes_cut"; });
        ASSERT_NE(said, diagnostics.end());
        EXPECT_EQ(said->structure, "ntfs_structure_mft_record");
        EXPECT_EQ(said->index, 5);
        EXPECT_EQ(said->offset, listHeader);
        const std::string line = diagnosticLine(*said);
        EXPECT_NE(line.find("MFT record 5 stop at offset " + std::to_string(list->offsetInRecord)), std::string::npos)
            << line;
    }
    // Entries before a broken one are still followed: the break put after
    // the entry that names the index's record leaves the listing whole.
    std::uint64_t afterNaming = firstNaming + readUInt16LE(listValue, static_cast<std::int64_t>(firstNaming) + 4);
    while (afterNaming + 26 <= listValue.size() &&
           (readUInt64LE(listValue, static_cast<std::int64_t>(afterNaming) + 16) & 0xFFFFFFFFFFFFull) == extensionNumber)
        afterNaming += readUInt16LE(listValue, static_cast<std::int64_t>(afterNaming) + 4);
    // An entry for another record is needed, since breaking it must cost the root nothing.
    ASSERT_LE(afterNaming + 26, listValue.size()) << "the fixture's list no longer names records after the index's";
    {
        Bytes damaged = bytes;
        const std::uint64_t at =
            *ntfsByteOffsetOfVCN(afterNaming / clusterSize, listStream->runs, clusterSize, 0) + afterNaming % clusterSize;
        setField(damaged, at + 4, 0, 2);
        MemorySectorSource damagedSource(damaged);
        std::vector<LocatedDiagnostic> diagnostics;
        const auto listed = readNTFSDirectory(5, damagedSource, boot, 0, &diagnostics);
        // The index was already found through the earlier entry, so no name is missing although
        // the list is reported as broken.
        EXPECT_GE(listed.size(), intact.size());
        ASSERT_FALSE(diagnostics.empty());
        EXPECT_EQ(diagnostics.front().kind, "ntfs_attribute_list_entry_unreadable");
        EXPECT_EQ(diagnostics.front().offset, at);
    }

    // Seeded damage to the list's attribute header (type, length, form,
    // flags, value length, runs) and to each entry's length: every listing
    // equals the intact one or is not complete and names one of the root's
    // records, the list's clusters or the index the list leads to (a header
    // length that hides the attributes after it shows only in what they
    // held). Record numbers in the entries are content and are left alone.
    struct Field {
        std::uint64_t at, length;
    };
    // The fixed part: type, length, form, flags, value length and mapping pairs of the list's
    // header. The loop below adds the length field of each entry.
    std::vector<Field> fields{{listHeader, 4},      {listHeader + 4, 4},  {listHeader + 8, 1},
                              {listHeader + 12, 2}, {listHeader + 48, 8}, {runArray, 8}};
    for (std::uint64_t e = 0; e + 26 <= listValue.size();) {
        // Each entry's position is mapped on its own, because the list may go on in another run.
        fields.push_back({*ntfsByteOffsetOfVCN(e / clusterSize, listStream->runs, clusterSize, 0) + e % clusterSize + 4, 2});
        const std::uint16_t length = readUInt16LE(listValue, static_cast<std::int64_t>(e) + 4);
        // Keeps the loop from standing still on a length of 0.
        ASSERT_GE(length, 26u);
        e += length;
    }
    const std::uint64_t recordSize = static_cast<std::uint64_t>(boot.mftRecordByteSize());
    // A fault may be reported at any record the root is spread over, so their numbers are
    // collected first.
    std::set<std::int64_t> rootRecordNumbers;
    for (const auto& record : rootRecords) rootRecordNumbers.insert(record.header.selfReferenceRecordNumber);
    const auto inRecord = [&](std::uint64_t at) { return at >= root->absoluteOffset && at < root->absoluteOffset + recordSize; };
    // A fixed seed makes a failing round come up again in the next run.
    std::mt19937 random(20);
    const std::uint8_t edges[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
    MemorySectorSource seededSource(bytes);  // damaged in place and mended again
    int roundsThatDiffered = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        const Field& field = fields[random() % fields.size()];
        // Changes one byte of the chosen field.
        const std::uint64_t at = field.at + random() % field.length;
        // Taken from the intact image, which stays as it is; the source holds the bytes that
        // change.
        const std::uint8_t before = bytes[at];
        const std::uint8_t after =
            random() % 2 ? edges[random() % std::size(edges)] : static_cast<std::uint8_t>(before ^ (1u << (random() % 8)));
        // A byte under the record's update sequence is its torn-record case, not the list's.
        ASSERT_FALSE(inRecord(at) && (at - root->absoluteOffset) % 512 >= 510);
        // Writes into the source itself, which spares a copy of the 64 MiB image in each round.
        ASSERT_TRUE(seededSource.write(at, Bytes{after}));
        SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(after) + " (was " + std::to_string(before) + ")");
        std::vector<LocatedDiagnostic> diagnostics;
        std::vector<std::pair<std::string, std::uint64_t>> got;
        for (const auto& e : readNTFSDirectory(5, seededSource, boot, 0, &diagnostics)) got.emplace_back(e.name, e.mftRecordNumber);
        std::sort(got.begin(), got.end());
        // An unchanged listing may come with or without diagnostics. The new byte can equal the
        // old one, and some fields do not matter to the reader.
        if (got != intact) {
            ++roundsThatDiffered;
            // Accepts a diagnostic at one of the root's records, inside the base record's bytes,
            // inside the list's clusters, or about the index or the list as such.
            const bool named = std::any_of(diagnostics.begin(), diagnostics.end(), [&](const LocatedDiagnostic& d) {
                const bool inList = d.offset && *d.offset >= listDisk && *d.offset < listDisk + mappedBytes;
                return (d.structure == "ntfs_structure_mft_record" && d.index && rootRecordNumbers.count(*d.index)) || (d.offset && inRecord(*d.offset)) ||
                       inList || d.structure == "ntfs_structure_index_allocation" ||
                       d.structure == "ntfs_structure_attribute_list";
            });
            EXPECT_TRUE(named) << diagnostics.size() << " diagnostics, the first "
                               << (diagnostics.empty() ? "" : diagnosticLine(diagnostics[0]));
        }
        // Mends the byte, so that the rounds do not add up and each one shows a single fault.
        ASSERT_TRUE(seededSource.write(at, Bytes{before}));
    }
    // At least 20 of the 200 rounds have to change the listing, or the check above would hardly
    // have run.
    EXPECT_GE(roundsThatDiffered, kRounds / 10);
    std::cout << roundsThatDiffered << " of " << kRounds << " damaged list fields changed the root's listing\n";
}

// Thousands of new files grow the $MFT one cluster at a time into holes,
// until record 0 moves later extents of its own $DATA to extension records.
TEST(NTFSImages, AGrownMFTIsFollowed) {
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    const std::string image = (folder / "mft.img").string();
    test::run("truncate -s 64M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c 4096 " + test::shellQuoted(image));
    const fs::path mnt = folder / "mnt";
    {
        test::FuseMount mount("ntfs-3g", image, mnt);
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        // Four records of 1 KiB fill a 4 KiB cluster, so 6000 new files need about 1500 clusters,
        // as many as there are holes.
        fillLeavingOneClusterHoles(mnt, 1500);
        fs::create_directory(mnt / "empty");
        // The temporary stream creates the file and closes it empty, so the file costs a record
        // but no clusters of its own.
        for (int i = 0; i < 6000; ++i) std::ofstream(mnt / "empty" / std::to_string(i));
    }
    const Bytes bytes = test::readFileBytes(image);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource source(bytes);
    const auto zero = readMFTRecord(0, source, boot, 0);
    ASSERT_TRUE(zero);
    // If record 0 had no attribute list, its own runs would map the whole $MFT and the test would
    // prove nothing.
    ASSERT_TRUE(std::any_of(zero->attributes.begin(), zero->attributes.end(), [](const auto& a) { return a.type == 0x20; }))
        << "the fixture no longer gives the $MFT an attribute list";

    const auto root = readNTFSDirectory(5, source, boot, 0);
    const auto empty = std::find_if(root.begin(), root.end(), [](const auto& e) { return e.name == "empty"; });
    ASSERT_NE(empty, root.end());
    const auto entries = readNTFSDirectory(empty->mftRecordNumber, source, boot, 0);
    EXPECT_EQ(entries.size(), 6000u);
    std::uint64_t highest = 0;
    // No match
    for (const auto& e : entries) highest = std::max(highest, e.mftRecordNumber);
    // The newest records lie in extents that only the extension records map.
    const auto last = readMFTRecord(highest, source, boot, 0);
    // Reading this record means that the runs of the $MFT were themselves gathered from extension
    // records.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header.selfReferenceRecordNumber, highest);
    const std::string info = test::run("ntfsinfo -i " + std::to_string(highest) + " " + test::shellQuoted(image));
    // The record says its own number, and ntfsinfo confirms its sequence number, so a neighbour
    // read by mistake would show.
    EXPECT_EQ(last->header.sequenceNumber, numberAfter(info, "MFT Record Seq. Numb.:"));
}

// ntfs-3g with -o compression compresses what it writes into a folder marked
// compressed. The units on disk are not the file: reading the stream hands
// out nothing and says so where the attribute lies.
TEST(NTFSImages, CompressedDataIsNotHandedOutAsContent) {
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    const std::string image = (folder / "packed.img").string();
    test::run("truncate -s 16M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c 4096 " + test::shellQuoted(image));
    std::string text;
    // More than 65536 bytes, so the text does not fit in one compression unit of 16 clusters of 4
    // KiB.
    for (int i = 0; text.size() < 69000; ++i) text += "line " + std::to_string(i % 7) + " of a very compressible file\n";
    const fs::path mnt = folder / "mnt";
    {
        test::FuseMount mount("ntfs-3g -o compression", image, mnt);
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        fs::create_directory(mnt / "packed");
        const std::uint32_t compressedFlag = 0x800;  // FILE_ATTRIBUTE_COMPRESSED, little-endian
        // The folder must be marked before the file is written, because a new file takes the mark
        // from its folder.
        ASSERT_EQ(::setxattr((mnt / "packed").c_str(), "system.ntfs_attrib", &compressedFlag, sizeof compressedFlag, 0), 0)
            << std::strerror(errno);
        test::writeFileText(mnt / "packed" / "text.txt", text);
        // The same text outside the folder is the plain counterpart, so the two cases differ in
        // compression alone.
        test::writeFileText(mnt / "text.txt", text);
    }
    const Bytes bytes = test::readFileBytes(image);
    const auto boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
    MemorySectorSource source(bytes);
    const auto root = readNTFSDirectory(5, source, boot, 0);
    // Gives no number when the name is missing, and the loop below asserts on it.
    auto recordOf = [](const NTFSDirectoryEntries& entries, const std::string& name) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
        return found == entries.end() ? std::optional<std::uint64_t>{} : found->mftRecordNumber;
    };
    const auto packedFolder = recordOf(root, "packed");
    ASSERT_TRUE(packedFolder);
    struct Case {
        const char* path;
        std::optional<std::uint64_t> record;
        bool compressed;
    };
    const Case cases[] = {
        {"/text.txt", recordOf(root, "text.txt"), false},
        {"/packed/text.txt", recordOf(readNTFSDirectory(*packedFolder, source, boot, 0), "text.txt"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(c.record);
        // The fixture is what it claims: ntfs-3g's own view of the attribute.
        const std::string info = test::run("ntfsinfo -F " + test::shellQuoted(c.path) + " " + test::shellQuoted(image));
        // Looks for the size line from the $DATA part onwards, so that text about earlier
        // attributes cannot match.
        const auto dataDump = info.find("Dumping attribute $DATA");
        ASSERT_NE(dataDump, std::string::npos) << info;
        ASSERT_EQ(info.find("Compressed size:", dataDump) != std::string::npos, c.compressed) << info;

        const auto records = readNTFSFileRecords(*c.record, source, boot, 0);
        const auto stream = ntfsAttributeStream(records, 0x80, "");
        ASSERT_TRUE(stream);
        // The stream says what it is before a read, so a caller can tell without trying.
        EXPECT_EQ(stream->isCompressed(), c.compressed);
        const auto data = findNTFSAttribute(records, 0x80, "");
        ASSERT_TRUE(data);
        // The place a diagnostic must name: the attribute's header in the record, not the clusters
        // of its units.
        const std::uint64_t attributeAt = data->record->absoluteOffset + static_cast<std::uint64_t>(data->attribute->offsetInRecord);

        // Reads the same range twice, in one piece and through the callback, since both ways must
        // agree on content and on refusal.
        const auto read = readNTFSStream(source, *stream, boot.clusterByteSize(), 0, 0, static_cast<std::int64_t>(text.size()));
        std::string streamed;
        const auto piecewise = streamNTFSStream(source, *stream, boot.clusterByteSize(), 0, 0, text.size(), [&](ByteView piece) {
            streamed.append(piece.begin(), piece.end());
            return true;
        });
        if (!c.compressed) {
            EXPECT_TRUE(read.complete && piecewise.complete);
            EXPECT_TRUE(std::string(read.bytes.begin(), read.bytes.end()) == text);
            EXPECT_TRUE(streamed == text);
            EXPECT_TRUE(read.diagnostics.empty() && piecewise.diagnostics.empty());
            // The plain file is done; what follows holds for the compressed one.
            continue;
        }
        // Nothing of the units reaches a caller as content.
        EXPECT_FALSE(read.complete);
        EXPECT_FALSE(piecewise.complete);
        EXPECT_TRUE(read.compressed && piecewise.compressed);
        EXPECT_TRUE(read.bytes.empty());
        EXPECT_TRUE(streamed.empty());
        // Zero here as well as an empty string above: the callback was not given bytes that the
        // result then failed to count.
        EXPECT_EQ(piecewise.bytesDelivered, 0u);
        ASSERT_EQ(read.diagnostics.size(), 1u);
        // Both ways of reading report the same single fault, with equal fields.
        EXPECT_EQ(piecewise.diagnostics, read.diagnostics);
        const LocatedDiagnostic& said = read.diagnostics.front();
        EXPECT_EQ(said.kind, "ntfs_stream_compressed");
        EXPECT_EQ(said.severity, LocatedDiagnostic::Severity::error);
        EXPECT_EQ(said.offset, attributeAt);
        // The reported length covers the attribute's record, so offset and length mark the whole
        // attribute.
        EXPECT_EQ(said.length, data->attribute->recordLength);
        EXPECT_EQ(said.index, static_cast<std::int64_t>(*c.record));
        const std::string line = diagnosticLine(said);
        EXPECT_NE(line.find("compressed"), std::string::npos) << line;
        EXPECT_NE(line.find("MFT record " + std::to_string(*c.record)), std::string::npos) << line;
    }
}

// A volume filled through ntfs-3g: a root of 300 files, a folder /big of 800
// and a file of 200,000 bytes; made once per test program.
struct FilledVolume {
    // Later tests compute offsets from these bytes and damage copies, so they must stay as they
    // were read.
    Bytes bytes;
    NTFSBootRecord boot;
    std::uint64_t bigRecord = 0;
    std::uint64_t fileRecord = 0;
    std::string fileContent;

    // A local static is built on the first call and kept until the program ends. If the
    // constructor throws, the next call tries again.
    static const FilledVolume& get() {
        static const FilledVolume made;
        return made;
    }

private:
    FilledVolume() {
        namespace fs = std::filesystem;
        test::TemporaryFolder folder;
        const std::string image = (folder / "filled.img").string();
        test::run("truncate -s 32M " + test::shellQuoted(image) + " && mkntfs -F -f -Q -c 4096 " + test::shellQuoted(image));
        fileContent = test::seededBytes(200000, 92);
        {
            test::FuseMount mount("ntfs-3g", image, folder / "mnt");
            // Throws because the ASSERT macros of gtest return from the function and cannot be
            // used in a constructor.
            if (!mount.mounted()) throw std::runtime_error(mount.failure());  // scripts/test installs the FUSE drivers
            const fs::path mnt = folder / "mnt";
            for (int i = 0; i < 300; ++i) std::ofstream(mnt / ("root file " + std::to_string(i) + ".txt")) << i;
            fs::create_directory(mnt / "big");
            // Enough entries for /big to need several index blocks; a later test asserts this.
            for (int i = 0; i < 800; ++i) std::ofstream(mnt / "big" / ("entry " + std::to_string(i))) << i;
            std::ofstream(mnt / "data.bin", std::ios::binary) << fileContent;
        }
        bytes = test::readFileBytes(image);
        boot = NTFSBootRecord::parse(ByteView(bytes).first(512));
        MemorySectorSource source(bytes);
        // The record numbers are looked up once, so the tests can open the folder and the file
        // without going through the root.
        for (const auto& e : readNTFSDirectory(5, source, boot, 0)) {
            if (e.name == "big") bigRecord = e.mftRecordNumber;
            if (e.name == "data.bin") fileRecord = e.mftRecordNumber;
        }
    }
};

// The absolute offset of an attribute of a record of the volume, and of its value or runs.
struct PlacedAttribute {
    std::uint64_t record = 0;  // where the record lies
    std::uint64_t header = 0;  // where the attribute's header lies
    // For a non-resident attribute this equals header, as there is no value in the record.
    std::uint64_t value = 0;   // its resident value
};
// Looks the attribute up through all the records of a file, so record may be an extension record
// and not the base. Throws when the attribute is missing, since the offsets would mean nothing.
PlacedAttribute placed(const FilledVolume& v, std::uint64_t recordNumber, std::uint32_t type, std::string_view name) {
    MemorySectorSource source(v.bytes);
    const auto records = readNTFSFileRecords(recordNumber, source, v.boot, 0);
    const auto found = findNTFSAttribute(records, type, name);
    if (!found) throw std::runtime_error("the fixture lacks an attribute");
    // offsetInRecord counts from the record's start; adding the record's place makes it absolute
    // in the image.
    const std::uint64_t header = found->record->absoluteOffset + static_cast<std::uint64_t>(found->attribute->offsetInRecord);
    return {found->record->absoluteOffset, header,
            header + static_cast<std::uint64_t>(found->attribute->residentValueOffsetInAttribute.value_or(0))};
}

// Writes a byte of an MFT record as it lies on disk: the last two bytes of
// each 512 are kept in the record's update sequence array.
void putRecordByte(Bytes& image, std::uint64_t record, std::uint64_t at, std::uint8_t value) {
    // at is absolute and must lie in the record that starts at record.
    const std::uint64_t inRecord = at - record;
    if (inRecord % 512 < 510) {
        image[at] = value;
        return;
    }
    const std::uint16_t arrayOffset = static_cast<std::uint16_t>(image[record + 4] | image[record + 5] << 8);
    // Word 0 of the array is the number, so sector s is kept in word s + 1. Byte 1023 is in sector
    // 1 with remainder 511; with the array at 48 that is 48 + 4 + 1 = 53. Writing to 1023 itself
    // would break the stamp and not change the value.
    image[record + arrayOffset + 2 * (inRecord / 512 + 1) + inRecord % 512 - 510] = value;
}

// Reduces entries to name and record number, so that listings can be compared and sorted without
// the time and size fields.
std::vector<std::pair<std::string, std::uint64_t>> listed(const NTFSDirectoryEntries& entries) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& e : entries) out.emplace_back(e.name, e.mftRecordNumber);
    return out;
}

// Folders that lose entries: the root's and /big's index allocations made
// unfindable, the root's first entry sent out of the record, the index block
// size made unusable. Each lists no more than it has, is not complete, and
// says where.
TEST(NTFSImages, FoldersThatLoseEntriesSayWhere) {
    const auto& v = FilledVolume::get();
    MemorySectorSource intactSource(v.bytes);
    const auto intactRoot = listed(readNTFSDirectory(5, intactSource, v.boot, 0));
    const auto intactBig = listed(readNTFSDirectory(v.bigRecord, intactSource, v.boot, 0));
    ASSERT_EQ(intactBig.size(), 800u);
    // More than the 300 files, since the system files, /big and data.bin are in the root too.
    ASSERT_GT(intactRoot.size(), 300u);

    // The missing allocation is reported at the index root, the attribute that is still there, so
    // both places are needed for each folder.
    const auto rootIndex = placed(v, 5, 0x90, "$I30");
    const auto rootAllocation = placed(v, 5, 0xA0, "$I30");
    const auto bigIndex = placed(v, v.bigRecord, 0x90, "$I30");
    const auto bigAllocation = placed(v, v.bigRecord, 0xA0, "$I30");
    struct Case {
        const char* damage;
        std::uint64_t folder;
        std::function<void(Bytes&)> change;
        const char* kind;
        std::uint64_t offset;
    };
    // The name "$I30" becomes "XI30".
    auto rename = [](const PlacedAttribute& a) {
        // The name's offset is stored at byte 10 of the header. The first byte there is the low
        // half of "$".
        return [a](Bytes& b) { putRecordByte(b, a.record, a.header + readUInt16LE(b, a.header + 10), 'X'); };
    };
    // Byte 0 is the low byte of the type, so 0xA0 becomes a type that no lookup for the allocation
    // matches.
    auto retype = [](const PlacedAttribute& a) { return [a](Bytes& b) { putRecordByte(b, a.record, a.header, 0xA1); }; };
    // The root's node header starts 16 bytes into the value, and its first field is where the
    // entries begin: 0x7000 points far outside the record. As signed bytes 0xE0 is -32 and 0x80 is
    // -128, powers of two that are no usable block size.
    const Case cases[] = {
        {"root allocation renamed", 5, rename(rootAllocation), "ntfs_index_allocation_missing", rootIndex.header},
        {"root allocation of type 0xA1", 5, retype(rootAllocation), "ntfs_index_allocation_missing", rootIndex.header},
        {"/big allocation renamed", v.bigRecord, rename(bigAllocation), "ntfs_index_allocation_missing", bigIndex.header},
        {"/big allocation of type 0xA1", v.bigRecord, retype(bigAllocation), "ntfs_index_allocation_missing", bigIndex.header},
        {"/big allocation flagged compressed", v.bigRecord,
         [&](Bytes& b) { putRecordByte(b, bigAllocation.record, bigAllocation.header + 12, 0x01); }, "ntfs_stream_compressed",
         bigAllocation.header},
        {"root first entry at 0x7000", 5,
         [&](Bytes& b) {
             for (int i = 0; i < 4; ++i) putRecordByte(b, rootIndex.record, rootIndex.value + 16 + i, i == 1 ? 0x70 : 0);
         },
         "ntfs_index_node_cut", rootIndex.value + 16},
        {"clusters per index record 0xE0", 5, [](Bytes& b) { b[0x44] = 0xE0; }, "ntfs_index_block_size_unusable", 0x44},
        {"clusters per index record 0x80", 5, [](Bytes& b) { b[0x44] = 0x80; }, "ntfs_index_block_size_unusable", 0x44},
    };
    const Localizer english = Localizer::embedded("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Bytes damaged = v.bytes;
        c.change(damaged);
        MemorySectorSource source(damaged);
        // Parsed from the damaged copy, because two of the cases change the boot sector.
        const auto boot = NTFSBootRecord::parse(ByteView(damaged).first(512));
        std::vector<LocatedDiagnostic> diagnostics;
        const auto entries = listed(readNTFSDirectory(c.folder, source, boot, 0, &diagnostics));
        const auto& intact = c.folder == 5 ? intactRoot : intactBig;
        // Strictly fewer entries, which shows that the damage took effect.
        EXPECT_LT(entries.size(), intact.size());
        auto sortedIntact = intact, sortedEntries = entries;
        std::sort(sortedIntact.begin(), sortedIntact.end());
        std::sort(sortedEntries.begin(), sortedEntries.end());
        // What is left must come from the intact listing, so a fault may not turn into invented
        // names.
        EXPECT_TRUE(std::includes(sortedIntact.begin(), sortedIntact.end(), sortedEntries.begin(), sortedEntries.end()));
        const auto said = std::find_if(diagnostics.begin(), diagnostics.end(), [&](const auto& d) { return d.kind == c.kind; });
        ASSERT_NE(said, diagnostics.end());
        EXPECT_EQ(said->offset, c.offset);
        // An error and not a warning, since entries are really missing.
        EXPECT_EQ(said->severity, LocatedDiagnostic::Severity::error);
        EXPECT_FALSE(diagnosticPlace(*said, english).empty());
    }
}

// A stream whose flags say it is not plain (encrypted, or a flag of no
// known meaning) hands out nothing as the file's content, and says so at
// its $DATA attribute.
TEST(NTFSImages, EncryptedOrUnknownFlaggedDataIsNotHandedOutAsContent) {
    const auto& v = FilledVolume::get();
    // The flags are damaged in two places, so both attributes are located: the stream itself and
    // $STANDARD_INFORMATION.
    const auto data = placed(v, v.fileRecord, 0x80, "");
    const auto info = placed(v, v.fileRecord, 0x10, "");
    // Sets bits and leaves the others alone. The change goes through putRecordByte, so it holds
    // even where the byte is kept in the update sequence array.
    auto orInto = [](std::uint64_t record, std::uint64_t at, std::uint8_t bits) {
        return [=](Bytes& b) { putRecordByte(b, record, at, static_cast<std::uint8_t>(b[at] | bits)); };
    };
    struct Case {
        const char* damage;
        std::function<void(Bytes&)> change;
        const char* kind;  // nullptr: the plain content
    };
    // Flag bits in byte 13 are the high half of the 16-bit field: 0x40 there is 0x4000 and 0x02 is
    // 0x0200. The offset expected below is the $DATA header even when $STANDARD_INFORMATION alone
    // carries the mark.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, nullptr},
        // 0x4000 in the attribute's flags (byte 13) and in the file attributes of $STANDARD_INFORMATION (byte 33).
        {"$DATA flagged encrypted", orInto(data.record, data.header + 13, 0x40), "ntfs_stream_encrypted"},
        {"$STANDARD_INFORMATION says encrypted", orInto(info.record, info.value + 33, 0x40), "ntfs_stream_encrypted"},
        {"both say encrypted",
         [&](Bytes& b) {
             orInto(data.record, data.header + 13, 0x40)(b);
             orInto(info.record, info.value + 33, 0x40)(b);
         },
         "ntfs_stream_encrypted"},
        {"a flag of no known meaning", orInto(data.record, data.header + 13, 0x02), "ntfs_stream_flags_unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Bytes damaged = v.bytes;
        c.change(damaged);
        MemorySectorSource source(damaged);
        const auto records = readNTFSFileRecords(v.fileRecord, source, v.boot, 0);
        const auto stream = ntfsAttributeStream(records, 0x80, "");
        ASSERT_TRUE(stream);
        // 200000 is the full length of the file, so an intact read has to give back all of
        // fileContent.
        const auto read = readNTFSStream(source, *stream, v.boot.clusterByteSize(), 0, 0, 200000);
        std::string streamed;
        const auto piecewise = streamNTFSStream(source, *stream, v.boot.clusterByteSize(), 0, 0, 200000, [&](ByteView piece) {
            streamed.append(piece.begin(), piece.end());
            return true;
        });
        if (!c.kind) {
            EXPECT_TRUE(read.complete && piecewise.complete);
            EXPECT_TRUE(std::string(read.bytes.begin(), read.bytes.end()) == v.fileContent);
            EXPECT_TRUE(streamed == v.fileContent);
            EXPECT_TRUE(read.diagnostics.empty() && piecewise.diagnostics.empty());
        } else {
            EXPECT_FALSE(read.complete || piecewise.complete);
            EXPECT_TRUE(read.bytes.empty() && streamed.empty());
            // An unknown flag must be refused without being called encryption.
            EXPECT_EQ(read.encrypted, std::string(c.kind) == "ntfs_stream_encrypted");
            ASSERT_EQ(read.diagnostics.size(), 1u);
            // Saying it twice in a row with equal fields also shows that "both say encrypted"
            // counts as one fault.
            EXPECT_EQ(piecewise.diagnostics, read.diagnostics);
            EXPECT_EQ(read.diagnostics[0].kind, c.kind);
            EXPECT_EQ(read.diagnostics[0].offset, data.header);
            EXPECT_EQ(read.diagnostics[0].index, static_cast<std::int64_t>(v.fileRecord));
            const std::string line = diagnosticLine(read.diagnostics[0]);
            EXPECT_NE(line.find("MFT record " + std::to_string(v.fileRecord)), std::string::npos) << line;
        }
    }
    // Said in the user's language.
    Bytes damaged = v.bytes;
    orInto(data.record, data.header + 13, 0x40)(damaged);
    MemorySectorSource source(damaged);
    const auto stream = ntfsAttributeStream(readNTFSFileRecords(v.fileRecord, source, v.boot, 0), 0x80, "");
    // at(0) throws when nothing was reported, so a missing diagnostic fails the test here.
    const auto said = readNTFSStream(source, *stream, v.boot.clusterByteSize(), 0, 0, 10).diagnostics.at(0);
    EXPECT_NE(diagnosticMessage(said, Localizer::embedded("de")).find("verschlüsselt"), std::string::npos);
}

// Seeded damage to one index structure at a time (an attribute header of the
// folder's record, its index root, an index block's header, update sequence
// or entries): every listing equals the intact one or is not complete and
// names the place: the damaged record or block, or a VCN that only the
// damage can have produced. Names, times and record numbers are content,
// which no reader can tell from another valid volume, and are left alone.
TEST(NTFSImages, SeededIndexDamageIsNeverAQuietlyShorterListing) {
    const auto& v = FilledVolume::get();
    MemorySectorSource intactSource(v.bytes);
    // The root and /big are both listed in every round, and both are read by record number. Damage
    // to one folder's index must therefore leave the other's listing as it was.
    const std::uint64_t folders[] = {5, v.bigRecord};
    const std::int64_t blockSize = v.boot.indexRecordByteSize();
    const std::uint64_t clusterSize = v.boot.clusterByteSize();
    const std::uint64_t recordSize = static_cast<std::uint64_t>(v.boot.mftRecordByteSize());

    // The places: byte ranges of structure, each within a record or block.
    struct Place {
        // structureStart and structureLength bound where a diagnostic may point; at and length are
        // the bytes that get damaged.
        std::uint64_t folder;
        std::uint64_t structureStart, structureLength;  // the record or index block
        std::uint64_t at, length;                       // the field
        bool inBlock;
    };
    std::vector<Place> places;
    std::map<std::uint64_t, std::vector<std::pair<std::string, std::uint64_t>>> intact;
    // The VCNs of blocks in use before any damage. A VCN outside this set in a diagnostic can come
    // just from a damaged pointer.
    std::map<std::uint64_t, std::set<std::uint64_t>> intactVCNs;
    // The entry fields of the node whose header lies at header: length, key length, flags, name length.
    auto entryPlaces = [&](std::uint64_t folder, std::uint64_t start, std::uint64_t length, std::uint64_t header, bool inBlock,
                           const Bytes& fixed, std::uint64_t base) {
        places.push_back({folder, start, length, base + header, 16, inBlock});  // the node header
        // The first field of the node header is the distance to the first entry, counted from the
        // header.
        std::uint64_t f = header + readUInt32LE(fixed, static_cast<std::int64_t>(header));
        // Walks the fixed copy, where base plus the position gives the place in the image. The
        // limit of 512 entries and the bounds test end the walk if a length were 0 or too large.
        for (int n = 0; n < 512 && f + 16 <= fixed.size(); ++n) {
            // Six bytes from 8 on: the entry's length, the key's length and the flags.
            places.push_back({folder, start, length, base + f + 8, 6, inBlock});
            // The closing entry has no key and so no name length at 80.
            if (readUInt16LE(fixed, static_cast<std::int64_t>(f + 10)) != 0) places.push_back({folder, start, length, base + f + 80, 1, inBlock});
            if (fixed[f + 12] & 0x02) break;
            f += readUInt16LE(fixed, static_cast<std::int64_t>(f + 8));
        }
    };
    for (std::uint64_t folder : folders) {
        intact[folder] = listed(readNTFSDirectory(folder, intactSource, v.boot, 0));
        const auto root = placed(v, folder, 0x90, "$I30");
        const auto allocation = placed(v, folder, 0xA0, "$I30");
        // The first 16 bytes of an attribute header: type, length, form, name length and offset,
        // flags and number.
        for (const auto& a : {root, allocation}) places.push_back({folder, a.record, recordSize, a.header, 16, false});
        const auto record = readMFTRecord(folder, intactSource, v.boot, 0);
        ASSERT_TRUE(record);
        for (const auto& a : record->attributes)
            if (a.type == 0xA0 && a.runArrayOffset)
                places.push_back({folder, root.record, recordSize, allocation.header + static_cast<std::uint64_t>(*a.runArrayOffset), 8, false});
        // The record's update sequence, and the root value, as fixed, at its place in the record.
        Bytes fixedRecord = intactSource.read(root.record, static_cast<std::int64_t>(recordSize));
        // The array has as many 2-byte words as byte 6 of the record says, the number included.
        places.push_back({folder, root.record, recordSize, root.record + readUInt16LE(fixedRecord, 4),
                          2u * readUInt16LE(fixedRecord, 6), false});
        fixedRecord = applyNTFSFixups(std::move(fixedRecord), readUInt16LE(fixedRecord, 4), readUInt16LE(fixedRecord, 6));
        // The root's node header is 16 bytes into the value. The position is given relative to the
        // record, because the fixed copy starts there.
        entryPlaces(folder, root.record, recordSize, root.value - root.record + 16, false, fixedRecord, root.record);
        const auto stream = ntfsAttributeStream(readNTFSFileRecords(folder, intactSource, v.boot, 0), 0xA0, "$I30");
        ASSERT_TRUE(stream);
        // At least 1, so that the loop below moves on even where a block is smaller than a
        // cluster.
        const std::uint64_t vcnsPerBlock = std::max<std::uint64_t>(static_cast<std::uint64_t>(blockSize) / clusterSize, 1);
        for (std::uint64_t vcn = 0; vcn < 64; vcn += vcnsPerBlock) {
            const auto at = ntfsByteOffsetOfVCN(vcn, stream->runs, clusterSize, 0);
            // A mapped block without the signature was not written as an index node, and damage to
            // it would not have to show.
            if (!at || std::memcmp(v.bytes.data() + *at, "INDX", 4) != 0) continue;  // not a block in use
            intactVCNs[folder].insert(vcn);
            const auto start = *at, length = static_cast<std::uint64_t>(blockSize);
            places.push_back({folder, start, length, start, 8, true});        // signature, update sequence place and count
            places.push_back({folder, start, length, start + 16, 8, true});   // its own VCN
            Bytes block(v.bytes.begin() + static_cast<std::ptrdiff_t>(start), v.bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
            const std::uint16_t arrayOffset = readUInt16LE(block, 4), words = readUInt16LE(block, 6);
            // Damaging this array or the stamps it stands for tears the block, a fault that lies
            // in the block's bytes too.
            places.push_back({folder, start, length, start + arrayOffset, 2u * words, true});
            block = applyNTFSFixups(std::move(block), arrayOffset, words);
            // In a block the node header is at 24, behind the signature, the update sequence
            // fields and the block's VCN.
            entryPlaces(folder, start, length, 24, true, block, start);
        }
    }
    // With one block alone, no round could show that a lost block is noticed beside others that
    // are still read.
    ASSERT_GT(intactVCNs[v.bigRecord].size(), 2u) << "the fixture's /big no longer spans several index blocks";

    std::mt19937 random(92);
    const std::uint8_t edges[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
    // The image is 32 MiB and there are 300 rounds, so one byte is changed and put back each time.
    MemorySectorSource source(v.bytes);  // damaged in place and mended again
    int roundsThatDiffered = 0;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // Picks a place first and then a byte in it, so a short field is hit as often as a long
        // one.
        const Place& p = places[random() % places.size()];
        const std::uint64_t at = p.at + random() % p.length;
        const std::uint8_t before = v.bytes[at];
        // Half of the rounds write an edge value, the other half flip one bit. The result may
        // equal the old byte, and such a round changes nothing.
        const std::uint8_t after =
            random() % 2 ? edges[random() % std::size(edges)] : static_cast<std::uint8_t>(before ^ (1u << (random() % 8)));
        ASSERT_TRUE(source.write(at, Bytes{after}));
        bool differed = false;
        for (std::uint64_t folder : folders) {
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(after) + " (was " +
                         std::to_string(before) + "), folder record " + std::to_string(folder));
            std::vector<LocatedDiagnostic> diagnostics;
            const auto entries = listed(readNTFSDirectory(folder, source, v.boot, 0, &diagnostics));
            // The same listing may say anything; another must say what it lacks, and where.
            if (entries != intact[folder]) {
                // Remembered per round, so a round that changes both listings counts once.
                differed = true;
                // For a damaged block the diagnostic must point into it or name a VCN that was not
                // in use. For a damaged record it is enough that something is reported for the
                // folder the record belongs to.
                const bool named = std::any_of(diagnostics.begin(), diagnostics.end(), [&](const LocatedDiagnostic& d) {
                    const bool inStructure = d.offset && *d.offset >= p.structureStart && *d.offset < p.structureStart + p.structureLength;
                    // A damaged record's fault shows in any part of its index; a
                    // damaged block's in the block or at a VCN it made up.
                    const bool madeUpVCN = d.structure == "ntfs_structure_index_allocation" && d.index &&
                                           !intactVCNs[folder].count(static_cast<std::uint64_t>(*d.index));
                    return p.inBlock ? inStructure || madeUpVCN : p.folder == folder;
                });
                // Checked apart from the place, so the output tells a silent loss from one
                // reported elsewhere.
                EXPECT_FALSE(diagnostics.empty());
                EXPECT_TRUE(named) << diagnostics.size() << " diagnostics, the first " << (diagnostics.empty() ? "" : diagnosticLine(diagnostics[0]));
            }
        }
        roundsThatDiffered += differed;
        // Puts the byte back before the next round; without this the faults would pile up and no
        // longer have one place.
        ASSERT_TRUE(source.write(at, Bytes{before}));
    }
    // At least 30 of the 300 rounds must change a listing, or the damage hardly reached anything
    // the reader uses.
    EXPECT_GE(roundsThatDiffered, kRounds / 10);
    std::cout << roundsThatDiffered << " of " << kRounds << " damaged fields changed a listing\n";
}

} // namespace
} // namespace kx
