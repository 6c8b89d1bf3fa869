// The disk window over real images: screens, breadcrumbs, the findings of
// the error search, the lock and closing while edits are staged or written.
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskBreadcrumbBar.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskScreenViews.h"
#include "diskwindow/DiskSessionPanelActions.h"
#include "diskwindow/DiskWindow.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "platform/LabeledPicker.h"
#include "platform/ToolbarSegmentButton.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::DiskWindowHarness;

// Counts the reads of the source under the window.
class CountingSources final : public DiskSourceFactory {
public:
    // Wraps a real image source and forwards to it. The counter goes up once per read call,
    // whatever the byte count, so the tests compare numbers of calls and not amounts of data.
    struct Counting final : SectorSource {
        std::shared_ptr<SectorSource> base;
        // Shared with the factory, so a test can still read the count through the factory while
        // the window holds the source.
        std::shared_ptr<int> reads;
        std::uint64_t totalByteCount() const override { return base->totalByteCount(); }
        int sectorSize() const override { return base->sectorSize(); }
        Bytes read(std::uint64_t offset, std::int64_t count) override {
            ++*reads;
            return base->read(offset, count);
        }
        bool isWritable() const override { return base->isWritable(); }
        bool write(std::uint64_t offset, ByteView bytes) override { return base->write(offset, bytes); }
        std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
        void cancel() override {}
    };
    // One counter for the whole factory: each image opened through it adds to the same number. A
    // test therefore takes a baseline and compares against it instead of expecting a count from
    // zero.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<SectorSource> openImage(const fs::path& path, int sectorSize, LocatedDiagnostic* failure) override {
        auto source = std::make_shared<Counting>();
        source->base = ImageFileSectorSource::open(path, sectorSize, failure);
        source->reads = reads;
        // A failed open has to come back as null. A wrapper around an empty base would look like
        // an opened source and then dereference null on its first call. The reason for the failure
        // has already gone to the caller through the pointer passed to the base open.
        return source->base ? source : nullptr;
    }
    std::shared_ptr<SectorSource> openDevice(const DiskDevice&, SecretText) override { return nullptr; }
};

// Gives each test its own harness, since gtest builds a new fixture object per test. The helpers
// read the window's current state, so call them after h.run(), once posted work has reached the
// window.
class DiskWindowTest : public testing::Test {
protected:
    DiskWindow& windowOf(DiskDocument* document) { return *document->window(); }
    // Null whenever the window shows something other than a node screen, such as the hex screen or
    // a placeholder label. The tests use that to check which kind of screen is up.
    DiskNodeScreen* nodeScreen(DiskWindow& window) { return qobject_cast<DiskNodeScreen*>(window.screenView()); }
    // Collects the top-level rows and leaves out their children. Without a node screen the list is
    // empty, just as for a grid without rows.
    std::vector<std::string> gridTitles(DiskWindow& window) {
        std::vector<std::string> titles;
        if (auto* screen = nodeScreen(window))
            for (const auto& row : screen->grid()->roots()) titles.push_back(row->title);
        return titles;
    }
    // Resizes first and then runs the event loop, so the grab shows the settled layout. The
    // picture goes to the working directory under the bare name. A failed save ends this helper
    // and marks the test failed, but the calling test goes on.
    void saveScreenshot(DiskWindow& window, const char* name) {
        window.resize(1100, 760);
        h.run();
        const QString file = QString::fromLatin1(name);
        ASSERT_TRUE(window.grab().save(file));
        std::cout << "screenshot: " << fs::absolute(name).string() << "\n";
    }

    // Its destructor deletes the documents still open, so a test may end with windows open, or
    // return early from an ASSERT, without leaving them to the next test.
    DiskWindowHarness h;
};

