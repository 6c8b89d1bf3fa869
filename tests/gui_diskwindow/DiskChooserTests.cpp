// The disk chooser against the recorded laptop: cards and partition widths,
// unlocking a card, the password and where it goes, saved references.
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"

#include "disk/DeviceReference.h"
#include "diskwindow/AdminPasswordPrompt.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDeviceCard.h"
#include "diskwindow/DiskDevicePicker.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowTexts.h"
#include "session/DiskSession.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::DiskWindowHarness;

TEST(DiskDeviceCard, PartitionWidths) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> sizes;
        std::vector<double> minimums;
        // Shares are taken of the whole disk, not of the partitions' sum: one partition of size 1
        // on a disk of 4 gets 25 of 100 points and the rest stays free. A disk size of 0 gives an
        // empty result even with a partition listed.
        std::uint64_t deviceSize;
        // One point per gap comes off first: five partitions in 100 points share 100 - 4 = 96, or
        // 19.2 each.
        double width;
        // Blocks under their minimum are raised, and the others give up the excess by how far they
        // stand above theirs. With minimums 60, 10, 10, the shares of 100 points are 25, 25, 50;
        // raising the first makes 135, 35 too many. The others have 15 and 40 to spare, so they
        // lose 35 * 15 / 55 = 9.545 and 35 * 40 / 55 = 25.455, leaving 15.455 and 24.545. Where no
        // block can shrink, the minimums stand and overrun the bar.
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"in proportion, one point per gap", {1, 3}, {10, 10}, 4, 101, {25, 75}},
        {"five partitions in 100 points", {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, 5, 100, {19.2, 19.2, 19.2, 19.2, 19.2}},
        // The tiny one keeps its minimum; the huge one gives up what is over.
        {"tiny beside huge", {1, 999}, {40, 40}, 1000, 201, {40, 160}},
        {"only the blocks above their minimum shrink", {1, 1, 2}, {60, 10, 10}, 4, 102, {60, 15.455, 24.545}},
        {"minimums wider than the bar", {1, 1}, {80, 80}, 2, 101, {80, 80}},
        {"unpartitioned space", {1}, {10}, 4, 100, {25}},
        {"empty disk", {1}, {10}, 0, 100, {}},
        {"no partitions", {}, {}, 4, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widths = DiskDeviceCard::partitionWidths(c.sizes, c.minimums, c.deviceSize, c.width);
        ASSERT_EQ(widths.size(), c.expected.size());
        for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.expected[i], 0.01) << i;
    }
}

class DiskChooserTest : public testing::Test {
protected:
    // The returned picker belongs to the chooser window and must not be used after that closes.
    // h.run lets the listing finish, so the cards are there on return.
    DiskDevicePicker& showPicker() {
        DiskChooserWindow* chooser = DiskChooserWindow::showChooser(*h.services);
        chooser->resize(700, 500);
        h.run();
        return *chooser->picker();
    }
    // Needs an open chooser; a name not listed gives nullptr. Look a card up again after a reload
    // or a lock change rather than keep the pointer, as the cards may have been rebuilt.
    DiskDeviceCard* card(const std::string& name) {
        for (DiskDeviceCard* found : DiskChooserWindow::current()->picker()->cards())
            if (found->device().bsdName == name) return found;
        return nullptr;
    }

    DiskWindowHarness h;
};

TEST_F(DiskChooserTest, OneChooserAtATimeAndItsCancelRunsOnce) {
    int firstCancelled = 0;
    int secondCancelled = 0;
    DiskChooserWindow* chooser = DiskChooserWindow::showChooser(*h.services, [&] { ++firstCancelled; });
    // With a chooser open, both calls return that same window. The second callback is not taken
    // over, as its count of 0 below shows.
    EXPECT_EQ(DiskChooserWindow::showPasswordPrompt(*h.services, DeviceReference{}, [&] { ++secondCancelled; }),
              chooser);
    EXPECT_EQ(DiskChooserWindow::showChooser(*h.services), chooser);
    h.run();
    chooser->close();
    h.run();
    EXPECT_EQ(DiskChooserWindow::current(), nullptr);
    EXPECT_EQ(firstCancelled, 1);
    EXPECT_EQ(secondCancelled, 0);

    // Opening an image never runs it.
    h.prompts.imageFile = QString::fromStdString(makeMBRImage(h.folder).string());
    chooser = DiskChooserWindow::showChooser(*h.services, [&] { ++firstCancelled; });
    h.run();
    chooser->picker()->imageButton()->click();
    h.run();
    EXPECT_EQ(DiskChooserWindow::current(), nullptr);
    // Still 1: this chooser was given the callback too, but it closed because an image was opened.
    EXPECT_EQ(firstCancelled, 1);
    ASSERT_EQ(DiskDocument::documents().size(), 1u);
    EXPECT_EQ(DiskDocument::documents().front()->kind(), DiskDocument::Kind::image);
}

