#include "ISOSessionTestSupport.h"

#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "session/ISOExportFolder.h"

#include <gtest/gtest.h>


#include <sys/stat.h>

namespace kx {
namespace {

using namespace std::chrono;
using test::SessionHarness;

TEST(ISOExportFolder, NamesBecomeOneHarmlessComponent) {
    const std::string longName = std::string(250, 'a') + "\xC3\xA4\xC3\xA4\xC3\xA4";  // ä: two bytes each
    struct Case {
        std::string name;
        std::string safe;
    } cases[] = {
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"/", "_"},
        {"a/b", "a_b"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {std::string("x\0y", 3), "x_y"},
        {"...", "..."},
        {"Read Me.txt", "Read Me.txt"},
        {longName, std::string(250, 'a') + "\xC3\xA4\xC3\xA4"},
    };
    for (const auto& c : cases) EXPECT_EQ(ISOExportFolder::safeComponent(c.name), c.safe) << c.name;
}

TEST(ISOExportFolder, MakesAPrivateUniqueFolderOnlyInAFolderOfOurs) {
    test::TemporaryFolder dir;
    const auto root = dir / "cache" / "Kestrelix";
    const auto first = ISOExportFolder::makeUnique(root);
    const auto second = ISOExportFolder::makeUnique(root);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {root, *first}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // A cache root that is a link, or open to others, is not used.
    std::filesystem::create_directory_symlink(root, dir / "link");
    EXPECT_FALSE(ISOExportFolder::makeUnique(dir / "link"));
    std::filesystem::create_directory(dir / "open");
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
    EXPECT_FALSE(ISOExportFolder::makeUnique(dir / "open"));
}

// A Joliet root whose names try to leave the export folder, repeat, and
// hold a folder that leads back to the root.
struct CraftedImage {
    test::TemporaryFolder dir;
    std::filesystem::path path = dir / "crafted.iso";
    std::shared_ptr<ImageFileSectorSource> image;
    DiskScreenKind::ISODirectory root;