TEST_F(DiskWindowTest, OpensAnMBRImageAndWalksItsScreens) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.contentState(), QStringLiteral("screens"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("mbr.img"));
    ASSERT_NE(nodeScreen(window), nullptr);
    EXPECT_FALSE(gridTitles(window).empty());
    // One screen: no breadcrumbs, no way back or forward.
    EXPECT_FALSE(window.breadcrumbBar()->isVisibleTo(&window));
    EXPECT_FALSE(window.controlBar()->backButton()->isEnabled());
    EXPECT_FALSE(window.controlBar()->forwardButton()->isEnabled());
    EXPECT_TRUE(window.controlBar()->sizeLabel()->text().startsWith(QStringLiteral("mbr.img (200 MB)")));
    // The check is on the button's parent, because the whole group around the button is hidden for
    // an image that is not an ISO. Asking relative to the control bar leaves the state of the
    // outer window out of it.
    EXPECT_FALSE(window.controlBar()->isoFinderButton()->parentWidget()->isVisibleTo(window.controlBar()));

    // The panel's link to a partition opens its node after the root.
    const auto& partitions = *session.rootNode.get()->children;
    // Both partitions are needed below: the second is opened as a node, the first gives the
    // offsets for the directory screen.
    ASSERT_GE(partitions.size(), 2u);
    DiskSessionPanelActions actions(session, [](const std::string&) {});
    // This changes the session, not the window. The breadcrumbs and the screen follow when h.run()
    // delivers the posted updates, so the checks come after it.
    actions.openNodeOrHex(partitions[1].startByteOffset, partitions[1].title);
    h.run();
    EXPECT_EQ(window.breadcrumbBar()->titles(),
              (QStringList{QString::fromStdString(session.rootNode.get()->title),
                           QString::fromStdString(partitions[1].title)}));
    EXPECT_TRUE(window.breadcrumbBar()->isVisibleTo(&window));
    EXPECT_TRUE(window.controlBar()->backButton()->isEnabled());
    ASSERT_NE(nodeScreen(window), nullptr);

    // A directory screen is pushed; its view is not built in this window.
    actions.showDirectory(partitions[0].startByteOffset + 0x4000, "SUB", FATBootRecord{}, DiskFileSystemType::fat16,
                          partitions[0].startByteOffset);
    h.run();
    // Root, partition and directory: the history now has indices 0, 1 and 2.
    EXPECT_EQ(window.breadcrumbBar()->titles().size(), 3);
    // Rebuilt while shown, the row still fits its entries' text.
    EXPECT_GE(window.breadcrumbBar()->height(), window.breadcrumbBar()->fontMetrics().height() + 12);
    auto* placeholder = qobject_cast<QLabel*>(window.screenView());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->text().contains(QStringLiteral("SUB")));

    // Back, then the first breadcrumb: the root again, the row gone.
    window.controlBar()->backButton()->click();
    h.run();
    // Back moved from index 2 to index 1 and kept the directory entry, which is why the forward
    // button is enabled next.
    EXPECT_EQ(session.currentIndex.get(), 1);
    EXPECT_TRUE(window.controlBar()->forwardButton()->isEnabled());
    EXPECT_EQ(window.breadcrumbBar()->titles().size(), 2);  // the forward entry is not shown
    ASSERT_TRUE(window.breadcrumbBar()->clickEntry(0));
    h.run();
    EXPECT_EQ(session.currentIndex.get(), 0);
    EXPECT_FALSE(window.breadcrumbBar()->isVisibleTo(&window));

    // Hex mode shows the session's window of bytes in the hex view.
    window.controlBar()->displayModePicker()->segment(0)->click();
    h.run();
    auto* hex = qobject_cast<DiskHexScreen*>(window.screenView());
    ASSERT_NE(hex, nullptr);
    // The view holds the session's current window of bytes and not the whole image, so its count
    // is compared with hexWindowData and not with the image size.
    EXPECT_EQ(hex->hexView()->byteCount(), static_cast<std::int64_t>(session.hex().hexWindowData.get().size()));
    EXPECT_GT(hex->hexView()->byteCount(), 0);
    EXPECT_FALSE(window.breadcrumbBar()->isVisibleTo(&window));
    saveScreenshot(window, "gui_diskwindow_hex.png");
    // Segment 2 leads back to the node screen. In these tests segment 0 is the hex mode and
    // segment 1 the bitmap mode.
    window.controlBar()->displayModePicker()->segment(2)->click();
    h.run();
    EXPECT_NE(nodeScreen(window), nullptr);
}