TEST_F(DiskChooserTest, ListsTheRecordedDisksWithTheirPartitions) {
    DiskDevicePicker& picker = showPicker();
    ASSERT_EQ(picker.cards().size(), 2u);
    DiskDeviceCard* stick = card("sdb");
    DiskDeviceCard* system = card("nvme0n1");
    ASSERT_TRUE(stick && system);
    EXPECT_EQ(DiskDeviceCard::displayName(stick->device()), QStringLiteral("Cruzer Blade"));
    // Sizes are shown in units of 2^30 bytes: the 30765219840 bytes that the saved-reference test
    // gives for this stick are 28.65 of them, rounded to 29.
    EXPECT_EQ(DiskDeviceCard::detailLine(stick->device()), QStringLiteral("sdb · 29 GB · USB · MBR"));
    EXPECT_EQ(DiskDeviceCard::detailLine(system->device()), QStringLiteral("nvme0n1 · 477 GB · NVMe · GPT"));
    EXPECT_TRUE(system->device().isBootDisk);
    EXPECT_FALSE(system->lockButton()->isEnabled());
    EXPECT_TRUE(stick->lockButton()->isEnabled());

    // The bar fits the card: the big partition takes the room, the two small
    // ones keep their minimum widths.
    ASSERT_EQ(system->partitionBlocks().size(), 3u);
    const auto& partitions = system->device().partitions;
    int sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        QPushButton* block = system->partitionBlocks()[i];
        // Widths are whole pixels, so a block may fall one short of its computed minimum.
        EXPECT_GE(block->width(), static_cast<int>(DiskDeviceCard::minimumBlockWidth(partitions[i])) - 1) << i;
        sum += block->width();
    }
    const int barWidth = system->partitionBlocks()[0]->parentWidget()->width();
    EXPECT_GT(barWidth, 400);
    // Three blocks and the two one-point gaps between them fill the bar; the tolerance covers the
    // rounding of the blocks.
    EXPECT_NEAR(sum + 2, barWidth, 3);
    EXPECT_GT(system->partitionBlocks()[2]->width(), system->partitionBlocks()[0]->width());
    EXPECT_GT(system->partitionBlocks()[2]->width(), system->partitionBlocks()[1]->width());
    ASSERT_EQ(stick->partitionBlocks().size(), 1u);
    EXPECT_NEAR(stick->partitionBlocks()[0]->width(), barWidth, 2);
    ASSERT_TRUE(DiskChooserWindow::current()->grab().save(QStringLiteral("gui_diskwindow_chooser.png")));
}

TEST_F(DiskChooserTest, VirtualDisksAreListedOnlyWhenTheMenuAsks) {
    // Replaced before the picker opens, so its first listing already asks this machine.
    h.services->diskUtility = std::make_shared<test::RecordedMachine>("lsblk-only-virtual.json", "/dev/loop0");
    DiskDevicePicker& picker = showPicker();
    EXPECT_TRUE(picker.cards().empty());
    QAction* option = picker.virtualDevicesAction();
    ASSERT_TRUE(option->isCheckable());
    EXPECT_FALSE(option->isChecked());
    option->trigger();
    EXPECT_FALSE(option->isEnabled());  // while the disks are listed
    h.run();
    EXPECT_TRUE(option->isEnabled());
    std::vector<std::string> names;
    for (DiskDeviceCard* shown : picker.cards()) names.push_back(shown->device().bsdName);
    EXPECT_EQ(names, (std::vector<std::string>{"loop0", "zram0", "ram0"}));
    option->trigger();
    h.run();
    EXPECT_TRUE(picker.cards().empty());
}

