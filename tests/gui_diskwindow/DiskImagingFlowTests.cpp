// Copying a disk window's source into an image file: the estimate, the save
// panel, the progress sheet and its Cancel, the result, and the window's
// lock and close while the copy runs.
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"

#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskImageWriteProgressSheet.h"
#include "diskwindow/DiskImagingFlow.h"
#include "diskwindow/DiskWindow.h"
#include "document/DiskWindowActionBridge.h"
#include "session/DiskSession.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <iostream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::DiskWindowHarness;

// Each estimate is {sectors, whole minutes, whole seconds}. In the first row 2e9 / 512 gives
// 3,906,250 sectors, and 5,242,880 bytes in 0.5 s is 10,485,760 bytes a second, so the copy takes
// 190.7 s, rounded to 191 s and to 3 minutes. Minutes and seconds are rounded separately from the
// same duration, and neither goes below 1.
TEST(DiskImagingEstimateTest, SectorsAndWholeMinutesAndSeconds) {
    using Sample = DiskImagingModel::ThroughputSample;
    struct Case {
        std::uint64_t totalBytes;
        int sectorSize;
        // Elapsed seconds first, then the bytes read in that time.
        std::optional<Sample> sample;
        // Empty when no rate can be worked out: no sample, no elapsed time, or no bytes read.
        std::optional<WriteEstimate> expected;
    };
    const Case cases[] = {
        // 2e9 bytes at 5 MiB per 0.5 s: 3.18 minutes.
        {2'000'000'000, 512, Sample{0.5, 5'242'880}, WriteEstimate{3'906'250, 3, 191}},
        // Halves round away from zero: exactly 2.5 minutes.
        {150 * 5'242'880ull, 512, Sample{1.0, 5'242'880}, WriteEstimate{1'536'000, 3, 150}},
        // 90 MiB at 5 MiB per 1/9 s: 2 seconds.
        {90ull << 20, 512, Sample{1.0 / 9, 5'242'880}, WriteEstimate{184'320, 1, 2}},
        // Read in almost no time: still one minute, and one second.
        {1 << 20, 512, Sample{1e-9, 1 << 20}, WriteEstimate{2048, 1, 1}},
        // A sector size of 0 or 1 counts bytes.
        {1000, 0, Sample{0.1, 1000}, WriteEstimate{1000, 1, 1}},
        {1001, 1, Sample{0.1, 1000}, WriteEstimate{1001, 1, 1}},
        {1 << 20, 512, std::nullopt, std::nullopt},
        {1 << 20, 512, Sample{0.0, 512}, std::nullopt},
        {1 << 20, 512, Sample{0.5, 0}, std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed size
    // and sector size tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(DiskImagingFlow::estimate(c.totalBytes, c.sectorSize, c.sample), c.expected)
            << c.totalBytes << " / " << c.sectorSize;
}

// Covers both overloads: one takes plain minutes, the other a whole estimate and picks the unit
// itself.
TEST(DiskImagingEstimateTest, DurationTexts) {
    (void)test::app();
    // Singular and plural are chosen for each part, and a zero part is dropped: 60 gives "1 hour"
    // with no minutes, while 121 = 2 × 60 + 1 gives both parts.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "1 minute"}, {59, "59 minutes"}, {60, "1 hour"}, {90, "1 hour, 30 minutes"}, {121, "2 hours, 1 minute"}};
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(DiskImagingFlow::durationText(minutes).toStdString(), text);
    // A copy of under half a minute is told in seconds, from the measured rate.
    const std::pair<WriteEstimate, const char*> estimates[] = {{{184'320, 1, 2}, "2 seconds"},
                                                               {{2048, 1, 1}, "1 second"},
                                                               {{1, 1, 29}, "29 seconds"},
                                                               {{1, 1, 30}, "1 minute"},
                                                               {{1, 3, 191}, "3 minutes"}};
    // The seconds field picks the unit: 29 is still told in seconds, while 30 switches to the
    // minutes field. The sector count has no effect on the text.
    for (const auto& [estimate, text] : estimates)
        EXPECT_EQ(DiskImagingFlow::durationText(estimate).toStdString(), text);
}

// The message boxes the program shows: a report (an imaging that ended as
// asked) is no warning.
TEST(DiskWindowPromptsTest, ReportsInformAndWarningsWarn) {
    (void)test::app();
    DiskWindowPrompts& prompts = DiskWindowPrompts::shared();
    // A message box blocks inside show() in its own event loop, so the closing step has to be
    // queued beforehand. The zero timer fires once that loop runs, reads the icon and accepts the
    // box, which lets show() return.
    const auto shownIcon = [](const std::function<void()>& show) {
        // Stays NoIcon if no visible box is found, which matches neither expectation below.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    icon = box->icon();
                    box->accept();
                }
        });
        show();
        return icon;
    };
    EXPECT_EQ(shownIcon([&] { prompts.report(nullptr, QStringLiteral("Image written"), QStringLiteral("done")); }),
              QMessageBox::Information);
    EXPECT_EQ(shownIcon([&] { prompts.inform(nullptr, QStringLiteral("Failed"), QStringLiteral("no")); }),
              QMessageBox::Warning);
}

// Drives the whole flow through the harness, whose prompts give scripted answers and whose
// executor holds background and main-thread work until a test runs it. That is what lets a test
// stop between the measurement and the copy.
class DiskImagingFlowTest : public testing::Test {
protected:
    DiskWindow& windowOf(DiskDocument* document) { return *document->window(); }
    // Runs the measurement and stops where the copy has started but not yet run.
    void beginAndChoose(DiskWindow& window, const fs::path& destination) {
        // Both answers must be in place before the flow starts: this one accepts the estimate
        // alert, the next stands in for the path picked in the save panel.
        h.prompts.answer = true;
        h.prompts.imageDestination = QString::fromStdString(destination.string());
        window.imagingFlow()->beginWriteToImage();
        EXPECT_TRUE(window.imagingFlow()->isMeasuring());
        // The measurement's read, then its answer on the main thread.
        ASSERT_TRUE(h.executor.runOneBackground());
        ASSERT_TRUE(h.executor.runOneMain());
        ASSERT_FALSE(window.imagingFlow()->isMeasuring());
    }

    DiskWindowHarness h;
};

TEST_F(DiskImagingFlowTest, CopiesTheImageWithProgressAndReportsSuccess) {
    const fs::path source = makeMBRImage(h.folder);
    DiskDocument* document = h.openImage(source);
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    const fs::path copy = h.folder / "copy.img";
    beginAndChoose(window, copy);
    EXPECT_EQ(h.prompts.questions, QStringList{QStringLiteral("Write Disk to Image")});
    // Proposed beside the image, not in the working folder.
    EXPECT_EQ(h.prompts.proposedImageName.toStdString(), (source.parent_path() / session.sourceTitle.get()).string());

    ASSERT_TRUE(session.imaging().imagingProgress.get());
    ASSERT_NE(window.imagingFlow()->progressSheet(), nullptr);
    EXPECT_TRUE(window.imagingFlow()->progressSheet()->isVisible());
    // The sheet counts in sectors of 512 bytes, not in bytes.
    const std::uint64_t total = fs::file_size(source) / 512;
    // Still 0 because the copy's background work is queued but has not been run.
    EXPECT_EQ(window.imagingFlow()->progressSheet()->progressText().toStdString(),
              "0 of " + std::to_string(total) + " sectors");
    ASSERT_TRUE(window.imagingFlow()->progressSheet()->grab().save(QStringLiteral("gui_diskwindow_imaging_progress.png")));
    std::cout << "screenshot: " << fs::absolute("gui_diskwindow_imaging_progress.png").string() << "\n";
    // A second start while the copy runs does nothing.
    window.imagingFlow()->beginWriteToImage();
    EXPECT_FALSE(window.imagingFlow()->isMeasuring());

    // Runs the queued copy and delivers its outcome, so everything below sees the finished state.
    h.run();
    EXPECT_FALSE(session.imaging().imagingProgress.get());
    EXPECT_EQ(window.imagingFlow()->progressSheet(), nullptr);
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].startsWith(QStringLiteral("Image written:")));
    EXPECT_TRUE(h.prompts.warnings.isEmpty()) << "success is no warning";
    // The result is cleared once it has been reported, so it is not left in the session.
    EXPECT_FALSE(session.imaging().imagingResult.get());
    EXPECT_EQ(test::readFileBytes(copy), test::readFileBytes(source));
    // No working file under the destination's name plus ".partial" may be left behind.
    EXPECT_FALSE(fs::exists(copy.string() + ".partial"));
}

TEST_F(DiskImagingFlowTest, NeitherLockNorCloseWhileTheCopyRuns) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();
    ASSERT_TRUE(window.controlBar()->lockButton()->isEnabled());
    beginAndChoose(window, h.folder / "copy.img");
    ASSERT_TRUE(session.imaging().imagingProgress.get());
    // Drops the estimate question asked by beginAndChoose, so the check below sees only what
    // toggleLock might ask.
    h.prompts.questions.clear();

    EXPECT_FALSE(window.controlBar()->lockButton()->isEnabled());
    // Called directly, past the disabled button: the window itself must refuse too, without asking
    // anything.
    window.toggleLock();
    EXPECT_FALSE(session.isUnlockedForEditing.get());
    EXPECT_TRUE(h.prompts.questions.isEmpty());
    // The refused close explains itself in a message that tells the user to cancel the copy first.
    EXPECT_FALSE(window.close());
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].contains(QStringLiteral("cancel the copy")));

    h.run();
    EXPECT_TRUE(window.controlBar()->lockButton()->isEnabled());
    EXPECT_TRUE(window.close());
    // The document leaves the open list only after the work queued by the close has run.
    h.run();
    EXPECT_TRUE(DiskDocument::documents().empty());
}