TEST_F(DiskWindowTest, ScreensBuiltElsewherePlugInAtOnePlace) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    QWidget* made = nullptr;
    // The registration is static and not tied to this window, so it takes effect for a window that
    // is already open. The lambda stores the widget it makes in a local of this test.
    DiskScreenViews::registerScreen(
        DiskScreenKind::Case::fatTable,
        [&](DiskSession&, DiskWindowServices&, QWidget* parent) { return made = new QWidget(parent); });
    DiskSessionPanelActions actions(document->session(), [](const std::string&) {});
    actions.openFATTable(2, "FAT", FATBootRecord{}, DiskFileSystemType::fat16, 0);
    h.run();
    // Taken out before the first ASSERT that follows, because an ASSERT returns from the test. A
    // factory left registered would keep a reference to the dead local and be there for later
    // tests.
    DiskScreenViews::registerScreen(DiskScreenKind::Case::fatTable, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(window.screenView(), made);

    // Bitmap mode without its view says so.
    DiskScreenViews::registerDisplayMode(DisplayMode::bitmap, nullptr);
    window.controlBar()->displayModePicker()->segment(1)->click();
    h.run();
    // With no factory for the mode, the window puts up a label in its place, as it does for a
    // directory screen without a view.
    ASSERT_NE(qobject_cast<QLabel*>(window.screenView()), nullptr);
}

TEST_F(DiskWindowTest, ErrorSearchFindingsAreReadOnceInTheBackground) {
    auto counting = std::make_shared<CountingSources>();
    // The factory must be swapped before the image is opened, because the open asks the services
    // for its source. Swapped later, the window would sit on an uncounted source.
    h.services->sources = counting;
    DiskDocument* document = h.openImage(makeGPTImage(h.folder));
    DiskWindow& window = windowOf(document);
    ASSERT_NE(nodeScreen(window), nullptr);
    // Opening reads the image too, so the checks below are relative to this number.
    const int afterOpen = *counting->reads;

    // Turning the search on reads nothing on this thread.
    window.controlBar()->errorSearchToggle()->click();
    EXPECT_EQ(*counting->reads, afterOpen);
    // The manual executor holds queued work until h.run(). Reads unchanged together with work
    // pending therefore shows that the check was handed over and not skipped.
    EXPECT_GT(h.executor.pendingBackground(), 0u);
    h.run();
    const int afterCheck = *counting->reads;
    EXPECT_GT(afterCheck, afterOpen);

    // Renders that follow use the cached findings.
    for (int i = 0; i < 3; ++i) {
        // Two clicks switch the search off and on again, so every round ends with it on. With the
        // explicit render this gives several renders that could have started new reads.
        window.controlBar()->errorSearchToggle()->click();
        window.controlBar()->errorSearchToggle()->click();
        nodeScreen(window)->render();
        h.run();
    }
    // Compared after h.run() in each round, so a check queued again in the background would show
    // up here as well.
    EXPECT_EQ(*counting->reads, afterCheck);
}

