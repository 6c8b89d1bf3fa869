// The program as a user drives it: disk images made by the real tools open
// from the command line in disk windows, commands come from the menus, and
// the results are checked by the tools that made the images. Screenshots of
// each step land in the build folder.
#include "CodeFixture.h"
#include "DiskImageFixtures.h"
#include "ExFATEntryWriter.h"
#include "GuiTestApplication.h"

#include "app/KestrelixApp.h"
#include "codeviews/CodeDisassemblyPane.h"
#include "diskwindow/DiskBreadcrumbBar.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskDirectoryScreen.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskISOFinderScreen.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "pasteboard/MemoryPasteboard.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "foundation/SettingsStore.h"
#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderView.h"
#include "fsviews/ISONamePromptSheet.h"
#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"
#include "platform/LabeledPicker.h"
#include "propertygrid/DateTimePopup.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridDelegate.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridView.h"
#include "platform/QtExecutor.h"
#include "platform/ToolbarSegmentButton.h"
#include "session/DiskSession.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::PlacedVolume;
using test::runChecked;
using test::shellQuoted;

QApplication& app() { return test::guiTestApplication(); }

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

// The file the fixtures put into each volume's root directory.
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
    // mkfs.exfat made it: shifts of at most 12 and 25 in sum.
    ASSERT_LE(readUInt8(boot, 108) + readUInt8(boot, 109), 25);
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
               shellQuoted(iso.string()) + " " + shellQuoted(tree.string()) + " 2>&1");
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
        waitFor([] { return DiskDocument::documents().empty(); }, 20000);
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
        activate(window);
        return window;
    }
    // What the window system does when the user clicks into a window.
    static void activate(DiskWindow& window) {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        waitFor([&] { return QApplication::activeWindow() == &window; }, 10000);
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
            text += std::string(std::size_t(depth) * 2, ' ') + node->title + " = " + node->value.value_or("");
            if (node->linkedSegments)
                for (const auto& segment : *node->linkedSegments) text += segment.text;
            text += (node->actionTitle ? " [" + *node->actionTitle + "]" : "") + "\n";
            if (depth < 3) describeRows(node->children, depth + 1, text);
        }
    }
    void expectListingNames(DiskWindow& window, const std::vector<std::string>& names, const std::string& shot);
    // The listing of the code screen on show.
    static std::string codeListing(DiskWindow& window) {
        std::string text;
        if (auto* screen = qobject_cast<DiskCodeScreen*>(window.screenView()))
            describeRows(screen->listing()->grid()->roots(), 0, text);
        return text;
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
            EXPECT_TRUE(waitFor([&] { return outline.isExpanded(group); }, 20000)) << row.title;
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
        waitForNewRows(grid, *row);
    }
    // A staged edit makes the screen's rows again; a user waits for them before clicking on.
    static void waitForNewRows(PropertyGridView& grid, const PropertyNode& edited) {
        QPointer<PropertyGridView> shown(&grid);
        EXPECT_TRUE(waitFor([&] { return !shown || !shown->model()->indexOf(&edited).isValid(); }, 20000))
            << "the rows stayed after the edit of " << edited.title;
    }
    // Clicks the breadcrumb link of a history entry, found by its text.
    static void clickBreadcrumb(DiskWindow& window, int entry) {
        const QStringList titles = window.breadcrumbBar()->titles();
        for (auto* link : window.breadcrumbBar()->findChildren<QPushButton*>())
            if (entry < titles.size() && link->isVisible() && link->text() == titles[entry]) {
                QTest::mouseClick(link, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no breadcrumb link " << entry << " in " << titles.join(" > ").toStdString();
    }
    // Double-clicks the row's date, steps the first part of the picker that opens (the day) up by one
    // with the arrow key and closes the picker, which keeps the date.
    void stepDateUp(DiskWindow& window, const std::vector<Step>& path) {
        const PropertyNodePtr row = findRow(window, path, [](const PropertyNode& node) { return bool(node.dateTimeEditor); });
        ASSERT_TRUE(row) << path.back().title << " in\n" << shownRows(window);
        PropertyGridView& grid = *shownGrid(window);
        const QRect place = revealRow(grid, *row, 1);
        QTest::mouseDClick(grid.outlineView()->viewport(), Qt::LeftButton, {}, QPoint(place.left() + 20, place.center().y()));
        QPointer<DateTimePopup> popup = grid.delegate()->openDatePopup();
        ASSERT_TRUE(popup) << row->title;
        ASSERT_TRUE(waitFor([&] { return popup->isVisible(); }, 20000));
        QTest::keyClick(popup->picker(), Qt::Key_Up);
        QTest::keyClick(popup, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return popup.isNull() || !popup->isVisible(); }, 20000));
        waitForNewRows(grid, *row);
    }
    // Unlocks with the lock button. The node on show is read again for
    // editing and its screen replaced once the read is in; a user who typed
    // before that would lose the field, so the steps wait for it.
    void unlock(DiskWindow& window) {
        DiskSession& session = window.session();
        const auto before = session.currentScreen();
        QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 20000));
        if (!before || before->kind.kindCase() != DiskScreenKind::Case::node) return;
        ASSERT_TRUE(waitFor([&] {
            const auto now = session.currentScreen();
            return now && !(now->id == before->id);
        }, 20000));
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
    // An image's copy is File > Duplicate; Write Disk to Image is for disks.
    QAction* item = menuItem(window, "duplicate_menu_item");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(menuItem(window, "disk_write_image_menu_item"), nullptr);
    EXPECT_FALSE(menuItem(window, "disk_write_image_menu_item")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return item->isEnabled(); }, 20000));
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
               !session.hex().hexWindowData.get().empty();
    }, 20000));
    QTest::qWait(50);
    screenshot(window, "gpt_hex");
    QTest::mouseClick(bar.displayModePicker()->segment(2), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.hexSettings.displayMode.get() == DisplayMode::structure; }, 20000));
    QTest::mouseClick(bar.errorSearchToggle(), Qt::LeftButton);
    QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return session.isUnlockedForEditing.get(); }, 20000));
    EXPECT_EQ(answers.questions, QStringList{QString::fromStdString(localized("disk_unlock_warning_title"))});
    screenshot(window, "gpt_unlocked_findings");
    QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !session.isUnlockedForEditing.get(); }, 20000));
}

