/*
 * Exercises the functions that change an ISO 9660 image in place: building records, choosing
 * unique names, appending extents, and inserting, retargeting and removing directory records. The
 * edit tests mostly start from a new image of 25 blocks of 2048 bytes, with its primary root at
 * block 19 and its Joliet root at block 22, and edit it as a file in a temporary folder. Results
 * are read back as raw bytes where the layout matters and through readISO9660Directory where the
 * listing matters. Appended data starts at block 25, and the volume size in the descriptors is
 * brought up to date by a separate call afterwards.
 */
#include "IsoTestSupport.h"

#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace kx {
namespace {

using namespace std::chrono;

using test::openImage;
using test::someDate;

// The root directory of the new image's primary tree (block 19), with
// records of the given identifier lengths after "." and "..".
Bytes newImageWithRootRecords(const std::vector<std::size_t>& identifierLengths) {
    // The root is overwritten in memory, before the image becomes a file. The laid-out records
    // have to fit block 19: the copy below has no limit of its own and would run on into block 20.
    Bytes image = makeEmptyISO9660Image("TEST", someDate);
    // Both dot records name block 19, because a root is its own parent. They take 34 bytes each.
    std::vector<Bytes> records{iso9660DotRecord(0, 19, 2048, someDate), iso9660DotRecord(1, 19, 2048, someDate)};
    // Each identifier is a run of one letter, and the letter moves on with each record. With 44
    // records it goes from 'A' to 'l', so runs of 'A' and 'a' of equal length become the same
    // upper-case name. Use such images for sizes and counts, not for looking up names.
    char next = 'A';
    for (std::size_t length : identifierLengths) {
        records.push_back(iso9660NamedRecord(std::string(length, next++), false, 0, 0, someDate, false));
    }
    Bytes root = iso9660LayoutDirectoryRecords(records, 2048);
    std::copy(root.begin(), root.end(), image.begin() + 19 * 2048);
    return image;
}

// Gives the offset just behind the last record, counted from the start of the directory, or 0 if
// no record is found; a real record cannot end at 0. The block number is widened before the
// multiplication, which would wrap in 32 bits for high blocks.
std::size_t lastRecordEnd(ImageFileSectorSource& image, std::uint32_t lba, std::uint32_t size) {
    auto last = iso9660LastRecordEnd(image.read(std::uint64_t(lba) * 2048, size), 2048);
    return last ? last->end : 0;
}

// A record is 33 fixed bytes, then the identifier, then a zero byte where one is needed to make
// the length even. "A.TXT" gives 33 + 5 = 38 and needs no padding.
TEST(ISO9660ImageEditor, NamedRecords) {
    Bytes dName = iso9660NamedRecord("a.txt", false, 7, 9, someDate, false);
    EXPECT_EQ(dName.size(), 38u);
    EXPECT_EQ(dName[0], 38);
    EXPECT_EQ(std::string(dName.begin() + 33, dName.begin() + 38), "A.TXT");
    // Extent and size are each stored in both byte orders; this looks at the big-endian half of
    // the extent and the little-endian half of the size.
    EXPECT_EQ(readUInt32BE(dName, 6), 7u);
    EXPECT_EQ(readUInt32LE(dName, 10), 9u);
    EXPECT_EQ(dName[25], 0);
    Bytes joliet = iso9660NamedRecord("0123456789", true, 0, 0, someDate, true);
    // Ten characters take 20 bytes in Joliet's two-byte form, and 33 + 20 = 53 is padded to 54.
    EXPECT_EQ(joliet.size(), 54u);
    EXPECT_EQ(joliet[32], 20);
    // The value 2 in the flags byte marks a directory; the file above has 0 there.
    EXPECT_EQ(joliet[25], 2);
    // A name too long for one record is cut so that the record still fits.
    Bytes longName = iso9660NamedRecord(std::string(200, 'x'), false, 0, 0, someDate, true);
    // The length is stored in one byte and must be even, so 254 is the most it can be: 33 fixed
    // bytes, 110 characters of two bytes and one byte of padding.
    EXPECT_EQ(longName.size(), 254u);
    EXPECT_EQ(longName[0], 254);
}

// Names are tried in a fixed order: the plain D-character form, then the form with a hash of four
// hex digits, then a counter from 1 upwards. The second argument lists the names already taken.
TEST(ISO9660ImageEditor, UniqueDCharacterNames) {
    EXPECT_EQ(iso9660UniqueDCharacterName("a b.txt", {"OTHER"}), "A_B.TXT");
    std::string hashed = iso9660UniqueDCharacterName("a?b.txt", {"A_B.TXT"});
    EXPECT_TRUE(std::regex_match(hashed, std::regex("A_B_[0-9A-F]{4}\\.TXT"))) << hashed;
    EXPECT_EQ(hashed, iso9660HashedDCharacterName("a?b.txt"));
    // The hash has to depend on the name as given, not on its D-character form, or names that
    // differ only in a replaced character would collide again.
    EXPECT_NE(hashed, iso9660HashedDCharacterName("a*b.txt"));
    // The counter goes on the plain stem, not on the hashed one, and moves to 2 once 1 is taken as
    // well.
    EXPECT_EQ(iso9660UniqueDCharacterName("a?b.txt", {"A_B.TXT", hashed}), "A_B_1.TXT");
    EXPECT_EQ(iso9660UniqueDCharacterName("a?b.txt", {"A_B.TXT", hashed, "A_B_1.TXT"}), "A_B_2.TXT");
    // Long names lose the end of their stem, never the suffix or the extension.
    std::string longName(40, 'q');
    std::string unique = iso9660UniqueDCharacterName(longName, {std::string(30, 'Q')});
    EXPECT_EQ(unique.size(), 30u);
    // The limit is 30 characters, and the underscore and hash need 5 of them, so 25 of the 40
    // letters stay.
    EXPECT_EQ(unique.substr(0, 25), std::string(25, 'Q'));
    std::string withExtension = std::string(25, 'a') + ".doc";
    unique = iso9660UniqueDCharacterName(withExtension, {iso9660DCharacterName(withExtension)});
    EXPECT_EQ(unique.size(), 30u);
    // With ".DOC" taking 4 characters and the suffix 5, the stem keeps 30 - 9 = 21 letters, and
    // the extension starts at 21 + 5 = 26.
    EXPECT_EQ(unique.substr(0, 21), std::string(21, 'A'));
    EXPECT_EQ(unique.substr(26), ".DOC");
}

TEST(ISO9660ImageEditor, AppendExtent) {
    test::TemporaryFolder dir;
    auto image = openImage(dir / "a.iso", Bytes(51200, 0));
    ASSERT_TRUE(image);
    // Empty content gets extent 0 and leaves the image at its old length.
    EXPECT_EQ(iso9660AppendExtent(*image, {}, 2048), 0u);
    EXPECT_EQ(image->totalByteCount(), 51200u);
    Bytes one{0x42};
    // The image held exactly 25 blocks, so the new extent is block 25. One byte still takes a
    // whole block: 51200 + 2048 = 53248, both in the source and in the file on disk.
    EXPECT_EQ(iso9660AppendExtent(*image, one, 2048), 25u);
    EXPECT_EQ(image->totalByteCount(), 53248u);
    EXPECT_EQ(std::filesystem::file_size(dir / "a.iso"), 53248u);

    auto odd = openImage(dir / "b.iso", Bytes(51300, 0));
    // 51300 bytes end 100 bytes into block 25, and an extent can only start on a block boundary.
    // The gap up to 26 * 2048 = 53248 is 1948 bytes and has to be filled with zeros.
    EXPECT_EQ(iso9660AppendExtent(*odd, one, 2048), 26u);
    EXPECT_EQ(odd->read(51300, 1948), Bytes(1948, 0));
    EXPECT_EQ(odd->read(26 * 2048, 1), one);

    test::writeFileBytes(dir / "c.iso", Bytes(51200, 0));
    ::chmod((dir / "c.iso").c_str(), 0444);
    auto readOnly = ImageFileSectorSource::open(dir / "c.iso", 512);
    ASSERT_TRUE(readOnly);
    // A process with enough rights can open the file for writing in spite of its mode, so the
    // refusal is only expected when the source really is read-only.
    if (!readOnly->isWritable()) {
        EXPECT_FALSE(iso9660AppendExtent(*readOnly, one, 2048));
    }
}

// The same 40-byte record is inserted into two nearly full roots, one with exactly enough room and
// one that is two bytes short, to pin down where a directory has to move.
TEST(ISO9660ImageEditor, InsertWritesInPlaceOrMovesTheDirectory) {
    test::TemporaryFolder dir;
    // "." and ".." take 68 bytes; 43 records of 44 bytes end at 1960, one of
    // 48 bytes at 2008: exactly 40 bytes stay free.
    std::vector<std::size_t> lengths(43, 11);
    lengths.push_back(15);
    auto fits = openImage(dir / "fits.iso", newImageWithRootRecords(lengths));
    ASSERT_EQ(lastRecordEnd(*fits, 19, 2048), 2008u);
    Bytes forty = iso9660NamedRecord("ZZZZZZZ", false, 0, 0, someDate, false);
    ASSERT_EQ(forty.size(), 40u);
    auto inPlace = iso9660InsertDirectoryRecord(*fits, 19, 2048, 2048, forty, false);
    // The result gives the directory's extent, its size and whether it moved. A caller has to go
    // on with these values, since a move makes the old extent stale.
    EXPECT_EQ(inPlace, (ISO9660InsertResult{19, 2048, false}));
    EXPECT_EQ(fits->totalByteCount(), 51200u);
    // The record ends exactly at the block boundary, which still counts as fitting.
    EXPECT_EQ(lastRecordEnd(*fits, 19, 2048), 2048u);

    // A 17-byte identifier makes the last record 50 bytes instead of 48, so 38 bytes stay free and
    // the 40-byte record needs a second block.
    lengths.back() = 17; // ends at 2010
    auto full = openImage(dir / "full.iso", newImageWithRootRecords(lengths));
    auto moved = iso9660InsertDirectoryRecord(*full, 19, 2048, 2048, forty, false);
    EXPECT_EQ(moved, (ISO9660InsertResult{25, 4096, true}));
    EXPECT_EQ(full->totalByteCount(), 51200u + 4096);
    auto entries = readISO9660Directory(*full, 25, 4096, 2048, 0, false);
    // The 44 records from before and the new one; the dot records are not listed.
    EXPECT_EQ(entries.size(), 45u);
    // The moved copy names itself in "." and, being a root, in "..".
    Bytes copy = full->read(25 * 2048, 4096);
    EXPECT_EQ(readUInt32LE(copy, 2), 25u);
    EXPECT_EQ(readUInt32LE(copy, 10), 4096u);
    EXPECT_EQ(readUInt32LE(copy, 34 + 2), 25u);
    // The old extent stays as it was.
    EXPECT_EQ(readISO9660Directory(*full, 19, 2048, 2048, 0, false).size(), 44u);

    // A directory of zeros has not even a "." record, so there is nothing to insert behind and the
    // call refuses.
    auto empty = openImage(dir / "zero.iso", Bytes(51200, 0));
    EXPECT_FALSE(iso9660InsertDirectoryRecord(*empty, 19, 2048, 2048, forty, false));
    // A directory extent that reaches past the end of the image.
    EXPECT_FALSE(iso9660InsertDirectoryRecord(*fits, 24, 4096, 2048, forty, false));
    // A size close to 4 GiB must be turned down as well, rather than wrap round or be read.
    EXPECT_FALSE(iso9660InsertDirectoryRecord(*fits, 19, 0xFFFFFFFF, 2048, forty, false));
}

// The names go in out of order, and each insert has to find its place among the records already
// there. All of them fit in the first block, so block 19 and 2048 stay right for each call.
TEST(ISO9660ImageEditor, InsertKeepsRecordsSorted) {
    test::TemporaryFolder dir;
    auto image = openImage(dir / "sorted.iso", makeEmptyISO9660Image("TEST", someDate));
    for (const char* name : {"MIDDLE.TXT", "ZEBRA", "ALPHA.DOC", "MIDDLE"}) {
        ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, 19, 2048, 2048,
                                                 iso9660NamedRecord(name, false, 0, 0, someDate, false), false));
    }
    Bytes root = image->read(19 * 2048, 2048);
    std::vector<std::string> stored;
    // The raw records are walked because readISO9660Directory sorts what it returns and would hide
    // a wrong order on disk. Returning true keeps the walk going.
    iso9660WalkRecords(root, 2048, [&](const ISO9660RecordSpan& span) {
        ByteView id = iso9660RecordIdentifier(ByteView(root).subspan(span.offset, span.length));
        stored.emplace_back(id.begin(), id.end());
        return true;
    });
    // The dot identifiers are single bytes 0 and 1, built with a count because a literal "\0"
    // would become an empty string. "MIDDLE" comes before "MIDDLE.TXT", the longer name that
    // starts with it.
    EXPECT_EQ(stored, (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\1'), "ALPHA.DOC", "MIDDLE",
                                                "MIDDLE.TXT", "ZEBRA"}));
}