TEST_F(DiskWindowTest, AnEditStagedFromARowRebuildsTheRowsAfterItsCommit) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    // Goes straight to the session, past the lock button and its question, because only the
    // staging of edits matters here.
    session.unlockForEditing();
    h.run();
    ASSERT_TRUE(session.isEditingEnabled());
    DiskNodeScreen* screen = nodeScreen(window);
    ASSERT_NE(screen, nullptr);
    const std::string title = localized("mbr_disk_signature");
    // A std::function, because the search calls itself for the children and a plain lambda has no
    // name to call itself by.
    std::function<PropertyNode*(const std::vector<PropertyNodePtr>&)> find =
        [&](const std::vector<PropertyNodePtr>& rows) -> PropertyNode* {
        for (const auto& row : rows) {
            // Requires a commit handler as well as the title, so a read-only row with the same
            // title is passed over. The order is depth first: a row, then its children, then the
            // next sibling.
            if (row->title == title && row->onCommitText) return row.get();
            if (auto* inner = find(row->children)) return inner;
        }
        return nullptr;
    };
    PropertyNode* row = find(screen->grid()->roots());
    ASSERT_NE(row, nullptr);

    // The row whose commit stages the edit still stands when the commit returns.
    const std::vector<PropertyNodePtr> before = screen->grid()->roots();
    ASSERT_TRUE(row->onCommitText("DEADBEEF"));
    ASSERT_EQ(session.pendingEdits.get().size(), 1u);
    // Compares the row pointers and not the contents: the same row objects must still be in the
    // grid. Rebuilding them inside the commit would destroy the row whose handler is running, so
    // the rebuild waits for the event loop. The copy in before also keeps the old rows alive, so
    // new rows cannot get their addresses and look unchanged.
    EXPECT_TRUE(screen->grid()->roots() == before);
    h.run();
    EXPECT_FALSE(screen->grid()->roots() == before);
}