    CraftedImage() {
        const ISO9660Date date = sys_days(year(2024) / 5 / 17);
        test::writeFileBytes(path, makeEmptyISO9660Image("CRAFT", date));
        image = ImageFileSectorSource::open(path, 512);
        root = std::get<DiskScreenKind::ISODirectory>(test::isoRootScreen(*image, true).kind.value);
        const std::vector<std::pair<std::string, std::string>> files = {
            {"..", "dotdot"}, {".", "dot"}, {"a/b", "slash"}, {std::string("x\0y", 3), "nul"},
            {"same.txt", "one"}, {"same.txt", "two"}, {"../escape.txt", "up"},
        };
        for (const auto& [name, content] : files) {
            const auto lba = *iso9660AppendExtent(*image, test::view(content), 2048);
            insert(iso9660NamedRecord(name, false, lba, static_cast<std::uint32_t>(content.size()), date, true));
        }
        insert(iso9660NamedRecord("loop", true, root.extentLBA, root.dataSize, date, true));
    }
    void insert(const Bytes& record) {
        auto result = iso9660InsertDirectoryRecord(*image, root.extentLBA, root.dataSize, 2048, record, true);
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->moved);
    }
    ISO9660DirectoryEntry rootEntry() const { return {"/", true, root.extentLBA, root.dataSize, std::nullopt}; }
};

// Every item below the folder, links not followed: files with contents,
// folders ending in "/", anything else marked.
std::map<std::string, std::string> exportedTree(const std::filesystem::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        const auto relative = std::filesystem::relative(item.path(), folder).string();
        if (item.is_symlink())
            tree[relative] = "<link>";
        else if (item.is_directory())
            tree[relative + "/"] = "";
        else {
            const Bytes bytes = test::readFileBytes(item.path());
            tree[relative] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

TEST(DiskSessionISOExport, CraftedNamesStayInsideAPrivateFolder) {
    CraftedImage crafted;
    test::TemporaryFolder cache;
    test::CacheHome home(cache.path());
    SessionHarness harness;
    harness.install(crafted.image);

    const auto copy = test::exportedCopy(harness, crafted.rootEntry(), 2048, true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->parent_path().parent_path(), cache / "Kestrelix");
    EXPECT_EQ(copy->filename(), "_");
    const std::map<std::string, std::string> expected = {
        {"_", "dot"}, {"_-2", "dotdot"}, {"a_b", "slash"}, {"x_y", "nul"},
        {"same.txt", "one"}, {"same-2.txt", "two"}, {".._escape.txt", "up"},
    };
    // Nothing escaped: the export folder holds the copy and nothing else.
    EXPECT_EQ(exportedTree(copy->parent_path()).size(), expected.size() + 1);
    EXPECT_EQ(exportedTree(*copy), expected);

    // Two exports of one entry never share a path.
    harness->pushScreen(test::isoRootScreen(*crafted.image, true));
    const auto same = test::shownEntry(*harness, "same.txt");
    ASSERT_TRUE(same);
    const auto once = test::exportedCopy(harness, *same, 2048, true);
    const auto twice = test::exportedCopy(harness, *same, 2048, true);
    ASSERT_TRUE(once && twice);
    EXPECT_NE(*once, *twice);
    EXPECT_EQ(test::readFileBytes(*once), test::readFileBytes(*twice));
}

TEST(DiskSessionISOExport, ClipboardCopyShowsProgressOnlyWhileItRunsLongerThanTheDelay) {
    CraftedImage crafted;
    test::TemporaryFolder cache;
    test::CacheHome home(cache.path());
    SessionHarness harness;
    harness.install(crafted.image);
    std::vector<std::map<std::string, ISOFinderModel::ISOCopyProgress>> shown;
    auto watch =
        harness->isoFinder().isoCopyOutProgress.subscribe([&](const auto& progress) { shown.push_back(progress); });
    auto copyOut = [&](const ISO9660DirectoryEntry& entry, std::optional<std::filesystem::path>& copied, bool& done) {
        harness->isoFinder().copyISOEntryOut(entry, 2048, true, [&](std::optional<std::filesystem::path> path) {
            copied = std::move(path);
            done = true;
        });
    };

    // A file copied within the delay never shows an indicator, not even
    // when the delay passes afterwards.
    harness->pushScreen(test::isoRootScreen(*crafted.image, true));
    const auto file = test::shownEntry(*harness, "same.txt");
    ASSERT_TRUE(file);
    std::optional<std::filesystem::path> copied;
    bool done = false;
    copyOut(*file, copied, done);
    harness.run();
    harness.executor.advance(milliseconds(600));
    ASSERT_TRUE(done && copied);
    EXPECT_TRUE(shown.empty());

    // A file still copying after the delay shows 0 of 0 until it ends.
    done = false;
    copyOut(*file, copied, done);
    harness.executor.advance(milliseconds(299));
    EXPECT_TRUE(shown.empty());
    harness.executor.advance(milliseconds(1));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back(), (std::map<std::string, ISOFinderModel::ISOCopyProgress>{{file->id(), {}}}));
    harness.run();
    ASSERT_TRUE(done && copied);
    EXPECT_TRUE(harness->isoFinder().isoCopyOutProgress.get().empty());

    // A folder shows its progress with every file, delay or not.
    shown.clear();
    const auto entry = crafted.rootEntry();
    done = false;
    copyOut(entry, copied, done);
    EXPECT_TRUE(harness->isoFinder().isoCopyOutProgress.get().empty());
    harness.executor.runOneBackground();
    harness.executor.runOneMain();  // the first file's progress
    ASSERT_EQ(harness->isoFinder().isoCopyOutProgress.get().count(entry.id()), 1u);
    const auto first = harness->isoFinder().isoCopyOutProgress.get().at(entry.id());
    EXPECT_EQ(first.totalBytes, std::string("dotdotdotslashnulonetwoup").size());
    EXPECT_GT(first.bytesDone, 0u);
    harness.run();
    ASSERT_TRUE(done);
    ASSERT_TRUE(copied);
    EXPECT_EQ(exportedTree(*copied).size(), 7u);
    EXPECT_TRUE(harness->isoFinder().isoCopyOutProgress.get().empty());
    harness.executor.advance(milliseconds(600));
    EXPECT_TRUE(harness->isoFinder().isoCopyOutProgress.get().empty());

    // An extent that runs past the end of the image is never exported.
    ISO9660DirectoryEntry beyond{"beyond.bin", false, 0xFFFF, 4096, std::nullopt};
    EXPECT_FALSE(test::exportedCopy(harness, beyond, 2048, true));
}

// A file in several extents comes out whole, from all its extents in order,
// by every way a file leaves the image, and once within a folder. One whose
// extents make no whole file (its last record missing, or an extent past the
// image) or that is interleaved is refused, with a message naming it when
// the image holds it so; a refused file fails the folder that holds it.
TEST(DiskSessionISOExport, FilesInSeveralExtentsComeOutWholeOrNotAtAll) {
    test::TemporaryFolder dir;
    const ISO9660Date date = sys_days(year(2024) / 5 / 17);
    // Records in directory order; flags and interleaving set on the bytes.
    struct Record {
        const char* name;
        std::string content;
        std::uint8_t flags = 0;
        std::uint8_t unitSize = 0;
        std::optional<std::uint32_t> lba = std::nullopt;  // when not appended to the image
    };
    constexpr std::uint8_t more = 0x80;  // more extents of the file follow
    const std::string a(3000, 'a'), b(2048, 'b'), c(100, 'c');
    struct Image {
        const char* label;
        std::vector<Record> records;
        std::map<std::string, std::string> copied;    // name: the content any record of it gives
        std::map<std::string, std::string> refused;   // name: what the message says it is
        std::map<std::string, std::string> folder;    // the root copied whole, or empty
        const char* folderRefused;                    // the file the root's copy stops at, or null
        const char* watched;
    };
    const std::vector<Image> images = {
        {"whole files",
         {{"split.bin", a, more}, {"split.bin", b, more}, {"split.bin", c}, {"whole.txt", "plain content\n"}},
         {{"split.bin", a + b + c}, {"whole.txt", "plain content\n"}},
         {},
         {{"split.bin", a + b + c}, {"whole.txt", "plain content\n"}},
         nullptr,
         "whole.txt"},
        {"no whole files",
         {{"cut.bin", a, more},
          {"other.txt", "other\n"},
          {"past.bin", a, more},
          {"past.bin", c, 0, 0, 0xFFFF},
          {"woven.bin", b, 0, 1}},
         {{"other.txt", "other\n"}},
         {{"cut.bin", "several extents"}, {"woven.bin", "interleaved"}, {"past.bin", ""}},
         {},
         "cut.bin",
         "other.txt"},
    };
    for (const auto& made : images) {
        SCOPED_TRACE(made.label);
        const auto path = dir / (std::string(made.label) + ".iso");
        test::writeFileBytes(path, makeEmptyISO9660Image("SPLIT", date));
        {
            auto image = ImageFileSectorSource::open(path, 512);
            ASSERT_TRUE(image);
            const auto root = std::get<DiskScreenKind::ISODirectory>(test::isoRootScreen(*image, true).kind.value);
            for (const auto& r : made.records) {
                const auto lba = r.lba ? *r.lba : *iso9660AppendExtent(*image, test::view(r.content), 2048);
                Bytes record = iso9660NamedRecord(r.name, false, lba, static_cast<std::uint32_t>(r.content.size()), date, true);
                record[25] |= r.flags;
                record[26] = r.unitSize;
                record[27] = r.unitSize;
                ASSERT_TRUE(iso9660InsertDirectoryRecord(*image, root.extentLBA, root.dataSize, 2048, record, true));
            }
        }
        test::TemporaryFolder cache;
        test::CacheHome home(cache.path());
        SessionHarness harness;
        test::openOnRoot(harness, path, true);
        const auto shown = test::shownISODirectory(*harness);
        const ISO9660DirectoryEntry rootEntry{"root", true, shown.extentLBA, shown.dataSize, std::nullopt};

        auto openElsewhere = [&](const ISO9660DirectoryEntry& e) {
            std::optional<std::filesystem::path> copy;
            harness->isoFinder().exportISOFileForDefaultApp(e, 2048,
                                                            [&](std::optional<std::filesystem::path> made) { copy = made; });
            harness.run();
            return copy;
        };
        auto copyOut = [&](const ISO9660DirectoryEntry& e) { return test::exportedCopy(harness, e, 2048, true); };
        auto sameAs = [&](const std::filesystem::path& copy, const std::string& content) {
            const auto expected = cache / "expected";
            test::writeFileText(expected, content);
            return test::runCommand("cmp " + test::shellQuoted(copy.string()) + " " + test::shellQuoted(expected.string()))
                       .exitCode == 0;
        };
        // Drag, clipboard and open here share one copy-out; opening in
        // another program also watches what it copied.
        for (const auto& entry : test::listShown(*harness))
            for (const auto& [how, copy] : {std::pair{"copy out", std::function(copyOut)}, {"open elsewhere", std::function(openElsewhere)}}) {
                SCOPED_TRACE(std::string(how) + ": " + entry.id());
                harness->isoFinder().lastISOWriteError.set(std::nullopt);
                const auto copied = copy(entry);
                const auto message = harness->isoFinder().lastISOWriteError.get();
                if (made.copied.count(entry.name)) {
                    ASSERT_TRUE(copied);
                    EXPECT_TRUE(sameAs(*copied, made.copied.at(entry.name)));
                    EXPECT_FALSE(message) << *message;
                } else {
                    ASSERT_EQ(made.refused.count(entry.name), 1u);
                    EXPECT_FALSE(copied);
                    const std::string& why = made.refused.at(entry.name);
                    EXPECT_EQ(message.has_value(), !why.empty());
                    if (message) {
                        EXPECT_NE(message->find("“" + entry.name + "”"), std::string::npos) << *message;
                        EXPECT_NE(message->find(why), std::string::npos) << *message;
                    }
                }
            }
        harness->isoFinder().lastISOWriteError.set(std::nullopt);
        const auto folder = copyOut(rootEntry);
        EXPECT_EQ(folder.has_value(), !made.folderRefused);
        if (folder) {
            EXPECT_EQ(exportedTree(*folder), made.folder);
            EXPECT_TRUE(sameAs(*folder / "split.bin", a + b + c));
        } else {
            const auto message = harness->isoFinder().lastISOWriteError.get();
            ASSERT_TRUE(message);
            EXPECT_NE(message->find(std::string("“") + made.folderRefused + "”"), std::string::npos) << *message;
        }
        // A save goes back into one record's extent: only plain files are watched.
        std::set<std::string> watched;
        for (const auto& watch : harness->isoFinder().externalISOFileWatches.get()) watched.insert(watch.entryName);
        EXPECT_EQ(watched, std::set<std::string>{made.watched});
        // Nor is one record of such a file deleted alone.
        const auto listed = test::listShown(*harness);
        std::vector<ISO9660DirectoryEntry> inPieces;
        for (const auto& entry : listed)
            if (entry.layout != ISO9660ContentLayout::oneExtent) inPieces.push_back(entry);
        for (const auto& entry : inPieces) {
            SCOPED_TRACE("delete: " + entry.id());
            std::optional<bool> deleted;
            harness->isoFinder().deleteISOEntry(entry, [&](bool ok) { deleted = ok; });
            harness.run();
            EXPECT_EQ(deleted, false);
            const auto message = harness->isoFinder().lastISOWriteError.get();
            ASSERT_TRUE(message);
            EXPECT_NE(message->find("“" + entry.name + "”"), std::string::npos) << *message;
        }
        EXPECT_EQ(test::listShown(*harness), listed);
    }
}

} // namespace
} // namespace kx
