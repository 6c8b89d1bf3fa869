/*
 * Tests reading ISO 9660 images: finding the volume descriptors, listing directories, reporting
 * damage and streaming files. The first tests build descriptors and records byte by byte in
 * memory, so that single fields can be wrong. The later ones make images with xorriso and
 * genisoimage and compare the results with what isoinfo and osirrox say, or damage one record in
 * place. A reader starts from a descriptor, takes the root's extent and size from it and passes
 * them to readISO9660Directory. That call returns a sorted list of entries and, if given a vector,
 * adds diagnostics that say where a listing is cut or doubtful.
 */
#include "IsoTestSupport.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "foundation/ByteReaders.h"
#include "foundation/LocatedDiagnosticText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kx {
namespace {

using namespace std::chrono;

// Makes a descriptor with just the fields the tests need: type, signature, version and block size.
// Three bytes are copied from escape to the escape sequence field at 88, so it must have at least
// three; null leaves the field zero.
Bytes descriptor(std::uint8_t type, const char* escape = nullptr, std::uint8_t marker = 0) {
    Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(d.data() + 1, "CD001", 5);
    d[6] = 1;
    if (escape) std::memcpy(d.data() + 88, escape, 3);
    // Byte 8 is the first byte of the system identifier, so a parsed descriptor shows the marker
    // there.
    d[8] = marker; // tells descriptors apart in the tests
    // The little-endian half of the block size, 0x0800 = 2048.
    d[128] = 0x00;
    d[129] = 0x08;
    return d;
}

// The first 16 sectors of an image are left to the system, so the descriptors start at 0x8000,
// which is sector 16.
Bytes descriptorSet(const std::vector<Bytes>& descriptors) {
    Bytes image(0x8000, 0);
    for (const auto& d : descriptors) image.insert(image.end(), d.begin(), d.end());
    return image;
}

TEST(ISO9660Reader, DescriptorWalk) {
    // One byte less than the 0x8800 needed for a whole sector 16.
    MemorySectorSource tooShort(Bytes(0x87FF, 0));
    EXPECT_FALSE(scanISO9660VolumeDescriptorSet(tooShort));
    EXPECT_FALSE(readISO9660PrimaryVolumeDescriptor(tooShort));

    // A boot record comes first, so the primary descriptor is in sector 17, Joliet in 18 and the
    // terminator in 19. The type decides, not the position.
    MemorySectorSource mixed(descriptorSet({descriptor(0), descriptor(1, nullptr, 'P'), descriptor(2, "%/@"),
                                            descriptor(255)}));
    auto primary = readISO9660PrimaryVolumeDescriptor(mixed);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->systemIdentifier, "P");
    EXPECT_EQ(iso9660FindPrimaryDescriptorOffset(mixed), 0x8800u);
    EXPECT_EQ(scanISO9660VolumeDescriptorSet(mixed), 0x9000u);
    EXPECT_EQ(iso9660FindTerminatorSector(mixed), 19u);

    // Type 2 alone does not make a Joliet descriptor. The one with "ABC" is passed over, and the
    // one with the escape sequence "%/E" is found at 0x8000 + 2 * 2048 = 0x9000.
    MemorySectorSource plainSupplementary(
        descriptorSet({descriptor(1), descriptor(2, "ABC"), descriptor(2, "%/E"), descriptor(255)}));
    EXPECT_EQ(scanISO9660VolumeDescriptorSet(plainSupplementary), 0x9000u);

    // The terminator ends the set, so a Joliet descriptor behind it does not count.
    MemorySectorSource terminatorFirst(descriptorSet({descriptor(1), descriptor(255), descriptor(2, "%/E")}));
    EXPECT_FALSE(scanISO9660VolumeDescriptorSet(terminatorFirst));
    EXPECT_EQ(iso9660FindTerminatorSector(terminatorFirst), 17u);

    // 40 descriptors without terminator: sector 47 is the last one looked at.
    std::vector<Bytes> many(40, descriptor(0));
    // Index 31 is sector 16 + 31 = 47. One index further, the same descriptor must no longer be
    // found, which keeps the walk bounded when there is no terminator.
    many[31] = descriptor(2, "%/C");
    MemorySectorSource lastLooked(descriptorSet(many));
    EXPECT_EQ(scanISO9660VolumeDescriptorSet(lastLooked), 0x8000u + 31 * 2048);
    many[31] = descriptor(0);
    many[32] = descriptor(2, "%/C");
    MemorySectorSource pastTheWalk(descriptorSet(many));
    EXPECT_FALSE(scanISO9660VolumeDescriptorSet(pastTheWalk));
    EXPECT_FALSE(iso9660FindTerminatorSector(pastTheWalk));