// A staged value shows in its row before Apply and goes with a discard; a
// written partition name reaches the tree and the breadcrumb.
TEST_F(DiskWindowTest, RowsShowStagedValuesAndTheBreadcrumbTheWrittenName) {
    DiskDocument* document = h.openImage(test::makeNamedGPTImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    session.unlockForEditing();
    h.run();
    ASSERT_TRUE(session.isEditingEnabled());
    const auto& partitions = *session.rootNode.get()->children;
    ASSERT_EQ(partitions.size(), 2u);
    // Copied out now, because partitions refers into the session's current tree and the offsets
    // are used after steps that can change it.
    const std::uint64_t headerOffset = partitions[0].startByteOffset;
    const std::uint64_t partitionOffset = partitions[1].startByteOffset;
    DiskSessionPanelActions actions(session, [](const std::string&) {});
    // The first row of a title on the node screen.
    auto row = [&](const char* key) -> PropertyNode* {
        // The row is looked up anew on each call. Staging, discarding and applying rebuild the
        // rows, so a pointer kept across h.run() could refer to a row that is gone.
        const std::string title = localized(key);
        std::function<PropertyNode*(const std::vector<PropertyNodePtr>&)> find =
            [&](const std::vector<PropertyNodePtr>& rows) -> PropertyNode* {
            for (const auto& node : rows) {
                if (node->title == title) return node.get();
                if (auto* inner = find(node->children)) return inner;
            }
            return nullptr;
        };
        DiskNodeScreen* screen = nodeScreen(window);
        return screen ? find(screen->grid()->roots()) : nullptr;
    };
    // A missing row and a row without a value give the same text, so a failed comparison prints
    // something readable instead of dereferencing null.
    auto shown = [&](const char* key) {
        const PropertyNode* found = row(key);
        return found && found->value ? *found->value : std::string("(no row)");
    };
    // Commits as the grid would and runs the loop, so shown() sees the rebuilt rows afterwards.
    // The ASSERTs leave only this lambda; the message names the row's key, since the failing line
    // is the same for every call.
    auto commit = [&](const char* key, const std::string& text) {
        PropertyNode* found = row(key);
        ASSERT_TRUE(found && found->onCommitText) << key;
        ASSERT_TRUE(found->onCommitText(text));
        h.run();
    };

    actions.openNodeOrHex(headerOffset, "GPT");
    h.run();
    ASSERT_EQ(shown("volume_gpt_name_label"), "FATPART");
    commit("volume_gpt_name_label", "RENAMED");
    EXPECT_EQ(session.pendingEdits.get().size(), 1u);
    EXPECT_EQ(shown("volume_gpt_name_label"), "RENAMED");
    // The scripted answer is still no at this point, so the expected return to FATPART also shows
    // that this button does not depend on a yes.
    window.pendingEditsBar()->discardButton()->click();
    h.run();
    EXPECT_EQ(shown("volume_gpt_name_label"), "FATPART");

    commit("volume_gpt_name_label", "RENAMED");
    actions.openNodeOrHex(partitionOffset, "Partition");
    h.run();
    // The partition name is staged but not written, so the breadcrumb still carries the name from
    // the image. It changes only after Apply below.
    EXPECT_EQ(window.breadcrumbBar()->titles().back(), QStringLiteral("FATPART (FAT32)"));
    // Compared by its start, because a FAT volume label is an 11-byte field padded with spaces and
    // FATLABEL fills only 8 of them.
    ASSERT_TRUE(shown("fat32_volume_label_label").starts_with("FATLABEL"));
    commit("fat32_volume_label_label", "NEWLABEL");
    EXPECT_TRUE(shown("fat32_volume_label_label").starts_with("NEWLABEL")) << shown("fat32_volume_label_label");

    // Set before the click, so that a question asked on the way to writing is answered with yes.
    h.prompts.answer = true;
    window.pendingEditsBar()->applyButton()->click();
    h.run();
    // Two edits are written together here, the partition name in the GPT and the label in the
    // FAT32 volume. A failure prints the session's last error.
    EXPECT_FALSE(session.hasPendingEdits()) << session.lastApplyEditsError.get().value_or("");
    EXPECT_TRUE(shown("fat32_volume_label_label").starts_with("NEWLABEL")) << shown("fat32_volume_label_label");
    // Read from the session again and not through the earlier reference. The title is built from
    // the GPT name and the file system, so it follows the partition name and not the new volume
    // label.
    EXPECT_EQ(session.rootNode.get()->children->at(1).title, "RENAMED (FAT32)");
    EXPECT_EQ(window.breadcrumbBar()->titles().back(), QStringLiteral("RENAMED (FAT32)"));
}

TEST_F(DiskWindowTest, LockAsksBeforeUnlockingAndBeforeDroppingEdits) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    QToolButton* lock = window.controlBar()->lockButton();
    ASSERT_TRUE(lock->isEnabled());

    h.prompts.answer = false;
    lock->click();
    // No h.run() is needed before this check: the question is asked within the click itself.
    EXPECT_EQ(h.prompts.questions, QStringList{QStringLiteral("Unlock the disk for editing?")});
    // Filled only by confirmOrKeep, so this also proves that the question names its own button for
    // leaving the disk locked.
    EXPECT_EQ(h.prompts.keepButtons, QStringList{QString::fromStdString(localized("action_dont_unlock"))});
    EXPECT_FALSE(session.isUnlockedForEditing.get());
    h.prompts.answer = true;
    lock->click();
    h.run();
    EXPECT_TRUE(session.isUnlockedForEditing.get());

    session.addPendingEdit(510, {0x55, 0xAA}, "Signatur");
    h.run();
    EXPECT_TRUE(window.pendingEditsBar()->isVisibleTo(&window));
    // The pencil leads the bar: the theme's symbol, else the pencil character.
    const QLabel* pencil = window.pendingEditsBar()->symbol();
    EXPECT_TRUE(pencil->isVisibleTo(window.pendingEditsBar()));
    EXPECT_TRUE(!pencil->pixmap().isNull() || pencil->text() == QString(QChar(0x270E)));
    // The offset is shown in hexadecimal and the bytes without separators: 510 is 0x1FE, and 0x55,
    // 0xAA become 55AA.
    EXPECT_EQ(DiskPendingEditsBar::confirmationText(session), QStringLiteral("Signatur at 0x1FE: 55AA"));
    // The two unlock clicks above have left two titles in the list; without clearing it the exact
    // comparison below would fail.
    h.prompts.questions.clear();
    h.prompts.answer = false;
    lock->click();
    EXPECT_EQ(h.prompts.questions, QStringList{QStringLiteral("Discard the staged changes?")});
    // After a no, both halves of the state stay as they were: still unlocked, and the edit still
    // staged.
    EXPECT_TRUE(session.isUnlockedForEditing.get());
    EXPECT_TRUE(session.hasPendingEdits());
    h.prompts.answer = true;
    lock->click();
    h.run();
    EXPECT_FALSE(session.isUnlockedForEditing.get());
    EXPECT_FALSE(session.hasPendingEdits());
}

