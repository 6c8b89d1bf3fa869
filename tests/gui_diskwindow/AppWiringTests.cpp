// The program with disk windows: a disk image on the command line opens in
// one, and the File menu has the disk entries.
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"

#include "app/DocumentController.h"
#include "app/KestrelixApp.h"
#include "app/OpenRedirects.h"
#include "diskwindow/DiskWindow.h"
#include "platform/QtExecutor.h"
#include "session/DiskSession.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace kx {
namespace {

// Pumps the Qt event loop on the calling thread until the condition holds or ten seconds have gone
// by, so work queued for that thread can run while the test waits. The condition is asked once
// more at the end: one that came true in the last pass still counts, and false means the time ran
// out.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

TEST(AppWiring, ADiskImageOnTheCommandLineOpensInADiskWindow) {
    test::app();
    test::TemporaryFolder folder;
    MemorySettingsStore settings;
    MemoryPasteboard pasteboard;
    const auto image = test::makeMBRImage(folder);
    {
        // The settings store and pasteboard are declared outside this block and so outlive the
        // program object, whose destruction at the closing brace is what the last two checks look
        // at.
        KestrelixApp kestrelix(settings, QtExecutor::shared(), pasteboard, true);
        ASSERT_TRUE(OpenRedirects::shared().showDiskChooser);
        kestrelix.launch({QString::fromStdString(image.string())});
        // The window need not be visible when launch returns, so the test polls; the size check
        // comes first and keeps documents[0] from being read on an empty list.
        ASSERT_TRUE(waitFor([] {
            const auto& documents = DiskDocument::documents();
            return documents.size() == 1 && documents[0]->window()->isVisible();
        }));
        DiskWindow& window = *DiskDocument::documents()[0]->window();
        EXPECT_EQ(window.contentState(), QStringLiteral("screens"));
        // A document of the program like a file window's.
        EXPECT_EQ(kestrelix.controller().documents().size(), 1u);
        EXPECT_NE(kestrelix.controller().documentForWindow(&window), nullptr);
        QStringList entries;
        // Looks one level deep, at items directly in a top-level menu, and compares whole texts.
        for (QAction* menu : window.menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions()) entries << item->text();
        EXPECT_TRUE(entries.contains(QString::fromStdString(localized("disk_open_menu_item"))));
        EXPECT_TRUE(entries.contains(QString::fromStdString(localized("new_iso_menu_item"))));
    }
    EXPECT_TRUE(DiskDocument::documents().empty());
    EXPECT_FALSE(OpenRedirects::shared().openDiskImage);
}

} // namespace
} // namespace kx
