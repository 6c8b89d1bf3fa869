// ISO 9660 directory screens on images made by xorriso, with and without a
// Joliet tree: both roots list what isoinfo lists, each screen knows its
// counterpart in the other tree, and a file's bytes open in the hex window.
#include "IsoTestSupport.h"
#include "SessionTestSupport.h"

#include "filesystems/iso9660/ISO9660JolietRetrofit.h"
#include "partitions/DiskStructureAnalysis.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kx {
namespace {
namespace iso_directory_screens {

using test::SessionHarness;
using test::shellQuoted;
using K = DiskScreenKind;

constexpr std::uint64_t kPrimaryRootRecordField = 32768 + 158;
constexpr std::uint16_t kBlock = 2048;

// The entries isoinfo lists directly in a folder ("" is the root, else "sub/").
test::Listing listedIn(const test::Listing& listing, const std::string& folder) {
    test::Listing direct;
    for (const auto& [path, entry] : listing) {
        if (path.compare(0, folder.size(), folder) != 0) continue;
        const std::string rest = path.substr(folder.size());
        const auto slash = rest.find('/');
        if (!rest.empty() && (slash == std::string::npos || slash + 1 == rest.size())) direct[rest] = entry;
    }
    return direct;
}

test::Listing shownListing(const std::vector<ISO9660DirectoryEntry>& entries) {
    test::Listing shown;
    for (const auto& e : entries) shown[e.name + (e.isDirectory ? "/" : "")] = {e.extentLBA, e.dataSize};
    return shown;
}

struct ISOImage {
    test::TemporaryFolder folder;
    std::filesystem::path path = folder / "image.iso";
    explicit ISOImage(bool joliet) {
        const auto tree = folder / "tree";
        std::filesystem::create_directories(tree / "sub" / "deeper");
        std::ofstream(tree / "readme.txt") << "the readme's bytes\n";
        std::ofstream(tree / "sub" / "deeper" / "Mixed Case Name.dat") << "deep";
        // Names are data: shell and path characters stay as they are.
        std::ofstream(tree / "sub" / "..; rm -rf $HOME `x` .txt") << "odd";
        std::ofstream(tree / "sub" / "two words.txt") << "two";
        test::runChecked("xorriso -as mkisofs -quiet " + std::string(joliet ? "-J " : "") + "-o " +
                         shellQuoted(path.string()) + " " + shellQuoted(tree.string()) + " 2>&1");
    }
};

const ISO9660PrimaryVolumeDescriptor& primaryOf(SessionHarness& h) {
    const auto* iso = h->rootNode.get()->kind.as<DiskPartitionNodeKind::ISO9660>();
    EXPECT_TRUE(iso);
    return iso->primary;
}

K::ISODirectory shownDirectory(SessionHarness& h) {
    const auto screen = h->currentScreen();
    const auto* directory = screen ? screen->kind.as<K::ISODirectory>() : nullptr;
    EXPECT_TRUE(directory);
    return directory ? *directory : K::ISODirectory{};
}

TEST(ISODirectoryScreensTest, PrimaryTreeAloneListsWhatIsoinfoListsWithoutAMirror) {
    ISOImage image(false);
    SessionHarness h;
    h.openImage(image.path);
    ASSERT_EQ(h->rootNode.get()->kind.kindCase(), DiskPartitionNodeKind::Case::iso9660);
    const auto listing = test::isoinfoListing(image.path, false);

    h->switchDisplayMode(DisplayMode::hex);
    h.run();
    h->fileSystems().openISOPrimaryRoot(primaryOf(h));
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::structure);
    EXPECT_EQ(shownListing(h->fileSystems().isoDirectoryEntries.get()), listedIn(listing, ""));
    const auto root = shownDirectory(h);
    EXPECT_FALSE(root.useUCS2Names);
    EXPECT_EQ(root.parent, ISOParentLocation::root(kPrimaryRootRecordField));
    EXPECT_FALSE(root.mirror);
    EXPECT_EQ(h->currentOffset.get(), std::uint64_t{root.extentLBA} * kBlock);