TEST_F(DiskWindowTest, NeitherLockNorCloseWhileEditsAreWritten) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    session.unlockForEditing();
    session.addPendingEdit(510, {0x55, 0xAA}, "Signatur");
    // A slow write in progress.
    session.isApplyingEdits.set(true);
    h.run();
    // Yes on purpose: if the window asked anything during the write, the answer would let it go
    // on, and the edits would be lost. What holds below is therefore the block itself and not a
    // refused question.
    h.prompts.answer = true;
    EXPECT_FALSE(window.controlBar()->lockButton()->isEnabled());
    // Called directly, because a disabled button ignores clicks and the window's own guard would
    // go untested.
    window.toggleLock();
    EXPECT_TRUE(session.isUnlockedForEditing.get());
    EXPECT_TRUE(session.hasPendingEdits());
    EXPECT_TRUE(h.prompts.questions.isEmpty());
    EXPECT_FALSE(window.pendingEditsBar()->applyButton()->isEnabled());
    EXPECT_FALSE(window.pendingEditsBar()->discardButton()->isEnabled());

    // close() returns false when the window refuses the close event. During a write it gives a
    // message and asks nothing, since there is no choice to offer.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].startsWith(QStringLiteral("The disk is being written")));
    EXPECT_TRUE(session.hasPendingEdits());

    // Written: closing asks about staged edits, and keeps the window on no.
    session.isApplyingEdits.set(false);
    h.run();
    EXPECT_TRUE(window.controlBar()->lockButton()->isEnabled());
    h.prompts.answer = false;
    EXPECT_FALSE(window.close());
    // The list holds exactly one title, which also confirms that the refused close during the
    // write asked nothing.
    EXPECT_EQ(h.prompts.questions, QStringList{QStringLiteral("Discard the staged changes?")});
    h.prompts.answer = true;
    EXPECT_TRUE(window.close());
    // The document goes away through a deferred delete, so the list of documents is checked only
    // after the loop has run.
    h.run();
    EXPECT_TRUE(DiskDocument::documents().empty());
}

// Even a failed open yields a document with a window, and the error takes the place of the
// screens. The lock is hidden, and so is the access help, which a missing file does not call for.
TEST_F(DiskWindowTest, AFailedOpenShowsItsErrorInTheWindow) {
    DiskDocument* document = h.openImage(h.folder / "missing.img");
    DiskWindow& window = windowOf(document);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.contentState(), QStringLiteral("error"));
    EXPECT_TRUE(window.errorLabel()->text().contains(QStringLiteral("missing.img")));
    EXPECT_FALSE(window.accessHelpButton()->isVisibleTo(&window));
    EXPECT_FALSE(window.controlBar()->lockButton()->isVisibleTo(&window));
}

TEST_F(DiskWindowTest, LoadingOverlayOnlyForSlowLoads) {
    DiskDocument* document =
        DiskDocument::openImage(*h.services, {makeMBRImage(h.folder), std::nullopt, false, false, false});
    DiskWindow& window = windowOf(document);
    EXPECT_FALSE(window.isVisible());  // shown when the open has ended
    // Opened without the harness helper, which would finish the load at once. The wait runs Qt's
    // timers but not the manual executor, so the load stays pending past the overlay delay.
    QTest::qWait(DiskWindow::loadingOverlayDelayMs + 100);
    // The window is still hidden here. isVisibleTo asks whether the overlay would show if the
    // window did, which isVisible could not tell.
    EXPECT_TRUE(window.loadingOverlay()->isVisibleTo(&window));
    h.run();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.loadingOverlay()->isVisibleTo(&window));
}