    Bytes broken = descriptorSet({descriptor(1), descriptor(2, "%/E")});
    // The signature now reads "CDX01". The walk does not take this sector as a descriptor, though
    // its type and escape sequence are right.
    broken[0x8800 + 3] = 'X';
    MemorySectorSource brokenSignature(broken);
    EXPECT_FALSE(scanISO9660VolumeDescriptorSet(brokenSignature));
}

// Writes the fields of a directory record in order, with the identifier taken as raw bytes, unlike
// iso9660NamedRecord, which converts names. The default date is 17 May 2024, 01:02:03, since the
// year counts from 1900. The whole record has to stay within 255 bytes.
Bytes record(const std::string& id, std::uint32_t lba, std::uint32_t size, bool directory, Bytes date = {124, 5, 17, 1, 2, 3, 0}) {
    Bytes r{0, 0};
    iso9660AppendUInt32Both(lba, r);
    iso9660AppendUInt32Both(size, r);
    r.insert(r.end(), date.begin(), date.end());
    // The flags land at byte 25, unit size and gap size at 26 and 27, and the identifier length at
    // 32. Tests below change records at these offsets.
    r.push_back(directory ? 2 : 0);
    r.push_back(0);
    r.push_back(0);
    iso9660AppendUInt16Both(1, r);
    r.push_back(static_cast<std::uint8_t>(id.size()));
    r.insert(r.end(), id.begin(), id.end());
    if (r.size() % 2) r.push_back(0);
    // The length is set last because it includes the padding byte.
    r[0] = static_cast<std::uint8_t>(r.size());
    return r;
}