// The choice to show virtual disks outlives the chooser, so a loop device
// chosen once is listed again; Escape and Close end the chooser.
TEST_F(DiskChooserTest, ShowingVirtualDisksOutlivesTheChooserThatEscapeCloses) {
    h.services->diskUtility = std::make_shared<test::RecordedMachine>("lsblk-only-virtual.json", "/dev/loop0");
    showPicker().virtualDevicesAction()->trigger();
    h.run();
    // The first pass closes the chooser opened above, the second the one that showPicker opened at
    // the end of the first.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        DiskChooserWindow* chooser = DiskChooserWindow::current();
        ASSERT_NE(chooser, nullptr);
        // Keyboard shortcuts go to the active window, so the chooser is made active before the
        // keys are sent.
        QApplication::setActiveWindow(chooser);
        QTest::keySequence(chooser, keys);
        h.run();
        // deleteLater takes effect when its event is delivered, and processing events outside a
        // running event loop does not deliver it, so it is sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(DiskChooserWindow::current(), nullptr);
        DiskDevicePicker& again = showPicker();
        EXPECT_TRUE(again.virtualDevicesAction()->isChecked());
        EXPECT_EQ(again.cards().size(), 3u);
    }
}

// lsblk knows no name for an APFS container; the card reads it from the
// container's volumes (here the image standing in for the partition).
TEST_F(DiskChooserTest, AnAPFSContainerShowsItsVolumeName) {
    const fs::path container = h.folder / "apfs.img";
    // A sparse file of 128 MiB is formatted with the volume name; this needs mkapfs on the machine
    // that runs the tests.
    test::runChecked("truncate -s 128M " + test::shellQuoted(container.string()) + " && mkapfs -L Kestrel " +
                     test::shellQuoted(container.string()) + " >/dev/null");
    auto machine = std::make_shared<test::RecordedMachine>("lsblk-external-apfs.json", "/dev/nvme0n1p2");
    // Reads of the node sdc2 now go to this image. Without the entry the node cannot be read,
    // which the end of the test relies on.
    machine->diskFiles["sdc2"] = container;
    h.services->diskUtility = machine;
    showPicker();
    DiskDeviceCard* ssd = card("sdc");
    ASSERT_NE(ssd, nullptr);
    const auto& partitions = ssd->device().partitions;
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[0].displayName, "EFI");
    EXPECT_EQ(partitions[1].displayName, "Kestrel");
    EXPECT_EQ(partitions[1].filesystemName, "apfs");

    // A node that cannot be read keeps the name of its partition type.
    machine->diskFiles.erase("sdc2");
    // The listing is made again from the start, so the card is looked up afresh below; the
    // partitions reference above belongs to the old card's device.
    DiskChooserWindow::current()->picker()->reloadDevices();
    h.run();
    ssd = card("sdc");
    ASSERT_NE(ssd, nullptr);
    EXPECT_NE(ssd->device().partitions[1].displayName, "Kestrel");
}

TEST_F(DiskChooserTest, UnlockingACardUnmountsAndCancelMountsAgain) {
    h.machine->mounted = {"/dev/sdb1"};
    showPicker();
    // The user declines first. The question comes up during the click, so no h.run is needed, and
    // nothing may have been called on the machine.
    h.prompts.answer = false;
    card("sdb")->lockButton()->click();
    EXPECT_EQ(h.prompts.questions, QStringList{QStringLiteral("Unlock “Cruzer Blade” for writing?")});
    EXPECT_EQ(h.prompts.keepButtons, QStringList{uiText("action_dont_unlock")});
    EXPECT_TRUE(h.machine->calls.empty());

    h.prompts.answer = true;
    card("sdb")->lockButton()->click();
    h.run();
    // A normal unmount: the disk is written later, so no lazy one.
    EXPECT_EQ(h.machine->calls, (std::vector<std::string>{"unmount sdb", "uses sdb"}));
    EXPECT_TRUE(h.machine->mounted.empty());
    EXPECT_TRUE(DiskChooserWindow::current()->picker()->isUnlockedForWriting("sdb"));

    DiskChooserWindow::current()->picker()->cancelButton()->click();
    h.run();
    EXPECT_EQ(DiskChooserWindow::current(), nullptr);
    // The disk was mounted before the chooser unlocked it, so cancelling puts it back as it was.
    EXPECT_EQ(h.machine->calls.back(), "mount sdb");
    EXPECT_EQ(h.machine->mounted, std::set<std::string>{"/dev/sdb1"});
}