TEST(ISO9660ImageEditor, RetargetMatchesExtentAndName) {
    test::TemporaryFolder dir;
    auto image = openImage(dir / "r.iso", makeEmptyISO9660Image("TEST", someDate));
    for (const char* name : {"FIRST.TXT", "SECOND.TXT"}) {
        ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, 19, 2048, 2048,
                                                 iso9660NamedRecord(name, false, 0, 0, someDate, false), false));
    }
    // Both empty files have extent 0: only the named one may change.
    EXPECT_TRUE(iso9660RetargetDirectoryRecords(*image, 19, 2048, 2048, 0, "SECOND.TXT", false, 30, 5));
    auto entries = readISO9660Directory(*image, 19, 2048, 2048, 0, false);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "FIRST.TXT");
    EXPECT_EQ(entries[0].extentLBA, 0u);
    EXPECT_EQ(entries[1].extentLBA, 30u);
    EXPECT_EQ(entries[1].dataSize, 5u);
    // Name and old extent must both match: first the name is unknown, then "FIRST.TXT" exists but
    // its extent is still 0, not 30.
    EXPECT_FALSE(iso9660RetargetDirectoryRecords(*image, 19, 2048, 2048, 0, "MISSING", false, 31, 5));
    EXPECT_FALSE(iso9660RetargetDirectoryRecords(*image, 19, 2048, 2048, 30, "FIRST.TXT", false, 31, 5));
}