TEST_F(DiskWindowTest, NewISOImageOpensUnlockedInTheFinder) {
    h.prompts.newISOPath = QString::fromStdString((h.folder / "Urlaub 2026.iso").string());
    DiskDocument* document = DiskDocument::createNewISOImage(*h.services, nullptr);
    ASSERT_NE(document, nullptr);
    h.run();
    DiskSession& session = document->session();
    ASSERT_TRUE(session.rootNode.get());
    const auto* iso = session.rootNode.get()->kind.as<DiskPartitionNodeKind::ISO9660>();
    ASSERT_NE(iso, nullptr);
    // The identifier comes from the file name: the extension is dropped, letters become capitals
    // and the space an underscore, so "Urlaub 2026.iso" gives URLAUB_2026.
    EXPECT_EQ(iso->primary.volumeIdentifier, "URLAUB_2026");  // d-characters only
    EXPECT_TRUE(session.isUnlockedForEditing.get());
    EXPECT_EQ(session.hexSettings.displayMode.get(), DisplayMode::isoFinder);
    EXPECT_TRUE(document->window()->isVisible());

    // A folder that does not exist: a message, no window.
    h.prompts.newISOPath = QString::fromStdString((h.folder / "nirgends" / "neu.iso").string());
    EXPECT_EQ(DiskDocument::createNewISOImage(*h.services, nullptr), nullptr);
    // Exactly one message, so the successful creation before it reported nothing.
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].startsWith(QStringLiteral("The ISO image could not be created")));
    // The first image's document is still open; the failed attempt added none.
    EXPECT_EQ(DiskDocument::documents().size(), 1u);
}

// The rows of the node screen, each group's rows after it.
std::vector<PropertyNode*> allRows(DiskNodeScreen& screen) {
    std::vector<PropertyNode*> rows;
    // Visits a row before its children, so the list has the order of the grid read from top to
    // bottom. The pointers are borrowed from the grid and hold until its rows are rebuilt.
    std::function<void(const std::vector<PropertyNodePtr>&)> add = [&](const auto& nodes) {
        for (const auto& node : nodes) {
            rows.push_back(node.get());
            add(node->children);
        }
    };
    add(screen.grid()->roots());
    return rows;
}

// Accepts a null screen, so the result of nodeScreen() can be passed straight in. With several
// rows of the same title the first one from the top is returned.
PropertyNode* rowTitled(DiskNodeScreen* screen, const std::string& title) {
    if (!screen) return nullptr;
    for (auto* row : allRows(*screen))
        if (row->title == title) return row;
    return nullptr;
}