TEST_F(DiskChooserTest, AVolumeThatDoesNotComeBackWhenACardIsLockedIsSaidOnTheCard) {
    h.machine->mounted = {"/dev/sdb1"};
    showPicker();
    h.prompts.answer = true;
    card("sdb")->lockButton()->click();
    h.run();
    ASSERT_TRUE(DiskChooserWindow::current()->picker()->isUnlockedForWriting("sdb"));

    // Set only after the unlock, so it is the remount on locking that fails. The card is locked
    // all the same; the failure adds a message.
    h.machine->mountFails = true;
    card("sdb")->lockButton()->click();
    h.run();
    EXPECT_FALSE(DiskChooserWindow::current()->picker()->isUnlockedForWriting("sdb"));
    EXPECT_EQ(h.machine->calls.back(), "mount sdb");
    QString shown;
    // The texts of the labels are joined, so the test does not depend on which label shows the
    // message.
    for (QLabel* label : card("sdb")->findChildren<QLabel*>()) shown += label->text();
    EXPECT_TRUE(shown.contains(uiText("disk_remount_failed"))) << shown.toStdString();
}

TEST_F(DiskChooserTest, ADiskThatStaysInUseStaysLockedWithTheReason) {
    h.machine->mounted = {"/dev/sdb1"};
    h.machine->stuck = {"/dev/sdb1"};
    showPicker();
    h.prompts.answer = true;
    card("sdb")->lockButton()->click();
    h.run();
    EXPECT_FALSE(DiskChooserWindow::current()->picker()->isUnlockedForWriting("sdb"));
    // The unmount is tried, the check finds the partition still in use, and the disk is mounted
    // again to restore whatever had come off.
    EXPECT_EQ(h.machine->calls, (std::vector<std::string>{"unmount sdb", "uses sdb", "mount sdb"}));
    QString shown;
    for (QLabel* label : card("sdb")->findChildren<QLabel*>()) shown += label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("/dev/sdb1"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("target is busy"))) << shown.toStdString();

    // Choosing it now opens it locked.
    card("sdb")->headerButton()->click();
    ASSERT_NE(DiskChooserWindow::current()->passwordPrompt(), nullptr);
}

TEST_F(DiskChooserTest, ThePasswordIsAskedOnceAndGoesToSudoOnStandardInputOnly) {
    // Gives sdb a readable MBR image, so the open can go through to the screens.
    h.machine->diskFiles["sdb"] = makeMBRImage(h.folder);
    showPicker();
    card("sdb")->headerButton()->click();
    AdminPasswordPrompt* prompt = DiskChooserWindow::current()->passwordPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->bodyLabel()->text().contains(QStringLiteral("Cruzer Blade")));
    EXPECT_FALSE(prompt->openButton()->isEnabled());
    QTest::keyClick(prompt->field(), Qt::Key_Return);  // empty: nothing
    ASSERT_NE(DiskChooserWindow::current(), nullptr);

    QTest::keyClicks(prompt->field(), QString::fromLatin1(DiskWindowHarness::password));
    EXPECT_TRUE(prompt->openButton()->isEnabled());
    QTest::keyClick(prompt->field(), Qt::Key_Return);
    // Read before h.run: the field is emptied on submitting, not when the disk has opened.
    EXPECT_TRUE(prompt->field()->text().isEmpty());
    h.run();
    EXPECT_EQ(DiskChooserWindow::current(), nullptr);
    ASSERT_EQ(DiskDocument::documents().size(), 1u);
    DiskDocument* document = DiskDocument::documents().front();
    DiskSession& session = document->session();
    ASSERT_TRUE(session.source.get()) << session.errorMessage.get().value_or("");
    DiskWindow& window = *document->window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Disk “Cruzer Blade”"));
    EXPECT_EQ(window.contentState(), QStringLiteral("screens"));

    // More reads, no more questions: the source keeps what sudo was given.
    session.switchDisplayMode(DisplayMode::hex);
    h.run();
    EXPECT_FALSE(session.hex().hexWindowData.get().empty());
    // One open serves both the first screen and the hex reads.
    EXPECT_EQ(h.sources->deviceOpens, 1);
    EXPECT_EQ(DiskChooserWindow::current(), nullptr);
    const auto runs = h.sudoRuns();
    // At least two runs, so the loop below has something to check and covers more than the first
    // call.
    ASSERT_GE(runs.size(), 2u);
    for (const auto& run : runs) EXPECT_EQ(run.find(DiskWindowHarness::password), std::string::npos) << run;

    // The disk stands in the recent documents by its identity.
    ASSERT_TRUE(document->recentReferencePath());
    const auto saved = DeviceReference::readFile(*document->recentReferencePath());
    ASSERT_TRUE(saved);
    // The serial number is what counts later: the disk's name may differ by the time the reference
    // is opened.
    EXPECT_EQ(saved->serialNumber, "4C530001230804109045");
}

