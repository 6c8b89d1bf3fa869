// Disk images and disks are documents of the program like any file: the
// shared window placement, the last active document and a restart that
// reopens it, Duplicate as a copy of the image, and the File menu's state as
// windows take turns in front.
#include "AppTestSupport.h"
#include "FakeDiskTools.h"
#include "TestSupport.h"

#include "app/DiskImageDocument.h"
#include "app/OpenRedirects.h"
#include "app/PhysicalDiskDocument.h"
#include "disk/DiskDeviceEnumerator.h"
#include "disk/ImageFileSectorSource.h"
#include "diskwindow/AdminPasswordPrompt.h"
#include "diskwindow/DiskChooserWindow.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskImagingFlow.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "document/DiskWindowActionBridge.h"
#include "filewindow/FileWindowContent.h"
#include "foundation/Localizer.h"
#include "partitions/PartitionTypeCatalog.h"
#include "session/DiskSession.h"

#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QTimer>

#include <fstream>

namespace kx {
namespace {

using test::AppFixture;

// Goes on with every question of the disk windows and writes copies where
// the test says.
struct AnsweringPrompts final : DiskWindowPrompts {
    // While this is unset, chooseImageDestination() answers as the two other choosers do, with no
    // path. A test that wants a copy written sets it before it triggers the command.
    std::optional<QString> imageDestination;
    // Each inform() adds one "title: text" entry, so a test can wait for the list to fill and
    // compare the start of an entry with a localized title.
    QStringList messages;

