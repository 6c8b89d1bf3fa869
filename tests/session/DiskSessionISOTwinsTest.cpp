// The two trees of a Joliet image share their files' extents and nothing
// else: a folder and its twin in the other tree are found by what they hold,
// a save follows every record of its file, a change that can reach one tree
// only says so, and the descriptor screens follow every change. Images made
// by xorriso (with Rock Ridge, whose primary names are cut to 8.3), checked
// after every step with isovfy, isoinfo -l and -J -l and an extraction of
// both trees.
#include "ISOSessionTestSupport.h"

#include "filesystems/iso9660/ISO9660ImageEditor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using Tree = DiskFileSystemScreensModel::ISORootTree;
using Paths = std::map<std::string, std::string>;

// A Joliet image whose trees are checked against each other.
struct TwinImage : test::OpenedImage {
    TwinImage(const Paths& tree, const std::string& flags,
              const std::function<void(ImageFileSectorSource&)>& before = {})
        : OpenedImage(tree, true, flags, before) {}
    ISOFinderModel& finder() { return harness->isoFinder(); }
    void openRoot(Tree tree) {
        const auto primary = readISO9660PrimaryVolumeDescriptor(*file);
        ASSERT_TRUE(primary);
        harness->fileSystems().openISORoot(*primary, tree);
        harness.run();
    }
    void open(const std::string& name) {
        const auto entry = test::shownEntry(*harness, name);
        ASSERT_TRUE(entry) << name;
        const auto shown = test::shownISODirectory(*harness);
        harness->fileSystems().openISODirectory(entry->extentLBA, entry->dataSize, name, shown.sectorSize,
                                                shown.useUCS2Names, shown.extentLBA, shown.dataSize);
        harness.run();
        ASSERT_EQ(harness->currentScreen()->title, name);
    }
    std::optional<std::string> note() { return finder().lastISOChangeNote.get(); }
    std::optional<std::string> error() { return finder().lastISOWriteError.get(); }
    // Both trees as the tools see them: the Joliet tree as expected, the
    // primary tree (whose names the maker shortened) holding the same
    // files and folders; or, where a change reached one tree only, the
    // primary tree as expected too.
    void expectTrees(const Paths& joliet, std::optional<Paths> primary = std::nullopt) {
        const auto trees = test::checkedTrees(path, dir / "x", true);
        EXPECT_EQ(trees.joliet, joliet);
        if (primary) {
            EXPECT_EQ(test::withoutVersions(trees.primary), *primary);
            return;
        }
        auto contents = [](const Paths& tree) {
            std::vector<std::string> all;
            for (const auto& [path, bytes] : tree) all.push_back(path.back() == '/' ? "/" : bytes);
            std::sort(all.begin(), all.end());
            return all;
        };
        EXPECT_EQ(contents(trees.primary), contents(trees.joliet)) << "the trees disagree about files or folders";
    }
};

// The extent and length of a folder of one tree, by its listed path.
ISODirectorySide folderOf(SectorSource& source, bool joliet, const std::vector<std::string>& path) {
    const auto offset = joliet ? scanISO9660VolumeDescriptorSet(source) : iso9660FindPrimaryDescriptorOffset(source);
    EXPECT_TRUE(offset);
    const Bytes descriptor = source.read(offset.value_or(0), 2048);
    ISODirectorySide side{readUInt32LE(descriptor, 158), readUInt32LE(descriptor, 166), joliet,
                          ISOParentLocation::root(offset.value_or(0) + 158)};
    for (const auto& name : path) {
        bool found = false;
        for (const auto& entry : readISO9660Directory(source, side.extentLBA, side.dataSize, 2048, 0, joliet))
            if (entry.isDirectory && entry.name == name) {
                side = {entry.extentLBA, entry.dataSize, joliet, ISOParentLocation::directory(side.extentLBA, side.dataSize)};
                found = true;
            }
        EXPECT_TRUE(found) << name;
    }
    return side;
}

// Takes an entry's record out of one tree only, as a change through that
// tree alone (or another program) leaves it.
void removeFromOneTree(ImageFileSectorSource& image, bool joliet, const std::vector<std::string>& folder,
                       const std::string& name) {
    const auto side = folderOf(image, joliet, folder);
    ASSERT_TRUE(iso9660RemoveDirectoryRecord(image, side.extentLBA, side.dataSize, 2048, name, joliet));
}