TEST_F(DiskChooserTest, AWrongPasswordOpensNothingAndClosingMountsTheDiskAgain) {
    h.machine->diskFiles["sdb"] = makeMBRImage(h.folder);
    h.machine->mounted = {"/dev/sdb1"};
    showPicker();
    h.prompts.answer = true;
    card("sdb")->lockButton()->click();
    h.run();
    ASSERT_TRUE(h.machine->mounted.empty());
    card("sdb")->headerButton()->click();
    AdminPasswordPrompt* prompt = DiskChooserWindow::current()->passwordPrompt();
    QTest::keyClicks(prompt->field(), QStringLiteral("falsch"));
    prompt->openButton()->click();
    h.run();
    // A wrong password still yields a document with a window, which shows the error instead of the
    // screens.
    ASSERT_EQ(DiskDocument::documents().size(), 1u);
    DiskWindow& window = *DiskDocument::documents().front()->window();
    EXPECT_EQ(window.contentState(), QStringLiteral("error"));
    EXPECT_TRUE(h.machine->mounted.empty());  // kept for the window
    // The duty to mount again has passed from the chooser to the window, so it falls due when this
    // closes.
    EXPECT_TRUE(window.close());
    h.run();
    EXPECT_EQ(h.machine->mounted, std::set<std::string>{"/dev/sdb1"});
}

TEST_F(DiskChooserTest, AMissingRightToReadOffersTheHelp) {
    h.machine->diskFiles["sdb"] = makeMBRImage(h.folder);
    // Makes sudo fail with this text. The temporary stream closes at the end of the statement, so
    // the file is written before sudo runs.
    std::ofstream(h.folder / "sudo" / "fail-text") << "sudo: alice is not in the sudoers file.";
    showPicker();
    const DiskDevice stick = card("sdb")->device();
    DiskDocument* document =
        DiskDocument::openDevice(*h.services, {stick, SecretText(DiskWindowHarness::password), std::nullopt, false});
    h.run();
    DiskWindow& window = *document->window();
    EXPECT_EQ(window.contentState(), QStringLiteral("error"));
    EXPECT_TRUE(window.errorLabel()->text().contains(QStringLiteral("sudoers")));
    EXPECT_TRUE(window.accessHelpButton()->isVisibleTo(&window));
}

TEST_F(DiskChooserTest, CancellingThePasswordKeepsTheListAndNeverHandsOverTheText) {
    showPicker();
    card("sdb")->headerButton()->click();
    AdminPasswordPrompt* prompt = DiskChooserWindow::current()->passwordPrompt();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClicks(prompt->field(), QStringLiteral("geheim"));
    // Kept before the cancel, because the chooser gives no prompt afterwards; the text is read
    // before h.run, ahead of any deferred clean-up.
    QLineEdit* field = prompt->field();
    prompt->cancelButton()->click();
    EXPECT_TRUE(field->text().isEmpty());
    h.run();
    ASSERT_NE(DiskChooserWindow::current(), nullptr);
    EXPECT_EQ(DiskChooserWindow::current()->passwordPrompt(), nullptr);
    EXPECT_EQ(DiskChooserWindow::current()->picker()->cards().size(), 2u);
    EXPECT_TRUE(DiskDocument::documents().empty());
    EXPECT_EQ(h.sources->deviceOpens, 0);
}