TEST(ISO9660ImageEditor, RemoveByListedName) {
    test::TemporaryFolder dir;
    auto image = openImage(dir / "rm.iso", makeEmptyISO9660Image("TEST", someDate));
    // Records stored with version suffixes, as other tools write them.
    Bytes root = image->read(19 * 2048, 2048);
    // The image's own two dot records, 34 bytes each, are kept as they are.
    std::vector<Bytes> records{Bytes(root.begin(), root.begin() + 34), Bytes(root.begin() + 34, root.begin() + 68)};
    for (const char* id : {"A.TXT;1", "README.TXT;1", "ZED.TXT;1"}) {
        // Only the 33 fixed bytes of this record are used. The identifier is put in raw, and the
        // length byte is set last, once the padding is known: "README.TXT;1" gives 33 + 12 = 45,
        // padded to 46.
        Bytes r = iso9660NamedRecord("X", false, 0, 0, someDate, false);
        r.resize(33);
        r[32] = static_cast<std::uint8_t>(std::strlen(id));
        r.insert(r.end(), id, id + std::strlen(id));
        if (r.size() % 2) r.push_back(0);
        r[0] = static_cast<std::uint8_t>(r.size());
        records.push_back(r);
    }
    Bytes layout = iso9660LayoutDirectoryRecords(records, 2048);
    ASSERT_TRUE(image->write(19 * 2048, layout));
    std::size_t endBefore = lastRecordEnd(*image, 19, 2048);

    // The caller passes the name as it is listed, and it has to match the stored "A.TXT;1".
    EXPECT_TRUE(iso9660RemoveDirectoryRecord(*image, 19, 2048, 2048, "A.TXT", false));
    Bytes after = image->read(19 * 2048, 2048);
    // The records take 40, 46 and 42 bytes after the first 68, so the end goes from 196 to 156.
    // The later ones move up to close the gap, as a zero length byte in mid-block would hide them
    // from a reader.
    EXPECT_EQ(lastRecordEnd(*image, 19, 2048), endBefore - records[2].size());
    EXPECT_EQ(Bytes(after.begin() + 68, after.begin() + 68 + records[3].size()), records[3]);
    // The 1892 bytes behind the new end must be zero, or remains of the last record would be read
    // as another one.
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(endBefore - records[2].size()), after.end()),
              Bytes(2048 - (endBefore - records[2].size()), 0));
    EXPECT_TRUE(iso9660RemoveDirectoryRecord(*image, 19, 2048, 2048, "README.TXT", false));
    EXPECT_FALSE(iso9660RemoveDirectoryRecord(*image, 19, 2048, 2048, "README.TXT", false));
    auto left = readISO9660Directory(*image, 19, 2048, 2048, 0, false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "ZED.TXT");

    // Joliet names are compared whole: Notes does not match Notes;1.
    Bytes id;
    for (char c : std::string("Notes;1")) {
        id.push_back(0);
        id.push_back(static_cast<std::uint8_t>(c));
    }
    Bytes notes = iso9660NamedRecord("N", false, 0, 0, someDate, true);
    notes.resize(33);
    notes[32] = static_cast<std::uint8_t>(id.size());
    notes.insert(notes.end(), id.begin(), id.end());
    // Two-byte characters make the identifier even, so 33 plus its length is always odd and the
    // padding byte is always needed: 33 + 14 + 1 = 48.
    notes.push_back(0);
    notes[0] = static_cast<std::uint8_t>(notes.size());
    ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, 22, 2048, 2048, notes, true));
    EXPECT_FALSE(iso9660RemoveDirectoryRecord(*image, 22, 2048, 2048, "Notes", true));
    EXPECT_TRUE(iso9660RemoveDirectoryRecord(*image, 22, 2048, 2048, "Notes;1", true));
}

