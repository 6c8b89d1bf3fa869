// The Joliet tree button of an ISO image's node screen: offered once the
// image has been read in the background, refused while another change of
// the image runs, and a finder screen left in the history follows the
// moved root, so a file dropped there lands in both trees.
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskWindow.h"
#include "foundation/Localizer.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;

PropertyNode* rowTitled(const std::vector<PropertyNodePtr>& rows, const std::string& title) {
    for (const auto& row : rows) {
        if (row->title == title) return row.get();
        if (auto* inner = rowTitled(row->children, title)) return inner;
    }
    return nullptr;
}

// The Joliet tree row of the node screen on show; none when another screen shows.
PropertyNode* jolietTreeRow(DiskWindow& window) {
    auto* screen = qobject_cast<DiskNodeScreen*>(window.screenView());
    return screen ? rowTitled(screen->grid()->roots(), Localizer::shared().text("iso_open_joliet_tree_label"))
                  : nullptr;
}

TEST(ISOJolietRetrofitPanel, TheButtonWaitsForOtherChangesAndTheFinderFollowsTheMovedRoot) {
    test::DiskWindowHarness h;
    fs::create_directories(h.folder / "tree" / "DOCS");
    std::ofstream(h.folder / "tree" / "DOCS" / "README.TXT") << "readme\n";
    std::ofstream(h.folder / "new.txt") << "new\n";
    std::ofstream(h.folder / "early.txt") << "early\n";
    const fs::path image = h.folder / "plain.iso";
    test::runChecked("xorriso -as mkisofs -quiet -V PLAIN -o " + test::shellQuoted(image.string()) + " " +
                     test::shellQuoted((h.folder / "tree").string()) + " 2>&1");

    DiskDocument* document = h.openImage(image);
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    DiskSession& session = document->session();
    session.unlockForEditing();
    h.run();
    PropertyNode* row = jolietTreeRow(window);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->action) << "the retrofit is offered once the image was read";

    // The finder on the primary root, a drop running there, then back to the node.
    session.showISORootForFinder();
    h.run();
    auto& finder = session.isoFinder();
    std::vector<bool> drops;
    finder.importIntoISO({h.folder / "early.txt"}, [&](bool ok) { drops.push_back(ok); });
    ASSERT_TRUE(finder.isISOBusy());
    // Only the window's events run here, not the background work of the drop.
    session.goBack();
    QCoreApplication::processEvents();
    row = jolietTreeRow(window);
    ASSERT_TRUE(row && row->action);
    row->action();
    EXPECT_FALSE(finder.isAddingJolietTree());
    EXPECT_EQ(finder.lastISOWriteError.get(), Localizer::shared().text("iso_write_busy"));
    h.run();
    EXPECT_EQ(drops, std::vector<bool>{true});

    row = jolietTreeRow(window);
    ASSERT_TRUE(row && row->action);
    row->action();
    EXPECT_TRUE(finder.isAddingJolietTree());
    // On to the finder before the rewrite ends: the node screen waits in the history.
    session.goForward();
    QCoreApplication::processEvents();
    h.run();
    EXPECT_FALSE(finder.isISOBusy());
    EXPECT_FALSE(finder.lastISOWriteError.get());
    EXPECT_FALSE(session.canAddJolietToISO());

    finder.importIntoISO({h.folder / "new.txt"}, [&](bool ok) { drops.push_back(ok); });
    h.run();
    EXPECT_EQ(drops, (std::vector<bool>{true, true}));
    const std::string primary = test::runChecked("isoinfo -l -i " + test::shellQuoted(image.string()));
    const std::string joliet = test::runChecked("isoinfo -J -l -i " + test::shellQuoted(image.string()));
    for (const char* name : {"NEW.TXT", "EARLY.TXT", "README.TXT"}) {
        EXPECT_NE(primary.find(name), std::string::npos) << name << "\n" << primary;
    }
    // The Joliet copy of what was there before takes the primary names.
    for (const char* name : {"new.txt", "EARLY.TXT", "README.TXT"}) {
        EXPECT_NE(joliet.find(name), std::string::npos) << name << "\n" << joliet;
    }
    const std::string verify = test::runChecked("isovfy -i " + test::shellQuoted(image.string()));
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;

    // Back on the node screen the new tree shows, its Joliet tree open to browse.
    session.goBack();
    h.run();
    row = jolietTreeRow(window);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->action);
    row->action();
    h.run();
    const auto screen = session.currentScreen();
    ASSERT_TRUE(screen && screen->kind.as<DiskScreenKind::ISODirectory>());
    EXPECT_TRUE(screen->kind.as<DiskScreenKind::ISODirectory>()->useUCS2Names);
}

} // namespace
} // namespace kx
