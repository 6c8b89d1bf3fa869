// The program as a user drives it: disk images made by the real tools open
// from the command line in disk windows, commands come from the menus, and
// the results are checked by the tools that made the images. Screenshots of
// each step land in the build folder.
#include "DiskImageFixtures.h"

#include "app/KestrelixApp.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "document/MemoryPasteboard.h"
#include "foundation/Localizer.h"
#include "foundation/SettingsStore.h"
#include "hexview/HexFont.h"
#include "platform/LabeledPicker.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridView.h"
#include "platform/QtExecutor.h"
#include "platform/ToolbarSegmentButton.h"
#include "session/DiskSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::PlacedVolume;
using test::runChecked;
using test::shellQuoted;

QApplication& app() {
    static int argc = 1;
    static char name[] = "test_e2e";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        installHexFontMeasurer();
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *instance;
}

bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// The user's answers to the disk windows' questions and panels.
struct UserAnswers final : DiskWindowPrompts {
    bool goOn = true;
    std::optional<QString> imageDestination;
    QStringList questions;
    QStringList messages;
    bool confirm(QWidget*, const QString& title, const QString&, const QString&) override {
        questions << title;
        return goOn;
    }
    void inform(QWidget*, const QString& title, const QString& text) override { messages << title + ": " + text; }
    std::optional<QString> chooseImageFile(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseNewISOPath(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseImageDestination(QWidget*, const QString&) override { return imageDestination; }
};

// FAT16, FAT32 and exFAT behind an MBR.
fs::path makeMBRVolumesImage(const test::TemporaryFolder& folder) {
    const fs::path image = folder / "volumes-mbr.img";
    runChecked("truncate -s 80M " + shellQuoted(image.string()));
    runChecked("printf 'label: dos\\nunit: sectors\\n"
               "start=2048, size=32768, type=6\\n"
               "start=34816, size=81920, type=c\\n"
               "start=116736, size=32768, type=7\\n' | sfdisk -q " + shellQuoted(image.string()));
    test::placeVolumes(folder, image,
                       {{2048, 32768, "mkfs.fat -F 16 -s 1 -n KXFAT16 %s"},
                        {34816, 81920, "mkfs.fat -F 32 -s 1 -n KXFAT32 %s"},
                        {116736, 32768, "mkfs.exfat -L KXEXFAT %s"}});
    return image;
}

// FAT16, FAT32, exFAT, NTFS and APFS behind a GPT.
fs::path makeGPTVolumesImage(const test::TemporaryFolder& folder) {
    const fs::path image = folder / "volumes-gpt.img";
    runChecked("truncate -s 240M " + shellQuoted(image.string()));
    runChecked("sgdisk -n 1:2048:+16M -t 1:0700 -c 1:Fat16 -n 2:0:+40M -t 2:0700 -c 2:Fat32 "
               "-n 3:0:+16M -t 3:0700 -c 3:ExFAT -n 4:0:+16M -t 4:0700 -c 4:NTFS -n 5:0:+128M -t 5:AF0A -c 5:APFS " +
               shellQuoted(image.string()) + " >/dev/null");
    test::placeVolumes(folder, image,
                       {{2048, 32768, "mkfs.fat -F 16 -s 1 -n KXFAT16 %s"},
                        {34816, 81920, "mkfs.fat -F 32 -s 1 -n KXFAT32 %s"},
                        {116736, 32768, "mkfs.exfat -L KXEXFAT %s"},
                        {149504, 32768, "mkntfs -F -f -Q -L KXNTFS %s"},
                        {182272, 262144, "mkapfs -L KXAPFS %s"}});
    return image;
}

fs::path makeISOImage(const test::TemporaryFolder& folder, bool joliet) {
    const fs::path tree = folder / "isotree";
    runChecked("mkdir -p " + shellQuoted((tree / "Ordner").string()) + " && echo Inhalt > " +
               shellQuoted((tree / "Ordner/datei.txt").string()) + " && echo Zweite > " +
               shellQuoted((tree / "liesmich.txt").string()));
    const fs::path iso = folder / (joliet ? "joliet.iso" : "plain.iso");
    runChecked(std::string("xorriso -as mkisofs -quiet ") + (joliet ? "-J " : "") + "-V KXE2E -o " +
               shellQuoted(iso.string()) + " " + shellQuoted(tree.string()) + " 2>/dev/null");
    return iso;
}

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        app();
        DiskWindowPrompts::install(&answers);
        kestrelix = std::make_unique<KestrelixApp>(settings, QtExecutor::shared(), pasteboard, true);
    }
    void TearDown() override {
        for (DiskDocument* document : std::vector(DiskDocument::documents()))
            if (document->window()) document->window()->close();
        kestrelix.reset();
        waitFor([] { return DiskDocument::documents().empty(); }, 5000);
        DiskWindowPrompts::install(nullptr);
    }

