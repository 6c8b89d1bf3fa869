// The APFS directory screen of a disk window, on a container mkapfs makes at
// test time with a folder, files and links written into its catalog: the
// rows list the entries, a folder opens, a link is followed once its target
// is read, and a file's bytes open in the hex view.
#include "APFSSampleContainer.h"
#include "DirectoryScreenSuite.h"
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskDirectoryScreen.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "diskwindow/DiskWindow.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace kx {
namespace {

using namespace apfstest;

class APFSDirectoryScreenTest : public test::DirectoryScreenSuite {
protected:
    void SetUp() override {
        document = h.openImage(makeContainer(h.folder, sample));
        ASSERT_NE(document, nullptr);
        volume = firstVolume(*document->session().rootNode.get());
    }

    DiskSession& session() { return document->session(); }
    DiskWindow& window() { return *document->window(); }
    // The entry groups the screen shows under its directory's group, by name.
    std::map<std::string, PropertyNode*> entryGroups() {
        std::map<std::string, PropertyNode*> groups;
        auto* screen = qobject_cast<DiskDirectoryScreen*>(window().screenView());
        if (!screen) return groups;
        for (const auto& root : screen->grid()->roots())
            for (const auto& entry : root->children)
                if (!entry->children.empty()) groups[entry->title] = entry.get();
        return groups;
    }
    std::set<std::string> shownNames() {
        std::set<std::string> names;
        for (const auto& [name, group] : entryGroups()) names.insert(name);
        return names;
    }
    // Runs the go-to action of an entry's row with this title.
    void activate(const std::string& entry, const std::string& rowTitle) {
        const auto groups = entryGroups();
        const auto group = groups.find(entry);
        ASSERT_NE(group, groups.end()) << entry;
        for (const auto& row : group->second->children)
            if (row->title == rowTitle && row->action) return row->action();
        ADD_FAILURE() << "no action " << rowTitle << " on " << entry;
    }
    void screenshot(const char* name) {
        window().resize(1100, 760);
        h.run();
        ASSERT_TRUE(window().grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << std::filesystem::absolute(name).string() << "\n";
    }

    test::DiskWindowHarness h;
    Sample sample;
    DiskDocument* document = nullptr;
    APFSVolumeSuperblock volume;
};

TEST_F(APFSDirectoryScreenTest, ListsEntriesOpensFoldersFollowsLinksAndShowsFileBytes) {
    DiskSessionPanelActions(session(), [](const std::string&) {}).openAPFSDirectory(2, volume, 0, "Kestrel");
    h.run();
    EXPECT_EQ(shownNames(), (std::set<std::string>{"data.bin", "docs", "folder link", "huge.bin", "link"}));
    screenshot("gui_diskwindow_apfs_directory.png");

    // A folder opens as its own screen with its children.
    activate("docs", localized("name_label"));
    h.run();
    EXPECT_EQ(session().currentScreen()->title, "docs");
    EXPECT_EQ(shownNames(), (std::set<std::string>{"inner.txt"}));

    // A link to a folder opens the folder once its target is read; until
    // then the screen stays.
    session().goBack();
    h.run();
    const auto screens = session().history.get().size();
    activate("folder link", localized("apfs_entry_symlink_target_label"));
    EXPECT_EQ(session().currentScreen()->title, "Kestrel");
    EXPECT_TRUE(session().isLoading.get());
    h.run();
    EXPECT_EQ(session().currentScreen()->title, "docs");
    EXPECT_EQ(session().history.get().size(), screens);  // the screen opened before
    EXPECT_EQ(shownNames(), (std::set<std::string>{"inner.txt"}));

    // A link to a file shows the file's bytes.
    session().goBack();
    h.run();
    activate("link", localized("apfs_entry_symlink_target_label"));
    EXPECT_EQ(session().hexSettings.displayMode.get(), DisplayMode::structure);
    h.run();
    EXPECT_EQ(session().hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(session().hex().currentHexTitle.get(), "inner.txt (Hex)");
    EXPECT_EQ(session().currentOffset.get(), (kDataBlock + 2) * kBlock);

    // So does a file's own row.
    session().switchDisplayMode(DisplayMode::structure);
    h.run();
    activate("data.bin", localized("apfs_entry_binary_view_label"));
    h.run();
    EXPECT_EQ(session().hexSettings.displayMode.get(), DisplayMode::hex);
    EXPECT_EQ(session().hex().currentHexTitle.get(), "data.bin (Hex)");
    EXPECT_EQ(session().currentOffset.get(), kDataBlock * kBlock);
    const std::string bytes = sample.dataBytes.substr(0, 16);
    const std::uint64_t base = static_cast<std::uint64_t>(session().hex().hexWindowBaseOffset.get());
    ASSERT_LE(base, kDataBlock * kBlock);
    const Bytes& shown = session().hex().hexWindowData.get();
    ASSERT_GE(shown.size(), kDataBlock * kBlock - base + bytes.size());
    EXPECT_EQ(Bytes(shown.begin() + static_cast<std::ptrdiff_t>(kDataBlock * kBlock - base),
                    shown.begin() + static_cast<std::ptrdiff_t>(kDataBlock * kBlock - base + bytes.size())),
              Bytes(bytes.begin(), bytes.end()));
    screenshot("gui_diskwindow_apfs_file_hex.png");
}

} // namespace
} // namespace kx