    // Without a Joliet tree the Joliet root opens nothing, and the finder
    // toggle takes the primary root.
    const auto screens = h->history.get().size();
    h->fileSystems().openISOJolietRoot(primaryOf(h));
    h.run();
    EXPECT_EQ(h->history.get().size(), screens);
    EXPECT_FALSE(h->isLoading.get());
    h->selectHistoryEntry(0);
    h.run();
    h->showISORootForFinder();
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_FALSE(shownDirectory(h).useUCS2Names);
}

TEST(ISODirectoryScreensTest, JolietAndPrimaryTreesListWhatIsoinfoListsAndMirrorEachOther) {
    ISOImage image(true);
    SessionHarness h;
    h.openImage(image.path);
    const auto primaryListing = test::isoinfoListing(image.path, false);
    const auto jolietListing = test::isoinfoListing(image.path, true);
    const auto joliet = scanISO9660VolumeDescriptorSet(*h->source.get());
    ASSERT_TRUE(joliet);

    // From the root node the finder toggle opens the Joliet root.
    h->showISORootForFinder();
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_EQ(shownListing(h->fileSystems().isoDirectoryEntries.get()), listedIn(jolietListing, ""));
    const auto jolietRoot = shownDirectory(h);
    EXPECT_TRUE(jolietRoot.useUCS2Names);
    EXPECT_EQ(jolietRoot.parent, ISOParentLocation::root(*joliet + 158));
    ASSERT_TRUE(jolietRoot.mirror);
    EXPECT_EQ(jolietRoot.mirror->parent, ISOParentLocation::root(kPrimaryRootRecordField));

    // Opening a root in the finder keeps the finder.
    h->fileSystems().openISOPrimaryRoot(primaryOf(h));
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_EQ(shownListing(h->fileSystems().isoDirectoryEntries.get()), listedIn(primaryListing, ""));
    const auto primaryRoot = shownDirectory(h);
    ASSERT_TRUE(primaryRoot.mirror);
    EXPECT_EQ(primaryRoot.mirror->extentLBA, jolietRoot.extentLBA);
    EXPECT_TRUE(primaryRoot.mirror->useUCS2Names);
    EXPECT_EQ(jolietRoot.mirror->extentLBA, primaryRoot.extentLBA);

    // A Joliet subdirectory gets the primary tree's SUB as its mirror.
    h->fileSystems().openISOJolietRoot(primaryOf(h));
    h.run();
    const auto& sub = jolietListing.at("sub/");
    auto openJolietFolder = [&](const std::string& name) {
        h->fileSystems().openISODirectory(sub.extentLBA, sub.dataSize, name, kBlock, true, jolietRoot.extentLBA,
                                          jolietRoot.dataSize);
        h.run();
        return shownDirectory(h);
    };
    const auto opened = openJolietFolder("sub");
    EXPECT_EQ(opened.parent, ISOParentLocation::directory(jolietRoot.extentLBA, jolietRoot.dataSize));
    ASSERT_TRUE(opened.mirror);
    EXPECT_EQ(opened.mirror->extentLBA, primaryListing.at("SUB/").extentLBA);
    EXPECT_EQ(opened.mirror->parent, ISOParentLocation::directory(primaryRoot.extentLBA, primaryRoot.dataSize));
    EXPECT_EQ(shownListing(h->fileSystems().isoDirectoryEntries.get()), listedIn(jolietListing, "sub/"));
    // No entry of the mirror has that d-character name: no counterpart.
    h->goBack();
    h.run();
    EXPECT_FALSE(openJolietFolder("no such name").mirror);

    const auto& readme = jolietListing.at("readme.txt");
    h->showHex(std::uint64_t{readme.extentLBA} * kBlock, "readme.txt", readme.dataSize);
    h.run();
    const std::string text = "the readme's bytes\n";
    EXPECT_EQ(h.windowBytes(std::uint64_t{readme.extentLBA} * kBlock, readme.dataSize), Bytes(text.begin(), text.end()));

    // The image already has a Joliet tree.
    EXPECT_FALSE(h->canAddJolietToISO());
}

// The image file itself as the source, as the disk window opens it.
void installImageFile(SessionHarness& h, const std::filesystem::path& path) {
    auto image = ImageFileSectorSource::open(path, 512);
    ASSERT_TRUE(image);
    auto root = analyzeDiskStructure(*image, std::nullopt);
    h.install(std::move(image), std::move(root));
}

TEST(ISODirectoryScreensTest, AJolietTreeCanBeAddedOnlyToAPrimaryImageFileAndTheRootIsReadAgainAfterwards) {
    ISOImage image(false);
    SessionHarness h;
    installImageFile(h, image.path);
    const std::string title = h->currentScreen()->title;
    // Read from the image in the background, never by the getter.
    EXPECT_FALSE(h->canAddJolietToISO());
    h.run();
    EXPECT_TRUE(h->canAddJolietToISO());

    // Not through another kind of source.
    SessionHarness memory;
    memory.install(std::make_shared<MemorySectorSource>(test::readFileBytes(image.path)), DiskPartitionNode(*h->rootNode.get()));
    memory.run();
    EXPECT_FALSE(memory->canAddJolietToISO());

    auto* file = dynamic_cast<ImageFileSectorSource*>(h->source.get().get());
    ASSERT_TRUE(addJolietTreeToImage(*file, std::chrono::sys_days(std::chrono::year(2026) / 12 / 16)));
    const auto oldRoot = h->rootNode.get()->id;
    h->reloadAfterISORewrite();
    EXPECT_EQ(h->rootNode.get()->id, oldRoot);  // read in the background
    h.run();
    const auto& root = h->rootNode.get();
    ASSERT_TRUE(root->children && root->children->size() == 1);
    EXPECT_EQ(root->children->front().kind.kindCase(), DiskPartitionNodeKind::Case::iso9660Joliet);
    EXPECT_EQ(h->currentScreen()->title, title);
    EXPECT_EQ(h->currentScreen()->kind.as<K::Node>()->nodeID, root->id);
    EXPECT_FALSE(root->id == oldRoot);
    EXPECT_FALSE(h->canAddJolietToISO());

    h->fileSystems().openISOJolietRoot(primaryOf(h));
    h.run();
    EXPECT_EQ(shownListing(h->fileSystems().isoDirectoryEntries.get()),
              listedIn(test::isoinfoListing(image.path, true), ""));
}

} // namespace iso_directory_screens
}  // namespace
}  // namespace kx