// Two-byte, big-endian characters as Joliet stores them. Only right for ASCII, where the high byte
// is 0.
Bytes ucs2(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

std::vector<std::string> names(const std::vector<ISO9660DirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// A source whose block 1 holds the given directory bytes (block size 2048).
// The directory at block 1, in an image long enough for the extents its
// records name (up to block 63).
MemorySectorSource directorySource(Bytes directory, bool endsWithIt = false) {
    // Block 0 is empty, so the directory starts at byte 2048, and this is added to the offsets the
    // tests expect.
    Bytes bytes(2048, 0);
    bytes.insert(bytes.end(), directory.begin(), directory.end());
    // Without the padding, records naming blocks 30 to 50 would point past the image. With
    // endsWithIt the padding is left out, so that a directory can be cut by the end of the image.
    if (!endsWithIt && bytes.size() < 64 * 2048) bytes.resize(64 * 2048, 0);
    return MemorySectorSource(bytes);
}

TEST(ISO9660Reader, DirectoryListing) {
    auto dots = [] {
        Bytes d = iso9660DotRecord(0, 1, 4096, ISO9660Date{});
        Bytes p = iso9660DotRecord(1, 1, 4096, ISO9660Date{});
        d.insert(d.end(), p.begin(), p.end());
        return d;
    };
    {
        // The dot records alone give an empty listing.
        Bytes dir = dots();
        dir.resize(2048, 0);
        auto source = directorySource(dir);
        EXPECT_TRUE(readISO9660Directory(source, 1, 2048, 2048, 0, false).empty());
    }
    {
        Bytes dir = dots();
        // The identifiers cover the ways a listed name is formed: the version goes, then one
        // trailing dot, so "NOTES.;1" becomes "NOTES" and "A..;1" becomes "A.". File1 has month 0
        // in its date.
        for (auto r : {record("FILE10;1", 30, 5, false), record("file2;1", 31, 5, false),
                       record("File1;1", 32, 5, false, {124, 0, 1, 0, 0, 0, 0}), record("NOTES.;1", 33, 1, false),
                       record("A..;1", 34, 1, false), record("DIR.EXT", 35, 2048, true)}) {
            dir.insert(dir.end(), r.begin(), r.end());
        }
        dir.push_back(0); // length 0 in mid-block: the walk goes on at the next block
        dir.resize(2048, 0);
        Bytes later = record("LATER.TXT;1", 36, 7, false);
        dir.insert(dir.end(), later.begin(), later.end());
        dir.resize(4096, 0);
        auto source = directorySource(dir);
        auto entries = readISO9660Directory(source, 1, 4096, 2048, 0, false);
        // Entries are sorted without regard to case and with numbers by value, so File1 and file2
        // come before FILE10, in any order of the records on disk.
        EXPECT_EQ(names(entries),
                  (std::vector<std::string>{"A.", "DIR.EXT", "File1", "file2", "FILE10", "LATER.TXT", "NOTES"}));
        EXPECT_TRUE(entries[1].isDirectory);
        // Month 0 is no valid date, so the entry has none but is still listed.
        EXPECT_FALSE(entries[2].recordedDate);
        EXPECT_EQ(entries[3].recordedDate, sys_days(year(2024) / 5 / 17) + hours(1) + minutes(2) + seconds(3));
        EXPECT_EQ(entries[5].extentLBA, 36u);
        EXPECT_EQ(entries[5].dataSize, 7u);
        EXPECT_EQ(entries[5].id(), "36-LATER.TXT");
        // Truncated: only the first block is there.
        Bytes whole = directorySource(dir).bytes();
        // 4096 bytes are the empty block 0 and the directory's first block. The six entries there
        // are still listed, and LATER.TXT in the second block is lost.
        MemorySectorSource truncated(Bytes(whole.begin(), whole.begin() + 4096));
        EXPECT_EQ(readISO9660Directory(truncated, 1, 4096, 2048, 0, false).size(), 6u);
    }
    {
        // Records written without regard to blocks: the one that would cross
        // the first block boundary ends the listing.
        Bytes dir = dots();
        int written = 0;
        // Each record takes 33 + 12 + 1 = 46 bytes. After 68 bytes of dot records, 43 of them end
        // at 2046, and the 44th starts there and crosses the boundary. So 44 are written and 43
        // listed.
        while (dir.size() < 2048) {
            Bytes r = record("F" + std::to_string(10000 + written++) + ".TXT;1", 40, 1, false);
            dir.insert(dir.end(), r.begin(), r.end());
        }
        dir.resize(4096, 0);
        auto source = directorySource(dir);
        EXPECT_EQ(readISO9660Directory(source, 1, 4096, 2048, 0, false).size(), static_cast<std::size_t>(written - 1));
    }
    {
        Bytes dir = dots();
        Bytes id = ucs2("Notes;1");
        // The string is built from iterators because the identifier contains zero bytes, which
        // would end a C string.
        Bytes r = record(std::string(id.begin(), id.end()), 50, 3, false);
        dir.insert(dir.end(), r.begin(), r.end());
        dir.resize(2048, 0);
        auto source = directorySource(dir);
        // In a Joliet listing ";1" is part of the name and stays.
        EXPECT_EQ(names(readISO9660Directory(source, 1, 2048, 2048, 0, true)), std::vector<std::string>{"Notes;1"});
    }
    {
        MemorySectorSource empty(Bytes(100, 0));
        // Block 1 lies past the end of these 100 bytes. Neither that nor the largest extent and
        // size with block size 0 may do more than give an empty listing.
        EXPECT_TRUE(readISO9660Directory(empty, 1, 2048, 2048, 0, false).empty());
        EXPECT_TRUE(readISO9660Directory(empty, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, false).empty());
    }
}

// Each case has one defect and must give exactly one diagnostic with the right kind, record and
// byte offset.
TEST(ISO9660Reader, DirectoryCutsAreReportedWhereTheyAre) {
    const Bytes dots = [] {
        Bytes d = iso9660DotRecord(0, 1, 4096, ISO9660Date{});
        Bytes p = iso9660DotRecord(1, 1, 4096, ISO9660Date{});
        d.insert(d.end(), p.begin(), p.end());
        return d;
    }();
    const std::size_t afterDots = dots.size();
    // Puts records behind the dots and fills up with zeros to the given size; a size smaller than
    // the records would cut them.
    auto withRecords = [&](std::vector<Bytes> records, std::size_t size) {
        Bytes dir = dots;
        for (const auto& r : records) dir.insert(dir.end(), r.begin(), r.end());
        dir.resize(size, 0);
        return dir;
    };
    // A record whose length byte runs it past the end of the bytes, which
    // end its block.
    Bytes crossing = record("LONG.TXT;1", 40, 1, false);
    // The record starts at 68 and now claims to reach 68 + 254 = 322, while the directory ends at
    // 168.
    crossing[0] = 254;
    const std::uint32_t crossingSize = static_cast<std::uint32_t>(afterDots + 100);
    // The same after the zero padding that ends the first block.
    Bytes padded = withRecords({}, 2048);
    // The first block holds only the dots and zeros, so the reader has to skip to 2048 before it
    // meets this record.
    padded.insert(padded.end(), crossing.begin(), crossing.end());
    padded.resize(2048 + 100, 0);
    // A record too short for the identifier length it gives.
    Bytes shortName = record("NAME.TXT;1", 41, 1, false);
    // 33 + 40 = 73 bytes would be needed, but the record has only 44.
    shortName[32] = 40;
    // A record of 33 bytes whose identifier is one byte long.
    Bytes noRoomForOne = record("A;1", 41, 1, false);
    // The fixed part alone takes 33 bytes, so even a single identifier byte would lie outside the
    // record.
    noRoomForOne.resize(33);
    noRoomForOne[0] = 33;
    noRoomForOne[32] = 1;
    // Files whose content this one extent does not hold in order: one part
    // of a file in several extents, and an interleaved file.
    Bytes firstPart = record("PART.BIN;1", 41, 1, false);
    firstPart[25] |= 0x80;
    Bytes interleaved = record("WOVEN.BIN;1", 41, 1, false);
    // Unit size and gap size other than 0 mark a file whose content alternates with gaps.
    interleaved[26] = 1;
    interleaved[27] = 1;

    struct Case {
        const char* what;
        Bytes directory;
        std::uint32_t dataSize;
        const char* kind;
        // Empty for defects of the extent as a whole. The text shown to users counts from 1, so
        // index 2 reads "record 3".
        std::optional<std::int64_t> record;  // from 0: the two dot records are 0 and 1
        std::uint64_t offset;
        const char* place;
        bool imageEndsWithIt = false;
    };
    // Offsets count from the start of the image: the directory is at 2048 and the first record
    // after the dots at 2048 + 68 = 2116, which is 0x844.
    const Case cases[] = {
        {"extent past the image", withRecords({}, 100), 2048, "iso_directory_short", std::nullopt, 2048,
         "ISO 9660 directory extent, at 0x800", true},
        {"extent over the cap", withRecords({}, 2048), iso9660MaxDirectoryBytes + 1, "iso_directory_capped",
         std::nullopt, 2048, "ISO 9660 directory extent, at 0x800"},
        {"record crossing its block", withRecords({crossing}, crossingSize), crossingSize, "iso_record_crosses_block",
         2, 2048 + afterDots, "ISO 9660 directory extent, record 3, at 0x844"},
        {"crossing after padding", padded, 2048 + 100, "iso_record_crosses_block", 2, 2048 + 2048,
         "ISO 9660 directory extent, record 3, at 0x1000"},
        {"identifier cut", withRecords({shortName}, 2048), 2048, "iso_record_identifier_cut", 2, 2048 + afterDots,
         "ISO 9660 directory extent, record 3, at 0x844"},
        {"a one-byte identifier past the record", withRecords({noRoomForOne}, 2048), 2048, "iso_record_identifier_cut", 2,
         2048 + afterDots, "ISO 9660 directory extent, record 3, at 0x844"},
        {"one part of a file in several extents", withRecords({firstPart}, 2048), 2048, "iso_record_multi_extent", 2,
         2048 + afterDots, "ISO 9660 directory extent, record 3, at 0x844"},
        {"an interleaved file", withRecords({interleaved}, 2048), 2048, "iso_record_interleaved", 2, 2048 + afterDots,
         "ISO 9660 directory extent, record 3, at 0x844"},
    };
    const Localizer english = Localizer::embedded("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = directorySource(c.directory, c.imageEndsWithIt);
        std::vector<LocatedDiagnostic> diagnostics;
        readISO9660Directory(source, 1, c.dataSize, 2048, 0, false, &diagnostics);
        // A second diagnostic for the same defect would fail here, as would a missing one.
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].kind, c.kind);
        EXPECT_EQ(diagnostics[0].structure, "iso_structure_directory_extent");
        EXPECT_EQ(diagnostics[0].index, c.record);
        EXPECT_EQ(diagnostics[0].offset, c.offset);
        EXPECT_EQ(diagnosticPlace(diagnostics[0], english), c.place);
    }
    // A directory without defects must add nothing to the vector.
    auto whole = directorySource(withRecords({record("FINE.TXT;1", 43, 1, false)}, 2048));
    std::vector<LocatedDiagnostic> none;
    EXPECT_EQ(readISO9660Directory(whole, 1, 2048, 2048, 0, false, &none).size(), 1u);
    EXPECT_TRUE(none.empty());
    // A maker that left the big-endian halves zero, with system use data:
    // the records still fit their lengths.
    std::vector<Bytes> laxRecords;
    for (const char* name : {"A.TXT;1", "B.TXT;1", "C.TXT;1"}) {
        Bytes r = record(name, 43, 1, false);
        // Clears the big-endian halves of extent and size. The little-endian halves are still
        // right, and the reader must not complain about the difference.
        std::fill(r.begin() + 6, r.begin() + 10, 0);
        std::fill(r.begin() + 14, r.begin() + 18, 0);
        // Four bytes follow the identifier and are counted in the record's length: 40 + 4 = 44.
        // Longer than the name needs is not damaged.
        r.insert(r.end(), {'P', 'N', 4, 1});
        r[0] = static_cast<std::uint8_t>(r.size());
        laxRecords.push_back(r);
    }
    auto lax = directorySource(withRecords(laxRecords, 2048));
    EXPECT_EQ(readISO9660Directory(lax, 1, 2048, 2048, 0, false, &none).size(), 3u);
    EXPECT_TRUE(none.empty());

    // A record after one that says more extents follow continues that file
    // only when it has the same name, and the first record without the flag
    // ends it; each record of a whole file carries all its extents.
    const Bytes finalPart = record("PART.BIN;1", 42, 1, false);
    // The name differs from PART.BIN by one letter, so comparing only the start of the names would
    // join two files.
    const Bytes other = record("PARTS.BIN;1", 43, 1, false);
    Bytes wovenPart = firstPart;
    // Has both the flag for further extents and a unit size, to show which one decides.
    wovenPart[26] = 1;
    using L = ISO9660ContentLayout;
    const std::vector<ISO9660FileExtent> both = {{41, 1}, {42, 1}};
    struct LayoutCase {
        const char* what;
        std::vector<Bytes> records;
        std::vector<L> layouts;  // in listing order
        std::vector<std::vector<ISO9660FileExtent>> extents;
    };
    // A list of extents is only given when the chain is complete. Without a record that ends it,
    // or with an interleaved part in it, the layout is still reported but the extents stay empty.
    // A last part alone looks like any ordinary file. PART.BIN is listed before PARTS.BIN,
    // whatever their order on disk.
    const LayoutCase layoutCases[] = {
        {"a file in two extents, then another", {firstPart, finalPart, other},
         {L::severalExtents, L::severalExtents, L::oneExtent}, {both, both, {}}},
        {"a first part followed by another name", {firstPart, other}, {L::severalExtents, L::oneExtent}, {{}, {}}},
        {"a first part at the end", {other, firstPart}, {L::severalExtents, L::oneExtent}, {{}, {}}},
        {"a last part alone", {finalPart, other}, {L::oneExtent, L::oneExtent}, {{}, {}}},
        {"an interleaved part", {wovenPart, finalPart}, {L::interleaved, L::severalExtents}, {{}, {}}},
        {"an interleaved file", {interleaved, other}, {L::oneExtent, L::interleaved}, {{}, {}}},
    };
    for (const auto& c : layoutCases) {
        SCOPED_TRACE(c.what);
        auto source = directorySource(withRecords(c.records, 2048));
        std::vector<L> layouts;
        std::vector<std::vector<ISO9660FileExtent>> extents;
        for (const auto& entry : readISO9660Directory(source, 1, 2048, 2048, 0, false)) {
            layouts.push_back(entry.layout);
            // An entry without a list of extents gives an empty vector here.
            extents.push_back(entry.fileExtents.get());
        }
        EXPECT_EQ(layouts, c.layouts);
        EXPECT_EQ(extents, c.extents);
    }
}