TEST_F(EndToEndTest, EditsTheDiskSignatureInItsFieldAndApplies) {
    const fs::path image = makeMBRVolumesImage(folder);
    const fs::path original = keptCopy(image);
    // mkfs writes a random signature: the new bytes differ from each old one.
    const Bytes before = test::readFileBytes(original.string());
    ASSERT_GE(before.size(), 444u);
    std::map<std::uint64_t, unsigned> expected;
    std::string typed;
    std::string labelID;
    for (std::uint64_t at = 440; at < 444; ++at) {
        const unsigned byte = before[at] ^ 0xA5u;
        expected[at] = byte;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        typed += pair;
        std::snprintf(pair, sizeof pair, "%02x", byte);
        labelID = pair + labelID;  // sfdisk reads the bytes as a little-endian number
    }
    DiskWindow& window = open(image);
    DiskSession& session = window.session();
    unlock(window);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<DiskNodeScreen*>(window.screenView()) != nullptr; }, 20000));
    typeIntoField(window, {{localized("mbr_disk_signature")}}, QString::fromStdString(typed));
    ASSERT_TRUE(waitFor([&] { return session.hasPendingEdits(); }, 20000));
    screenshot(window, "mbr_signature_staged");

    QTest::mouseClick(window.pendingEditsBar()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.hasPendingEdits() && !session.isApplyingEdits.get(); }));
    EXPECT_FALSE(session.lastApplyEditsError.get().has_value());
    QTest::mouseClick(window.controlBar()->lockButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.isUnlockedForEditing.get(); }, 20000));
    // The screen reads the sector again and shows what is on the disk now.
    const auto shownSignature = [&]() -> std::string {
        auto* screen = qobject_cast<DiskNodeScreen*>(window.screenView());
        if (!screen) return {};
        for (const auto& row : screen->grid()->roots())
            if (row->title == localized("mbr_disk_signature") && row->value) return *row->value;
        return {};
    };
    EXPECT_TRUE(waitFor([&] { return shownSignature().find(typed) != std::string::npos; }, 20000))
        << shownSignature();
    screenshot(window, "mbr_signature_applied");

    // Only the four signature bytes changed.
    EXPECT_EQ(changedBytes(original, image), expected);
    const std::string dump = test::runChecked("sfdisk -d " + shellQuoted(image.string()));
    // The field shows the bytes in disk order.
    EXPECT_NE(dump.find("label-id: 0x" + labelID), std::string::npos) << dump;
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
            // Rows built before the staged bytes are read in are replaced.
        return waitFor([&] {
            const auto* node = qobject_cast<DiskNodeScreen*>(window.screenView());
            return session.currentIndex.get() == index && shownGrid(window) && (!node || node->showsStagedEdits());
        }, 20000);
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
        return qobject_cast<DiskHexScreen*>(window.screenView()) && !session.hex().hexWindowData.get().empty();
    }, 20000));
    unlock(window);

    // A byte of the boot code area, which the partition table does not use:
    // the first point, from the left, of its hex digits (a click in the
    // offset column would put the caret in the text pane).
    constexpr std::int64_t target = 0x20;
    HexContentView& hex = *qobject_cast<DiskHexScreen*>(window.screenView())->hexView();
    ASSERT_EQ(hex.baseOffset(), 0);
    std::optional<QPoint> place;
    for (int y = 2; y < hex.viewport()->height() && !place; y += 2)
        for (int x = 0; x < hex.viewport()->width() && !place; x += 1)
            if (hex.layout().isInHexPane(hex.contentPoint(QPointF(x, y)).x) && hex.byteAt(QPoint(x, y)) == target)
                place = QPoint(x + 1, y);
    ASSERT_TRUE(place);
    QTest::mouseClick(hex.viewport(), Qt::LeftButton, {}, *place);
    QTest::keyClicks(&hex, QStringLiteral("a5"));
    ASSERT_TRUE(waitFor([&] { return session.hasPendingEdits(); }, 20000));
    screenshot(window, "mbr_hex_typed");
    QTest::mouseClick(window.pendingEditsBar()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.hasPendingEdits() && !session.isApplyingEdits.get(); }));
    EXPECT_FALSE(session.lastApplyEditsError.get().has_value());
    screenshot(window, "mbr_hex_applied");

    EXPECT_EQ(changedBytes(original, image), (std::map<std::uint64_t, unsigned>{{target, 0xA5}}));
}