    // Opens the image as the command line does and waits for its window.
    DiskWindow& open(const fs::path& image) {
        const std::size_t before = DiskDocument::documents().size();
        kestrelix->launch({QString::fromStdString(image.string())});
        EXPECT_TRUE(waitFor([&] {
            const auto& documents = DiskDocument::documents();
            return documents.size() > before && documents.back()->window() && documents.back()->window()->isVisible() &&
                   !documents.back()->session().isLoading.get();
        }));
        DiskWindow& window = *DiskDocument::documents().back()->window();
        window.resize(1100, 760);
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        waitFor([&] { return QApplication::activeWindow() == &window; }, 2000);
        return window;
    }
    void screenshot(DiskWindow& window, const std::string& name) {
        QCoreApplication::processEvents();
        const std::string file = "e2e_" + QGuiApplication::platformName().toStdString() + "_" + name + ".png";
        ASSERT_TRUE(window.grab().save(QString::fromStdString(file)));
        std::cout << "screenshot: " << fs::absolute(file).string() << "\n";
    }
    QAction* menuItem(DiskWindow& window, const char* key) {
        const QString title = QString::fromStdString(localized(key));
        for (QAction* menu : window.menuBar()->actions())
            if (menu->menu())
                for (QAction* item : menu->menu()->actions())
                    if (item->text() == title) return item;
        return nullptr;
    }
    // Titles of the tree's nodes, depth first.
    static void collectTitles(const DiskPartitionNode& node, std::vector<std::string>& titles) {
        titles.push_back(node.title);
        if (node.children)
            for (const auto& child : *node.children) collectTitles(child, titles);
    }
    static std::vector<std::string> treeTitles(DiskWindow& window) {
        std::vector<std::string> titles;
        if (const auto& root = window.session().rootNode.get()) collectTitles(*root, titles);
        return titles;
    }

    test::TemporaryFolder folder;
    MemorySettingsStore settings;
    MemoryPasteboard pasteboard;
    UserAnswers answers;
    std::unique_ptr<KestrelixApp> kestrelix;
};

std::string joined(const std::vector<std::string>& titles) {
    std::string text;
    for (const auto& title : titles) text += title + " | ";
    return text;
}

TEST_F(EndToEndTest, OpensPartitionedImagesAndShowsEveryVolume) {
    struct Case {
        const char* name;
        fs::path (*make)(const test::TemporaryFolder&);
        std::vector<const char*> volumes;  // file systems the tree must show
    };
    const Case cases[] = {
        {"mbr", makeMBRVolumesImage, {"(FAT16)", "(FAT32)", "(exFAT)"}},
        {"gpt", makeGPTVolumesImage, {"Fat16 (FAT16)", "Fat32 (FAT32)", "ExFAT (exFAT)", "NTFS (NTFS)", "APFS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskWindow& window = open(c.make(folder));
        ASSERT_EQ(window.contentState(), QStringLiteral("screens"));
        const std::string titles = joined(treeTitles(window));
        for (const char* volume : c.volumes) EXPECT_NE(titles.find(volume), std::string::npos) << titles;
        screenshot(window, std::string(c.name) + "_root");
    }
}

TEST_F(EndToEndTest, OpensISOImagesWithAndWithoutJoliet) {
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "joliet" : "plain");
        DiskWindow& window = open(makeISOImage(folder, joliet));
        ASSERT_EQ(window.contentState(), QStringLiteral("screens"));
        const auto& root = window.session().rootNode.get();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->kind.kindCase(), DiskPartitionNodeKind::Case::iso9660);
        const bool hasJoliet = root->children && std::any_of(root->children->begin(), root->children->end(), [](const auto& child) {
            return child.kind.kindCase() == DiskPartitionNodeKind::Case::iso9660Joliet;
        });
        EXPECT_EQ(hasJoliet, joliet) << joined(treeTitles(window));
        // The finder toggle shows for ISO images.
        EXPECT_TRUE(window.controlBar()->isoFinderButton()->parentWidget()->isVisibleTo(window.controlBar()));
        screenshot(window, joliet ? "iso_joliet" : "iso_plain");
    }
}

TEST_F(EndToEndTest, WritesTheMBRImageToAFileFromTheMenu) {
    const fs::path image = makeMBRVolumesImage(folder);
    DiskWindow& window = open(image);
    QAction* item = menuItem(window, "disk_write_image_menu_item");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitFor([&] { return item->isEnabled(); }, 5000));
    const fs::path copy = folder / "copy.img";
    answers.imageDestination = QString::fromStdString(copy.string());
    item->trigger();
    ASSERT_TRUE(waitFor([&] { return !answers.messages.isEmpty(); }));
    screenshot(window, "mbr_imaged");
    EXPECT_EQ(answers.questions, QStringList{QString::fromStdString(localized("disk_write_image_estimate_title"))});
    EXPECT_TRUE(answers.messages[0].startsWith(QString::fromStdString(localized("disk_write_image_succeeded_title"))))
        << answers.messages[0].toStdString();
    EXPECT_EQ(test::runCommand("cmp " + shellQuoted(image.string()) + " " + shellQuoted(copy.string())).exitCode, 0);
    EXPECT_FALSE(fs::exists(copy.string() + ".partial"));
}

