// The program as a user drives it: disk images made by the real tools open
// from the command line in disk windows, commands come from the menus, and
// the results are checked by the tools that made the images. Screenshots of
// each step land in the build folder.
#include "DiskImageFixtures.h"
#include "ExFATEntryWriter.h"

#include "app/KestrelixApp.h"
#include "diskwindow/DiskBreadcrumbBar.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDirectoryScreen.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "document/MemoryPasteboard.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "foundation/SettingsStore.h"
#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"
#include "platform/LabeledPicker.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridDelegate.h"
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

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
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

// The file each volume's root directory holds, by the tree's title of the volume.
constexpr const char* kFAT16File = "Notiz auf FAT16.txt";
constexpr const char* kFAT32File = "Notiz auf FAT32.txt";
constexpr const char* kExFATFile = "Notiz auf exFAT.txt";
constexpr const char* kNTFSFile = "Notiz auf NTFS.txt";

// The volume recipes: each formats "$v" and puts its file into the root.
std::string fatVolume(int bits, const char* label, const char* file) {
    return "v=%s; mkfs.fat -F " + std::to_string(bits) + " -s 1 -n " + label + " \"$v\" && echo Inhalt > \"$v.txt\" && " +
           "mcopy -i \"$v\" \"$v.txt\" " + shellQuoted(std::string("::/") + file);
}
std::string ntfsVolume() {
    return std::string("v=%s; mkntfs -F -f -Q -L KXNTFS \"$v\" && echo Inhalt > \"$v.txt\" && ntfscp -f \"$v\" \"$v.txt\" ") +
           shellQuoted(kNTFSFile);
}

// No tool writes files onto exFAT without a driver: an empty file's entry
// set goes into the first free slot of the root directory.
void putFileOnExFAT(const fs::path& image, std::uint64_t volumeSector) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    const auto volume = static_cast<std::streamoff>(volumeSector * test::kFixtureSectorBytes);
    Bytes boot(512);
    file.seekg(volume);
    file.read(reinterpret_cast<char*>(boot.data()), std::streamsize(boot.size()));
    const std::uint64_t sectorBytes = std::uint64_t{1} << readUInt8(boot, 108);
    const std::uint64_t clusterBytes = sectorBytes << readUInt8(boot, 109);
    const std::uint64_t root = std::uint64_t(volume) + readUInt32LE(boot, 88) * sectorBytes +
                               (readUInt32LE(boot, 96) - 2) * clusterBytes;
    Bytes slots(clusterBytes);
    file.seekg(static_cast<std::streamoff>(root));
    file.read(reinterpret_cast<char*>(slots.data()), std::streamsize(slots.size()));
    std::uint64_t free = 0;
    while (free < slots.size() && slots[free] != 0) free += 32;
    const std::u16string name(kExFATFile, kExFATFile + std::char_traits<char>::length(kExFATFile));
    const Bytes set = test::exFATFileSet(name, 0x20, false, 0, 0);
    ASSERT_LE(free + set.size(), slots.size());
    file.seekp(static_cast<std::streamoff>(root + free));
    file.write(reinterpret_cast<const char*>(set.data()), std::streamsize(set.size()));
    ASSERT_TRUE(file.good());
}

// FAT16, FAT32 and exFAT behind an MBR.
fs::path makeMBRVolumesImage(const test::TemporaryFolder& folder) {
    const fs::path image = folder / "volumes-mbr.img";
    runChecked("truncate -s 80M " + shellQuoted(image.string()));
    runChecked("printf 'label: dos\\nunit: sectors\\n"
               "start=2048, size=32768, type=6\\n"
               "start=34816, size=81920, type=c\\n"
               "start=116736, size=32768, type=7\\n' | sfdisk -q " + shellQuoted(image.string()));
    test::placeVolumes(folder, image,
                       {{2048, 32768, fatVolume(16, "KXFAT16", kFAT16File)},
                        {34816, 81920, fatVolume(32, "KXFAT32", kFAT32File)},
                        {116736, 32768, "mkfs.exfat -L KXEXFAT %s"}});
    putFileOnExFAT(image, 116736);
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
                       {{2048, 32768, fatVolume(16, "KXFAT16", kFAT16File)},
                        {34816, 81920, fatVolume(32, "KXFAT32", kFAT32File)},
                        {116736, 32768, "mkfs.exfat -L KXEXFAT %s"},
                        {149504, 32768, ntfsVolume()},
                        {182272, 262144, "mkapfs -L KXAPFS %s"}});
    putFileOnExFAT(image, 116736);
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