// Images made by the usual tools list the same trees as isoinfo lists.
TEST(ISO9660Reader, ListsToolMadeImagesLikeIsoinfo) {
    // Covers what real trees bring with them: names with spaces and mixed case, an empty file, a
    // file of several blocks, ten nested folders and a folder too large for one block.
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    auto src = dir / "src";
    test::writeFileText(src / "readme.txt", "hello\n");
    test::writeFileText(src / "Mixed Case Name.text", "mixed\n");
    test::writeFileText(src / "docs/a.txt", "a\n");
    test::writeFileText(src / "docs/b.bin", std::string(5000, 'b'));
    test::writeFileText(src / "empty", "");
    std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
    test::writeFileText(src / (deep + "/bottom.txt"), "deep\n");
    for (int i = 0; i < 120; ++i) test::writeFileText(src / "many" / ("file_number_" + std::to_string(i) + ".dat"), "x");
    test::writeFileText(src / "boot/boot.img", std::string(2048, '\x90'));

    // "%s" in the command stands for the image path, which is filled in for each run. The Joliet
    // flag says whether a second tree is expected.
    struct Case {
        const char* label;
        std::string command;
        bool joliet;
    };
    const std::string source = test::shellQuoted(src.string());
    const std::vector<Case> cases = {
        {"xorriso plain", "xorriso -as mkisofs -quiet -o %s " + source, false},
        {"xorriso joliet", "xorriso -as mkisofs -quiet -J -o %s " + source, true},
        {"xorriso rock ridge joliet", "xorriso -as mkisofs -quiet -R -J -o %s " + source, true},
        {"xorriso el torito", "xorriso -as mkisofs -quiet -R -J -b boot/boot.img -no-emul-boot -o %s " + source, true},
        {"genisoimage", "genisoimage -quiet -R -J -o %s " + source, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto image = dir / "image.iso";
        std::string command = c.command;
        // Only the first "%s" is replaced, and it comes before the source path in each command.
        command.replace(command.find("%s"), 2, test::shellQuoted(image.string()));
        test::runChecked(command);
        auto file = ImageFileSectorSource::open(image, 512);
        ASSERT_TRUE(file);
        auto primary = test::ourListing(*file, false);
        EXPECT_EQ(primary, test::isoinfoListing(image, false));
        // Two empty listings would also be equal. The tree has 127 files and 13 folders, so a
        // listing without the folders would not pass either.
        EXPECT_GT(primary.size(), 130u);
        // Joliet must be found where it was asked for and must not be found in the plain image.
        EXPECT_EQ(scanISO9660VolumeDescriptorSet(*file).has_value(), c.joliet);
        if (c.joliet) {
            auto joliet = test::ourListing(*file, true);
            EXPECT_EQ(joliet, test::isoinfoListing(image, true));
            // Only the Joliet tree can hold this name as written; the primary one is limited to a
            // smaller set of characters.
            EXPECT_EQ(joliet.count("Mixed Case Name.text"), 1u);
        }
        auto descriptor = iso9660ReadPrimaryDescriptorFromFile(*file);
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->sizeOfSector, 2048);
        // The size in the descriptor must account for the whole file. The product is made in 64
        // bits.
        EXPECT_EQ(static_cast<std::uint64_t>(descriptor->numberOfSectors) * 2048, file->totalByteCount());
    }
}