TEST_F(EndToEndTest, WalksTheDisplayModesAndTheLockWithTheMouse) {
    DiskWindow& window = open(makeGPTVolumesImage(folder));
    DiskControlBar& bar = *window.controlBar();
    DiskSession& session = window.session();

    QTest::mouseClick(bar.displayModePicker()->segment(0), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return session.hexSettings.displayMode.get() == DisplayMode::hex && !session.isLoading.get() &&
               !session.hexWindowData.get().empty();
    }, 10000));
    QTest::qWait(50);
    screenshot(window, "gpt_hex");
    QTest::mouseClick(bar.displayModePicker()->segment(2), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.hexSettings.displayMode.get() == DisplayMode::structure; }, 5000));
    QTest::mouseClick(bar.errorSearchToggle(), Qt::LeftButton);
    QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 10000));
    EXPECT_EQ(answers.questions, QStringList{QString::fromStdString(localized("disk_unlock_warning_title"))});
    screenshot(window, "gpt_unlocked_findings");
    QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !session.isUnlockedForEditing.get(); }, 10000));
}

TEST_F(EndToEndTest, EditsTheDiskSignatureInItsFieldAndApplies) {
    const fs::path image = makeMBRVolumesImage(folder);
    const fs::path original = folder / "original.img";
    runChecked("cp --sparse=always " + shellQuoted(image.string()) + " " + shellQuoted(original.string()));
    DiskWindow& window = open(image);
    DiskSession& session = window.session();
    QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<DiskNodeScreen*>(window.screenView()) != nullptr; }, 5000));
    PropertyGridView& grid = *qobject_cast<DiskNodeScreen*>(window.screenView())->grid();
    PropertyNodePtr signature;
    for (const auto& row : grid.roots())
        if (row->title == localized("mbr_disk_signature")) signature = row;
    ASSERT_TRUE(signature) << "no disk signature row";
    auto* outline = grid.outlineView();
    const QModelIndex cell = grid.model()->indexOf(signature.get(), 1);
    const QRect place = outline->visualRect(cell);
    QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, QPoint(place.left() + 20, place.center().y()));
    auto* edit = qobject_cast<QLineEdit*>(outline->indexWidget(cell));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("12345678"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return session.hasPendingEdits(); }, 5000));
    screenshot(window, "mbr_signature_staged");

    QTest::mouseClick(window.pendingEditsBar()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.hasPendingEdits() && !session.isApplyingEdits.get(); }));
    EXPECT_FALSE(session.lastApplyEditsError.get().has_value());
    QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.isUnlockedForEditing.get(); }, 10000));
    // The screen reads the sector again and shows what is on the disk now.
    const auto shownSignature = [&]() -> std::string {
        auto* screen = qobject_cast<DiskNodeScreen*>(window.screenView());
        if (!screen) return {};
        for (const auto& row : screen->grid()->roots())
            if (row->title == localized("mbr_disk_signature") && row->value) return *row->value;
        return {};
    };
    EXPECT_TRUE(waitFor([&] { return shownSignature().find("12345678") != std::string::npos; }, 5000))
        << shownSignature();
    screenshot(window, "mbr_signature_applied");

    // Only the four signature bytes changed (cmp -l counts from 1).
    const auto changed = test::runCommand("cmp -l " + shellQuoted(original.string()) + " " + shellQuoted(image.string()));
    std::istringstream lines(changed.output);
    std::vector<long> offsets;
    for (long offset = 0, a = 0, b = 0; lines >> offset >> a >> b;) offsets.push_back(offset - 1);
    ASSERT_FALSE(offsets.empty()) << changed.output;
    for (long offset : offsets) EXPECT_TRUE(offset >= 440 && offset < 444) << changed.output;
    const std::string dump = test::runChecked("sfdisk -d " + shellQuoted(image.string()));
    // The field shows the bytes in disk order; sfdisk reads them as a little-endian number.
    EXPECT_NE(dump.find("label-id: 0x78563412"), std::string::npos) << dump;
}

// Steps that drive screens landing with other changes; each says what it waits for.
TEST_F(EndToEndTest, OpensEveryVolumesRootDirectory) {
    GTEST_SKIP() << "waits for the directory screen (volume root folders)";
}

TEST_F(EndToEndTest, TypesAByteInTheHexScreenAndApplies) {
    GTEST_SKIP() << "waits for typing in the hex screen (hex and bitmap screens); then Apply and cmp -l";
}

TEST_F(EndToEndTest, EditsFATLabelExFATTimestampAndGPTNameThenToolsAccept) {
    GTEST_SKIP() << "not driven yet: walking into the volume and GPT header nodes, then their fields, Apply, "
                    "fsck.fat -n, fsck.exfat -n, sgdisk -v and cmp -l";
}

TEST_F(EndToEndTest, ChangesAnISOAndTheToolsAgree) {
    GTEST_SKIP() << "waits for the ISO finder screen (add a folder and a file, delete another; isovfy and "
                    "osirrox -extract)";
}

TEST_F(EndToEndTest, CodeScreenListsNamedFunctionsOfAPEWithPDBAndAMachO) {
    GTEST_SKIP() << "waits for the code screen";
}

} // namespace
} // namespace kx