std::filesystem::path watchedCopy(TwinImage& image, const std::string& name) {
    const auto entry = test::shownEntry(*image.harness, name);
    EXPECT_TRUE(entry) << name;
    if (!entry) return {};
    std::optional<std::filesystem::path> copy;
    image.finder().exportISOFileForDefaultApp(*entry, 2048, [&](auto made) { copy = made; });
    image.harness.run();
    EXPECT_TRUE(copy);
    EXPECT_EQ(image.finder().externalISOFileWatches.get().size(), 1u);
    return copy.value_or("");
}

void save(TwinImage& image, const std::filesystem::path& copy, const std::string& contents, int stamp) {
    test::writeFileText(copy, contents);
    std::filesystem::last_write_time(copy,
                                     std::filesystem::file_time_type{} + std::chrono::hours(1) + std::chrono::seconds(stamp));
    image.harness.executor.advance(1000ms);
    image.harness.run();
}

// A copy opened from any screen, saved larger (a new extent), smaller (in
// place) and larger again: both trees' records follow it every time.
TEST(DiskSessionISOTwins, ASavedCopyMovesEveryRecordOfItsFileWhateverScreenItCameFrom) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    const struct Case {
        const char* label;
        Tree tree;
        std::optional<std::string> folder;  // opened from the root
        std::string file;
    } cases[] = {
        {"primary root", Tree::primary, std::nullopt, "NOTE.TXT"},
        {"Joliet root", Tree::joliet, std::nullopt, "NOTE.TXT"},
        {"primary subfolder", Tree::primary, "D", "DF.TXT"},
        {"Joliet subfolder", Tree::joliet, "D", "DF.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Paths tree{{"D/", ""}, {"D/DF.TXT", std::string(31, 'd')}, {"NOTE.TXT", "note\n"}};
        TwinImage image(tree, "");
        image.openRoot(c.tree);
        if (c.folder) image.open(*c.folder);
        const auto copy = watchedCopy(image, c.file);
        const std::string path = (c.folder ? *c.folder + "/" : "") + c.file;
        int stamp = 0;
        for (const std::string& contents : {std::string(901, 'n'), std::string("new!\n"), std::string(5000, 'g')}) {
            SCOPED_TRACE(std::to_string(contents.size()) + " bytes");
            save(image, copy, contents, ++stamp);
            EXPECT_EQ(image.note(), std::nullopt);
            tree[path] = contents;
            image.expectTrees(tree, tree);
        }
    }
}

// The other tree's twin of an entry is gone: a delete from either tree
// still takes the entry out of the tree on screen, and says the other had
// nothing to take.
TEST(DiskSessionISOTwins, ADeleteReachesTheShownTreeWhenTheOtherTreesTwinIsGone) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    const struct Case {
        const char* label;
        Tree tree;
        std::string entry;
    } cases[] = {
        {"folder from the Joliet tree", Tree::joliet, "B"},
        {"folder from the primary tree", Tree::primary, "B"},
        {"file from the Joliet tree", Tree::joliet, "AF.TXT"},
        {"file from the primary tree", Tree::primary, "AF.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Paths start{{"A/", ""}, {"A/B/", ""}, {"A/B/X.TXT", "x\n"}, {"A/AF.TXT", "af\n"}, {"A/C.TXT", "c\n"}};
        const bool fromJoliet = c.tree == Tree::joliet;
        TwinImage image(start, "", [&](ImageFileSectorSource& file) { removeFromOneTree(file, !fromJoliet, {"A"}, c.entry); });
        image.openRoot(c.tree);
        image.open("A");
        const auto entry = test::shownEntry(*image.harness, c.entry);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(test::deleteEntry(image.harness, *entry)) << image.error().value_or("");
        EXPECT_EQ(image.note(), Localizer::shared().text(fromJoliet ? "iso_change_reached_joliet_only"
                                                                    : "iso_change_reached_primary_only"));
        Paths left = start;
        for (auto it = left.begin(); it != left.end();)
            it = it->first.rfind("A/" + c.entry, 0) == 0 ? left.erase(it) : std::next(it);
        image.expectTrees(left, left);
    }
}