    // Answers yes without showing anything, because a real modal question would hold the test up
    // with nobody there to click.
    bool confirm(QWidget*, const QString&, const QString&, const QString&) override { return true; }
    void inform(QWidget*, const QString& title, const QString& text) override { messages << title + ": " + text; }
    std::optional<QString> chooseImageFile(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseNewISOPath(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseImageDestination(QWidget*, const QString&) override { return imageDestination; }
};

// The recorded laptop's lsblk, so that no test lists this machine's disks.
std::shared_ptr<DiskUtility> recordedDisks() {
    // KX_FIXTURE_DIR is joined as a string literal at build time. A file that cannot be opened
    // gives an empty lsblk text here, and the failure shows up later as a disk that is not found.
    std::ifstream in(std::string(KX_FIXTURE_DIR) + "/disk/lsblk-laptop-usb-stick.json");
    const std::string lsblk((std::istreambuf_iterator<char>(in)), {});
    return std::make_shared<DiskUtility>(std::make_shared<test::FakeToolRunner>(
        [lsblk](const std::string& program, const std::vector<std::string>&) {
            // The text is captured by value, since the runner lives on in the returned DiskUtility
            // after this function has ended. Programs are matched by their full path, and anything
            // but these two fails with 127, the shell's code for a command it cannot find.
            if (program == "/usr/bin/lsblk") return test::FakeToolRunner::output(lsblk);
            if (program == "/usr/bin/findmnt")
                return test::FakeToolRunner::output(R"({"filesystems": [{"source": "/dev/nvme0n1p2"}]})");
            return test::FakeToolRunner::failure(127, "unexpected program");
        }));
}

// A disk whose device is an image file.
class ImageBackedDisks final : public DiskSourceFactory {
public:
    // The image given here serves openDevice(); openImage() goes by the path it is called with.
    explicit ImageBackedDisks(std::filesystem::path image) : image_(std::move(image)) {}
    std::shared_ptr<SectorSource> openImage(const std::filesystem::path& path, int sectorSize,
                                            LocatedDiagnostic* failure) override {
        return ImageFileSectorSource::open(path, sectorSize, failure);
    }
    // The device and the password are both ignored: whichever disk is asked for, the bytes come
    // from image_ in sectors of 512 bytes. So "secret" in the test below is no real password, and
    // no device node or administrator right is needed.
    std::shared_ptr<SectorSource> openDevice(const DiskDevice&, SecretText) override {
        return ImageFileSectorSource::open(image_, 512);
    }

private:
    std::filesystem::path image_;
};

// Runs the program with the recorded disks and with prompts that answer themselves. The settings
// and the temporary directory carry over from one restart() to the next, which is what the tests
// of reopening depend on.
class DiskDocumentTest : public testing::Test {
protected:
    // The prompts go in before the program starts, so that no disk window can come up and ask
    // through the real ones.
    DiskDocumentTest() {
        DiskWindowPrompts::install(&prompts);
        restart();
    }
    // The program quits while the prompts are still installed, as its windows may use them until
    // they are gone. The pointer is then cleared because prompts, declared after f, is destroyed
    // before it and would leave the pointer dangling.
    ~DiskDocumentTest() override {
        f.quit();
        DiskWindowPrompts::install(nullptr);
    }

    // Ends the running program and starts it again on the same settings. It stops short of
    // launch(), so no document is reopened yet: a test can first change settings or write files,
    // and calls launch({}) itself when the start-up is what it checks.
    void restart() {
        // This can come right after a quit() of the test's own, as in the password test, so a
        // second quit() in a row has to be harmless.
        f.quit();
        f.start(true, recordedDisks());
        f.kestrelix->delegate().willFinishLaunching();
    }

    // mkfs.fat creates the file itself with -C and counts in blocks of 1024 bytes, so the image
    // holds 1440 * 1024 = 1474560 bytes with a FAT volume in it. A test that needs two images has
    // to give them different names.
    QString floppy(const char* name = "floppy.img") {
        const QString path = f.dir.filePath(QString::fromLatin1(name));
        test::runChecked("mkfs.fat -C " + test::shellQuoted(path.toStdString()) + " 1440 >/dev/null");
        return path;
    }

    // Keeps the controller's order, so the document opened last is at the back. A
    // PhysicalDiskDocument passes this cast as well, which the password test relies on. The
    // pointers are borrowed and end with the next restart().
    std::vector<DiskImageDocument*> diskDocuments() {
        std::vector<DiskImageDocument*> found;
        for (GeneralDocument* d : f.controller().documents())
            if (auto* disk = dynamic_cast<DiskImageDocument*>(d)) found.push_back(disk);
        return found;
    }

    // Opens the path as File > Open would and waits for its disk window.
    DiskImageDocument* openDisk(const QString& path) {
        // The count taken beforehand lets the wait below recognise the new document even when
        // others are open. It also means that a path which is open already times out here, as no
        // document is added.
        const std::size_t before = diskDocuments().size();
        std::optional<DocumentOpenError> error;
        f.controller().openDocument(path, true, [&](GeneralDocument*, bool, std::optional<DocumentOpenError> e) { error = e; });
        // The size is compared first, so back() is not called on an empty list. A timeout gives
        // null, which the callers check before they go on.
        if (!test::waitFor([&] { return diskDocuments().size() > before && diskDocuments().back()->documentWindow()->isVisible(); }))
            return nullptr;
        // The path is first opened as a file, and that attempt ends as cancelled once the disk
        // window takes over. Any other error would be a failure the user gets to see.
        EXPECT_TRUE(error && error->cancelled) << "the file window gives way silently";
        return diskDocuments().back();
    }

    static DiskWindow* windowOf(DiskImageDocument* d) { return d->disk()->window(); }

    // Finds the item by its text in the current language, and gives null when the File menu has
    // none with that text. Callers check for null before they ask for its state.
    QAction* fileMenuItem(const char* key) {
        for (QAction* item : f.kestrelix->menus().fileMenu()->actions())
            if (item->text() == QString::fromStdString(localized(key))) return item;
        return nullptr;
    }

    AppFixture f;
    AnsweringPrompts prompts;
};

TEST_F(DiskDocumentTest, AnImageGetsTheSharedWindowAndIsReopenedAtTheNextStart) {
    const QString image = floppy();
    // The maximized round comes second, so the restart after the loop starts from the settings
    // that round left behind.
    for (const bool maximize : {false, true}) {
        restart();
        // Set before the disk is opened, because the window's placement is decided when it comes
        // up.
        f.settings->setBool("maximizeWindowOnLaunch", maximize);
        DiskImageDocument* d = openDisk(image);
        ASSERT_NE(d, nullptr);
        DiskWindow* window = windowOf(d);
        EXPECT_EQ(f.controller().documentForWindow(window), d);
        EXPECT_EQ(d->path(), image);
        if (maximize) {
            EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
        } else {
            EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
            EXPECT_EQ(window->size(), QSize(900, 560));
            // The next document window cascades from the disk window.
            GeneralDocument* next = f.controller().newDocument();
            EXPECT_EQ(next->window()->pos() - window->pos(), QPoint(24, 24));
        }
        f.activate(d);
        // The final restart reopens whatever this setting names, so the test waits until it holds
        // the image's path.
        ASSERT_TRUE(test::waitFor([&] { return f.settings->stringValue("lastActiveDocumentURL") == image.toStdString(); }));
        // Opening it again brings the same window forward.
        bool alreadyOpen = false;
        f.controller().openDocument(image, true, [&](GeneralDocument* same, bool open, std::optional<DocumentOpenError>) {
            EXPECT_EQ(same, d);
            alreadyOpen = open;
        });
        // Checked without a wait: for a path that is open already, the answer has to come before
        // openDocument() returns.
        EXPECT_TRUE(alreadyOpen);
    }

    // No path is passed to launch(), so the image can only come back through the remembered last
    // document.
    restart();
    f.kestrelix->launch({});
    ASSERT_TRUE(test::waitFor([&] { return diskDocuments().size() == 1 && diskDocuments()[0]->documentWindow()->isVisible(); }));
    EXPECT_EQ(diskDocuments()[0]->path(), image);
    EXPECT_EQ(f.controller().documents().size(), 1u) << "no empty document beside it";
    EXPECT_TRUE(f.dialogs.errors.isEmpty());
}

TEST_F(DiskDocumentTest, ADiskIsRememberedByItsReferenceAndReopensThroughThePasswordOnlyWindow) {
    const QString image = floppy("stick.img");
    // The services are put together here so that the device opens through ImageBackedDisks. The
    // one callback filled in hands a recent path to the controller, which keeps it in its list
    // like any other file. The values go by position, so a field added to the struct means
    // checking this list.
    DiskWindowServices services{QtExecutor::shared(), *f.settings, f.pasteboard, recordedDisks(),
                                std::make_shared<ImageBackedDisks>(image.toStdString()),
                                std::make_shared<PartitionCatalogNaming>(), {}, {},
                                [this](const QString& path) { f.controller().noteRecentDocument(path); }, {}, {}};
    // The recorded laptop's USB stick, so that its reference finds it again.
    std::optional<DiskDevice> stick;
    // The disk is picked by its name in the recorded lsblk. If the recording has no sdb, stick
    // stays empty and the assertion stops the test before it is dereferenced.
    for (const DiskDevice& device : DiskDeviceEnumerator(recordedDisks()).enumerateDevices())
        if (device.bsdName == "sdb") stick = device;
    ASSERT_TRUE(stick);
    DiskDocument::openDevice(services, {*stick, SecretText("secret"), std::nullopt, false});
    ASSERT_TRUE(test::waitFor([&] { return diskDocuments().size() == 1 && diskDocuments()[0]->documentWindow()->isVisible(); }));
    auto* d = dynamic_cast<PhysicalDiskDocument*>(diskDocuments()[0]);
    ASSERT_NE(d, nullptr);
    // A disk has no file path of its own. What is remembered is the path of its reference file,
    // which the setting below has to match.
    EXPECT_TRUE(d->path().isEmpty());
    f.activate(d);
    ASSERT_TRUE(d->disk()->recentReferencePath());
    const std::string reference = d->disk()->recentReferencePath()->string();
    ASSERT_TRUE(test::waitFor([&] { return f.settings->stringValue("lastActiveDocumentURL") == reference; }));
    // Its copy is Write Disk to Image; Duplicate stays off.
    f.kestrelix->menus().refreshCommandItems();
    EXPECT_FALSE(f.kestrelix->bridge().canDuplicate.get());
    ASSERT_NE(fileMenuItem("disk_write_image_menu_item"), nullptr);
    EXPECT_TRUE(fileMenuItem("disk_write_image_menu_item")->isEnabled());
    f.quit();

    restart();
    f.kestrelix->launch({});
    // The start-up finds the disk through its reference and asks for the password again, as
    // nothing reopens before one is entered. The size of the recorded list plays no part, since
    // the device is resolved already.
    ASSERT_TRUE(test::waitFor([] { return DiskChooserWindow::current() && DiskChooserWindow::current()->passwordPrompt(); }));
    EXPECT_EQ(DiskChooserWindow::current()->picker(), nullptr) << "the password-only form";
    EXPECT_EQ(DiskChooserWindow::current()->resolvedDevice(), stick);
    EXPECT_TRUE(f.controller().documents().empty());
    EXPECT_TRUE(f.dialogs.errors.isEmpty());
    // The chooser is not among the controller's documents, so the test takes it down itself and
    // leaves no current chooser to the tests that follow.
    delete DiskChooserWindow::current();
}

// Start-up with a saved disk as the last document: when its window closes
// without a disk, the first recent file that is not a disk opens, and the
// program, which ends with its last window as main() sets it, lives on until
// that file's window is there.
TEST_F(DiskDocumentTest, AStartUpDiskWindowClosedWithoutADiskOpensTheFirstRecentFile) {
    std::optional<DiskDevice> stick;
    for (const DiskDevice& device : DiskDeviceEnumerator(recordedDisks()).enumerateDevices())
        if (device.bsdName == "sdb") stick = device;
    ASSERT_TRUE(stick);
    // A loop device whose backing file is not there: nothing creates gone.img, so the reference
    // leads to no disk and the chooser falls back to its list, with a notice. The size is that of
    // an image from floppy(), 1440 * 1024 bytes.
    DeviceReference gone;
    gone.bsdName = "loop7";
    gone.size = 1474560;
    gone.loopBackingFile = f.dir.filePath("gone.img").toStdString();
    gone.loopBackingDevice = 1;
    gone.loopBackingInode = 1;
    struct Case {
        const char* name;
        DeviceReference reference;
        // Closes the window the saved disk brought up, without a disk.
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"backing file gone, the list's Escape", gone,
         [] {
             // A failed ASSERT leaves just this lambda, not the test. The event loop below then
             // runs on until the document shows, the last window closes or the giveUp timer fires.
             ASSERT_TRUE(test::waitFor([] { return DiskChooserWindow::current() && DiskChooserWindow::current()->picker(); }));
             EXPECT_FALSE(DiskChooserWindow::current()->notice().isEmpty());
             // Its Escape is a window shortcut: it acts once the window is active.
             ASSERT_TRUE(QTest::qWaitForWindowActive(DiskChooserWindow::current()));
             QTest::keyClick(DiskChooserWindow::current(), Qt::Key_Escape);
         }},
        {"password prompt's Cancel", DeviceReference::initFromDevice(*stick),
         [] {
             ASSERT_TRUE(test::waitFor([] { return DiskChooserWindow::current() && DiskChooserWindow::current()->passwordPrompt(); }));
             QTest::mouseClick(DiskChooserWindow::current()->passwordPrompt()->cancelButton(), Qt::LeftButton);
         }},
    };
    const QString recentFile = f.writeFile("c1.bin", {1, 2, 3});
    for (const Case& c : cases) {
        restart();
        const auto reference = DeviceReference::writeFile(c.reference, f.dir.filePath("disks").toStdString());
        ASSERT_TRUE(reference) << c.name;
        const QString referencePath = QString::fromStdString(reference->string());
        // The entries are separated by line breaks, the disk's reference first. The program has to
        // pass over that one to reach c1.bin, as trying it again would only bring the chooser
        // back.
        f.settings->setString("recentDocumentURLs", (referencePath + "\n" + recentFile).toStdString());
        f.settings->setString("lastActiveDocumentURL", referencePath.toStdString());

        // Asks for exactly one document, so an extra empty one beside the recent file counts as a
        // failure too. The window is checked for null because a document may be there before its
        // window is.
        auto recentFileShown = [&] {
            const auto& documents = f.controller().documents();
            return documents.size() == 1 && documents[0]->path() == recentFile && documents[0]->documentWindow() &&
                   documents[0]->documentWindow()->isVisible();
        };
        // Restores what main() sets, so that closing the chooser can really end the event loop if
        // no other window is there in time.
        QApplication::setQuitOnLastWindowClosed(true);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (recentFileShown()) QCoreApplication::exit(0);
        });
        // Ends the loop with 2 after ten seconds, so that a file that does not open becomes a
        // failed check and not a test that hangs.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        // Launching has to happen inside exec(), because a quit caused by the last window takes
        // effect only on a running event loop. The timers start after close(), so its own waits do
        // not use up the ten seconds.
        QTimer::singleShot(0, &poll, [&] {
            f.kestrelix->launch({});
            c.close();
            poll.start(10);
            giveUp.start(10000);
        });
        const int status = QApplication::exec();
        // This is a property of the whole application, so it goes back before the checks;
        // otherwise a window closed by a later test could end that test's event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        EXPECT_EQ(status, 0) << c.name << ": 2 is the test giving up";
        // Status 0 alone is not enough, as quitting with the last window gives 0 as well. This
        // check tells the two endings apart.
        EXPECT_TRUE(recentFileShown()) << c.name;
        EXPECT_EQ(DiskChooserWindow::current(), nullptr) << c.name;
        EXPECT_TRUE(f.dialogs.errors.isEmpty()) << c.name;
    }
}

TEST_F(DiskDocumentTest, DuplicateOnAnImageWritesAByteExactCopy) {
    const QString image = floppy();
    DiskImageDocument* d = openDisk(image);
    ASSERT_NE(d, nullptr);
    f.activate(d);
    // The disk window publishes its write actions once it is ready. Refreshing the menu before
    // that would leave Duplicate in the state it had without them.
    ASSERT_TRUE(test::waitFor([] { return DiskWindowActionBridge::shared().diskWriteActions.get().value.has_value(); }));
    auto& bridge = f.kestrelix->bridge();
    auto& menus = f.kestrelix->menus();
    menus.refreshCommandItems();
    EXPECT_FALSE(bridge.canSave.get());
    EXPECT_FALSE(bridge.canRevert.get());
    EXPECT_TRUE(bridge.canDuplicate.get());
    EXPECT_EQ(menus.duplicateAction()->text(), QString::fromStdString(localized("duplicate_menu_item")));
    EXPECT_TRUE(menus.duplicateAction()->isEnabled());
    ASSERT_NE(fileMenuItem("disk_write_image_menu_item"), nullptr);
    EXPECT_FALSE(fileMenuItem("disk_write_image_menu_item")->isEnabled()) << "for disks only";

    const QString copy = f.dir.filePath("copy.img");
    // Has to be set before the trigger, because the command asks chooseImageDestination() for the
    // path while it runs.
    prompts.imageDestination = copy;
    menus.duplicateAction()->trigger();
    // The copy is written in the background and reports its end with a message. Only then is the
    // file complete, so the bytes are compared after it. Twenty seconds leave room for a slow
    // disk.
    ASSERT_TRUE(test::waitFor([&] { return !prompts.messages.isEmpty(); }, 20000));
    EXPECT_TRUE(prompts.messages[0].startsWith(QString::fromStdString(localized("disk_write_image_succeeded_title"))))
        << prompts.messages[0].toStdString();
    EXPECT_EQ(AppFixture::readFile(copy), AppFixture::readFile(image));
}

TEST_F(DiskDocumentTest, ReopeningWithAnotherAnalysisGivesASecondDocument) {
    const QString image = floppy();
    GeneralDocument* file = f.open(f.writeFile("bytes.bin", test::counting(64)));
    ASSERT_NE(file, nullptr);
    // The condition stays false on purpose, so the wait just runs the event loop for 50 ms and
    // lets the request get going before the caller looks for its result.
    auto reopen = [&](StructureListMacro analysis) {
        OpenRedirects::shared().reopenAsDiskImage({image, analysis, false, true});
        test::waitFor([&] { return false; }, 50);
    };
    reopen(StructureListMacro::vbr);
    // Waits for the loading to end as well, since rootNode is what the checks below read and it
    // depends on the finished analysis. The size comes first so that the index is valid.
    ASSERT_TRUE(test::waitFor([&] { return diskDocuments().size() == 1 && !diskDocuments()[0]->disk()->session().isLoading.get(); }));
    reopen(StructureListMacro::mbr);
    ASSERT_TRUE(test::waitFor([&] { return diskDocuments().size() == 2 && !diskDocuments()[1]->disk()->session().isLoading.get(); }));
    const auto documents = diskDocuments();
    EXPECT_NE(documents[0]->documentWindow(), documents[1]->documentWindow());
    // Each shows its own analysis: a FAT volume, and a boot record read as one.
    const auto& volume = documents[0]->disk()->session().rootNode.get();
    const auto& bootRecord = documents[1]->disk()->session().rootNode.get();
    ASSERT_TRUE(volume && bootRecord);
    EXPECT_EQ(volume->kind.kindCase(), DiskPartitionNodeKind::Case::volume);
    EXPECT_EQ(bootRecord->kind.kindCase(), DiskPartitionNodeKind::Case::masterBootRecord);
    // The three windows are told apart by their titles.
    const QString name = QFileInfo(image).fileName();
    const QStringList titles = {file->documentWindow()->windowTitle(), documents[0]->documentWindow()->windowTitle(),
                                documents[1]->documentWindow()->windowTitle()};
    // The analysis is named in parentheses after the file name, "floppy.img (...)". Without it the
    // two windows on the same image would have the same title.
    EXPECT_EQ(titles[1], name + " (" + QString::fromStdString(localized("structure_macro_vbr")) + ")");
    EXPECT_EQ(titles[2], name + " (" + QString::fromStdString(localized("structure_macro_mbr")) + ")");
    EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), 3);
}