TEST_F(DiskWindowTest, JolietTreeIsAddedFromThePanelOfAnUnlockedImageFile) {
    test::runChecked("mkdir -p " + test::shellQuoted((h.folder / "tree/DOCS").string()) + " && echo Inhalt > " +
                     test::shellQuoted((h.folder / "tree/DOCS/README.TXT").string()));
    const fs::path iso = h.folder / "plain.iso";
    // Made without -J, so the image starts with a plain ISO 9660 tree and no Joliet tree. The
    // check with isoinfo below confirms this before the window is involved.
    test::runChecked("xorriso -as mkisofs -quiet -V PLAIN -o " + test::shellQuoted(iso.string()) + " " +
                     test::shellQuoted((h.folder / "tree").string()) + " 2>/dev/null");
    // Runs the tool anew on each call, so it reports what is in the file at that moment,
    // independent of what the session believes.
    auto isoinfo = [&] { return test::runCommand("isoinfo -d -i " + test::shellQuoted(iso.string())).output; };
    const std::string joliet = "Joliet with UCS level 3 found";
    ASSERT_EQ(isoinfo().find(joliet), std::string::npos);
    DiskDocument* document = h.openImage(iso);
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    const std::string treeTitle = localized("iso_open_joliet_tree_label");

    // Locked: the button is there, disabled, and says why.
    PropertyNode* create = rowTitled(nodeScreen(window), treeTitle);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->actionTitle, localized("iso_create_joliet_tree_button"));
    // The row's action is an empty function while the image is locked; the title alone keeps the
    // button on display.
    EXPECT_FALSE(create->action);
    EXPECT_EQ(create->value, localized("iso_joliet_locked_value"));

    h.prompts.answer = true;
    window.controlBar()->lockButton()->click();
    h.run();
    ASSERT_TRUE(session.isUnlockedForEditing.get());
    // Looked up again, because the rows are rebuilt after unlocking and the earlier pointer
    // belongs to the locked state.
    create = rowTitled(nodeScreen(window), treeTitle);
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->action);
    // A copy of the id, to tell afterwards whether the tree was read again or the old one kept.
    const auto oldRoot = session.rootNode.get()->id;
    create->action();
    // The image is written in the background, and read again there.
    EXPECT_EQ(isoinfo().find(joliet), std::string::npos);
    h.run();
    const std::string info = isoinfo();
    EXPECT_NE(info.find(joliet), std::string::npos) << info;
    const std::string listing = test::runCommand("isoinfo -J -l -i " + test::shellQuoted(iso.string())).output;
    EXPECT_NE(listing.find("README.TXT"), std::string::npos) << listing;
    const std::string verify = test::runCommand("isovfy -i " + test::shellQuoted(iso.string())).output;
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;

    // The window shows the new tree: Joliet present, its root opens.
    const auto& root = session.rootNode.get();
    // A different id means a newly built tree, so the checks that follow describe the written
    // image and not the state before.
    EXPECT_FALSE(root->id == oldRoot);
    ASSERT_TRUE(root->children && !root->children->empty());
    EXPECT_EQ(root->children->front().kind.kindCase(), DiskPartitionNodeKind::Case::iso9660Joliet);
    PropertyNode* present = rowTitled(nodeScreen(window), localized("iso_joliet_label"));
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->value, localized("iso_joliet_present_value"));
    PropertyNode* open = rowTitled(nodeScreen(window), treeTitle);
    ASSERT_TRUE(open && open->action);
    EXPECT_EQ(open->actionTitle, localized("iso_open_tree_button"));
    open->action();
    h.run();
    std::vector<std::string> names;
    for (const auto& entry : session.fileSystems().isoDirectoryEntries.get()) names.push_back(entry.name);
    // The exact comparison also excludes entries for the directory itself and its parent, which
    // ISO 9660 directories store as their first two records.
    EXPECT_EQ(names, std::vector<std::string>{"DOCS"});
}

TEST_F(DiskWindowTest, ScreenshotsOfMBRGPTAndISOImages) {
    DiskDocument* mbr = h.openImage(makeMBRImage(h.folder));
    windowOf(mbr).controlBar()->errorSearchToggle()->click();
    h.run();
    saveScreenshot(windowOf(mbr), "gui_diskwindow_mbr.png");

    DiskDocument* gpt = h.openImage(makeGPTImage(h.folder));
    DiskSession& session = gpt->session();
    DiskSessionPanelActions actions(session, [](const std::string&) {});
    const auto& partitions = *session.rootNode.get()->children;
    ASSERT_FALSE(partitions.empty());
    actions.openNodeOrHex(partitions.front().startByteOffset, partitions.front().title);
    // Unlocking comes before staging, and the edit is left unapplied, so the picture includes the
    // bar with the pending edits.
    session.unlockForEditing();
    session.addPendingEdit(partitions.front().startByteOffset + 3, {0x4B, 0x58}, "OEM-Name");
    h.run();
    saveScreenshot(windowOf(gpt), "gui_diskwindow_gpt.png");

    test::runChecked("mkdir -p " + test::shellQuoted((h.folder / "isotree/Ordner").string()) + " && echo Inhalt > " +
                     test::shellQuoted((h.folder / "isotree/Ordner/datei.txt").string()));
    const fs::path iso = h.folder / "disk.iso";
    test::runChecked("xorriso -as mkisofs -quiet -J -V KXTEST -o " + test::shellQuoted(iso.string()) + " " +
                     test::shellQuoted((h.folder / "isotree").string()) + " 2>/dev/null");
    DiskDocument* isoDocument = h.openImage(iso);
    // The counterpart to the check on the MBR image: for an ISO the group around the finder button
    // is shown.
    EXPECT_TRUE(windowOf(isoDocument).controlBar()->isoFinderButton()->parentWidget()->isVisibleTo(
        windowOf(isoDocument).controlBar()));
    saveScreenshot(windowOf(isoDocument), "gui_diskwindow_iso.png");
}

} // namespace
} // namespace kx