// Appending does not touch the descriptors, so the size of 26 blocks only appears after the
// update. It is stored little-endian at 80 and big-endian at 84, in the primary descriptor at
// 0x8000 and the Joliet one at 0x8800.
TEST(ISO9660ImageEditor, VolumeSpaceSize) {
    test::TemporaryFolder dir;
    auto both = openImage(dir / "both.iso", makeEmptyISO9660Image("TEST", someDate));
    ASSERT_TRUE(iso9660AppendExtent(*both, Bytes{1}, 2048));
    EXPECT_TRUE(iso9660UpdateVolumeSpaceSize(*both, 2048));
    EXPECT_EQ(readUInt32LE(both->read(0x8000, 2048), 80), 26u);
    EXPECT_EQ(readUInt32BE(both->read(0x8000, 2048), 84), 26u);
    EXPECT_EQ(readUInt32LE(both->read(0x8800, 2048), 80), 26u);

    Bytes primaryOnly = makeEmptyISO9660Image("TEST", someDate);
    // Replaces the Joliet descriptor with a terminator. The temporary that is copied from lives
    // until the end of this statement.
    std::copy_n(makeISO9660Terminator(2048).begin(), 2048, primaryOnly.begin() + 0x8800);
    auto single = openImage(dir / "single.iso", primaryOnly);
    ASSERT_TRUE(iso9660AppendExtent(*single, Bytes{1}, 2048));
    EXPECT_TRUE(iso9660UpdateVolumeSpaceSize(*single, 2048));
    EXPECT_EQ(readUInt32LE(single->read(0x8000, 2048), 80), 26u);
    // The terminator now stands where the Joliet descriptor was, and the update must not write a
    // size into it.
    EXPECT_EQ(readUInt32LE(single->read(0x8800, 2048), 80), 0u);
}