// Names longer than 8 characters and names that differ only in case, which
// the primary tree holds cut and numbered: changes through Joliet folders
// reach the twins that hold the same files, or the empty twin left where
// its siblings found theirs; a folder whose twin is gone changes its own
// tree and says so.
TEST(DiskSessionISOTwins, FoldersWhosePrimaryNamesWereShortenedFindTheirTwins) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    Paths tree{{"level one/", ""},
               {"level one/level two/", ""},
               {"level one/level two/deep file.txt", "deep\n"},
               {"level one/top file.txt", "top\n"},
               {"Alpha/", ""},
               {"Alpha/a.txt", "a\n"},
               {"ALPHA/", ""},
               {"ALPHA/b.txt", "b\n"},
               {"empty one/", ""},
               {"lonely folder/", ""}};
    // The primary twin of "lonely folder" is gone.
    const auto lonely = [](ImageFileSectorSource& file) {
        for (const auto& entry : readISO9660Directory(file, folderOf(file, false, {}).extentLBA,
                                                      folderOf(file, false, {}).dataSize, 2048, 0, false))
            if (entry.isDirectory && entry.name.rfind("LONELY", 0) == 0) {
                removeFromOneTree(file, false, {}, entry.name);
                return;
            }
        ADD_FAILURE() << "no primary twin of the lonely folder";
    };
    TwinImage image(tree, "-R", lonely);
    auto withoutLonely = [&] {
        Paths both = tree;
        for (auto it = both.begin(); it != both.end();)
            it = it->first.rfind("lonely folder/", 0) == 0 ? both.erase(it) : std::next(it);
        return both;
    };
    // The primary tree lacks the lonely folder: compared without it.
    auto expectBoth = [&] {
        const auto trees = test::checkedTrees(image.path, image.dir / "x", true);
        EXPECT_EQ(trees.joliet, tree);
        auto primaryContents = [](const Paths& paths) {
            std::vector<std::string> all;
            for (const auto& [path, bytes] : paths) all.push_back(path.back() == '/' ? "/" : bytes);
            std::sort(all.begin(), all.end());
            return all;
        };
        EXPECT_EQ(primaryContents(trees.primary), primaryContents(withoutLonely()));
    };
    expectBoth();

    image.openRoot(Tree::joliet);
    image.open("level one");
    image.open("level two");
    ASSERT_TRUE(test::createFolder(image.harness, "NewSub")) << image.error().value_or("");
    EXPECT_EQ(image.note(), std::nullopt);
    tree["level one/level two/NewSub/"] = "";
    expectBoth();

    for (const char* folder : {"Alpha", "ALPHA"}) {
        SCOPED_TRACE(folder);
        image.openRoot(Tree::joliet);
        image.open(folder);
        const std::string name = std::string("new in ") + folder + ".txt";
        ASSERT_TRUE(test::createFile(image.harness, name, folder)) << image.error().value_or("");
        EXPECT_EQ(image.note(), std::nullopt);
        tree[std::string(folder) + "/" + name] = folder;
        expectBoth();
        // The primary twin is the one that held the same file.
        const auto primaryTwin = test::shownISODirectory(*image.harness).mirror;
        ASSERT_TRUE(primaryTwin);
        const auto listed = readISO9660Directory(*image.file, primaryTwin->extentLBA, primaryTwin->dataSize, 2048, 0, false);
        EXPECT_EQ(listed.size(), 2u);
        const auto joliet = test::listShown(*image.harness);
        for (const auto& entry : joliet)
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const ISO9660DirectoryEntry& p) {
                return p.extentLBA == entry.extentLBA && p.dataSize == entry.dataSize;
            })) << entry.name;
    }

    image.openRoot(Tree::joliet);
    image.open("empty one");
    ASSERT_TRUE(test::createFolder(image.harness, "Inside")) << image.error().value_or("");
    EXPECT_EQ(image.note(), std::nullopt);
    tree["empty one/Inside/"] = "";
    expectBoth();

    image.openRoot(Tree::joliet);
    image.open("lonely folder");
    ASSERT_TRUE(test::createFolder(image.harness, "Alone"));
    EXPECT_EQ(image.note(), Localizer::shared().text("iso_change_reached_joliet_only"));
    tree["lonely folder/Alone/"] = "";
    expectBoth();

    image.openRoot(Tree::joliet);
    const auto levelOne = test::shownEntry(*image.harness, "level one");
    ASSERT_TRUE(levelOne);
    ASSERT_TRUE(test::deleteEntry(image.harness, *levelOne)) << image.error().value_or("");
    EXPECT_EQ(image.note(), std::nullopt);
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.rfind("level one/", 0) == 0 ? tree.erase(it) : std::next(it);
    expectBoth();
}