// The bytes cmp -l finds changed, by offset from 0 (cmp counts from 1 and
// prints the bytes in octal).
std::map<std::uint64_t, unsigned> changedBytes(const fs::path& before, const fs::path& after) {
    std::istringstream lines(test::runCommand("cmp -l " + shellQuoted(before.string()) + " " +
                                              shellQuoted(after.string())).output);
    std::map<std::uint64_t, unsigned> changed;
    std::uint64_t offset = 0;
    unsigned was = 0;
    unsigned now = 0;
    while (lines >> offset >> std::oct >> was >> now >> std::dec) changed[offset - 1] = now;
    return changed;
}

// A copy of the image as it was, to compare with after Apply.
fs::path keptCopy(const fs::path& image) {
    const fs::path copy = image.string() + ".before";
    runChecked("cp --sparse=always " + shellQuoted(image.string()) + " " + shellQuoted(copy.string()));
    return copy;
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
        std::string file = "e2e_" + QGuiApplication::platformName().toStdString() + "_" + name + ".png";
        std::replace(file.begin(), file.end(), ' ', '_');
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
    // ---- The rows of the screen on show, found, read and clicked as a user does.
    struct Step {
        std::string title;       // held by the row's title
        std::string value = {};  // held by its value
    };
    static PropertyGridView* shownGrid(DiskWindow& window) {
        if (auto* screen = qobject_cast<DiskNodeScreen*>(window.screenView())) return screen->grid();
        if (auto* screen = qobject_cast<DiskDirectoryScreen*>(window.screenView())) return screen->grid();
        return nullptr;
    }
    // The first row, depth first, matching the last step and accepted, below rows matching the steps before it.
    using Accept = bool (*)(const PropertyNode&);
    static PropertyNodePtr findRow(const std::vector<PropertyNodePtr>& nodes, std::span<const Step> path, Accept accept) {
        if (path.empty()) return nullptr;
        const Step& step = path.front();
        for (const auto& node : nodes) {
            const bool matches = node->title.find(step.title) != std::string::npos &&
                                 (step.value.empty() || node->value.value_or("").find(step.value) != std::string::npos);
            if (matches && path.size() == 1 && accept(*node)) return node;
            if (auto found = findRow(node->children, matches ? path.subspan(1) : path, accept)) return found;
        }
        return nullptr;
    }
    static PropertyNodePtr findRow(DiskWindow& window, const std::vector<Step>& path,
                                   Accept accept = [](const PropertyNode&) { return true; }) {
        PropertyGridView* grid = shownGrid(window);
        return grid ? findRow(grid->roots(), std::span(path), accept) : nullptr;
    }
    static void describeRows(const std::vector<PropertyNodePtr>& nodes, int depth, std::string& text) {
        for (const auto& node : nodes) {
            text += std::string(std::size_t(depth) * 2, ' ') + node->title + " = " + node->value.value_or("") +
                    (node->actionTitle ? " [" + *node->actionTitle + "]" : "") + "\n";
            if (depth < 3) describeRows(node->children, depth + 1, text);
        }
    }
    // What the screen shows, for failure messages.
    static std::string shownRows(DiskWindow& window) {
        std::string text;
        if (PropertyGridView* grid = shownGrid(window)) describeRows(grid->roots(), 0, text);
        return text;
    }
    // Opens the collapsed groups above the row with their disclosure triangles and scrolls to it.
    static QRect revealRow(PropertyGridView& grid, const PropertyNode& row, int column) {
        FlatOutlineView& outline = *grid.outlineView();
        std::vector<QModelIndex> above;
        for (QModelIndex at = grid.model()->indexOf(&row).parent(); at.isValid(); at = at.parent()) above.push_back(at);
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            if (outline.isExpanded(*it)) continue;
            outline.scrollTo(*it);
            const QRect cell = outline.visualRect(*it);
            const QRect toggle = grid.delegate()->layout(*PropertyGridModel::nodeOf(*it), cell, 0).disclosure;
            QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, toggle.center());
            const QModelIndex group = *it;
            EXPECT_TRUE(waitFor([&] { return outline.isExpanded(group); }, 5000)) << row.title;
        }
        const QModelIndex cell = grid.model()->indexOf(&row, column);
        outline.scrollTo(cell);
        QCoreApplication::processEvents();
        return outline.visualRect(cell);
    }
    // Clicks the row's button, found by its path.
    void clickButton(DiskWindow& window, const std::vector<Step>& path) {
        const PropertyNodePtr row = findRow(window, path, [](const PropertyNode& node) { return bool(node.action); });
        ASSERT_TRUE(row) << path.begin()->title << " in\n" << shownRows(window);
        PropertyGridView& grid = *shownGrid(window);
        const QRect cell = revealRow(grid, *row, 1);
        const QRect button = grid.delegate()->layout(*row, cell, 1).primaryButton;
        ASSERT_FALSE(button.isEmpty()) << row->title;
        QTest::mouseClick(grid.outlineView()->viewport(), Qt::LeftButton, {}, button.center());
    }
    // Double-clicks the row's value, types the text into the field that opens and presses Return.
    void typeIntoField(DiskWindow& window, const std::vector<Step>& path, const QString& text) {
        const PropertyNodePtr row = findRow(window, path, [](const PropertyNode& node) { return bool(node.onCommitText); });
        ASSERT_TRUE(row) << path.begin()->title << " in\n" << shownRows(window);
        PropertyGridView& grid = *shownGrid(window);
        const QRect place = revealRow(grid, *row, 1);
        FlatOutlineView& outline = *grid.outlineView();
        QTest::mouseDClick(outline.viewport(), Qt::LeftButton, {}, QPoint(place.left() + 20, place.center().y()));
        auto* edit = qobject_cast<QLineEdit*>(outline.indexWidget(grid.model()->indexOf(row.get(), 1)));
        ASSERT_NE(edit, nullptr) << row->title;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // Clicks the breadcrumb link of a history entry.
    static void clickBreadcrumb(DiskWindow& window, int entry) {
        for (auto* link : window.breadcrumbBar()->findChildren<QPushButton*>())
            if (link->isVisible() && link->property("historyIndex").toLongLong() == entry) {
                QTest::mouseClick(link, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no breadcrumb link " << entry << " in "
                      << window.breadcrumbBar()->titles().join(" > ").toStdString();
    }
    // Waits for a screen of the kind, in structure mode, to be on show.
    static bool waitForScreen(DiskWindow& window, DiskScreenKind::Case kind) {
        return waitFor([&] {
            const auto screen = window.session().currentScreen();
            return screen && screen->kind.kindCase() == kind && shownGrid(window) &&
                   !window.session().isLoading.get();
        }, 20000);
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
    const fs::path original = keptCopy(image);
    DiskWindow& window = open(image);
    DiskSession& session = window.session();
    QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<DiskNodeScreen*>(window.screenView()) != nullptr; }, 5000));
    typeIntoField(window, {{localized("mbr_disk_signature")}}, QStringLiteral("12345678"));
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

    // Only the four signature bytes changed.
    EXPECT_EQ(changedBytes(original, image),
              (std::map<std::uint64_t, unsigned>{{440, 0x12}, {441, 0x34}, {442, 0x56}, {443, 0x78}}));
    const std::string dump = test::runChecked("sfdisk -d " + shellQuoted(image.string()));
    // The field shows the bytes in disk order; sfdisk reads them as a little-endian number.
    EXPECT_NE(dump.find("label-id: 0x78563412"), std::string::npos) << dump;
}

