/*
 * Tests adding a Joliet tree to an image that has only a primary one. A small handmade image makes
 * each resulting block number predictable, and images from xorriso bring in Rock Ridge data, large
 * directories and a boot record. The retrofit puts the Joliet descriptor where the terminator was
 * and the terminator where the primary root was, so the root moves to the end of the image and its
 * folders have to name it anew. File content is shared by both trees and stays in place. Images
 * that do not allow this must be refused with their bytes unchanged.
 */
#include "IsoTestSupport.h"

#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660JolietRetrofit.h"
#include "filesystems/iso9660/ISO9660PathTables.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using namespace std::chrono;

using test::openImage;
using test::someDate;
// A date of its own, so that a record dated by the retrofit can be told from one that kept its
// date.
const ISO9660Date retrofitDate = sys_days(year(2025) / 1 / 2) + hours(3);

// Does no bounds check: the image must already be long enough, and bytes longer than one block run
// on into the next.
void putBlock(Bytes& image, std::uint32_t block, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + block * 2048);
}

// The records passed in have to fit one block, since putBlock writes the result at a single
// block's place.
Bytes directoryBlock(std::vector<Bytes> records) { return iso9660LayoutDirectoryRecords(records, 2048); }

// Sectors 16 primary, 17 terminator, 18 root, 19 DOCS, 20 the file's
// content, 21 and 22 the path tables; 25 blocks. README.TXT has no date.
Bytes primaryOnlyImage() {
    Bytes image(25 * 2048, 0);
    // The descriptor has to agree with the blocks written below: the root at 18 and the path
    // tables at 21 and 22.
    ISO9660VolumeDescriptorValues primary;
    primary.volumeName = "OLD DISK";
    primary.volumeSpaceSize = 25;
    primary.typeLPathTableLBA = 21;
    primary.typeMPathTableLBA = 22;
    primary.rootExtentLBA = 18;
    primary.rootDataSize = 2048;
    primary.date = someDate;
    putBlock(image, 16, makeISO9660VolumeDescriptor(primary));
    putBlock(image, 17, makeISO9660Terminator(2048));
    Bytes readme = iso9660NamedRecord("README.TXT", false, 20, 6, someDate, false);
    // These are the seven bytes of the recording date, and all zeros mean that none is given. The
    // retrofit has to supply a date for this file.
    std::fill(readme.begin() + 18, readme.begin() + 25, 0); // no recording date
    // DOCS comes before README.TXT because records are stored in order of their identifiers.
    putBlock(image, 18, directoryBlock({iso9660DotRecord(0, 18, 2048, someDate), iso9660DotRecord(1, 18, 2048, someDate),
                                        iso9660NamedRecord("DOCS", true, 19, 2048, someDate, false), readme}));
    // "." names DOCS itself and ".." names the root at 18. The second value goes stale when the
    // root moves.
    putBlock(image, 19, directoryBlock({iso9660DotRecord(0, 19, 2048, someDate), iso9660DotRecord(1, 18, 2048, someDate)}));
    putBlock(image, 20, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // The tables are made from the root's extent alone, so DOCS only gets into a path table when
    // the retrofit writes new ones.
    putBlock(image, 21, makeISO9660PathTable(18, 2048, ISO9660PathTableOrder::typeL));
    putBlock(image, 22, makeISO9660PathTable(18, 2048, ISO9660PathTableOrder::typeM));
    return image;
}

// The extent the ".." record (the second one) of a directory names.
std::uint32_t parentExtentOf(SectorSource& source, std::uint32_t directoryLBA) {
    // Goes by the order of the records, not by a fixed offset of 34, because "." can be longer
    // when it carries Rock Ridge data. The walk stops at the second record, and 0 is returned when
    // there are fewer than two.
    Bytes bytes = source.read(std::uint64_t(directoryLBA) * 2048, 2048);
    std::vector<std::uint32_t> extents;
    iso9660WalkRecords(bytes, 2048, [&](const ISO9660RecordSpan& span) {
        extents.push_back(readUInt32LE(ByteView(bytes).subspan(span.offset, span.length), 2));
        return extents.size() < 2;
    });
    return extents.size() == 2 ? extents[1] : 0;
}

// Each case breaks one condition of the retrofit, and each has to be noticed before the first
// write.
TEST(ISO9660JolietRetrofit, RefusesImagesItCannotChange) {
    test::TemporaryFolder dir;
    Bytes zeroBlockSize = primaryOnlyImage();
    // Bytes 128 to 131 of the primary descriptor hold the block size in both byte orders; both
    // halves are cleared.
    zeroBlockSize[0x8000 + 128] = zeroBlockSize[0x8000 + 129] = 0;
    zeroBlockSize[0x8000 + 130] = zeroBlockSize[0x8000 + 131] = 0;
    Bytes noTerminator = primaryOnlyImage();
    // Sector 17 keeps its signature but is no longer of type 255, so the walk over the descriptors
    // finds no end.
    noTerminator[0x8800] = 0;
    Bytes rootElsewhere = primaryOnlyImage();
    // 0x809E is byte 158 of the primary descriptor, where the extent of the root record starts.
    // With the root said to be at 19, block 18 is not known to be the root, and the terminator
    // could not be moved there.
    std::copy_n(iso9660ExtentAndLength(19, 2048).begin(), 16, rootElsewhere.begin() + 0x809E);
    // A file in pieces one folder down: its Joliet record would lose them.
    auto inPieces = [](std::uint8_t flags, std::uint8_t unitSize) {
        Bytes image = primaryOnlyImage();
        Bytes first = iso9660NamedRecord("SPLIT.BIN", false, 20, 2048, someDate, false);
        Bytes last = iso9660NamedRecord("SPLIT.BIN", false, 20, 6, someDate, false);
        // 0x80 says that more extents of the file follow. Unit size and gap size above 0 mean that
        // it is interleaved. Each case sets only one of the two.
        first[25] |= flags;
        first[26] = first[27] = unitSize;
        putBlock(image, 19, directoryBlock({iso9660DotRecord(0, 19, 2048, someDate), iso9660DotRecord(1, 18, 2048, someDate),
                                            first, last}));
        return image;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"file in several extents", inPieces(0x80, 0)},
        {"interleaved file", inPieces(0, 1)},
        {"has Joliet", makeEmptyISO9660Image("NEW", someDate)},
        {"block size 0", zeroBlockSize},
        {"no terminator", noTerminator},
        {"root not after the terminator", rootElsewhere},
        {"not an image", Bytes(60000, 0)},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        auto path = dir / "refused.iso";
        auto image = openImage(path, bytes);
        ASSERT_TRUE(image);
        // The file is compared byte for byte, since a refusal after a partial change would leave a
        // damaged image.
        EXPECT_FALSE(addJolietTreeToImage(*image, retrofitDate));
        EXPECT_EQ(test::readFileBytes(path), bytes);
    }
}