// A file streamed out of an xorriso image is what osirrox extracts, handed
// on in pieces no larger than the piece size; an extent past the image's
// end gives nothing.
TEST(ISO9660Reader, FilesStreamAsOsirroxExtractsThem) {
    test::requireTool("xorriso");
    test::TemporaryFolder dir;
    // 9 MiB and four bytes: the odd end makes sure that the content does not fill its last block.
    const std::string body = std::string(9 << 20, 'k') + "tail";
    test::writeFileText(dir / "src" / "big.bin", body);
    const auto image = dir / "image.iso";
    test::runChecked("xorriso -as mkisofs -quiet -o " + test::shellQuoted(image.string()) + " " +
                     test::shellQuoted((dir / "src").string()));
    test::runChecked("osirrox -indev " + test::shellQuoted(image.string()) + " -extract /big.bin " +
                     test::shellQuoted((dir / "extracted.bin").string()) + " 2>/dev/null");
    const Bytes extracted = test::readFileBytes(dir / "extracted.bin");
    auto file = ImageFileSectorSource::open(image, 2048);
    ASSERT_TRUE(file);
    const auto primary = readISO9660PrimaryVolumeDescriptor(*file);
    ASSERT_TRUE(primary);
    const auto entries = readISO9660Directory(*file, primary->rootEntryFirstDataSector, primary->rootEntrySizeOfData,
                                              primary->sizeOfSector, 0, false);
    // With a single file in the root, the first entry is big.bin.
    ASSERT_EQ(entries.size(), 1u);
    Bytes streamed;
    std::size_t pieces = 0;
    // The callback gets the pieces in order and returns true to go on. It copies each one, as the
    // view is only used within the call.
    const auto read = streamISO9660File(*file, entries[0].extentLBA, entries[0].dataSize, primary->sizeOfSector,
                                        [&](ByteView piece) {
                                            EXPECT_LE(piece.size(), kISO9660StreamPieceBytes);
                                            streamed.insert(streamed.end(), piece.begin(), piece.end());
                                            ++pieces;
                                            return true;
                                        });
    EXPECT_TRUE(read.complete);
    // The number of pieces is rounded up, so the only short piece is the last one.
    EXPECT_EQ(pieces, (body.size() + kISO9660StreamPieceBytes - 1) / kISO9660StreamPieceBytes);
    EXPECT_TRUE(streamed == extracted);
    // Guards against a case where the stream and the extracted file are cut in the same way.
    EXPECT_EQ(streamed.size(), body.size());
    // The number of blocks in the image is also the index of the first block behind it, so nothing
    // can be delivered.
    const auto past = streamISO9660File(*file, static_cast<std::uint32_t>(file->totalByteCount() / 2048),
                                        entries[0].dataSize, 2048, [](ByteView) { return true; });
    EXPECT_FALSE(past.complete);
    EXPECT_EQ(past.bytesDelivered, 0u);
}