// Steps that drive screens landing with other changes; each says what it waits for.
// From the partition table into every volume's root directory by the rows'
// buttons, back and forward with the control bar's arrows, and up to the
// table again by the breadcrumbs.
TEST_F(EndToEndTest, WalksIntoEveryVolumesRootDirectoryByClicks) {
    using Kind = DiskScreenKind::Case;
    struct Volume {
        std::string entry;                     // the partition's group on the table screen
        std::vector<std::vector<Step>> clicks;  // the buttons from the volume to its root directory
        Kind root;
        std::string listed;                    // a file the root must list
    };
    const std::string firstLBA = localized("volume_gpt_start_lba_label");
    const std::string firstSector = localized("partition_first_lba_label");
    const std::string rootDirectory = localized("fat_root_directory_label");
    const Volume fat16{"", {{{rootDirectory}}}, Kind::directory, kFAT16File};
    const Volume fat32{"", {{{rootDirectory}}}, Kind::directory, kFAT32File};
    const Volume exFAT{"", {{{localized("exfat_first_cluster_root_dir_label")}}}, Kind::exFATDirectory, kExFATFile};
    const Volume ntfs{"NTFS", {{{localized("ntfs_first_mft_cluster_label")}}}, Kind::ntfsDirectory, kNTFSFile};
    // apfsprogs leaves the root empty, and no tool here writes to APFS.
    const Volume apfs{"APFS", {{{"KXAPFS"}}, {{localized("apfs_root_directory_label")}}}, Kind::apfsDirectory,
                      localized("apfs_directory_empty")};
    struct Image {
        const char* name;
        fs::path (*make)(const test::TemporaryFolder&);
        std::vector<std::vector<Step>> toTable;  // the buttons from the first screen to the partition table
        std::string startButton;               // the button of an entry that leads to its volume
        std::vector<Volume> volumes;
    };
    const auto named = [](Volume volume, std::string entry) { return volume.entry = std::move(entry), volume; };
    const Image images[] = {
        {"mbr", makeMBRVolumesImage, {}, firstSector,
         {named(fat16, "Partition 1"), named(fat32, "Partition 2"), named(exFAT, "Partition 3")}},
        {"gpt", makeGPTVolumesImage, {{{"Partition 1"}, {firstSector}}}, firstLBA,
         {named(fat16, "Fat16"), named(fat32, "Fat32"), named(exFAT, "ExFAT"), ntfs, apfs}},
    };
    for (const auto& image : images) {
        DiskWindow& window = open(image.make(folder));
        DiskSession& session = window.session();
        DiskControlBar& bar = *window.controlBar();
        const auto at = [&](std::int64_t index) {
            return waitFor([&] { return session.currentIndex.get() == index && shownGrid(window); }, 20000);
        };
        for (const auto& path : image.toTable) clickButton(window, path);
        const auto table = std::int64_t(image.toTable.size());
        ASSERT_TRUE(at(table)) << image.name;
        for (const auto& volume : image.volumes) {
            SCOPED_TRACE(std::string(image.name) + " " + volume.entry);
            clickButton(window, {{volume.entry}, {image.startButton}});
            ASSERT_TRUE(at(table + 1)) << shownRows(window);
            for (const auto& path : volume.clicks) {
                const std::int64_t next = session.currentIndex.get() + 1;
                clickButton(window, path);
                ASSERT_TRUE(at(next)) << session.currentIndex.get() << " "
                                      << (window.screenView() ? window.screenView()->metaObject()->className() : "none")
                                      << shownRows(window);
            }
            ASSERT_TRUE(waitForScreen(window, volume.root)) << shownRows(window);
            const auto lists = [&] { return shownRows(window).find(volume.listed) != std::string::npos; };
            EXPECT_TRUE(waitFor(lists, 20000)) << shownRows(window);
            const std::int64_t root = session.currentIndex.get();
            EXPECT_EQ(window.breadcrumbBar()->titles().size(), root + 1);
            screenshot(window, std::string(image.name) + "_" + volume.entry + "_root");

            QTest::mouseClick(bar.backButton(), Qt::LeftButton);
            ASSERT_TRUE(at(root - 1));
            QTest::mouseClick(bar.forwardButton(), Qt::LeftButton);
            ASSERT_TRUE(at(root));
            EXPECT_TRUE(waitForScreen(window, volume.root));
            EXPECT_TRUE(waitFor(lists, 20000)) << shownRows(window);
            clickBreadcrumb(window, int(table));
            ASSERT_TRUE(at(table));
        }
    }
}