// A byte range [begin, end) of an image.
struct ByteRange {
    std::uint64_t begin;
    std::uint64_t end;
    bool holds(std::uint64_t offset) const { return offset >= begin && offset < end; }
};

// The volume's bytes in a file of its own, for the checkers that read whole volumes.
fs::path volumeFile(const fs::path& image, std::uint64_t startSector, std::uint64_t sectors, const fs::path& into) {
    runChecked("dd if=" + shellQuoted(image.string()) + " of=" + shellQuoted(into.string()) + " bs=512 skip=" +
               std::to_string(startSector) + " count=" + std::to_string(sectors) + " status=none");
    return into;
}

// A FAT volume label (in its boot sector and in its root directory, which
// fsck.fat wants equal), an exFAT file's modification date and a GPT
// partition name, edited in their screens and applied together; the
// checkers accept the image and nothing else changed than those fields and
// the checksums over them.
TEST_F(EndToEndTest, EditsFATLabelExFATDateAndGPTNameThenTheCheckersAccept) {
    const fs::path image = makeGPTVolumesImage(folder);
    const fs::path original = keptCopy(image);
    DiskWindow& window = open(image);
    DiskSession& session = window.session();
    const auto at = [&](std::int64_t index) {
        // Rows built before the staged bytes are read in are replaced.
        return waitFor([&] {
            const auto* node = qobject_cast<DiskNodeScreen*>(window.screenView());
            return session.currentIndex.get() == index && shownGrid(window) && (!node || node->showsStagedEdits());
        }, 20000);
    };
    const auto staged = [&](std::size_t count) {
        return waitFor([&] {
            const auto* node = qobject_cast<DiskNodeScreen*>(window.screenView());
            return session.pendingEdits.get().size() == count && (!node || node->showsStagedEdits());
        }, 20000);
    };
    unlock(window);
    const std::string firstLBA = localized("volume_gpt_start_lba_label");
    clickButton(window, {{"Partition 1"}, {localized("partition_first_lba_label")}});
    ASSERT_TRUE(at(1));

    // GPT: the fourth entry's name; the array is at LBA 2, 128 bytes an entry, the name 56 bytes in.
    typeIntoField(window, {{"NTFS"}, {localized("volume_gpt_name_label")}}, QStringLiteral("Daten"));
    ASSERT_TRUE(staged(1)) << shownRows(window);
    const std::uint64_t nameAt = 2 * 512 + 3 * 128 + 56;
    screenshot(window, "gpt_name_staged");

    // FAT16: the label typed in the boot sector's field is staged there and
    // in the root directory's label entry.
    clickButton(window, {{"Fat16"}, {firstLBA}});
    ASSERT_TRUE(at(2));
    typeIntoField(window, {{localized("fat1216_volume_label_label")}}, QStringLiteral("KXNEU16"));
    ASSERT_TRUE(staged(3)) << shownRows(window);
    const std::uint64_t fat16 = 2048 * 512;
    clickButton(window, {{localized("fat_root_directory_label")}});
    ASSERT_TRUE(waitForScreen(window, DiskScreenKind::Case::directory)) << shownRows(window);
    const auto labelEntryRow = [&] {
        for (const char* shown : {"KXFAT16", "KXNEU16"})
            if (PropertyNodePtr row = findRow(window, {{localized("dir_entry_name_label"), shown}})) return row;
        return PropertyNodePtr();
    };
    ASSERT_TRUE(waitFor([&] { return labelEntryRow() != nullptr; }, 20000)) << shownRows(window);
    const std::uint64_t labelEntryAt = labelEntryRow()->fieldOffset.value_or(0);
    const auto& edits = session.pendingEdits.get();
    EXPECT_TRUE(std::any_of(edits.begin(), edits.end(), [&](const auto& edit) {
        return edit.offset == labelEntryAt && edit.newBytes == Bytes{'K', 'X', 'N', 'E', 'U', '1', '6', ' ', ' ', ' ', ' '};
    })) << "the root directory's label entry is not staged";
    screenshot(window, "gpt_fat16_label_staged");

    // exFAT: the file's modification date, one day later.
    clickBreadcrumb(window, 1);
    ASSERT_TRUE(at(1));
    clickButton(window, {{"ExFAT"}, {firstLBA}});
    ASSERT_TRUE(at(2));
    clickButton(window, {{localized("exfat_first_cluster_root_dir_label")}});
    ASSERT_TRUE(waitForScreen(window, DiskScreenKind::Case::exFATDirectory));
    const std::vector<Step> modified{{kExFATFile}, {localized("exfat_f_modified_timestamp")}};
    ASSERT_TRUE(waitFor([&] { return findRow(window, modified) != nullptr; }, 20000)) << shownRows(window);
    const std::uint64_t modifiedAt = findRow(window, modified)->fieldOffset.value_or(0);
    stepDateUp(window, modified);
    ASSERT_TRUE(staged(4)) << shownRows(window);
    screenshot(window, "gpt_exfat_date_staged");

    QTest::mouseClick(window.pendingEditsBar()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !session.hasPendingEdits() && !session.isApplyingEdits.get(); }));
    EXPECT_FALSE(session.lastApplyEditsError.get().has_value()) << *session.lastApplyEditsError.get();
    // The directory on show reads the written date back.
    const auto shownDate = [&] {
        const auto row = findRow(window, modified);
        return row ? row->valueSuffix.value_or("") : std::string();
    };
    EXPECT_TRUE(waitFor([&] { return shownDate().find("Jan 2, 2025") != std::string::npos; }, 20000)) << shownDate();
    screenshot(window, "gpt_edits_applied");

    const auto fsckFAT = test::runCommand("fsck.fat -n " + shellQuoted(volumeFile(image, 2048, 32768, folder / "fat16").string()));
    EXPECT_EQ(fsckFAT.exitCode, 0) << fsckFAT.output;
    EXPECT_NE(test::runChecked("fatlabel " + shellQuoted((folder / "fat16").string())).find("KXNEU16"), std::string::npos);
    const auto fsckExFAT = test::runCommand("fsck.exfat -n " + shellQuoted(volumeFile(image, 116736, 32768, folder / "exfat").string()));
    EXPECT_EQ(fsckExFAT.exitCode, 0) << fsckExFAT.output;
    const auto verify = test::runCommand("sgdisk -v " + shellQuoted(image.string()));
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    EXPECT_NE(test::runChecked("sgdisk -i 4 " + shellQuoted(image.string())).find("'Daten'"), std::string::npos);

    // The edited fields, each of which must change, and the checksums over them.
    const std::uint64_t exFATEntry = modifiedAt - 12;
    const std::vector<ByteRange> edited{{nameAt, nameAt + 72}, {fat16 + 43, fat16 + 54},
                                        {labelEntryAt, labelEntryAt + 11}, {modifiedAt, modifiedAt + 4}};
    const std::vector<ByteRange> checksums{{512 + 16, 512 + 20}, {512 + 88, 512 + 92}, {exFATEntry + 2, exFATEntry + 4}};
    // sgdisk wants the backup table at the end of the disk to say the same.
    const std::uint64_t backupHeader = (240ull * 2048 - 1) * 512;
    const std::uint64_t backupName = backupHeader - 32 * 512 + 3 * 128 + 56;
    const std::vector<ByteRange> backup{{backupName, backupName + 72}, {backupHeader + 16, backupHeader + 20},
                                        {backupHeader + 88, backupHeader + 92}};
    const auto changed = changedBytes(original, image);
    for (const auto& range : edited)
        EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const auto& byte) { return range.holds(byte.first); }))
            << "nothing changed at " << range.begin;
    for (const auto& [offset, value] : changed) {
        const auto holds = [at = offset](const ByteRange& range) { return range.holds(at); };
        EXPECT_TRUE(std::any_of(edited.begin(), edited.end(), holds) || std::any_of(checksums.begin(), checksums.end(), holds) ||
                    std::any_of(backup.begin(), backup.end(), holds))
            << "changed at " << offset << " to " << value;
    }
}

