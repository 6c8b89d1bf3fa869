// The window's actions that read the image: an ISO root, a Joliet folder,
// an APFS file or link, an ISO export and the names file. Each call returns before anything
// is read (the source records every read), its result arrives through the
// main loop, a newer request or a closed session drops an older result, and
// failures end as they always did.
#include "APFSSampleContainer.h"
#include "ISOSessionTestSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace kx {
namespace {

using test::SessionHarness;
using K = DiskScreenKind;

// Names files by identity, in memory.
class NamesFiles final : public CustomNamesStore {
public:
    std::map<std::string, Names> files;
    std::string fileName(const std::string& title, ByteView head, std::int64_t) const override {
        return title + "/" + std::to_string(head.size());
    }
    Names load(const std::string& identity) const override {
        const auto found = files.find(identity);
        return found == files.end() ? Names{} : found->second;
    }
    bool save(const Names&, const std::string&, const std::string&) override { return false; }
};

// A session over an image whose every read is recorded.
struct RecordedImage {
    test::TemporaryFolder folder;
    SessionHarness h;
    std::shared_ptr<test::RecordingSectorSource> source;

    void open(const std::filesystem::path& image) {
        h.openImage(image);
        source = h.sources->lastSource;
        ASSERT_TRUE(source);
    }
    // Runs call and answers whether it returned without reading or
    // publishing anything while background work waits.
    bool returnsBeforeReading(const std::function<void()>& call) {
        source->reads.clear();
        const auto history = h->history.get();
        const auto mode = h->hexSettings.displayMode.get();
        call();
        return source->reads.empty() && h.executor.pendingBackground() > 0 && h->history.get() == history &&
               h->hexSettings.displayMode.get() == mode;
    }
    const ISO9660PrimaryVolumeDescriptor& primary() {
        return h->rootNode.get()->kind.as<DiskPartitionNodeKind::ISO9660>()->primary;
    }
    std::optional<K::ISODirectory> shownISODirectory() {
        const auto screen = h->currentScreen();
        const auto* directory = screen ? screen->kind.as<K::ISODirectory>() : nullptr;
        return directory ? std::optional(*directory) : std::nullopt;
    }
};

struct ISOImage : RecordedImage {
    explicit ISOImage(bool joliet) {
        test::writeFileText(folder / "tree/readme.txt", "readme\n");
        test::makeISO(test::isoMakers()[joliet ? 1 : 0], folder / "image.iso", folder / "tree");
        open(folder / "image.iso");
    }
};

TEST(DiskSessionBackgroundReads, ISORootsOpenThroughTheMainLoop) {
    struct Case {
        const char* label;
        bool jolietImage;
        std::function<void(DiskSession&, const ISO9660PrimaryVolumeDescriptor&)> open;
        std::optional<bool> shownUCS2;  // none: nothing opens
        DisplayMode mode;
    };
    const std::vector<Case> cases = {
        {"primary root", true, [](DiskSession& s, const auto& p) { s.fileSystems().openISOPrimaryRoot(p); }, false,
         DisplayMode::structure},
        {"joliet root", true, [](DiskSession& s, const auto& p) { s.fileSystems().openISOJolietRoot(p); }, true,
         DisplayMode::structure},
        {"finder takes joliet", true, [](DiskSession& s, const auto&) { s.showISORootForFinder(); }, true,
         DisplayMode::isoFinder},
        {"finder takes primary", false, [](DiskSession& s, const auto&) { s.showISORootForFinder(); }, false,
         DisplayMode::isoFinder},
        {"no joliet tree", false, [](DiskSession& s, const auto& p) { s.fileSystems().openISOJolietRoot(p); },
         std::nullopt, DisplayMode::structure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ISOImage image(c.jolietImage);
        auto& h = image.h;
        const auto screens = h->history.get().size();
        // The finder toggle switches the mode at once; the screen comes with the read.
        image.source->reads.clear();
        c.open(*h, image.primary());
        EXPECT_TRUE(image.source->reads.empty());
        EXPECT_EQ(h->history.get().size(), screens);
        EXPECT_TRUE(h->isLoading.get());
        h.run();
        EXPECT_FALSE(image.source->reads.empty());
        EXPECT_FALSE(h->isLoading.get());
        EXPECT_EQ(h->hexSettings.displayMode.get(), c.mode);
        const auto shown = image.shownISODirectory();
        if (!c.shownUCS2) {
            EXPECT_EQ(h->history.get().size(), screens);
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->useUCS2Names, *c.shownUCS2);
        EXPECT_EQ(shown->mirror.has_value(), c.jolietImage);
        ASSERT_EQ(h->fileSystems().isoDirectoryEntries.get().size(), 1u);
        EXPECT_EQ(h->fileSystems().isoDirectoryEntries.get().front().dataSize, 7u);
    }
}

TEST(DiskSessionBackgroundReads, StaleISORootsAreDropped) {
    ISOImage image(true);
    auto& h = image.h;
    const auto screens = h->history.get().size();
    h->fileSystems().openISOJolietRoot(image.primary());
    h->fileSystems().openISOPrimaryRoot(image.primary());
    h.run();
    EXPECT_EQ(h->history.get().size(), screens + 1);
    ASSERT_TRUE(image.shownISODirectory());
    EXPECT_FALSE(image.shownISODirectory()->useUCS2Names);

    // A session closed before the read ends takes nothing.
    h->fileSystems().openISOJolietRoot(image.primary());
    h.session.reset();
    h.run();
}

// A Joliet image with one folder, its Joliet root on screen.
struct JolietFolderImage : RecordedImage {
    JolietFolderImage() {
        test::writeFileText(folder / "tree/readme.txt", "readme\n");
        test::writeFileText(folder / "tree/sub/inner.txt", "inner\n");
        test::makeISO(test::isoMakers()[1], folder / "image.iso", folder / "tree");
        open(folder / "image.iso");
        h->fileSystems().openISOJolietRoot(primary());
        h.run();
    }
    std::optional<ISO9660DirectoryEntry> listed(const std::string& name) {
        for (const auto& entry : h->fileSystems().isoDirectoryEntries.get())
            if (entry.name == name) return entry;
        return std::nullopt;
    }
    void openFolder(const ISO9660DirectoryEntry& entry, const K::ISODirectory& from) {
        h->fileSystems().openISODirectory(entry.extentLBA, entry.dataSize, entry.name, from.sectorSize, true,
                                          from.extentLBA, from.dataSize);
    }
};

TEST(DiskSessionBackgroundReads, AJolietFolderLooksUpItsPrimaryCounterpartThroughTheMainLoop) {
    JolietFolderImage image;
    auto& h = image.h;
    const auto root = image.shownISODirectory();
    ASSERT_TRUE(root && root->useUCS2Names && root->mirror);
    const auto sub = image.listed("sub");
    ASSERT_TRUE(sub);

    // Left for another screen before the lookup arrives: nothing opens there.
    EXPECT_TRUE(image.returnsBeforeReading([&] { image.openFolder(*sub, *root); }));
    h->goBack();
    const auto left = h->history.get();
    const auto leftIndex = h->currentIndex.get();
    h.run();
    EXPECT_EQ(h->history.get(), left);
    EXPECT_EQ(h->currentIndex.get(), leftIndex);

    // Overtaken by a later ISO opener: only that one opens.
    h->goForward();
    h.run();
    image.openFolder(*sub, *root);
    h->fileSystems().openISOPrimaryRoot(image.primary());
    h.run();
    ASSERT_TRUE(image.shownISODirectory());
    EXPECT_FALSE(image.shownISODirectory()->useUCS2Names);
    for (const auto& screen : h->history.get())
        if (const auto* directory = screen.kind.as<K::ISODirectory>()) {
            EXPECT_NE(directory->extentLBA, sub->extentLBA);
        }
    const auto primarySub = image.listed("SUB");
    ASSERT_TRUE(primarySub);

    // The latest request, on the screen it was made on: the folder with its
    // counterpart and its entries.
    h->goBack();
    h.run();
    image.openFolder(*sub, *root);
    h.run();
    const auto opened = image.shownISODirectory();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->extentLBA, sub->extentLBA);
    ASSERT_TRUE(opened->mirror);
    EXPECT_EQ(opened->mirror->extentLBA, primarySub->extentLBA);
    EXPECT_EQ(opened->mirror->parent, ISOParentLocation::directory(root->mirror->extentLBA, root->mirror->dataSize));
    ASSERT_EQ(h->fileSystems().isoDirectoryEntries.get().size(), 1u);
    EXPECT_EQ(h->fileSystems().isoDirectoryEntries.get().front().name, "inner.txt");
    EXPECT_FALSE(h->isLoading.get());

    image.openFolder(*sub, *root);
    h.session.reset();
    h.run();
}

struct APFSImage : RecordedImage {
    apfstest::Sample sample;
    APFSVolumeSuperblock volume;
    APFSImage() {
        open(apfstest::makeContainer(folder, sample));
        volume = apfstest::firstVolume(*h->rootNode.get());
    }
};

TEST(DiskSessionBackgroundReads, APFSFilesAndLinksResolveThroughTheMainLoop) {
    APFSImage image;
    auto& h = image.h;
    const auto& s = image.sample;
    EXPECT_TRUE(
        image.returnsBeforeReading([&] { h->fileSystems().showAPFSObjectHex(s.data, "data.bin", image.volume, 0); }));
    EXPECT_TRUE(h->isLoading.get());
    h.run();
    EXPECT_EQ(h->hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(h->hex().currentHexTitle.get(), "data.bin");
    EXPECT_EQ(h->currentOffset.get(), apfstest::kDataBlock * apfstest::kBlock);

    EXPECT_TRUE(image.returnsBeforeReading([&] { h->fileSystems().showNodeHex("docs", 2, image.volume, 0); }));
    h.run();
    ASSERT_TRUE(h->currentScreen());
    EXPECT_EQ(h->currentScreen()->title, "docs");
    ASSERT_EQ(h->fileSystems().apfsDirectoryEntries.get().size(), 1u);
    EXPECT_FALSE(h->isLoading.get());

    // A link that leads nowhere changes no screen and ends the loading.
    const auto history = h->history.get();
    h->fileSystems().showNodeHex("docs/missing", 2, image.volume, 0);
    h.run();
    EXPECT_EQ(h->history.get(), history);
    EXPECT_FALSE(h->isLoading.get());

    // Only the latest request is shown: the link asked for first opens nothing.
    h->fileSystems().showNodeHex("docs", 2, image.volume, 0);
    h->fileSystems().showAPFSObjectHex(s.inner, "inner.txt", image.volume, 0);
    h.run();
    EXPECT_EQ(h->history.get(), history);
    EXPECT_EQ(h->hex().currentHexTitle.get(), "inner.txt");

    h->fileSystems().showNodeHex("docs", 2, image.volume, 0);
    h.session.reset();
    h.run();
}

TEST(DiskSessionBackgroundReads, ExportsArriveThroughTheMainLoopWhileTheSessionLives) {
    ISOImage image(true);
    test::TemporaryFolder cache;
    test::CacheHome home(cache.path());
    auto& h = image.h;
    auto iso = ImageFileSectorSource::open(image.folder / "image.iso", 512);
    ASSERT_TRUE(iso);
    h.install(iso);
    h->unlockForEditing();
    h->pushScreen(test::isoRootScreen(*iso, true));
    const auto readme = test::shownEntry(*h, "readme.txt");
    ASSERT_TRUE(readme);

    std::vector<std::optional<std::filesystem::path>> copies;
    auto record = [&](std::optional<std::filesystem::path> copy) { copies.push_back(std::move(copy)); };
    h->isoFinder().exportISOFileForDefaultApp(*readme, 2048, record);
    EXPECT_TRUE(copies.empty());
    h.run();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(copies[0]);
    EXPECT_EQ(test::readFileBytes(*copies[0]), test::readFileBytes(image.folder / "tree/readme.txt"));
    ASSERT_EQ(h->isoFinder().externalISOFileWatches.get().size(), 1u);

    // Another screen while the copy runs changes nothing for its watch.
    h->isoFinder().exportISOFileForDefaultApp(*readme, 2048, record);
    h->selectHistoryEntry(0);
    h.run();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(h->isoFinder().externalISOFileWatches.get().size(), 2u);
    h->selectHistoryEntry(1);
    h.run();
    // New files until the root moves, each started before a copy, so that
    // its result comes back first: every copy is watched, the one whose
    // folder moved meanwhile where the folder is now.
    const auto rootBefore = test::shownISODirectory(*h);
    std::size_t watches = h->isoFinder().externalISOFileWatches.get().size();
    bool moved = false;
    for (int i = 0; i < 80 && !moved; ++i) {
        std::optional<bool> created;
        h->isoFinder().createISOFile("filler_" + std::to_string(i) + ".txt", {}, [&](bool ok) { created = ok; });
        h->isoFinder().exportISOFileForDefaultApp(*readme, 2048, record);
        h.run();
        ASSERT_EQ(created, true) << h->isoFinder().lastISOWriteError.get().value_or("");
        ASSERT_TRUE(copies.back());
        moved = test::shownISODirectory(*h) != rootBefore;
        ++watches;
    }
    ASSERT_TRUE(moved);
    ASSERT_EQ(h->isoFinder().externalISOFileWatches.get().size(), watches);
    const auto& root = test::shownISODirectory(*h);
    EXPECT_EQ(h->isoFinder().externalISOFileWatches.get().back().directory.shown.extentLBA, root.extentLBA);

    // A folder is never opened elsewhere; a failed copy reports none.
    ISO9660DirectoryEntry folder = *readme;
    folder.isDirectory = true;
    const std::size_t made = copies.size();
    h->isoFinder().exportISOFileForDefaultApp(folder, 2048, record);
    ASSERT_EQ(copies.size(), made + 1);
    EXPECT_FALSE(copies.back());
    ISO9660DirectoryEntry beyond{"beyond.bin", false, 0xFFFFFF, 4096, std::nullopt};
    h->isoFinder().exportISOFileForDefaultApp(beyond, 2048, record);
    h.run();
    ASSERT_EQ(copies.size(), made + 2);
    EXPECT_FALSE(copies.back());

    // A closed session calls back no one.
    h->isoFinder().exportISOFileForDefaultApp(*readme, 2048, record);
    h.session.reset();
    h.run();
    EXPECT_EQ(copies.size(), made + 2);
}

TEST(DiskSessionBackgroundReads, NamesFileIsReadThroughTheMainLoopAndOnlyTheLatestCounts) {
    ISOImage image(false);
    auto& h = image.h;
    auto first = std::make_shared<NamesFiles>();
    auto second = std::make_shared<NamesFiles>();
    const std::string identity = h->sourceTitle.get() + "/8192";
    first->files[identity] = {{0x10, "old"}};
    second->files[identity] = {{0x20, "new"}};
    std::vector<CustomNamesStore::Names> published;
    auto subscription = h->code().customNames.subscribe([&](const auto& names) { published.push_back(names); });

    ExecutableInspection inspection;
    h->setCustomNamesStore(first);
    EXPECT_TRUE(image.returnsBeforeReading([&] { h->code().loadCustomNames(inspection); }));
    EXPECT_FALSE(h->code().customNamesIdentity.get());
    h->setCustomNamesStore(second);
    h->code().loadCustomNames(inspection);
    h.run();
    EXPECT_EQ(h->code().customNamesIdentity.get(), identity);
    EXPECT_EQ(h->code().customNames.get(), (CustomNamesStore::Names{{0x20, "new"}}));
    for (const auto& names : published) EXPECT_FALSE(names.count(0x10));

    // Without a store there is no names file, at once.
    h->setCustomNamesStore(nullptr);
    h->code().loadCustomNames(inspection);
    EXPECT_FALSE(h->code().customNamesIdentity.get());
    EXPECT_TRUE(h->code().customNames.get().empty());
    EXPECT_EQ(h.executor.pendingBackground(), 0u);

    h->setCustomNamesStore(first);
    h->code().loadCustomNames(inspection);
    h.session.reset();
    h.run();
}

} // namespace
} // namespace kx