TEST_F(DiskImagingFlowTest, CancelLeavesNoFileAndSaysSo) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    const fs::path copy = h.folder / "copy.img";
    beginAndChoose(window, copy);
    auto* sheet = window.imagingFlow()->progressSheet();
    ASSERT_NE(sheet, nullptr);
    // Escape closes the sheet, which cancels as its button does.
    QTest::keyClick(sheet, Qt::Key_Escape);
    h.run();
    EXPECT_FALSE(document->session().imaging().imagingProgress.get());
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_TRUE(h.prompts.messages[0].startsWith(QStringLiteral("Imaging cancelled:")));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.string() + ".partial"));
}

TEST_F(DiskImagingFlowTest, DecliningOrRefusedDestinationsWriteNothing) {
    const fs::path source = makeMBRImage(h.folder);
    const Bytes before = test::readFileBytes(source);
    DiskDocument* document = h.openImage(source);
    DiskWindow& window = windowOf(document);
    DiskSession& session = document->session();

    // Cancel in the estimate alert.
    h.prompts.imageDestination = QString::fromStdString((h.folder / "never.img").string());
    window.imagingFlow()->beginWriteToImage();
    h.run();
    EXPECT_FALSE(fs::exists(h.folder / "never.img"));

    // The source itself as the destination: the failure's own text is shown.
    beginAndChoose(window, source);
    h.run();
    // Exactly one message also shows that declining the estimate above reported nothing.
    ASSERT_EQ(h.prompts.messages.size(), 1);
    EXPECT_EQ(h.prompts.messages[0].toStdString(),
              "The image could not be written: The image cannot be written over the disk or file it is copied from.");
    EXPECT_EQ(h.prompts.warnings, h.prompts.messages) << "a failure is a warning";
    EXPECT_EQ(test::readFileBytes(source), before);
    EXPECT_FALSE(session.imaging().imagingResult.get());
}

TEST_F(DiskImagingFlowTest, TheActiveWindowPublishesItsWriteCommand) {
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    DiskWindow& window = windowOf(document);
    window.show();
    window.activateWindow();
    // Makes the window active for Qt directly, without relying on the window manager to grant the
    // request.
    QApplication::setActiveWindow(&window);
    h.run();
    const auto& record = DiskWindowActionBridge::shared().diskWriteActions.get().value;
    ASSERT_TRUE(record);
    // An image offers its copy as Duplicate, not as writing a disk.
    EXPECT_TRUE(record->canSaveImageCopy);
    EXPECT_FALSE(record->canWriteDeviceToImage);
    beginAndChoose(window, h.folder / "copy.img");
    // Read from the bridge again, as the published record changes with the copy: the command is
    // withdrawn while it runs and offered again once it ends.
    EXPECT_FALSE(DiskWindowActionBridge::shared().diskWriteActions.get().value->canSaveImageCopy);
    h.run();
    EXPECT_TRUE(DiskWindowActionBridge::shared().diskWriteActions.get().value->canSaveImageCopy);
}

} // namespace
} // namespace kx