// The names of a folder's entries as a set, in lower case: a tree without
// Rock Ridge names may show them in upper case.
std::set<std::string> lowered(std::vector<std::string> names) {
    for (auto& name : names) std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return {names.begin(), names.end()};
}

// In the finder, with its keys, a drop and its confirmation: a new folder,
// a file dropped in from outside, an entry deleted. isovfy finds the image
// sound, and osirrox extracts what the finder shows.
TEST_F(EndToEndTest, ChangesAnISOInTheFinderAndTheToolsAgree) {
    const fs::path dropped = folder / "beigabe.txt";
    std::ofstream(dropped) << "Beigabe von draussen\n";
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "joliet" : "plain");
        const fs::path image = makeISOImage(folder, joliet);
        DiskWindow& window = open(image);
        DiskSession& session = window.session();
        unlock(window);
        QTest::mouseClick(window.controlBar()->isoFinderButton(), Qt::LeftButton);
        const auto finder = [&]() -> ISOFinderView* {
            auto* screen = qobject_cast<DiskISOFinderScreen*>(window.screenView());
            return screen ? &screen->finder() : nullptr;
        };
        const auto shown = [&] {
            std::vector<std::string> names;
            if (ISOFinderView* view = finder())
                for (const auto& entry : view->state().entries) names.push_back(entry.name);
            return lowered(names);
        };
        const auto shownText = [&] {
            const auto names = shown();
            return joined({names.begin(), names.end()});
        };
        const auto showsExactly = [&](const std::set<std::string>& names) {
            return waitFor([&] { return shown() == names && finder() && !session.isoFinder().isISOBusy(); }, 20000);
        };
        ASSERT_TRUE(showsExactly({"ordner", "liesmich.txt"})) << shownText();
        ASSERT_TRUE(finder()->state().canCreate);
        screenshot(window, std::string("iso_finder_") + (joliet ? "joliet" : "plain"));

        // A new folder: its key, then the name sheet.
        finder()->grid()->setFocus();
        QTest::keyClick(finder()->grid(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return qobject_cast<ISONamePromptSheet*>(finder()->presentedDialog()); }, 20000));
        auto* sheet = qobject_cast<ISONamePromptSheet*>(finder()->presentedDialog());
        sheet->field()->selectAll();
        QTest::keyClicks(sheet->field(), QStringLiteral("NEU"));
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        activate(window);
        ASSERT_TRUE(showsExactly({"ordner", "liesmich.txt", "neu"})) << shownText();

        // A file dragged in from a file manager and dropped on the grid.
        {
            QWidget& target = *finder()->grid()->viewport();
            const auto files = fileURLMimeData({dropped});
            const QPoint at = target.rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &enter);
            ASSERT_TRUE(enter.isAccepted());
            QDragMoveEvent move(at, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &move);
            QDropEvent drop(QPointF(at), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &drop);
        }
        ASSERT_TRUE(showsExactly({"ordner", "liesmich.txt", "neu", "beigabe.txt"})) << shownText();

        // The other file, clicked and deleted with its key, then confirmed.
        QListView& grid = *finder()->grid();
        QModelIndex doomed;
        for (int row = 0; row < grid.model()->rowCount(); ++row)
            if (const auto* entry = finder()->model()->entryAt(grid.model()->index(row, 0));
                entry && lowered({entry->name}).count("liesmich.txt"))
                doomed = grid.model()->index(row, 0);
        ASSERT_TRUE(doomed.isValid());
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(doomed).center());
        ASSERT_TRUE(waitFor([&] { return finder()->state().selection.has_value(); }, 20000));
        QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return finder()->presentation() == ISOFinderView::Presentation::deleteConfirmation; }, 20000));
        QPushButton* remove = nullptr;
        for (auto* button : finder()->presentedDialog()->findChildren<QPushButton*>())
            if (button->text() == QString::fromStdString(localized("action_delete"))) remove = button;
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        ASSERT_TRUE(showsExactly({"ordner", "neu", "beigabe.txt"})) << shownText();
        EXPECT_FALSE(session.isoFinder().lastISOWriteError.get()) << *session.isoFinder().lastISOWriteError.get();
        screenshot(window, std::string("iso_changed_") + (joliet ? "joliet" : "plain"));

        const auto verified = test::runCommand("isovfy " + shellQuoted(image.string()) + " 2>&1");
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
        EXPECT_NE(verified.output.find("No errors found"), std::string::npos) << verified.output;
        const fs::path extracted = folder / (joliet ? "extracted-joliet" : "extracted-plain");
        runChecked("osirrox -indev " + shellQuoted(image.string()) + " -extract / " + shellQuoted(extracted.string()) +
                   " 2>/dev/null");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(extracted)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(lowered(names), shown());
        for (const auto& entry : fs::directory_iterator(extracted)) {
            if (!lowered({entry.path().filename().string()}).count("beigabe.txt")) continue;
            EXPECT_EQ(test::readFileBytes(entry.path()), test::readFileBytes(dropped));
        }
        window.close();
        ASSERT_TRUE(waitFor([] { return DiskDocument::documents().empty(); }, 20000));
    }
}

