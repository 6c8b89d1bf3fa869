/*
 * Edits ISO 9660 images through the entry change functions and checks the results with the
 * project's own listing, with isoinfo, isovfy and xorriso, and by reading path tables byte by
 * byte. An edited directory has two sides, the Joliet tree as shown and the primary tree as
 * mirror, and an edit has to reach both. Adding an entry can move a directory to a larger extent,
 * so the tests carry on with the directory that an add to the root returns. A subdirectory also
 * remembers its parent's extent, so it is looked up again once the parent has moved.
 */
#include "IsoTestSupport.h"

#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660EntryChanges.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"

#include <gtest/gtest.h>


namespace kx {
namespace {

using namespace std::chrono;

using test::someDate;

// The view refers to the string's own bytes, so the string must outlive it. A temporary passed
// straight into a call lasts until that call's full expression ends.
ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// Reads the directory from the image on each call, so it sees the extents and sizes left by the
// latest edit. The name must match exactly as that tree lists it, "Docs" on the Joliet side but
// "DOCS" on the primary one. An unknown name records a failure without ending the test and yields
// an empty entry.
ISO9660DirectoryEntry entryNamed(SectorSource& source, const ISODirectorySide& side, const std::string& name) {
    for (const auto& entry : readISO9660Directory(source, side.extentLBA, side.dataSize, 2048, 0, side.useUCS2Names)) {
        if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
}

// The sides of a subdirectory, found by its name in each tree.
ISO9660EditedDirectory subdirectory(SectorSource& source, const ISO9660EditedDirectory& parent,
                                    const std::string& shownName, const std::string& mirrorName) {
    // The parent's extents must be current, and it must have a mirror, which is dereferenced
    // without a check.
    auto shown = entryNamed(source, parent.shown, shownName);
    auto mirror = entryNamed(source, *parent.mirror, mirrorName);
    // Each side stores its parent's extent and size as they are now. Once the parent moves, these
    // values are stale and the subdirectory has to be built again.
    return {ISODirectorySide{shown.extentLBA, shown.dataSize, parent.shown.useUCS2Names,
                             ISOParentLocation::directory(parent.shown.extentLBA, parent.shown.dataSize)},
            ISODirectorySide{mirror.extentLBA, mirror.dataSize, parent.mirror->useUCS2Names,
                             ISOParentLocation::directory(parent.mirror->extentLBA, parent.mirror->dataSize)}};
}

// Our listing, isoinfo's, isovfy and what xorriso extracts must agree.
void expectToolsAgree(const std::filesystem::path& image, const std::filesystem::path& scratch,
                      const std::map<std::string, std::string>& jolietContents,
                      const std::map<std::string, std::string>& primaryContents) {
    // A separate source reads what the edits left in the file. A failed assertion here leaves only
    // this helper, not the calling test.
    auto source = ImageFileSectorSource::open(image, 512);
    ASSERT_TRUE(source);
    // The flag selects the tree: false for the primary names, true for the Joliet ones.
    EXPECT_EQ(test::ourListing(*source, false), test::isoinfoListing(image, false));
    EXPECT_EQ(test::ourListing(*source, true), test::isoinfoListing(image, true));
    std::string verify = test::runCommand("isovfy -i " + test::shellQuoted(image.string())).output;
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    // The mode word decides which tree xorriso reads. Each run gets its own folder so that files
    // of one tree can't hide a gap in the other.
    EXPECT_EQ(test::extractWithXorriso(image, scratch / "joliet", "norock"), jolietContents);
    EXPECT_EQ(test::extractWithXorriso(image, scratch / "primary", "ecma119"), primaryContents);
}

TEST(ISO9660EntryChanges, EditsOfANewImageReadBackInOtherTools) {
    for (const char* tool : {"isoinfo", "isovfy", "xorriso"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    auto path = dir / "edit.iso";
    test::writeFileBytes(path, makeEmptyISO9660Image("EDITS", someDate));
    auto image = ImageFileSectorSource::open(path, 512);
    ASSERT_TRUE(image);
    // A new image has its Joliet root at sector 22 and its primary root at sector 19. A root has
    // no parent directory; its location is a byte offset into the volume descriptor instead:
    // 0x8800 is sector 17, 0x8000 sector 16, the root record starts at byte 156, and its extent
    // field lies 2 bytes further on.
    ISO9660EditedDirectory root{ISODirectorySide{22, 2048, true, ISOParentLocation::root(0x8800 + 158)},
                                ISODirectorySide{19, 2048, false, ISOParentLocation::root(0x8000 + 158)}};

    auto changed = iso9660AddFolder(*image, root, 2048, "Docs", someDate);
    ASSERT_TRUE(changed);
    root = *changed;
    // Built from the updated root, because the folder's record exists only after the add.
    auto docs = subdirectory(*image, root, "Docs", "DOCS");
    ASSERT_TRUE(iso9660AddFile(*image, docs, 2048, "notes.txt", view("n1"), someDate));
    // The assignment sits inside the assertion so that one line both tests the result and keeps it
    // for the next edit.
    ASSERT_TRUE((changed = iso9660AddFile(*image, root, 2048, "read me.txt", view("hello"), someDate)));
    root = *changed;
    // Two empty files whose d-character names would collide.
    ASSERT_TRUE((changed = iso9660AddFile(*image, root, 2048, "a b.txt", {}, someDate)));
    root = *changed;
    ASSERT_TRUE((changed = iso9660AddFile(*image, root, 2048, "a?b.txt", {}, someDate)));
    root = *changed;
    // The Joliet name is already there, so the add is refused and root stays valid as it is.
    EXPECT_FALSE(iso9660AddFile(*image, root, 2048, "a b.txt", view("again"), someDate));

    // A folder is listed by its path with a trailing slash and empty content.
    std::map<std::string, std::string> joliet{{"Docs/", ""}, {"Docs/notes.txt", "n1"}, {"read me.txt", "hello"},
                                              {"a b.txt", ""}, {"a?b.txt", ""}};
    // Both "a b.txt" and "a?b.txt" turn into A_B.TXT. The first one added keeps that name, and the
    // second is stored under its hashed form.
    std::map<std::string, std::string> primary{{"DOCS/", ""}, {"DOCS/NOTES.TXT", "n1"}, {"READ_ME.TXT", "hello"},
                                               {"A_B.TXT", ""}, {iso9660HashedDCharacterName("a?b.txt"), ""}};
    {
        SCOPED_TRACE("after adding");
        expectToolsAgree(path, dir.path(), joliet, primary);
    }

    // Enough long names that both roots outgrow their block and move.
    const std::uint32_t rootBefore = root.shown.extentLBA;
    // The Joliet names have at least 36 characters, or 72 bytes in UCS-2, so 60 of them need more
    // than 4320 bytes for the names alone, well over one block of 2048.
    for (int i = 0; i < 60; ++i) {
        std::string name = "a rather long file name number " + std::to_string(i) + ".txt";
        std::string content = "content " + std::to_string(i);
        ASSERT_TRUE((changed = iso9660AddFile(*image, root, 2048, name, view(content), someDate))) << i;
        root = *changed;
        joliet[name] = content;
        // Cut to 30 characters, these names collide; each gets its own suffix.
        std::vector<std::string> taken;
        // The suffix depends on the names present at the time of the add, so they are collected
        // before the new one enters the map.
        for (const auto& [storedName, unused] : primary) taken.push_back(storedName);
        primary[iso9660UniqueDCharacterName(name, taken)] = content;
    }
    EXPECT_NE(root.shown.extentLBA, rootBefore);
    EXPECT_GT(root.shown.dataSize, 2048u);
    // The root has moved, and the earlier value still names its old extent as the parent.
    docs = subdirectory(*image, root, "Docs", "DOCS");

    // New content for one of two empty files that share extent 0.
    ASSERT_TRUE(iso9660ReplaceFileContent(*image, root, 2048, entryNamed(*image, root.shown, "a?b.txt"), view("xyz")));
    // Longer content than the old extent holds, and shorter content in place.
    std::string longer(5000, 'L');
    // 5000 bytes need three blocks where "hello" had one, so the content can't stay in its extent.
    // The returned value isn't stored: later edits rely on a replacement leaving the directory
    // itself in place.
    ASSERT_TRUE(iso9660ReplaceFileContent(*image, root, 2048, entryNamed(*image, root.shown, "read me.txt"), view(longer)));
    // Kept from before the replacement, so that its extent can be compared with the one
    // afterwards.
    auto notes = entryNamed(*image, docs.shown, "notes.txt");
    ASSERT_TRUE(iso9660ReplaceFileContent(*image, docs, 2048, notes, view("n2")));
    // Two bytes replace two bytes, so the file must still use the same extent.
    EXPECT_EQ(entryNamed(*image, docs.shown, "notes.txt").extentLBA, notes.extentLBA);
    joliet["a?b.txt"] = primary[iso9660HashedDCharacterName("a?b.txt")] = "xyz";
    joliet["read me.txt"] = primary["READ_ME.TXT"] = longer;
    joliet["Docs/notes.txt"] = primary["DOCS/NOTES.TXT"] = "n2";

    // Added and removed again, so neither expected map ever mentions this folder.
    ASSERT_TRUE((changed = iso9660AddFolder(*image, root, 2048, "Trash", someDate)));
    root = *changed;
    ASSERT_TRUE(iso9660RemoveEntry(*image, root, 2048, entryNamed(*image, root.shown, "Trash")));
    std::string gone = "a rather long file name number 3.txt";
    ASSERT_TRUE(iso9660RemoveEntry(*image, root, 2048, entryNamed(*image, root.shown, gone)));
    joliet.erase(gone);
    // The file's primary name carries a suffix, so it is found by its content. The comparison is
    // exact: "content 3" goes, while "content 30" stays.
    std::erase_if(primary, [](const auto& item) { return item.second == "content 3"; });
    {
        SCOPED_TRACE("after changes");
        expectToolsAgree(path, dir.path(), joliet, primary);
    }
    // Extents are appended at the end of the image, so the size in the volume descriptor has to
    // grow with the file. A new image of 51200 bytes, for instance, counts 25 blocks of 2048.
    std::string info = test::runChecked("isoinfo -d -i " + test::shellQuoted(path.string()));
    EXPECT_NE(info.find("Volume size is: " + std::to_string(image->totalByteCount() / 2048)), std::string::npos);
}

// Here the layout comes from another tool, so root extents, sizes and the Joliet descriptor's
// position are read from the image instead of being assumed.
TEST(ISO9660EntryChanges, EditsOfAnXorrisoImage) {
    for (const char* tool : {"isoinfo", "xorriso"}) test::requireTool(tool);
    test::TemporaryFolder dir;
    test::writeFileText(dir / "src/empty1", "");
    test::writeFileText(dir / "src/empty2", "");
    test::writeFileText(dir / "src/docs/a.txt", "a\n");
    auto path = dir / "x.iso";
    // -R adds Rock Ridge and -J a Joliet tree, so the primary records carry extra data that the
    // edits meet as well.
    test::runChecked("xorriso -as mkisofs -quiet -R -J -o " + test::shellQuoted(path.string()) + " " +
                     test::shellQuoted((dir / "src").string()));
    auto image = ImageFileSectorSource::open(path, 512);
    ASSERT_TRUE(image);
    auto primaryDescriptor = readISO9660PrimaryVolumeDescriptor(*image);
    auto jolietOffset = scanISO9660VolumeDescriptorSet(*image);
    // Both values are dereferenced below, so the test ends here if either descriptor wasn't found.
    ASSERT_TRUE(primaryDescriptor && jolietOffset);
    auto jolietDescriptor = ISO9660PrimaryVolumeDescriptor::parse(image->read(*jolietOffset, 2048), true);
    ISO9660EditedDirectory root{
        ISODirectorySide{jolietDescriptor.rootEntryFirstDataSector, jolietDescriptor.rootEntrySizeOfData, true,
                         ISOParentLocation::root(*jolietOffset + 158)},
        ISODirectorySide{primaryDescriptor->rootEntryFirstDataSector, primaryDescriptor->rootEntrySizeOfData, false,
                         ISOParentLocation::root(0x8000 + 158)}};
    auto empty1 = entryNamed(*image, root.shown, "empty1");
    auto empty2 = entryNamed(*image, root.shown, "empty2");
    ASSERT_EQ(empty1.extentLBA, empty2.extentLBA); // the tool shares one extent among empty files

    // Filling one empty file must not give content to the other that shares its extent; the
    // listing below expects empty1 to remain empty.
    ASSERT_TRUE(iso9660ReplaceFileContent(*image, root, 2048, empty2, view("filled")));
    auto docs = subdirectory(*image, root, "docs", "DOCS");
    ASSERT_TRUE(iso9660AddFile(*image, docs, 2048, "b.txt", view("b\n"), someDate));

    // Opened while the editing source is still alive, so the edits must already be visible to
    // another reader of the file.
    auto source = ImageFileSectorSource::open(path, 512);
    EXPECT_EQ(test::ourListing(*source, false), test::isoinfoListing(path, false));
    EXPECT_EQ(test::ourListing(*source, true), test::isoinfoListing(path, true));
    auto joliet = test::extractWithXorriso(path, dir / "j", "norock");
    EXPECT_EQ(joliet, (std::map<std::string, std::string>{
                          {"empty1", ""}, {"empty2", "filled"}, {"docs/", ""}, {"docs/a.txt", "a\n"}, {"docs/b.txt", "b\n"}}));
    auto primary = test::extractWithXorriso(path, dir / "p", "ecma119");
    // Names as that tool stored them, version and all.
    EXPECT_EQ(primary["EMPTY1.;1"], "");
    EXPECT_EQ(primary["EMPTY2.;1"], "filled");
    // The record added by the edit is stored without a version, unlike the tool's own names with
    // ";1".
    EXPECT_EQ(primary["DOCS/B.TXT"], "b\n");
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// One path table entry. The defaulted comparison lets a whole table be checked against an expected
// vector.
struct PathRecord {
    std::string identifier;
    std::uint32_t extentLBA;
    // Number of the parent's record in the same table, counted from 1; the root names itself.
    std::uint16_t parent;
    bool operator==(const PathRecord&) const = default;
};

// Walks the table record by record: 8 fixed bytes, then the identifier, whose length is in the
// first byte. Both byte orders share this layout and differ only in how the extent and the parent
// number are read.
std::vector<PathRecord> readPathTable(SectorSource& source, std::uint32_t lba, std::uint32_t size, bool bigEndian) {
    // Widened before the multiplication, since a byte offset can exceed 32 bits.
    Bytes table = source.read(std::uint64_t(lba) * 2048, size);
    std::vector<PathRecord> records;
    for (std::size_t p = 0; p + 8 <= table.size();) {
        std::size_t n = table[p];
        // A zero length or a name that runs past the end stops the walk, and the records read so
        // far are returned.
        if (n == 0 || p + 8 + n > table.size()) break;
        PathRecord r;
        r.extentLBA = bigEndian ? readUInt32BE(table, std::int64_t(p + 2)) : readUInt32LE(table, std::int64_t(p + 2));
        r.parent = bigEndian ? readUInt16BE(table, std::int64_t(p + 6)) : readUInt16LE(table, std::int64_t(p + 6));
        r.identifier.assign(table.begin() + std::ptrdiff_t(p + 8), table.begin() + std::ptrdiff_t(p + 8 + n));
        records.push_back(r);
        // An odd identifier is followed by a padding byte. The root's one-byte name gives 8 + 1 +
        // 1 = 10, and APPS gives 8 + 4 = 12.
        p += 8 + n + (n % 2);
    }
    return records;
}

// A record of a file in several extents, or an interleaved one, is never
// deleted or given new content alone, whichever tree says so: the image is
// left as it was.
TEST(ISO9660EntryChanges, RecordsOfAFileInPiecesAreNeitherDeletedNorReplaced) {
    test::TemporaryFolder dir;
    // The multi-extent bit of the file flags: another record of the same file follows.
    constexpr std::uint8_t more = 0x80;
    // How the file's records look in one tree. The two trees may differ, as in the second case.
    struct Side {
        std::uint8_t firstFlags;  // of the first record
        std::uint8_t unitSize;    // of the first record
        bool secondRecord;        // the second part is listed too
    };
    struct Case {
        const char* label;
        Side joliet;
        Side primary;
    };
    const Case cases[] = {
        {"several extents in both trees", {more, 0, true}, {more, 0, true}},
        {"several extents only in the other tree", {0, 0, false}, {more, 0, true}},
        {"interleaved", {0, 1, false}, {0, 1, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto path = dir / "pieces.iso";
        test::writeFileBytes(path, makeEmptyISO9660Image("PIECES", someDate));
        Bytes before;
        ISO9660EditedDirectory root{ISODirectorySide{22, 2048, true, ISOParentLocation::root(0x8800 + 158)},
                                    ISODirectorySide{19, 2048, false, ISOParentLocation::root(0x8000 + 158)}};
        {
            // The scope closes this source before the file's bytes are taken as the reference.
            auto image = ImageFileSectorSource::open(path, 512);
            ASSERT_TRUE(image);
            // One full block and then 4 bytes; the records below state these same sizes.
            const std::string first(2048, 'a'), last = "tail";
            const auto firstLBA = *iso9660AppendExtent(*image, view(first), 2048);
            const auto lastLBA = *iso9660AppendExtent(*image, view(last), 2048);
            // The records of both trees point at the same two extents; only flags, names and the
            // number of records vary.
            for (const auto& [side, ucs2] : {std::pair{c.joliet, true}, {c.primary, false}}) {
                const auto& directory = ucs2 ? root.shown : *root.mirror;
                Bytes record = iso9660NamedRecord("split.bin", false, firstLBA, 2048, someDate, ucs2);
                // Byte 25 holds the file flags. The bit is added to those the builder has set.
                record[25] |= side.firstFlags;
                // Bytes 26 and 27 are the file unit size and the interleave gap; nonzero values
                // mark the file as interleaved.
                record[26] = record[27] = side.unitSize;
                std::vector<Bytes> records{record};
                if (side.secondRecord)
                    records.push_back(iso9660NamedRecord("split.bin", false, lastLBA, 4, someDate, ucs2));
                for (const auto& r : records) {
                    auto inserted = iso9660InsertDirectoryRecord(*image, directory.extentLBA, directory.dataSize, 2048, r, ucs2);
                    ASSERT_TRUE(inserted);
                    // The root's extents are fixed values here, so an insertion that moved the
                    // directory would make the rest of the test read the old one.
                    ASSERT_FALSE(inserted->moved);
                }
            }
        }
        before = test::readFileBytes(path);
        auto image = ImageFileSectorSource::open(path, 512);
        ASSERT_TRUE(image);
        // Only the Joliet tree is listed. In the second case its record looks like an ordinary
        // file, so the refusal has to come from the primary tree's records.
        const auto listed =
            readISO9660Directory(*image, root.shown.extentLBA, root.shown.dataSize, 2048, 0, true);
        // With an empty listing the loop would check nothing and still pass.
        ASSERT_FALSE(listed.empty());
        for (const auto& entry : listed) {
            SCOPED_TRACE(entry.id());
            // As a watch names it: without the listing's layout.
            ISO9660DirectoryEntry plain{entry.name, false, entry.extentLBA, entry.dataSize, std::nullopt};
            EXPECT_FALSE(iso9660RemoveEntry(*image, root, 2048, entry));
            EXPECT_FALSE(iso9660RemoveEntry(*image, root, 2048, plain));
            EXPECT_FALSE(iso9660ReplaceFileContent(*image, root, 2048, plain, view("new")));
            // The 3 bytes above would fit the old extent, while 5000 would need a new one; both
            // routes must refuse.
            EXPECT_FALSE(iso9660ReplaceFileContent(*image, root, 2048, plain, view(std::string(5000, 'n'))));
        }
        // Closes the image before its bytes are compared. Comparing the whole file also shows that
        // no extent was appended by a refused edit.
        image.reset();
        EXPECT_EQ(test::readFileBytes(path), before);
    }
}

TEST(ISO9660EntryChanges, PathTablesListEveryFolderInOrder) {
    test::TemporaryFolder dir;
    auto path = dir / "tables.iso";
    test::writeFileBytes(path, makeEmptyISO9660Image("TABLES", someDate));
    auto image = ImageFileSectorSource::open(path, 512);
    ISO9660EditedDirectory root{ISODirectorySide{22, 2048, true, ISOParentLocation::root(0x8800 + 158)},
                                ISODirectorySide{19, 2048, false, ISOParentLocation::root(0x8000 + 158)}};
    // Docs is added before Apps, yet the tables must list APPS first, so the order can't come from
    // the order of the adds.
    for (const char* name : {"Docs", "Apps"}) {
        auto changed = iso9660AddFolder(*image, root, 2048, name, someDate);
        ASSERT_TRUE(changed);
        root = *changed;
    }
    auto docs = subdirectory(*image, root, "Docs", "DOCS");
    ASSERT_TRUE(iso9660AddFolder(*image, docs, 2048, "Inner", someDate));
    auto inner = subdirectory(*image, docs, "Inner", "INNER");

    auto primary = readISO9660PrimaryVolumeDescriptor(*image);
    ASSERT_TRUE(primary);
    // The root's identifier is a single zero byte. INNER has parent 3 because DOCS is the third
    // record, after the root and APPS.
    std::vector<PathRecord> expected{{std::string(1, '\0'), 19, 1},
                                     {"APPS", entryNamed(*image, *root.mirror, "APPS").extentLBA, 1},
                                     {"DOCS", docs.mirror->extentLBA, 1},
                                     {"INNER", inner.mirror->extentLBA, 3}};
    // The little-endian and big-endian tables are separate copies in separate sectors, so an edit
    // must update both.
    EXPECT_EQ(readPathTable(*image, primary->sectorOf1PathtableLE, primary->sizeOfPathtable, false), expected);
    EXPECT_EQ(readPathTable(*image, primary->sectorOf1PathtableBE, primary->sizeOfPathtable, true), expected);
    auto joliet = ISO9660PrimaryVolumeDescriptor::parse(image->read(0x8800, 2048), true);
    auto jolietTable = readPathTable(*image, joliet.sectorOf1PathtableLE, joliet.sizeOfPathtable, false);
    // Ends the test before records 1 and 3 are indexed in a shorter table.
    ASSERT_EQ(jolietTable.size(), 4u);
    // Joliet names are big-endian UCS-2. The length of 8 is given because the text contains zero
    // bytes.
    EXPECT_EQ(jolietTable[1].identifier, std::string("\0A\0p\0p\0s", 8));
    EXPECT_EQ(jolietTable[3].extentLBA, inner.shown.extentLBA);
    EXPECT_EQ(jolietTable[3].parent, 3);
}

} // namespace
} // namespace kx