TEST_F(EndToEndTest, TypesAByteInTheHexScreenAndApplies) {
    const fs::path image = makeMBRVolumesImage(folder);
    const fs::path original = keptCopy(image);
    DiskWindow& window = open(image);
    DiskSession& session = window.session();
    QTest::mouseClick(window.controlBar()->displayModePicker()->segment(0), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return qobject_cast<DiskHexScreen*>(window.screenView()) && !session.hexWindowData.get().empty();
    }, 20000));
    QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 10000));

    // A byte of the boot code area, which the partition table does not use:
    // the first point, from the left, of its hex digits.
    constexpr std::int64_t target = 0x20;
    HexContentView& hex = *qobject_cast<DiskHexScreen*>(window.screenView())->hexView();
    ASSERT_EQ(hex.baseOffset(), 0);
    std::optional<QPoint> place;
    for (int y = 2; y < hex.viewport()->height() && !place; y += 2)
        for (int x = 0; x < hex.viewport()->width() && !place; x += 1)
            if (hex.byteAt(QPoint(x, y)) == target) place = QPoint(x + 1, y);
    ASSERT_TRUE(place);
    QTest::mouseClick(hex.viewport(), Qt::LeftButton, {}, *place);
    QTest::keyClicks(&hex, QStringLiteral("a5"));
    ASSERT_TRUE(waitFor([&] { return session.hasPendingEdits(); }, 5000));
    screenshot(window, "mbr_hex_typed");
    QTest::mouseClick(window.pendingEditsBar()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.hasPendingEdits() && !session.isApplyingEdits.get(); }));
    EXPECT_FALSE(session.lastApplyEditsError.get().has_value());
    screenshot(window, "mbr_hex_applied");

    EXPECT_EQ(changedBytes(original, image), (std::map<std::uint64_t, unsigned>{{target, 0xA5}}));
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