TEST_F(DiskDocumentTest, TheFileMenuFollowsTheWindowInFront) {
    DiskImageDocument* disk = openDisk(floppy());
    ASSERT_NE(disk, nullptr);
    GeneralDocument* file = f.open(f.writeFile("bytes.bin", test::counting(64)));
    ASSERT_NE(file, nullptr);
    auto& bridge = f.kestrelix->bridge();
    auto& menus = f.kestrelix->menus();
    const QString duplicate = QString::fromStdString(localized("duplicate_menu_item"));
    const QString saveAs = QString::fromStdString(localized("save_as_menu_item"));
    const auto& diskRecords = DiskWindowActionBridge::shared();

    // The second round comes back to the disk from the file window, so it also catches state that
    // the file window left behind in the menu.
    for (int round = 0; round < 2; ++round) {
        f.activate(disk);
        // The record is filled in by the disk window when it comes to the front, and emptied again
        // when the file window does, as checked further down. The menu is refreshed after the wait
        // for that reason.
        test::waitFor([&] { return diskRecords.disassembleActions.get().value.has_value(); });
        menus.refreshCommandItems();
        EXPECT_EQ(bridge.currentDocument(), disk) << round;
        // It is one and the same action in both halves of the round: it reads Duplicate for a disk
        // image and Save As for a file.
        EXPECT_EQ(menus.duplicateAction()->text(), duplicate) << round;
        EXPECT_TRUE(menus.duplicateAction()->isEnabled()) << round;
        EXPECT_FALSE(menus.saveAction()->isEnabled()) << round;
        EXPECT_TRUE(menus.goToAction()->isEnabled()) << round;
        // Edit > Locked is the disk window's lock: enabled as its lock button
        // is, and checked while the window is locked.
        EXPECT_EQ(menus.lockAction()->isEnabled(), windowOf(disk)->controlBar()->lockButton()->isEnabled()) << round;
        EXPECT_TRUE(menus.lockAction()->isChecked()) << round;

        // The file window in front: its own File items, and no disk record
        // for Find to act on behind it.
        f.activate(file);
        menus.refreshCommandItems();
        EXPECT_EQ(bridge.currentDocument(), file) << round;
        EXPECT_EQ(menus.duplicateAction()->text(), saveAs) << round;
        EXPECT_TRUE(menus.duplicateAction()->isEnabled()) << round;
        EXPECT_TRUE(menus.saveAction()->isEnabled()) << round;
        EXPECT_FALSE(diskRecords.disassembleActions.get().value) << round;
        EXPECT_FALSE(diskRecords.hexSearchActions.get().value) << round;
        menus.findAction()->trigger();
        EXPECT_TRUE(file->window()->content().searchState().isShowing.get()) << round;
        // Closed again so that the second round starts with the search hidden and its check proves
        // something.
        file->window()->content().searchState().close();
    }
}

} // namespace
} // namespace kx