TEST_F(DiskChooserTest, ABootDiskIsNeverUnlocked) {
    h.machine->diskFiles["nvme0n1"] = makeGPTImage(h.folder);
    h.machine->mounted = {"/dev/nvme0n1p2"};
    DiskDevicePicker& picker = showPicker();
    DiskDeviceCard* system = card("nvme0n1");
    h.prompts.answer = true;
    system->lockButton()->click();  // disabled
    EXPECT_TRUE(h.prompts.questions.isEmpty());
    EXPECT_FALSE(picker.isUnlockedForWriting("nvme0n1"));

    // Even asked to start unlocked, its window opens locked and stays so.
    DiskDocument* document = DiskDocument::openDevice(
        *h.services, {system->device(), SecretText(DiskWindowHarness::password), std::nullopt, true});
    h.run();
    DiskSession& session = document->session();
    ASSERT_TRUE(session.source.get()) << session.errorMessage.get().value_or("");
    // The last field above asked for an unlocked start; for a boot disk that wish is overridden.
    EXPECT_FALSE(session.isUnlockedForEditing.get());
    DiskWindow& window = *document->window();
    EXPECT_FALSE(window.controlBar()->lockButton()->isEnabled());
    EXPECT_EQ(window.controlBar()->lockButton()->toolTip(), uiText("device_unlock_boot_disk_blocked_help"));
    // Called directly, because the button is disabled: the refusal has to hold without the button,
    // and before any question is asked.
    window.toggleLock();
    h.run();
    EXPECT_TRUE(h.prompts.questions.isEmpty());
    EXPECT_FALSE(session.isUnlockedForEditing.get());
    EXPECT_EQ(h.machine->mounted, std::set<std::string>{"/dev/nvme0n1p2"});
    // The mounted set alone would miss an unmount followed by a mount, so the calls are searched
    // as well.
    EXPECT_TRUE(std::find(h.machine->calls.begin(), h.machine->calls.end(), "unmount nvme0n1") ==
                h.machine->calls.end());
}