// Checks a new image with programs that share no code with the builder, then with the project's
// own reader.
TEST(ISO9660ImageEditor, NewImageReadsBackInOtherTools) {
    for (const char* tool : {"isoinfo", "isovfy", "xorriso"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    auto path = dir / "new.iso";
    test::writeFileBytes(path, makeEmptyISO9660Image("photos 2024", someDate));
    std::string info = test::runChecked("isoinfo -d -i " + test::shellQuoted(path.string()));
    EXPECT_NE(info.find("Volume id: PHOTOS_2024"), std::string::npos) << info;
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume size is: 25"), std::string::npos) << info;
    EXPECT_TRUE(test::isoinfoListing(path, false).empty());
    EXPECT_TRUE(test::isoinfoListing(path, true).empty());
    std::string verify = test::runChecked("isovfy -i " + test::shellQuoted(path.string()));
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    auto source = ImageFileSectorSource::open(path, 512);
    // The descriptors sit in sectors 16 and 17, with the primary one first.
    EXPECT_EQ(iso9660FindPrimaryDescriptorOffset(*source), 0x8000u);
    EXPECT_EQ(scanISO9660VolumeDescriptorSet(*source), 0x8800u);
    EXPECT_TRUE(readISO9660Directory(*source, 19, 2048, 2048, 0, false).empty());
    EXPECT_TRUE(readISO9660Directory(*source, 22, 2048, 2048, 0, true).empty());
}

} // namespace
} // namespace kx