// A record of a tool-made folder of 120 files damaged in place, in either
// tree: each damage is said at the record and, where the records after it
// cannot be told, the listing says it stops there.
TEST(ISO9660Reader, DamagedRecordsOfToolMadeImagesAreSaidWhereTheyAre) {
    // Damaging real records shows that Rock Ridge data and the two-byte names of Joliet do not
    // hide the damage or raise false alarms.
    for (const char* tool : {"xorriso", "genisoimage"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    const auto src = dir / "src";
    // Numbers from 100 to 219 give all names the same length, so the damaged record has neighbours
    // of the same form.
    for (int i = 0; i < 120; ++i) test::writeFileText(src / "many" / ("f" + std::to_string(100 + i) + ".txt"), "x\n");
    const std::string source = test::shellQuoted(src.string());
    const struct Maker {
        const char* label;
        std::string command;
    } makers[] = {
        {"xorriso joliet", "xorriso -as mkisofs -quiet -J -o %s " + source},
        {"xorriso rock ridge joliet", "xorriso -as mkisofs -quiet -R -J -o %s " + source},
        {"genisoimage rock ridge joliet", "genisoimage -quiet -R -J -o %s " + source},
    };
    // A wrong record length, or a name length that no longer fits it, leaves the start of the next
    // record in doubt. A name that runs past its record and an extent past the image leave the
    // record length usable.
    enum class Damage { lengthTooLong, lengthTooShort, nameLengthTooShort, nameLengthTooLong, extentPastImage };
    const struct Case {
        const char* label;
        Damage damage;
        const char* kind;
        bool stops;  // the records after it are not listed
    } cases[] = {
        {"length 255", Damage::lengthTooLong, "iso_record_length_damaged", true},
        {"length two bytes short", Damage::lengthTooShort, "iso_record_length_damaged", true},
        {"name length two bytes short", Damage::nameLengthTooShort, "iso_record_length_damaged", true},
        {"name length past the record", Damage::nameLengthTooLong, "iso_record_identifier_cut", false},
        {"extent past the image", Damage::extentPastImage, "iso_record_extent_beyond", false},
    };
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.label);
        const auto made = dir / "made.iso";
        std::string command = maker.command;
        command.replace(command.find("%s"), 2, test::shellQuoted(made.string()));
        test::runChecked(command);
        // Each case starts from a fresh copy of these bytes, so damage never adds up.
        const Bytes original = test::readFileBytes(made);
        for (const bool joliet : {false, true}) {
            SCOPED_TRACE(joliet ? "Joliet tree" : "primary tree");
            // The folder's extent, from its root.
            auto file = ImageFileSectorSource::open(made, 512);
            ASSERT_TRUE(file);
            // Both lookups are used without a check because each command asks for Joliet beside
            // the primary tree.
            const Bytes descriptor = joliet ? file->read(*scanISO9660VolumeDescriptorSet(*file), 2048)
                                            : file->read(*iso9660FindPrimaryDescriptorOffset(*file), 2048);
            std::vector<LocatedDiagnostic> none;
            // The root record starts at byte 156 of a descriptor, with its extent at +2 and its
            // size at +10, hence 158 and 166.
            const auto root = readISO9660Directory(*file, readUInt32LE(descriptor, 158), readUInt32LE(descriptor, 166),
                                                   2048, 0, joliet, &none);
            ASSERT_EQ(root.size(), 1u);
            // The undamaged folder is listed first. Without this, a diagnostic that the tool's
            // image always causes could be taken for the damage.
            std::vector<LocatedDiagnostic> whole;
            ASSERT_EQ(readISO9660Directory(*file, root[0].extentLBA, root[0].dataSize, 2048, 0, joliet, &whole).size(),
                      120u);
            EXPECT_TRUE(none.empty() && whole.empty()) << "an undamaged image has nothing to say";
            // The fifth record of the folder's first block ("." and ".." count).
            const std::uint64_t folderStart = std::uint64_t{root[0].extentLBA} * 2048;
            std::size_t at = 0;
            // Follows the length bytes over ".", ".." and two files. The record reached has index
            // 4.
            for (int i = 0; i < 4; ++i) at += original[folderStart + at];
            const std::uint64_t recordStart = folderStart + at;
            const std::uint8_t length = original[recordStart];
            const std::uint8_t nameLength = original[recordStart + 32];
            for (const auto& c : cases) {
                SCOPED_TRACE(c.label);
                Bytes damaged = original;
                switch (c.damage) {
                // The record starts at most 4 * 255 = 1020 bytes into the block, so 255 bytes
                // still fit in it. The damage must therefore be told from the record itself, not
                // from the block boundary.
                case Damage::lengthTooLong: damaged[recordStart] = 255; break;
                case Damage::lengthTooShort: damaged[recordStart] = static_cast<std::uint8_t>(length - 2); break;
                case Damage::nameLengthTooShort:
                    damaged[recordStart + 32] = static_cast<std::uint8_t>(nameLength - 2);
                    // Two bytes less is one character in Joliet, so the name still looks well
                    // formed and only the record length disagrees.
                    break;
                // The name starts at 33, so a name as long as the whole record has to run past its
                // end.
                case Damage::nameLengthTooLong: damaged[recordStart + 32] = static_cast<std::uint8_t>(length); break;
                case Damage::extentPastImage: {
                    Bytes fields;
                    // Both byte orders are written, so the extent is consistent in itself and only
                    // its place is wrong.
                    iso9660AppendUInt32Both(0x00FFFFFF, fields);
                    std::copy(fields.begin(), fields.end(), damaged.begin() + static_cast<std::ptrdiff_t>(recordStart + 2));
                    break;
                }
                }
                const auto image = test::openImage(dir / "damaged.iso", damaged);
                ASSERT_TRUE(image);
                std::vector<LocatedDiagnostic> diagnostics;
                const auto entries =
                    readISO9660Directory(*image, root[0].extentLBA, root[0].dataSize, 2048, 0, joliet, &diagnostics);
                ASSERT_EQ(diagnostics.size(), 1u);
                EXPECT_EQ(diagnostics[0].kind, c.kind);
                EXPECT_EQ(diagnostics[0].index, 4);
                // The offset counts from the start of the image, not of the folder, so it points
                // straight at the damaged record.
                EXPECT_EQ(diagnostics[0].offset, recordStart);
                if (c.stops) {
                    EXPECT_EQ(diagnostics[0].severity, LocatedDiagnostic::Severity::error);
                    // The two files in front of the damaged record; the dot records are not
                    // listed.
                    EXPECT_EQ(entries.size(), 2u) << "only the records before it are told";
                } else {
                    // The damaged record itself is still listed, along with all those behind it.
                    EXPECT_EQ(entries.size(), 120u);
                }
            }
        }
    }
}

} // namespace
} // namespace kx