// A new folder whose name the Joliet folder already holds is refused naming
// what holds it, and the image is left as it was.
TEST(DiskSessionISOTwins, ANewFolderUnderATakenNameSaysWhatHoldsIt) {
    for (const char* tool : {"xorriso", "isoinfo"}) test::requireTool(tool);
    TwinImage image({{"Existing/", ""}, {"taken.txt", "t\n"}}, "-R");
    image.openRoot(Tree::joliet);
    const Bytes before = test::readFileBytes(image.path);
    EXPECT_FALSE(test::createFolder(image.harness, "Existing"));
    EXPECT_EQ(image.error(), Localizer::shared().format("iso_write_name_taken_by_folder", {std::string("Existing")}));
    EXPECT_FALSE(test::createFolder(image.harness, "taken.txt"));
    EXPECT_EQ(image.error(), Localizer::shared().format("iso_write_name_taken_by_file", {std::string("taken.txt")}));
    EXPECT_EQ(test::readFileBytes(image.path), before);
}

// The descriptor screens (and the primary descriptor a Joliet node carries)
// show the image as each finder change left it: its volume space size and
// its path tables.
TEST(DiskSessionISOTwins, TheDescriptorScreensFollowEveryFinderChange) {
    for (const char* tool : {"xorriso"}) test::requireTool(tool);
    TwinImage image({{"DOCS/", ""}, {"DOCS/README.TXT", "readme\n"}}, "");
    image.openRoot(Tree::joliet);
    auto expectDescriptorsAsInTheImage = [&](const char* after) {
        SCOPED_TRACE(after);
        const auto blocks = static_cast<std::uint32_t>(std::filesystem::file_size(image.path) / 2048);
        const auto inImage = readISO9660PrimaryVolumeDescriptor(*image.file);
        ASSERT_TRUE(inImage);
        EXPECT_EQ(inImage->numberOfSectors, blocks);
        const auto& root = image.harness->rootNode.get();
        ASSERT_TRUE(root);
        int seen = 0;
        auto visit = [&](const DiskPartitionNode& node, auto& self) -> void {
            if (const auto* primary = node.kind.as<DiskPartitionNodeKind::ISO9660>()) {
                EXPECT_EQ(primary->primary, *inImage);
                ++seen;
            }
            if (const auto* joliet = node.kind.as<DiskPartitionNodeKind::ISO9660Joliet>()) {
                EXPECT_EQ(joliet->joliet.numberOfSectors, blocks);
                EXPECT_EQ(joliet->primary, *inImage);
                ++seen;
            }
            if (node.children)
                for (const auto& child : *node.children) self(child, self);
        };
        visit(*root, visit);
        EXPECT_EQ(seen, 2);
    };
    ASSERT_TRUE(test::createFolder(image.harness, "NEWDIR"));
    expectDescriptorsAsInTheImage("a new folder");
    test::writeFileText(image.dir / "drop" / "dropped.txt", std::string(10000, 'x'));
    std::optional<bool> dropped;
    image.finder().importIntoISO({image.dir / "drop"}, [&](bool ok) { dropped = ok; });
    image.harness.run();
    ASSERT_EQ(dropped, true);
    expectDescriptorsAsInTheImage("an import");
    ASSERT_TRUE(test::createFile(image.harness, "WATCHED.TXT", "w\n"));
    expectDescriptorsAsInTheImage("a new file");
    const auto copy = watchedCopy(image, "WATCHED.TXT");
    const auto docs = test::shownEntry(*image.harness, "DOCS");
    ASSERT_TRUE(docs);
    ASSERT_TRUE(test::deleteEntry(image.harness, *docs));
    expectDescriptorsAsInTheImage("a delete");

    // A copy saved while the primary descriptor's screen is on show: the
    // screen shows the image as the save left it.
    const auto& root = image.harness->rootNode.get();
    ASSERT_TRUE(root && root->kind.as<DiskPartitionNodeKind::ISO9660>());
    image.harness->pushScreen(DiskScreen::node(root->id, root->title));
    image.harness.run();
    save(image, copy, std::string(9000, 's'), 1);
    expectDescriptorsAsInTheImage("a save");
    const auto screen = image.harness->currentScreen();
    ASSERT_TRUE(screen && screen->kind.as<DiskScreenKind::Node>());
    const auto shown = image.harness->nodeForID(screen->kind.as<DiskScreenKind::Node>()->nodeID);
    ASSERT_TRUE(shown && shown->kind.as<DiskPartitionNodeKind::ISO9660>());
    EXPECT_EQ(shown->kind.as<DiskPartitionNodeKind::ISO9660>()->primary.numberOfSectors,
              std::filesystem::file_size(image.path) / 2048);
}

} // namespace
} // namespace kx
