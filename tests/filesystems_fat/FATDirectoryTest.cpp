/*
 * Tests the FAT directory reader at two levels: hand-built 32-byte slots go straight to the
 * parsers, and whole volumes made with mkfs.fat and mtools go through listing, chain walking and
 * streaming. An image test builds a volume in a temporary folder, loads its bytes, wraps them in a
 * memory source and compares what is read with mdir, with the files copied in, or with an
 * undamaged reading. mdir reads the image file while the reader under test sees the bytes in
 * memory, so a patch made to the bytes reaches mdir only once they are written back. The later
 * tests patch boot fields, table entries or slots and check that reading either still works or
 * reports where it stopped.
 */
#include "FixtureTools.h"

#include "disk/MemorySectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/fat/FATDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace kx {
namespace {

// A 32-byte 8.3 slot.
Bytes shortSlot(const char name11[12], std::uint8_t attributes, std::uint16_t cluster, std::uint32_t size,
                std::uint16_t high = 0) {
    // FAT stores numbers low byte first. The start cluster is split: its low word sits at 26 and
    // its high word at 20, far apart, so cluster 0x10003 is written as 0x0003 at 26 and 0x0001 at
    // 20. The size takes the last four bytes. The name must fill all 11 bytes, padded with spaces;
    // only the terminator is left out.
    Bytes s(32, 0);
    std::memcpy(s.data(), name11, 11);
    s[11] = attributes;
    s[20] = high & 0xFF;
    s[21] = high >> 8;
    s[26] = cluster & 0xFF;
    s[27] = cluster >> 8;
    for (int i = 0; i < 4; ++i) s[28 + i] = (size >> (8 * i)) & 0xFF;
    return s;
}

// A long-name slot holding up to 13 units of text, padded as FAT pads.
Bytes longNameSlot(std::uint8_t order, const std::u16string& part) {
    Bytes s(32, 0);
    s[0] = order;
    s[11] = 0x0F;
    // The 13 two-byte units lie in three runs, broken by the attribute byte at 11 with its two
    // neighbours and by the cluster word at 26. The bytes between the runs stay zero. The zero
    // cluster word matters: a slot with attribute 0x0F and a nonzero cluster is expected to parse
    // as an 8.3 entry.
    const int positions[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        // One zero unit ends the text and 0xFFFF fills the rest. For "name.txt" units 0 to 7 are
        // text, unit 8 is zero and 9 to 12 are 0xFFFF; a part of exactly 13 units has no
        // terminator at all.
        std::uint16_t unit = i < part.size() ? part[i] : (i == part.size() ? 0x0000 : 0xFFFF);
        s[positions[i]] = unit & 0xFF;
        s[positions[i] + 1] = unit >> 8;
    }
    return s;
}

Bytes joined(std::initializer_list<Bytes> slots) {
    Bytes out;
    for (const auto& s : slots) out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Gives the parser a mapping from a byte's index in the buffer to its place on disk. The buffer is
// treated here as one contiguous stretch, so a slot at index 64 with base 1000 is reported at
// 1064.
auto plusBase(std::uint64_t base) {
    return [base](std::uint64_t i) { return base + i; };
}

TEST(FATDirectorySlotsTest, LongNamesGroupsAndEnd) {
    // Long-name parts are stored last part first: 0x42 is part 2 with the last-part bit 0x40,
    // followed by part 1. The first part is 12 units long, so its terminator must be dropped when
    // the parts are joined. The literals are split after \xE5 because the D that follows would
    // otherwise be read as a further hex digit.
    const Bytes bytes = joined({
        longNameSlot(0x42, u"name.txt"),
        longNameSlot(0x01, u"A very long "),
        shortSlot("AVERYL~1TXT", 0x20, 5, 100),
        shortSlot("\xE5" "DELETEDTXT", 0x20, 6, 1),
        shortSlot("\x05" "SCAPED TXT", 0x20, 7, 1),
        shortSlot(".          ", 0x10, 2, 0),
        shortSlot("ODD        ", 0x0F, 9, 0),  // 0x0F but a cluster: an 8.3 entry
        Bytes(32, 0),
        shortSlot("AFTEREND TXT", 0x20, 8, 1),
    });
    const auto slots = parseFATDirectorySlots(bytes, false, plusBase(1000));
    // Nine slots give six results: the two long-name slots merge into one fragment, five 8.3
    // entries follow, and the slot that starts with zero ends the list, so AFTEREND is not
    // reached.
    ASSERT_EQ(slots.size(), 6u);
    ASSERT_TRUE(slots[0].longFileNameFragment());
    EXPECT_EQ(slots[0].longFileNameFragment()->name, "A very long name.txt");
    // A merged fragment takes the offset and raw bytes of the first slot on disk, which holds the
    // last part of the name.
    EXPECT_EQ(slots[0].longFileNameFragment()->absoluteOffset, 1000u);
    EXPECT_EQ(slots[0].longFileNameFragment()->rawBytes, Bytes(bytes.begin(), bytes.begin() + 32));
    EXPECT_EQ(slots[0].identity(), "lfn:1000:A very long name.txt");
    const auto* e = slots[1].entry();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->shortName, "AVERYL~1.TXT");
    EXPECT_EQ(e->absoluteOffset, 1064u);
    EXPECT_EQ(e->startCluster, 5u);
    EXPECT_EQ(e->fileSize, 100u);
    EXPECT_EQ(slots[1].identity(), "entry:" + e->id.text());
    EXPECT_TRUE(slots[2].entry()->isDeleted);
    EXPECT_TRUE(slots[2].entry()->shortName.starts_with("\xEF\xBF\xBD"));  // 0xE5 kept as stored
    EXPECT_TRUE(slots[3].entry()->firstByteIsEscapedE5);
    EXPECT_EQ(slots[3].entry()->shortName, "\u03C3SCAPED.TXT");  // 0x05 stands for 0xE5, code page 437 sigma
    EXPECT_TRUE(slots[4].entry()->isDotEntry);
    EXPECT_EQ(slots[5].entry()->attributeLabel(), "R H S VOL");
    // One byte less than a slot yields nothing, not a partly read entry.
    EXPECT_TRUE(parseFATDirectorySlots(ByteView(bytes).first(31), false, plusBase(0)).empty());
}

TEST(FATDirectoryEntryTest, FieldsTimesAndClusters) {
    Bytes slot = shortSlot("README     ", 0x21, 0x0003, 42, 0x0001);
    // Seconds are stored halved, so 29 stands for 58. In the date the top seven bits count years
    // from 1980: 0x5A21 >> 9 is 45, giving 2025, and the month and day fields are both 1.
    const std::uint16_t time = (15 << 11) | (30 << 5) | 29;  // 15:30:58
    const std::uint16_t date = 0x5A21;                          // 01.01.2025
    slot[22] = time & 0xFF;
    slot[23] = time >> 8;
    slot[24] = date & 0xFF;
    slot[25] = date >> 8;
    const auto fat16 = FATDirectoryEntry::parse(slot, 0, false, 0);
    EXPECT_EQ(fat16.shortName, "README");
    EXPECT_EQ(fat16.startCluster, 3u);  // the high word stays out on FAT16
    EXPECT_EQ(fat16.highWordOrLegacyField, 1u);
    EXPECT_EQ(fat16.modifiedTime(), "15:30:58");
    EXPECT_EQ(fat16.modifiedDate(), "01.01.2025");
    EXPECT_EQ(fat16.attributeLabel(), "R A");
    // The very same bytes, read as FAT32, take the high word into the cluster number.
    const auto fat32 = FATDirectoryEntry::parse(slot, 0, true, 0);
    EXPECT_EQ(fat32.startCluster, 0x10003u);

    // Tables end at sector 1 + 2 * 9 = 19 and the root takes 224 * 32 / 512 = 14 sectors, so data
    // starts at sector 33. Clusters are numbered from 2, which puts cluster 3 one cluster, 4 * 512
    // = 2048 bytes, into the data area.
    FATBootRecord record;
    record.bytesPerSector = 512;
    record.sectorsPerCluster = 4;
    record.reservedSectors = 1;
    record.numberOfFATs = 2;
    record.sectorsPerFAT = 9;
    record.rootDirEntries = 224;
    EXPECT_EQ(fat16.dataByteOffset(record), record.dataAreaByteOffset() + 2048u);
    // Cluster 1 lies below the first data cluster, so there is no offset to give.
    EXPECT_FALSE(FATDirectoryEntry::parse(shortSlot("X          ", 0, 1, 0), 0, false, 0).dataByteOffset(record));

    EXPECT_EQ(fatAttributeLabel(0), "");
    // Seven labels for eight set bits: the top bit has no label and adds nothing.
    EXPECT_EQ(fatAttributeLabel(0xFF), "R H S VOL DIR A DEV");
    // Truncated bytes: fields read as zero instead of running past the end.
    const auto cut = FATDirectoryEntry::parse(ByteView(slot).first(5), 0, true, 7);
    // The five bytes left do hold "READM", yet the name comes back empty: a field that is cut is
    // dropped whole, not shown in part. The offset passed in is kept.
    EXPECT_EQ(cut.fileSize, 0u);
    EXPECT_EQ(cut.absoluteOffset, 7u);
    EXPECT_EQ(cut.shortName, "");
}

TEST(FATDirectoryEntryTest, ShortNamesUseTheDOSCodePageAndCaseBits) {
    // Bit 0x08 of the case byte lowers the base name and 0x10 the extension, each on its own.
    // Lowering happens after code page decoding, so 0x90 (É) becomes é. A literal such as "\x05"
    // "B" must stay split, or the B would join the hex escape.
    struct Case {
        const char* name11;
        std::uint8_t caseBits;
        const char* shown;
    } cases[] = {
        {"LOWER   TXT", 0x18, "lower.txt"},
        {"LOWER   TXT", 0x08, "lower.TXT"},
        {"LOWER   TXT", 0x10, "LOWER.txt"},
        {"LOWER   TXT", 0x00, "LOWER.TXT"},
        {"CAF\x82    TXT", 0x00, "CAF\u00E9.TXT"},   // code page 437, not UTF-8
        {"CAF\x90    TXT", 0x18, "caf\u00E9.txt"},   // letters beyond ASCII get small too
        {"\x05" "B      TXT", 0x00, "\u03C3B.TXT"},
        {"\x05" "B      TXT", 0x08, "\u03C3b.TXT"},
        {"\xE5" "B      TXT", 0x00, "\uFFFDB.TXT"},  // deleted: the first character is gone
        {"\xE5" "       TXT", 0x00, "\uFFFD.TXT"},
        {"NOEXT      ", 0x08, "noext"},
        {"\xDB\xB0      \x9B  ", 0x00, "\u2588\u2591.\u00A2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Bytes slot = shortSlot(c.name11, 0x20, 2, 1);
        // The case bits live in byte 12, which shortSlot leaves at zero.
        slot[12] = c.caseBits;
        EXPECT_EQ(FATDirectoryEntry::parse(slot, 0, false, 0).shortName, c.shown);
    }
}

using test::FATImage;

// Every live file and folder below a directory, as mdir -/ -b writes them.
void collectPaths(SectorSource& source, const FATImage& image, std::uint64_t offset, const std::string& prefix,
                  std::set<std::string>& paths, int depth = 0) {
    // Stops the recursion if folders ever lead back to each other; the trees built here are far
    // shallower than 32 levels. A failed ASSERT returns only from this call, so the callers go on
    // with what was collected.
    ASSERT_LT(depth, 32);
    const auto slots = readFATDirectory(source, offset, 0, image.record, image.type);
    // A long name arrives as its own slot just before the 8.3 entry it belongs to, so it is held
    // here until that entry comes.
    std::string pendingLongName;
    for (const auto& slot : slots) {
        if (const auto* lfn = slot.longFileNameFragment()) {
            pendingLongName = lfn->name;
            continue;
        }
        const auto& entry = *slot.entry();
        std::string name = pendingLongName.empty() ? entry.shortName : pendingLongName;
        // Cleared before the skip below: otherwise the long name of a deleted file would be given
        // to the next live entry.
        pendingLongName.clear();
        // Dot entries point to the folder itself and its parent, so following them would never
        // end. Bit 0x08 marks the volume label, which is no file.
        if (entry.isDeleted || entry.isDotEntry || (entry.attributes & 0x08)) continue;
        if (entry.attributes & 0x10) {
            paths.insert(prefix + name + "/");
            // The dereference relies on a live folder having a start cluster of at least 2.
            // Folders are inserted with a trailing slash before descending, so an empty one still
            // shows up in the set.
            collectPaths(source, image, *entry.dataByteOffset(image.record), prefix + name + "/", paths, depth + 1);
        } else {
            paths.insert(prefix + name);
        }
    }
}

// The start of an mtools command on the image that uses code page 437 for
// short names, as the reader does (mtools would default to 850), and takes
// file names as UTF-8 whatever the tests' locale.
std::string mtoolsWith437(const std::string& image) {
    // The settings file is placed beside the image and rewritten on each call. The returned text
    // is a run of shell variable assignments, which apply only to the command that directly
    // follows, so it must be put right in front of one mtools command.
    const std::string settings = image + ".mtoolsrc";
    test::writeFileText(settings, "default_codepage=437\n");
    return "LC_ALL=C.UTF-8 MTOOLSRC=" + test::shellQuoted(settings) + " ";
}

// The reference listing. It comes from the image file on disk, not from bytes held in memory. Only
// lines that start with "::/" count, and those three characters are cut off so that the paths
// compare directly with those of collectPaths.
std::set<std::string> mdirPaths(const std::string& image) {
    std::set<std::string> paths;
    std::istringstream lines(test::run(mtoolsWith437(image) + "mdir -i " + test::shellQuoted(image) + " -/ -b ::/"));
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("::/")) paths.insert(line.substr(3));
    return paths;
}

// Names whose 8.3 forms differ early, so mcopy needs no long ~N search.
std::string bigFolderName(int i) { return std::to_string(1000 + i) + " entry of the big folder.dat"; }

// Builds a tree with long names, deep folders, a folder of 1000 files and
// deleted entries, and copies it onto a fresh image.
FATImage makeFilledImage(const test::TemporaryFolder& folder, int fatBits, int sectorsPerCluster, int kilobytes,
                         bool thousandFiles) {
    namespace fs = std::filesystem;
    // Bits and cluster size are part of both the tree's and the image's name, since one test
    // builds several images in the same temporary folder, for example FAT12 with 1 and with 4
    // sectors per cluster.
    const fs::path tree = folder.path() / ("tree" + std::to_string(fatBits) + "-" + std::to_string(sectorsPerCluster));
    fs::create_directories(tree / "Deep folder one/two/three/four/five/six/seven/eight");
    test::writeFileText(tree / "Deep folder one/two/three/four/five/six/seven/eight/bottom file.bin", "deep");
    test::writeFileText(tree / "A rather long file name, with commas.text", "long name");
    test::writeFileText(tree / "SHORT.TXT", "short");
    fs::create_directories(tree / "Many");
    // Each name in "Many" has 32 characters, which takes three long-name slots and one 8.3 slot,
    // 128 bytes. With the two dot entries, 40 files need 5184 bytes and 1000 files 128064, so at
    // 512-byte clusters the folder spans 11 or 251 clusters.
    const int count = thousandFiles ? 1000 : 40;
    for (int i = 0; i < count; ++i)
        test::writeFileText(tree / "Many" / bigFolderName(i), std::to_string(i));
    FATImage image;
    image.path = (folder / ("fat" + std::to_string(fatBits) + "-" + std::to_string(sectorsPerCluster) + ".img")).string();
    test::run("mkfs.fat -C -F " + std::to_string(fatBits) + " -s " + std::to_string(sectorsPerCluster) + " " +
              test::shellQuoted(image.path) + " " + std::to_string(kilobytes));
    // Run from inside the tree so that * expands to bare names, which land in the image's root
    // without a path in front.
    test::run("cd " + test::shellQuoted(tree.string()) + " && mcopy -s -i " + test::shellQuoted(image.path) + " * ::/");
    // Deleted after the copy, so their slots stay in the folder as deleted entries. Files 3 and 7
    // exist with either file count.
    test::run("mdel -i " + test::shellQuoted(image.path) + " '::/Many/" + bigFolderName(3) + "' '::/Many/" + bigFolderName(7) + "'");
    // Loaded last, so that the bytes the tests read include the deletions.
    image.load();
    return image;
}

TEST(FATDirectoryImages, WalkAgreesWithMdir) {
    test::TemporaryFolder folder;
    // The number of clusters decides the FAT type, so size and cluster size must fit together:
    // 4096 KiB in 2048-byte clusters gives about 2048 (FAT12), 16384 KiB about 8192 (FAT16), and
    // 40000 KiB in 512-byte clusters about 80000 (FAT32). Changing one number alone can make the
    // type wrong.
    struct Case {
        int bits;
        int sectorsPerCluster;
        int kilobytes;
        bool thousand;
    } cases[] = {{12, 1, 1440, false}, {12, 4, 4096, true}, {16, 4, 16384, true}, {32, 1, 40000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        FATImage image = makeFilledImage(folder, c.bits, c.sectorsPerCluster, c.kilobytes, c.thousand);
        ASSERT_EQ(image.type, c.bits == 12 ? DiskFileSystemType::fat12
                              : c.bits == 16 ? DiskFileSystemType::fat16 : DiskFileSystemType::fat32);
        MemorySectorSource source(image.bytes);
        std::set<std::string> ours;
        collectPaths(source, image, image.rootOffset(), "", ours);
        const auto theirs = mdirPaths(image.path);
        EXPECT_EQ(ours, theirs);
        // Equal sets could both lack something, so these three checks pin down known content: the
        // deepest file, the last file of the big folder where there is one, and a deleted file
        // that must not appear.
        EXPECT_TRUE(ours.contains("Deep folder one/two/three/four/five/six/seven/eight/bottom file.bin"));
        EXPECT_EQ(ours.contains("Many/" + bigFolderName(999)), c.thousand);
        EXPECT_FALSE(ours.contains("Many/" + bigFolderName(3)));
    }
}

TEST(FATDirectoryImages, ShortNamesAgreeWithMdir) {
    namespace fs = std::filesystem;
    test::TemporaryFolder folder;
    // mtools keeps the first four as 8.3 names with case bits, the fifth
    // gets a long name; the last is renamed to start with 0xE5 below.
    const char* names[] = {"lower.txt", "caf\u00E9.txt", "low.TXT", "UP.txt", "MiXed.Txt", "AB.TXT"};
    for (int bits : {12, 32}) {
        SCOPED_TRACE(bits);
        FATImage image;
        image.path = (folder / ("names" + std::to_string(bits) + ".img")).string();
        test::run("mkfs.fat -C -F " + std::to_string(bits) + " " + test::shellQuoted(image.path) + (bits == 12 ? " 1440" : " 40000"));
        for (const char* name : names) {
            const fs::path file = folder / name;
            test::writeFileText(file, name);
            test::run(mtoolsWith437(image.path) + "mcopy -i " + test::shellQuoted(image.path) + " " +
                      test::shellQuoted(file.string()) + " ::/");
        }
        image.load();
        {
            // AB.TXT is stored without a long name, so a patched first byte shows in the listing.
            // The volume starts at byte 0 of the image, which lets the entry's absolute offset
            // serve as an index into the bytes. A new source is built after this block from the
            // patched bytes.
            MemorySectorSource source(image.bytes);
            for (const auto& slot : readFATDirectory(source, image.rootOffset(), 0, image.record, image.type))
                if (slot.entry() && slot.entry()->shortName == "AB.TXT") image.bytes[slot.entry()->absoluteOffset] = 0x05;
            // Written back because mdir reads the file; without this it would still list AB.TXT.
            test::writeFileBytes(image.path, image.bytes);
        }
        MemorySectorSource source(image.bytes);
        std::set<std::string> ours;
        collectPaths(source, image, image.rootOffset(), "", ours);
        EXPECT_EQ(ours, (std::set<std::string>{"lower.txt", "caf\u00E9.txt", "low.TXT", "UP.txt", "MiXed.Txt",
                                               "\u03C3B.TXT"}));
        // mcopy stores caf\u00E9 as CAF\x90 with the small-letter bits, but
        // mdir lowers only ASCII letters when it lists: it shows cafÉ.txt.
        auto theirs = mdirPaths(image.path);
        // Expecting exactly one erased name keeps this exception narrow: if mdir ever lists the
        // name in another way, this line fails instead of hiding the change.
        EXPECT_EQ(theirs.erase("caf\u00C9.txt"), 1u);
        theirs.insert("caf\u00E9.txt");
        EXPECT_EQ(ours, theirs);
    }
}

TEST(FATDirectoryImages, FilesLongerThan4096ClustersReadWhole) {
    test::TemporaryFolder folder;
    // 3,000,000 bytes need 5860 clusters of 512 bytes, and the last one holds only 192 of them, so
    // both a long chain and a partly used last cluster are covered. The fixed seed gives the same
    // content to both volumes.
    const std::string body = test::seededBytes(3'000'000, 53);
    test::writeFileText(folder / "big.bin", body);
    std::string smallFiles;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        // 3000 bytes take six clusters, so each small file deleted later leaves a gap of six
        // clusters between files that stay.
        test::writeFileText(folder / name, test::seededBytes(3000, static_cast<unsigned>(i)));
        smallFiles += " " + test::shellQuoted((folder / name).string());
    }
    for (auto [bits, kilobytes] : {std::pair<int, int>{16, 16384}, {32, 40000}}) {
        SCOPED_TRACE(bits);
        FATImage image;
        image.path = (folder / ("big" + std::to_string(bits) + ".img")).string();
        const std::string quoted = test::shellQuoted(image.path);
        // 512-byte clusters; the gaps the deleted small files leave make the
        // big file's chain jump.
        test::run("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + quoted + " " + std::to_string(kilobytes));
        test::run("mcopy -i " + quoted + smallFiles + " ::/");
        test::run("mdel -i " + quoted + " ::/s0.bin ::/s4.bin ::/s9.bin ::/s13.bin");
        // FAT32: forget the FSInfo hint of the next free cluster, so mcopy
        // fills the gaps as on FAT16.
        if (bits == 32) test::run("printf '\\377\\377\\377\\377' | dd of=" + quoted + " bs=1 seek=1004 conv=notrunc");
        test::run("mcopy -i " + quoted + " " + test::shellQuoted((folder / "big.bin").string()) + " ::/");
        image.load();
        MemorySectorSource source(image.bytes);
        // Holds a copy, since the listing it is taken from is gone once the loop ends.
        std::optional<FATDirectoryEntry> big;
        for (const auto& slot : readFATDirectory(source, image.rootOffset(), 0, image.record, image.type))
            if (slot.entry() && slot.entry()->shortName == "big.bin") big = *slot.entry();
        ASSERT_TRUE(big);
        ASSERT_EQ(big->fileSize, body.size());
        const ClusterChain chain = readFATFileClusters(source, *big, 0, image.record, image.type, image.rootOffset());
        EXPECT_FALSE(chain.truncated);
        EXPECT_FALSE(chain.cut) << "the file's size ended the walk";
        EXPECT_EQ(chain.clusterOffsets.size(), (body.size() + 511) / 512);
        // The chain's bytes come in whole clusters: 5860 * 512 = 3,000,320, which is 320 more than
        // the file. That is why only the first body.size() bytes are compared below.
        ASSERT_EQ(chain.bytes.size(), chain.clusterOffsets.size() * 512);
        // Compared inside EXPECT_TRUE so that a failure does not print three megabytes of data.
        EXPECT_TRUE(std::string(chain.bytes.begin(), chain.bytes.begin() + static_cast<std::ptrdiff_t>(body.size())) == body);
        std::size_t jumps = 0;
        for (std::size_t i = 1; i < chain.clusterOffsets.size(); ++i) jumps += chain.clusterOffsets[i] != chain.clusterOffsets[i - 1] + 512;
        // Filling all four gaps and then going on behind the small files gives four jumps. At
        // least three are demanded, as otherwise the chain would be too contiguous to test
        // anything.
        EXPECT_GE(jumps, 3u);

        // Streamed: the same bytes, one read per piece of each contiguous
        // stretch, the file's size and no more.
        std::size_t expectedPieces = 0;
        for (std::size_t i = 0, start = 0; i < chain.clusterOffsets.size(); ++i) {
            const bool ends = i + 1 == chain.clusterOffsets.size() || chain.clusterOffsets[i + 1] != chain.clusterOffsets[i] + 512;
            if (!ends) continue;
            // A stretch runs from cluster index start through i. Its end is clipped to the file's
            // size, which matters only for the last stretch, and the division below rounds up: one
            // byte more than a full piece counts as two pieces.
            const std::uint64_t stretch = std::min<std::uint64_t>((i + 1) * 512, body.size()) - start * 512;
            expectedPieces += static_cast<std::size_t>((stretch + kFileStreamPieceBytes - 1) / kFileStreamPieceBytes);
            start = i + 1;
        }
        std::string streamed;
        std::size_t pieces = 0;
        auto collect = [&](ByteView piece) {
            EXPECT_LE(piece.size(), kFileStreamPieceBytes);
            streamed.append(piece.begin(), piece.end());
            ++pieces;
            return true;
        };
        const auto whole = streamFATFile(source, *big, 0, image.record, image.type, image.rootOffset(), collect);
        EXPECT_TRUE(whole.complete);
        EXPECT_EQ(whole.bytesDelivered, body.size());
        EXPECT_TRUE(streamed == body);
        EXPECT_EQ(pieces, expectedPieces);

        // A sink that stops ends the read, which is then incomplete.
        const auto stopped = streamFATFile(source, *big, 0, image.record, image.type, image.rootOffset(), [](ByteView) { return false; });
        EXPECT_FALSE(stopped.complete);
        // A piece that the sink turns down does not count as delivered.
        EXPECT_EQ(stopped.bytesDelivered, 0u);

        // A chain that leads back to its first cluster ends there.
        const std::uint64_t secondCluster = (chain.clusterOffsets[1] - image.record.dataAreaByteOffset()) / 512 + 2;
        const std::uint64_t tableOffset = std::uint64_t{image.record.reservedSectors} * 512;
        Bytes looped = image.bytes;
        // A table entry is two bytes wide on FAT16 and four on FAT32, low byte first. The second
        // cluster's entry is overwritten with the file's start cluster, in the first table only,
        // so the chain reads first, second, first again.
        const int width = bits == 16 ? 2 : 4;
        for (int i = 0; i < width; ++i)
            looped[tableOffset + secondCluster * width + i] = static_cast<std::uint8_t>(big->startCluster >> (8 * i));
        MemorySectorSource loopedSource(looped);
        // The sink appends to this string, so it is emptied before being used again.
        streamed.clear();
        const auto loop = streamFATFile(loopedSource, *big, 0, image.record, image.type, image.rootOffset(), collect);
        EXPECT_FALSE(loop.complete);
        EXPECT_EQ(loop.bytesDelivered, 1024u) << "the two clusters before the loop";
    }
}

TEST(FATDirectoryImages, DeletedEntriesAndOffsetsAreKept) {
    test::TemporaryFolder folder;
    FATImage image = makeFilledImage(folder, 16, 4, 16384, false);
    MemorySectorSource source(image.bytes);
    const auto root = readFATDirectory(source, image.rootOffset(), 0, image.record, image.type);
    // Points into root, which must therefore stay alive and unchanged while it is used.
    const FATDirectoryEntry* many = nullptr;
    for (const auto& slot : root)
        if (slot.entry() && slot.entry()->shortName == "MANY") many = slot.entry();
    ASSERT_TRUE(many);
    const auto slots = readFATDirectory(source, *many->dataByteOffset(image.record), 0, image.record, image.type);
    int deleted = 0;
    std::set<std::string> deletedLongNames;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto* entry = slots[i].entry();
        if (!entry) continue;
        // Every slot's offset points at its own bytes on disk.
        EXPECT_EQ(readHexString(image.bytes, static_cast<std::int64_t>(entry->absoluteOffset), 11), entry->nameRawHex());
        if (entry->isDeleted) {
            ++deleted;
            // The index is unsigned, so i - 1 would wrap for a deleted entry in the first place.
            // The long name is looked for in the result just before the entry, where the reader
            // puts it for live files too.
            ASSERT_GT(i, 0u);
            if (const auto* lfn = slots[i - 1].longFileNameFragment()) deletedLongNames.insert(lfn->name);
        }
    }
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(deletedLongNames, (std::set<std::string>{bigFolderName(3), bigFolderName(7)}));
}

TEST(FATDirectoryImages, FollowsTheActiveTable) {
    test::TemporaryFolder folder;
    FATImage image = makeFilledImage(folder, 32, 1, 40000, true);
    const auto layout = image.record.clusterTableLayout();
    // With exactly one mirror its offset is the second table's, and as the two tables lie back to
    // back, the difference below is the size of one table.
    ASSERT_EQ(layout.mirrorFATOffsets.size(), 1u);
    const std::uint64_t second = layout.mirrorFATOffsets[0];
    const std::uint64_t tableBytes = second - layout.fatAreaOffset;
    // Mirroring off, table 1 active, and table 0 wiped: only a reader that
    // honours the active table still finds the big folder's later clusters.
    image.bytes[40] = 0x81;
    // The two bytes read low byte first as 0x0081: bit 7 turns mirroring off and the low four bits
    // name table 1.
    image.bytes[41] = 0x00;
    std::fill(image.bytes.begin() + static_cast<std::ptrdiff_t>(layout.fatAreaOffset),
              image.bytes.begin() + static_cast<std::ptrdiff_t>(layout.fatAreaOffset + tableBytes), 0);
    // The record was parsed before the flags changed and would still point to the first table, so
    // it is parsed again from the patched sector.
    image.record = FATBootRecord::parse(ByteView(image.bytes).first(512), true);
    ASSERT_EQ(image.record.clusterTableLayout().fatAreaOffset, second);
    MemorySectorSource source(image.bytes);
    std::set<std::string> ours;
    collectPaths(source, image, image.rootOffset(), "", ours);
    // File 999 sits near the end of a folder of 251 clusters and can only be reached by following
    // the chain through the second table.
    EXPECT_TRUE(ours.contains("Many/" + bigFolderName(999)));
    // The patched bytes were not written back, so mdir counts the files of the intact image.
    EXPECT_EQ(ours.size(), mdirPaths(image.path).size());
}

TEST(FATDirectoryImages, VolumesInsideADiskUseTheirStart) {
    test::TemporaryFolder folder;
    // One volume has a fixed root area and the other a root kept in a cluster chain, so the volume
    // start has to be applied on both paths.
    for (auto [bits, kilobytes] : {std::pair<int, int>{16, 16384}, {32, 40000}}) {
        SCOPED_TRACE(bits);
        FATImage image = makeFilledImage(folder, bits, 1, kilobytes, false);
        MemorySectorSource plain(image.bytes);
        const auto expected = readFATDirectory(plain, image.rootOffset(), 0, image.record, image.type);
        // One MiB of 0xEE is put before the volume. A reader that forgets the start lands in this
        // filler, which is neither a valid slot list nor an end mark.
        constexpr std::uint64_t start = 1 << 20;
        Bytes disk = image.bytes;
        disk.insert(disk.begin(), start, 0xEE);
        MemorySectorSource shifted(disk);
        // The directory offset is absolute, with the start already added; the start is passed
        // separately as well, because the tables and the data area are found from it.
        const auto slots = readFATDirectory(shifted, start + image.rootOffset(), start, image.record, image.type);
        ASSERT_EQ(slots.size(), expected.size());
        ASSERT_FALSE(slots.empty());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (const auto* e = slots[i].entry()) {
                EXPECT_EQ(e->absoluteOffset, expected[i].entry()->absoluteOffset + start);
                EXPECT_EQ(e->nameRawHex(), expected[i].entry()->nameRawHex());
            } else {
                EXPECT_EQ(slots[i].longFileNameFragment()->name, expected[i].longFileNameFragment()->name);
            }
        }
    }
}