TEST_F(DiskChooserTest, ASavedReferenceShowsTheDiskItResolvedToBeforeThePassword) {
    h.machine->diskFiles["sdb"] = makeMBRImage(h.folder);
    DiskDevice saved;
    saved.bsdName = "sdc";  // renamed since
    // Size, model and serial number are those of the recorded stick, so the reference resolves to
    // sdb in spite of the old name.
    saved.size = 30765219840u;
    saved.deviceModel = "Cruzer Blade";
    saved.serialNumber = "4C530001230804109045";
    DiskChooserWindow* chooser =
        DiskChooserWindow::showPasswordPrompt(*h.services, DeviceReference::initFromDevice(saved));
    EXPECT_EQ(chooser->passwordPrompt(), nullptr);  // resolved first
    h.run();
    ASSERT_TRUE(chooser->resolvedDevice());
    EXPECT_EQ(chooser->resolvedDevice()->bsdName, "sdb");
    AdminPasswordPrompt* prompt = chooser->passwordPrompt();
    ASSERT_NE(prompt, nullptr);
    QString shown;
    for (QLabel* label : prompt->findChildren<QLabel*>()) shown += label->text() + "\n";
    EXPECT_TRUE(shown.contains(QStringLiteral("/dev/sdb"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("4C530001230804109045"))) << shown.toStdString();
    QTest::keyClicks(prompt->field(), QString::fromLatin1(DiskWindowHarness::password));
    prompt->openButton()->click();
    h.run();
    ASSERT_EQ(DiskDocument::documents().size(), 1u);
    EXPECT_EQ(DiskDocument::documents().front()->device()->bsdName, "sdb");
    EXPECT_FALSE(DiskDocument::documents().front()->session().isUnlockedForEditing.get());

    // A reference that tells no disk apart leads to the list instead.
    DeviceReference anonymous = DeviceReference::initFromDevice(saved);
    // Size and model remain, but without the serial number they are not enough to tell one stick
    // from another of its kind.
    anonymous.serialNumber.reset();
    bool cancelled = false;
    chooser = DiskChooserWindow::showPasswordPrompt(*h.services, anonymous, [&] { cancelled = true; });
    h.run();
    ASSERT_NE(DiskChooserWindow::current(), nullptr);
    EXPECT_NE(DiskChooserWindow::current()->picker(), nullptr);
    EXPECT_EQ(DiskChooserWindow::current()->notice(), uiText("device_reference_missing"));
    // Falling back to the list is not a cancel, since the user can still choose a disk.
    EXPECT_FALSE(cancelled);
}

// With the program's own rule on, that it ends when its last window closes,
// a chooser that is the only window hands over to what it opens.
TEST_F(DiskChooserTest, TheOnlyWindowHandsOverWithoutEndingTheProgram) {
    const fs::path image = makeMBRImage(h.folder);
    h.machine->diskFiles["sdb"] = image;
    h.prompts.imageFile = QString::fromStdString(image.string());
    DiskDevice saved;
    saved.bsdName = "sdb";
    saved.size = 30765219840u;
    saved.deviceModel = "Cruzer Blade";
    saved.serialNumber = "4C530001230804109045";
    DeviceReference anonymous = DeviceReference::initFromDevice(saved);
    anonymous.serialNumber.reset();
    // The assertion returns from the lambda alone; a missing prompt fails the case without a null
    // being used.
    const auto typePassword = [](AdminPasswordPrompt* prompt) {
        ASSERT_NE(prompt, nullptr);
        QTest::keyClicks(prompt->field(), QString::fromLatin1(DiskWindowHarness::password));
        prompt->openButton()->click();
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        bool opensDisk;
    };
    const Case cases[] = {
        {"an image from the list",
         [&] {
             showPicker();
             DiskChooserWindow::current()->picker()->imageButton()->click();
         },
         true},
        {"a disk from the list and its password",
         [&] {
             showPicker();
             card("sdb")->headerButton()->click();
             typePassword(DiskChooserWindow::current()->passwordPrompt());
         },
         true},
        {"a saved disk and its password",
         [&] {
             DiskChooserWindow::showPasswordPrompt(*h.services, DeviceReference::initFromDevice(saved));
             h.run();
             typePassword(DiskChooserWindow::current()->passwordPrompt());
         },
         true},
        {"a saved disk not told apart: the list", [&] {
             DiskChooserWindow::showPasswordPrompt(*h.services, anonymous);
             h.run();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A visible window left from the case before would keep the program running and hide the
        // failure looked for.
        for (QWidget* window : QApplication::topLevelWidgets()) ASSERT_FALSE(window->isVisible()) << c.name;
        QApplication::setQuitOnLastWindowClosed(true);
        // The disk is read in the background, after the event loop has turned.
        QTimer::singleShot(0, [&] {
            c.open();
            QTimer::singleShot(50, [&] {
                h.run();
                // The pause leaves a quit from a closed window time to act first: exec would then
                // return 0. Only a program that survived the handover gets to exit with 7, a value
                // a normal quit does not give.
                QTimer::singleShot(50, [] { QCoreApplication::exit(7); });
            });
        });
        const int status = QCoreApplication::exec();
        // Off again before the clean-up below, where the last windows go and must not ask for a
        // quit.
        QApplication::setQuitOnLastWindowClosed(false);
        EXPECT_EQ(status, 7);
        if (c.opensDisk) {
            ASSERT_EQ(DiskDocument::documents().size(), 1u);
            EXPECT_TRUE(DiskDocument::documents().front()->window()->isVisible());
            EXPECT_EQ(DiskChooserWindow::current(), nullptr);
        } else {
            ASSERT_NE(DiskChooserWindow::current(), nullptr);
            EXPECT_NE(DiskChooserWindow::current()->picker(), nullptr);
            EXPECT_TRUE(DiskChooserWindow::current()->isVisible());
        }
        // The loop runs over a copy, since deleting a document can change the list it comes from.
        for (DiskDocument* document : std::vector(DiskDocument::documents())) delete document;
        // Deleting null is allowed, so this also suits the cases where the chooser has already
        // gone.
        delete DiskChooserWindow::current();
        h.run();
    }
}

} // namespace
} // namespace kx