// A Mach-O program of two functions, linked by ld64.lld.
fs::path makeMachO(const test::TemporaryFolder& folder) {
    const std::string d = shellQuoted(folder.path().string());
    test::writeFileText(folder / "m.c", "__attribute__((noinline)) int doubled(int x) { return x * 2; }\n"
                                        "int start(void) { return doubled(21); }\n");
    runChecked("cd " + d + " && clang-14 -target x86_64-apple-macos11 -O1 -c m.c -o m.o && "
               "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _start -o machoprog m.o");
    return folder / "machoprog";
}

// The code screen comes to list every one of the names.
void EndToEndTest::expectListingNames(DiskWindow& window, const std::vector<std::string>& names, const std::string& shot) {
    const auto namesAll = [&] {
        const std::string text = codeListing(window);
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) { return text.find(name) != std::string::npos; });
    };
    EXPECT_TRUE(waitFor(namesAll, 30000)) << codeListing(window);
    screenshot(window, shot);
}

// From the entry point row of a PE into the code screen, which names the
// functions from the PDB beside the PE.
TEST_F(EndToEndTest, CodeScreenOfAPEListsTheFunctionsOfItsPDB) {
    const test::CodeFixture pe = test::buildCodeFixture(folder.path(), "x86_64");
    DiskWindow& window = open(pe.exe);
    clickButton(window, {{localized("exe_pe_entrypoint_disassembly_label")}});
    expectListingNames(window, {"int entry()", "middle", "message"}, "code_pe_pdb");
}

// File > Disassemble in a Mach-O window: the code screen names the
// functions from the symbol table.
TEST_F(EndToEndTest, CodeScreenOfAMachOListsItsSymbols) {
    DiskWindow& window = open(makeMachO(folder));
    QAction* item = menuItem(window, "disassemble_menu_item");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitFor([&] { return item->isEnabled(); }, 20000)) << "File > Disassemble stays disabled";
    item->trigger();
    expectListingNames(window, {"start", "doubled"}, "code_macho");
}

} // namespace
} // namespace kx