// The 25 old blocks are followed by the primary root at 25, the Joliet root at 26, Joliet's DOCS
// at 27, the Joliet path tables at 28 and 29 and the primary ones at 30 and 31, which makes 32
// blocks.
TEST(ISO9660JolietRetrofit, AddsAJolietTreeBehindThePrimaryOne) {
    test::TemporaryFolder dir;
    auto path = dir / "old.iso";
    auto image = openImage(path, primaryOnlyImage());
    ASSERT_TRUE(addJolietTreeToImage(*image, retrofitDate));

    auto primary = readISO9660PrimaryVolumeDescriptor(*image);
    ASSERT_TRUE(primary);
    // The root had to leave block 18 to the terminator.
    EXPECT_EQ(primary->rootEntryFirstDataSector, 25u);
    // The primary DOCS stays at block 19, but its ".." has to follow the root from 18 to 25.
    EXPECT_EQ(parentExtentOf(*image, 19), 25u);
    EXPECT_EQ(scanISO9660VolumeDescriptorSet(*image), 17u * 2048);
    EXPECT_EQ(iso9660FindTerminatorSector(*image), 18u);
    auto joliet = ISO9660PrimaryVolumeDescriptor::parse(image->read(17 * 2048, 2048), true);
    EXPECT_EQ(joliet.volumeIdentifier, "OLD_DISK");
    EXPECT_EQ(joliet.rootEntryFirstDataSector, 26u);
    EXPECT_EQ(joliet.sectorOf1PathtableLE, 28u);
    EXPECT_EQ(joliet.sectorOf1PathtableBE, 29u);
    // Both path tables list the root and DOCS.
    EXPECT_EQ(joliet.sizeOfPathtable, 10u + 8 + 8);
    EXPECT_EQ(primary->sizeOfPathtable, 10u + 8 + 4);
    // The primary path tables named the old root: they are written afresh.
    EXPECT_EQ(primary->sectorOf1PathtableLE, 30u);
    EXPECT_EQ(primary->sectorOf1PathtableBE, 31u);
    EXPECT_EQ(image->totalByteCount(), 32u * 2048);
    // Both descriptors must give the final length, so the sizes can only be settled after the last
    // extent is appended.
    EXPECT_EQ(primary->numberOfSectors, 32u);
    EXPECT_EQ(joliet.numberOfSectors, 32u);

    auto entries = readISO9660Directory(*image, 26, joliet.rootEntrySizeOfData, 2048, 0, true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "DOCS");
    // Joliet has its own copy of the directory at 27, while the file below still points to the
    // shared content at 20.
    EXPECT_EQ(entries[0].extentLBA, 27u);
    EXPECT_EQ(entries[1].name, "README.TXT");
    EXPECT_EQ(entries[1].extentLBA, 20u);
    EXPECT_EQ(entries[1].dataSize, 6u);
    // README.TXT had no date and gets the one passed in; DOCS keeps the date it had.
    EXPECT_EQ(entries[1].recordedDate, retrofitDate);
    EXPECT_EQ(entries[0].recordedDate, someDate);
    // Within the Joliet tree ".." has to name the Joliet root at 26, not the primary one at 25.
    EXPECT_EQ(parentExtentOf(*image, 27), 26u);

    for (const char* tool : {"isoinfo", "isovfy", "xorriso"}) test::requireTool(tool);
    // The tools read the file on disk while the image is still open, so this also shows that the
    // changes have reached it.
    EXPECT_EQ(test::ourListing(*image, true), test::isoinfoListing(path, true));
    EXPECT_EQ(test::ourListing(*image, false), test::isoinfoListing(path, false));
    std::string verify = test::runCommand("isovfy -i " + test::shellQuoted(path.string())).output;
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    // "norock" makes xorriso ignore Rock Ridge and read the Joliet tree. Folders appear with a
    // trailing slash and no content.
    EXPECT_EQ(test::extractWithXorriso(path, dir / "j", "norock"),
              (std::map<std::string, std::string>{{"DOCS/", ""}, {"README.TXT", "hello\n"}}));
}