// Every early stop lists nothing and says why and where: a directory
// outside the clusters, a boot record with no usable layout or cut short,
// a root area the image does not hold whole.
TEST(FATDirectoryImages, FixedRootAndHostileRecordsSayWhyNothingWasRead) {
    test::TemporaryFolder folder;
    FATImage image = makeFilledImage(folder, 12, 1, 1440, false);
    const std::uint64_t dataArea = image.record.dataAreaByteOffset();
    FATBootRecord noClusterSize = image.record;
    noClusterSize.sectorsPerCluster = 0;
    // These fields describe about 2^40 sectors, or 2^49 bytes. That still fits in 64 bits when the
    // volume starts at 0, but overflows when it starts within the last 1000 bytes of the range, so
    // one record serves two different cases below.
    FATBootRecord hostile = image.record;
    hostile.reservedSectors = 0xFFFF;
    hostile.sectorsPerFAT = 0xFFFFFFFF;
    hostile.numberOfFATs = 0xFF;
    // 100 bytes stop well inside the boot sector, so the record is marked by its parsing as cut
    // short.
    const FATBootRecord cutShort = FATBootRecord::parse(ByteView(image.bytes).first(100), false);
    struct Case {
        const char* what;
        // A reference, not a copy: the records have to be declared before the table and outlive
        // it.
        const FATBootRecord& record;
        DiskFileSystemType type;
        std::uint64_t volumeStart;
        std::uint64_t directoryOffset;
        std::size_t sourceBytes;  // of the image
        const char* kind;         // nullptr: read to its end
        const char* structure;
        std::uint64_t offset;
    };
    const std::uint64_t root = image.rootOffset();
    // This offset belongs to cluster 2^32 + 2. Cut down to 32 bits the number would become 2, a
    // valid cluster, so the reader must check the range before narrowing.
    const std::uint64_t pastClusterNumbers = dataArea + (std::uint64_t{1} << 32) * 512;
    // The expected offset depends on what is at fault: the volume's start for boot sector trouble,
    // the directory's own offset when it lies outside the clusters, and the first missing byte
    // when the root area is short.
    const Case cases[] = {
        {"the fixed root", image.record, image.type, 0, root, image.bytes.size(), nullptr, "", 0},
        {"a place before the data area that is not the root", image.record, image.type, 0, 512, image.bytes.size(),
         "fat_directory_outside_clusters", "fat_structure_directory", 512},
        {"a FAT32 root is always a chain, even where a fixed root would lie", image.record, DiskFileSystemType::fat32,
         0, root, image.bytes.size(), "fat_directory_outside_clusters", "fat_structure_directory", root},
        {"a cluster number past 32 bits", image.record, image.type, 0, pastClusterNumbers, image.bytes.size(),
         "fat_directory_outside_clusters", "fat_structure_directory", pastClusterNumbers},
        {"no cluster size", noClusterSize, image.type, 4096, 4096 + dataArea, image.bytes.size(),
         "fat_layout_unusable", "fat_structure_boot_sector", 4096},
        {"tables of 2^40 sectors", hostile, image.type, 0, ~0ull - 100, image.bytes.size(),
         "fat_directory_outside_clusters", "fat_structure_directory", ~0ull - 100},
        {"a layout past 64 bits once placed on the disk", hostile, image.type, ~0ull - 1000, ~0ull - 100,
         image.bytes.size(), "fat_layout_unusable", "fat_structure_boot_sector", ~0ull - 1000},
        {"a boot sector cut short", cutShort, image.type, 8192, 8192 + dataArea, image.bytes.size(),
         "fat_boot_sector_truncated", "fat_structure_boot_sector", 8192},
        {"a root area past the image's end", image.record, image.type, 0, root, static_cast<std::size_t>(root + 96),
         "fat_root_area_short", "fat_structure_root_area", root + 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySectorSource source(Bytes(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(c.sourceBytes)));
        // Starts with one entry already in the list, so the size check below also proves that the
        // reader clears what an earlier call left there.
        std::vector<LocatedDiagnostic> said{LocatedDiagnostic{}};
        const auto slots = readFATDirectory(source, c.directoryOffset, c.volumeStart, c.record, c.type, &said);
        ASSERT_EQ(said.size(), c.kind ? 1u : 0u);
        const std::optional<LocatedDiagnostic> cut = said.empty() ? std::nullopt : std::optional{said.front()};
        if (c.kind) {
            EXPECT_EQ(cut->kind, c.kind);
            EXPECT_EQ(cut->structure, c.structure);
            EXPECT_EQ(cut->offset, c.offset);
        }
        if (!c.kind) {
            EXPECT_FALSE(slots.empty());
        } else if (std::string_view(c.kind) == "fat_root_area_short") {
            // The source ends 96 bytes, or three slots, into the root area, and the length
            // reported is all the rest. A root of 224 entries would be short by 7168 - 96 = 7072
            // bytes.
            EXPECT_EQ(cut->length, std::uint64_t{image.record.rootDirEntries} * 32 - 96);
            EXPECT_FALSE(slots.empty());  // the slots the image held are still listed
        } else {
            EXPECT_EQ(cut->severity, LocatedDiagnostic::Severity::error);
            EXPECT_TRUE(slots.empty());
        }
    }
}

// Seeded damage to one structure of a FAT12 volume at a time: the table
// entry of a cluster of a folder's chain, or a live slot marked as the end.
// Every listing equals the intact one or says where it was cut. Two kinds
// of damage leave a sound volume behind and are counted, not judged: an
// end mark early in a chain (a shorter folder) and an entry that leads into
// clusters in use elsewhere (a chain of other bytes).
TEST(FATDirectoryImages, SeededDamageIsNeverAQuietlyShorterListing) {
    test::TemporaryFolder folder;
    FATImage image = makeFilledImage(folder, 12, 1, 1440, false);
    MemorySectorSource intactSource(image.bytes);
    const std::uint64_t clusterSize = image.record.bytesPerSector * image.record.sectorsPerCluster;
    const std::uint64_t heap = image.record.dataAreaByteOffset();
    const std::uint64_t table = std::uint64_t{image.record.bytesPerSector} * image.record.reservedSectors;
    // Numbering starts at 2, so the last number is the count plus one: 2847 clusters would be
    // numbered 2 to 2848.
    const std::uint32_t lastCluster =
        static_cast<std::uint32_t>((image.bytes.size() - heap) / clusterSize + 1);  // the image is the volume

    // Every folder by its offset, with its chain's clusters and live slots.
    struct Folder {
        std::uint64_t offset;
        std::vector<std::uint32_t> clusters;  // empty for the fixed root
        std::vector<std::uint64_t> liveSlots;
    };
    std::vector<Folder> folders;
    std::set<std::uint32_t> inUse;
    // A work list takes the place of recursion: each folder read adds its live subfolders. Dot
    // entries are left out of it, since they would bring the same folders back without end.
    std::vector<std::uint64_t> pending{image.rootOffset()};
    while (!pending.empty()) {
        Folder f{pending.back(), {}, {}};
        pending.pop_back();
        if (f.offset != image.rootOffset()) {
            const auto chain = walkClusterChain(intactSource, table, heap, clusterSize,
                                                static_cast<std::uint32_t>((f.offset - heap) / clusterSize + 2),
                                                image.type, 1 << 20);
            for (std::uint64_t at : chain.clusterOffsets) f.clusters.push_back(static_cast<std::uint32_t>((at - heap) / clusterSize + 2));
        }
        for (const auto& slot : readFATDirectory(intactSource, f.offset, 0, image.record, image.type)) {
            const auto* entry = slot.entry();
            if (!entry || entry->isDeleted) continue;
            f.liveSlots.push_back(entry->absoluteOffset);
            // The ".." entry of a folder directly below the root stores cluster 0, which is no
            // data cluster. The files in this tree are all smaller than one cluster, so a file's
            // start cluster is all it uses; folders add their whole chains below.
            if (entry->startCluster >= 2) inUse.insert(entry->startCluster);
            if ((entry->attributes & 0x10) && !entry->isDotEntry) pending.push_back(*entry->dataByteOffset(image.record));
        }
        inUse.insert(f.clusters.begin(), f.clusters.end());
        folders.push_back(std::move(f));
    }
    // Reduces a listing to pairs of name and offset that can be compared with ==. It reads with
    // the intact boot record, as the damage below touches only table entries and slots.
    auto listing = [&](SectorSource& source, const Folder& f, std::vector<LocatedDiagnostic>& said) {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        for (const auto& slot : readFATDirectory(source, f.offset, 0, image.record, image.type, &said)) {
            if (const auto* entry = slot.entry()) out.emplace_back(entry->nameRawHex(), entry->absoluteOffset);
            else out.emplace_back(slot.longFileNameFragment()->name, slot.longFileNameFragment()->absoluteOffset);
        }
        return out;
    };
    std::map<std::uint64_t, std::vector<std::pair<std::string, std::uint64_t>>> intact;
    for (const auto& f : folders) {
        std::vector<LocatedDiagnostic> said;
        intact[f.offset] = listing(intactSource, f, said);
        // The intact volume must be read without a single diagnostic, or one found after damage
        // would prove nothing.
        ASSERT_TRUE(said.empty()) << f.offset;
    }
    // Keeps pointers into folders, so that vector must not grow from here on. A folder of a single
    // cluster has no link to damage halfway; "Many" with its 11 clusters does.
    std::vector<const Folder*> chained;
    for (const auto& f : folders)
        if (f.clusters.size() > 1) chained.push_back(&f);
    ASSERT_FALSE(chained.empty()) << "the fixture has no folder of several clusters";

    auto putEntry = [&](Bytes& b, std::uint32_t cluster, std::uint16_t value) {
        // FAT12 packs two entries into three bytes. Cluster 4 starts at byte 6 and uses it plus
        // the low half of byte 7; cluster 5 starts at byte 7 and uses its high half plus byte 8.
        // The masks keep the neighbour's half, so just one entry changes. Only the first table is
        // written.
        const std::size_t at = table + cluster * 3 / 2;
        if (cluster & 1) {
            b[at] = static_cast<std::uint8_t>((b[at] & 0x0F) | (value << 4 & 0xF0));
            b[at + 1] = static_cast<std::uint8_t>(value >> 4);
        } else {
            b[at] = static_cast<std::uint8_t>(value);
            b[at + 1] = static_cast<std::uint8_t>((b[at + 1] & 0xF0) | (value >> 8 & 0x0F));
        }
    };
    // A fixed seed with plain remainders gives the same damage on each run and with each standard
    // library, which the distribution classes do not promise.
    std::mt19937 random(92);
    std::map<std::string, int> sound;  // damage that leaves a sound volume, by kind
    int judged = 0;
    for (int round = 0; round < 120; ++round) {
        Bytes damaged = image.bytes;
        std::string what;
        const Folder& f = *chained[random() % chained.size()];
        const std::size_t position = random() % f.clusters.size();
        const std::uint32_t cluster = f.clusters[position];
        switch (random() % 7) {
        case 0: putEntry(damaged, cluster, 0); what = "a free entry"; break;
        case 1: putEntry(damaged, cluster, 1); what = "a reserved entry"; break;
        case 2: putEntry(damaged, cluster, 0xFF7); what = "a bad-cluster mark"; break;
        case 3:
            // The range runs from lastCluster + 1 to 0xFF6, so it stays clear of the bad-cluster
            // mark 0xFF7 and the end marks above it.
            putEntry(damaged, cluster, static_cast<std::uint16_t>(lastCluster + 1 + random() % (0xFF6 - lastCluster)));
            what = "a cluster past the volume";
            break;
        // Picks a cluster at or before the damaged position, so the chain leads back into itself,
        // at the shortest from a cluster to that same cluster.
        case 4: putEntry(damaged, cluster, static_cast<std::uint16_t>(f.clusters[random() % (position + 1)])); what = "a loop"; break;
        // Index 0 is left out and the remainder is taken over size - 1, so the folder needs at
        // least two live slots. A zero in a slot's first byte normally ends a folder, so the
        // reader has to notice that something still follows.
        case 5:
            // Not the first: a folder whose first slot ends it is empty, the dot entries lost with it.
            damaged[f.liveSlots[1 + random() % (f.liveSlots.size() - 1)]] = 0;
            what = "a live slot marked as the end";
            break;
        default:
            if (random() % 2) {
                putEntry(damaged, cluster, 0xFFF);
                ++sound["an early end mark"];
            } else {
                std::uint32_t other = 2 + static_cast<std::uint32_t>(random() % (lastCluster - 1));
                // Starts at a random cluster and steps upward, going from the last back to 2,
                // until it meets one that is in use but not part of this folder. The search ends
                // because the tree's files occupy such clusters.
                while (!inUse.count(other) || std::find(f.clusters.begin(), f.clusters.end(), other) != f.clusters.end())
                    other = other >= lastCluster ? 2 : other + 1;
                putEntry(damaged, cluster, static_cast<std::uint16_t>(other));
                ++sound["an entry that leads into other clusters in use"];
            }
            // Goes on with the next round, not merely out of the switch, so this damage is counted
            // but never read.
            continue;
        }
        ++judged;
        MemorySectorSource source(damaged);
        // All folders are read again, not just the damaged one, at the offsets found on the intact
        // volume, so a change that shows up in another folder is caught as well.
        for (const auto& g : folders) {
            SCOPED_TRACE(what + " at cluster " + std::to_string(cluster) + ", folder at " + std::to_string(g.offset));
            std::vector<LocatedDiagnostic> said;
            const auto listed = listing(source, g, said);
            // The same listing may say anything; another must say where it was cut.
            if (listed != intact[g.offset]) {
                ASSERT_FALSE(said.empty());
                const LocatedDiagnostic& cut = said.front();
                EXPECT_TRUE(cut.structure == "fat_structure_cluster_chain" || cut.structure == "fat_structure_directory")
                    << cut.kind;
                // A diagnostic has to name a place, either as a byte offset or as an index.
                EXPECT_TRUE(cut.offset.has_value() || cut.index.has_value()) << cut.kind;
            }
        }
    }
    std::cout << judged << " damaged structures judged; not judged, as they leave a sound volume:";
    for (const auto& [kind, count] : sound) std::cout << " " << kind << " " << count << ";";
    std::cout << "\n";
    // Six of the seven choices are judged, so about 103 of 120 rounds are expected. The limit
    // makes the test fail if a change to the choices leaves it checking almost nothing.
    EXPECT_GT(judged, 60);
}

} // namespace
} // namespace kx