// Names of the primary tree as our listing presents them.
std::map<std::string, std::string> withoutVersions(const std::map<std::string, std::string>& contents) {
    // Turns "README.TXT;1" into "README.TXT" and "EMPTY.;1" into "EMPTY". If two paths came out
    // the same, the later one would replace the earlier.
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : contents) {
        std::string name = path;
        if (auto semicolon = name.find(';'); semicolon != std::string::npos) name.erase(semicolon);
        // The dot is looked at after the version is gone, as it only becomes the last character
        // then. Folder paths end in a slash and stay as they are.
        if (!name.empty() && name.back() == '.') name.pop_back();
        out[name] = content;
    }
    return out;
}

TEST(ISO9660JolietRetrofit, RockRidgeImageOfXorriso) {
    for (const char* tool : {"isoinfo", "isovfy", "xorriso"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    test::writeFileText(dir / "src/readme.txt", "hello\n");
    test::writeFileText(dir / "src/docs/a.txt", "a\n");
    test::writeFileText(dir / "src/docs/deeper/b.txt", "b\n");
    test::writeFileText(dir / "src/empty", "");
    // 80 records of at least 42 bytes take more than 2048 bytes, so this folder needs more than
    // one block in either tree.
    for (int i = 0; i < 80; ++i) test::writeFileText(dir / "src/many" / ("f" + std::to_string(i) + ".dat"), std::to_string(i));
    test::writeFileText(dir / "src/boot/boot.img", std::string(2048, '\x90'));
    // The second round adds an El Torito boot record to the descriptors, so the terminator and
    // everything behind it sit further on than in the handmade image.
    for (std::string options : {"-R", "-R -b boot/boot.img -no-emul-boot"}) {
        SCOPED_TRACE(options);
        auto path = dir / "rr.iso";
        test::runChecked("xorriso -as mkisofs -quiet " + options + " -o " + test::shellQuoted(path.string()) + " " +
                         test::shellQuoted((dir / "src").string()));
        auto image = ImageFileSectorSource::open(path, 512);
        ASSERT_TRUE(image);
        auto before = readISO9660PrimaryVolumeDescriptor(*image);
        ASSERT_TRUE(before);
        // The "." record carries Rock Ridge data, so ".." does not start at 34.
        ASSERT_GT(image->read(std::uint64_t(before->rootEntryFirstDataSector) * 2048, 1)[0], 34);
        // "ecma119" reads the plain primary tree without extensions. It is extracted before the
        // change to compare with afterwards.
        auto primaryBefore = test::extractWithXorriso(path, dir / "before", "ecma119");

        ASSERT_TRUE(addJolietTreeToImage(*image, retrofitDate));
        auto after = readISO9660PrimaryVolumeDescriptor(*image);
        ASSERT_TRUE(after);
        const std::uint32_t newRoot = after->rootEntryFirstDataSector;
        EXPECT_NE(newRoot, before->rootEntryFirstDataSector);
        // The root's direct subfolders are the ones whose ".." names it; deeper folders name
        // parents that have not moved.
        for (const auto& entry : readISO9660Directory(*image, newRoot, after->rootEntrySizeOfData, 2048, 0, false)) {
            if (!entry.isDirectory) continue;
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(parentExtentOf(*image, entry.extentLBA), newRoot);
            // Its own "." record is left as it was.
            EXPECT_EQ(readUInt32LE(image->read(std::uint64_t(entry.extentLBA) * 2048, 34), 2), entry.extentLBA);
        }
        EXPECT_EQ(test::ourListing(*image, true), test::isoinfoListing(path, true));
        EXPECT_EQ(test::ourListing(*image, false), test::isoinfoListing(path, false));
        std::string verify = test::runCommand("isovfy -i " + test::shellQuoted(path.string())).output;
        EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
        // Moving the root must not change any name or content in the primary tree.
        EXPECT_EQ(test::extractWithXorriso(path, dir / "primary", "ecma119"), primaryBefore);
        // The Joliet names are made from the primary identifiers, not from the Rock Ridge names,
        // so they match the primary ones without versions.
        EXPECT_EQ(test::extractWithXorriso(path, dir / "joliet", "norock"), withoutVersions(primaryBefore));
        // Rock Ridge still reads as before.
        EXPECT_EQ(test::extractWithXorriso(path, dir / "rr", "any")["docs/deeper/b.txt"], "b\n");
        // The boot entry has to survive the shift of the descriptors behind it.
        if (options.find("-b") != std::string::npos) {
            std::string info = test::runChecked("isoinfo -d -i " + test::shellQuoted(path.string()));
            EXPECT_NE(info.find("El Torito"), std::string::npos) << info;
        }
    }
}

TEST(ISO9660JolietRetrofit, DirectoryLoopsEndTheWalk) {
    test::TemporaryFolder dir;
    Bytes bytes = primaryOnlyImage();
    // DOCS holds a directory whose extent is the root again.
    putBlock(bytes, 19, directoryBlock({iso9660DotRecord(0, 19, 2048, someDate), iso9660DotRecord(1, 18, 2048, someDate),
                                        iso9660NamedRecord("LOOP", true, 18, 2048, someDate, false)}));
    auto image = openImage(dir / "loop.iso", bytes);
    auto directories = iso9660CollectDirectories(*image, 18, 2048, 2048, false);
    ASSERT_TRUE(directories);
    // The root and DOCS are each collected once. LOOP names extent 18, which has been visited, so
    // the walk ends instead of running for ever.
    EXPECT_EQ(directories->size(), 2u);
    // Collecting only stops at the loop, but converting the tree and the whole retrofit refuse it.
    EXPECT_FALSE(iso9660ConvertDirectoryToJoliet(*image, 18, 2048, 0, 0, true, 2048, retrofitDate));
    EXPECT_FALSE(addJolietTreeToImage(*image, retrofitDate));
}

} // namespace
} // namespace kx
