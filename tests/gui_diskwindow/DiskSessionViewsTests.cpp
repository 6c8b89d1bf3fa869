// What the disk window's views show after each input they are made from
// changes: the breadcrumb titles after labels, names and slices, the code
// listing after staged edits, discards and the lock, the entry rows of a
// universal file, the navigation arrows and the pending-edits bar by display
// mode, and the listing's banners. Over a clang-cl PE with its PDB, a
// universal Mach-O, an MBR image and an ISO image built at test time.
#include "CodeFixture.h"
#include "DirectoryScreenSuite.h"
#include "DiskImageFixtures.h"
#include "DiskWindowTestSupport.h"
#include "MachOFixtures.h"

#include "codeviews/CodeDisassemblyPane.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "diskwindow/DiskBreadcrumbBar.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskControlBar.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskPendingEditsBar.h"
#include "diskwindow/DiskWindow.h"
#include "executables/MachOConstants.h"
#include "foundation/Localizer.h"
#include "platform/UiText.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>

using namespace kx;
using namespace kx::test;

// Its own namespace: the files of this program are compiled in batches.
namespace sessionviews {
namespace {

const CodeFixture& peFixture() {
    static const TemporaryFolder folder;
    static const CodeFixture built = buildCodeFixture(folder.path(), "x86_64");
    return built;
}

std::string hexText(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << value;
    return text.str();
}

// The address of a symbol as llvm-nm reads it from the file.
std::uint64_t nmAddress(const std::filesystem::path& file, const std::string& symbol) {
    std::istringstream lines(runChecked("llvm-nm-14 " + shellQuoted(file.string())));
    for (std::string address, type, name; lines >> address >> type >> name;)
        if (name == symbol) return std::stoull(address, nullptr, 16);
    ADD_FAILURE() << symbol << " not in " << file;
    return 0;
}

// The slice of the open universal file with the processor name.
std::optional<MachOSlice> sliceNamed(DiskSession& session, const std::string& name) {
    for (const MachOSlice& slice : session.code().sliceMenuEntries())
        if (cpuTypeName(slice.cpuType, slice.cpuSubtype) == name) return slice;
    return std::nullopt;
}

// Where a Mach-O function's bytes lie in the universal file: its slice's
// offset plus its address above the __TEXT segment, which starts the slice.
std::uint64_t fatFileOffset(DiskSession& session, const std::string& arch, std::uint64_t address) {
    constexpr std::uint64_t textSegmentBase = 0x100000000;
    const auto slice = sliceNamed(session, arch);
    EXPECT_TRUE(slice) << arch;
    return slice ? static_cast<std::uint64_t>(slice->fileOffset) + (address - textSegmentBase) : 0;
}

PropertyNode* findRow(const std::vector<PropertyNodePtr>& nodes, const std::function<bool(const PropertyNode&)>& match) {
    for (const auto& node : nodes) {
        if (match(*node)) return node.get();
        if (auto* found = findRow(node->children, match)) return found;
    }
    return nullptr;
}

class DiskSessionViewsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { registerDirectoryScreens(); }
    static void TearDownTestSuite() { unregisterDirectoryScreens(); }
    void SetUp() override { registerCodeScreens(); }

    void open(const std::filesystem::path& image) {
        if (document) {
            delete document;
            h.run();
        }
        document = h.openImageShown(image);
        ASSERT_NE(document, nullptr);
    }
    DiskSession& session() { return document->session(); }
    DiskWindow& window() { return *document->window(); }
    PropertyGridView* listing() {
        auto* screen = qobject_cast<DiskCodeScreen*>(window().screenView());
        return screen ? screen->listing()->grid() : nullptr;
    }
    // The listing row of the instruction at the address.
    const PropertyNode* instructionRow(std::uint64_t address) {
        PropertyGridView* grid = listing();
        if (!grid) return nullptr;
        return findRow(grid->roots(), [&](const PropertyNode& node) { return node.selectionTag == address; });
    }
    // The bytes the row shows after its address.
    std::string rowBytes(std::uint64_t address) {
        const PropertyNode* row = instructionRow(address);
        if (!row) return "(no row)";
        const auto gap = row->title.find("  ");
        return gap == std::string::npos ? row->title : row->title.substr(gap + 2);
    }
    // The instruction text the row shows.
    std::string rowInstruction(std::uint64_t address) {
        const PropertyNode* row = instructionRow(address);
        if (!row) return "(no row)";
        std::string text = row->value.value_or("");
        if (row->linkedSegments)
            for (const auto& segment : *row->linkedSegments) text += segment.text;
        return text;
    }
    // Presses the button of the node screen's row with the title.
    void pressNodeRow(const std::string& title) {
        auto* node = qobject_cast<DiskNodeScreen*>(window().screenView());
        ASSERT_NE(node, nullptr);
        PropertyNode* row = findRow(node->grid()->roots(), [&](const PropertyNode& n) { return n.title == title; });
        ASSERT_TRUE(row && row->action) << title;
        row->action();
        h.run();
    }
    std::vector<std::string> breadcrumbs() {
        std::vector<std::string> titles;
        for (const QString& title : window().breadcrumbBar()->titles()) titles.push_back(title.toStdString());
        return titles;
    }

    DiskWindowHarness h;
    DiskDocument* document = nullptr;
};

// The bar names every entry by what the session knows now: a label that the
// code flow finds once the code is read, the user's names as they change,
// and the slice each code screen belongs to.
TEST_F(DiskSessionViewsTest, BreadcrumbTitlesFollowLabelsNamesAndSlices) {
    struct Step {
        const char* input;
        std::function<void()> change;
        std::function<std::vector<std::string>()> expected;
    };
    struct Case {
        const char* file;
        std::function<std::filesystem::path()> image;
        std::vector<Step> steps;
    };
    const std::string entryPrefix = localized("path_entrypoint_prefix");
    const std::uint64_t middle = peFixture().at("middle");
    const std::uint64_t x86Start = nmAddress(machOFile("x86_64"), "_start");
    auto root = [this] { return session().history.get().at(0).title; };
    const Case cases[] = {
        {"PE with PDB",
         [] { return peFixture().exe; },
         {{"an address whose name arrives with the code",
           [&] { ASSERT_TRUE(session().code().goTo(hexText(middle), DiskCodeModel::GoToKind::address)); },
           [&] { return std::vector<std::string>{root(), "middle"}; }},
          {"the user's name", [&] { ASSERT_TRUE(session().code().setCustomName("renamed", middle)); },
           [&] { return std::vector<std::string>{root(), "renamed"}; }},
          {"the name removed", [&] { ASSERT_TRUE(session().code().setCustomName(std::nullopt, middle)); },
           [&] { return std::vector<std::string>{root(), "middle"}; }}}},
        {"universal Mach-O",
         [] { return machOFile("fat"); },
         {{"the arm64 slice's entry",
           [&] {
               const auto arm = sliceNamed(session(), "arm64");
               ASSERT_TRUE(arm);
               session().code().selectSlice(*arm);
           },
           [&] { return std::vector<std::string>{root(), entryPrefix + "_start (arm64)"}; }},
          {"the x86_64 entry by its file offset",
           [&] {
               const std::uint64_t offset = fatFileOffset(session(), "x86_64", x86Start);
               ASSERT_TRUE(session().code().goTo(hexText(offset), DiskCodeModel::GoToKind::fileOffset));
           },
           [&] {
               return std::vector<std::string>{root(), entryPrefix + "_start (arm64)",
                                               entryPrefix + "_start (x86_64)"};
           }}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        open(c.image());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.input);
            step.change();
            h.run();
            EXPECT_EQ(breadcrumbs(), step.expected());
            EXPECT_EQ(session().breadcrumbTitles(), step.expected());
        }
    }
}

// The listing is the disk's bytes: a staged edit, also one staged while
// another display mode is up, shows only once it is applied; discarding or
// locking leaves the disk's bytes.
TEST_F(DiskSessionViewsTest, ListingShowsTheDiskUntilTheStagedEditsAreApplied) {
    struct Step {
        const char* input;
        std::function<void()> change;
        bool showsStaged;
    };
    struct Case {
        const char* file;
        std::function<std::filesystem::path()> image;
        std::function<void()> openCode;
        // The instruction the edit replaces, and the bytes and text staged over it.
        std::function<std::uint64_t()> address;
        std::string stagedBytes;
        std::string stagedText;
        std::function<void()> stage;
        std::vector<Step> steps;
    };
    std::uint64_t callAddress = 0;
    std::uint64_t callFileOffset = 0;
    std::filesystem::path image;
    auto lockButton = [&] {
        h.prompts.answer = true;
        window().controlBar()->lockButton()->click();
        h.run();
        ASSERT_FALSE(session().isUnlockedForEditing.get());
    };
    auto discardButton = [&] {
        window().pendingEditsBar()->discardButton()->click();
        h.run();
    };
    auto unlock = [&] {
        session().unlockForEditing();
        h.run();
        ASSERT_TRUE(session().isEditingEnabled());
    };
    auto apply = [&] {
        std::optional<bool> applied;
        session().applyPendingEdits([&](bool ok) { applied = ok; });
        h.run();
        ASSERT_EQ(applied, true);
    };
    auto stageNops = [&] {
        unlock();
        std::shared_ptr<const DecodedInstruction> call;
        for (const auto& instruction : session().code().disassemblyInstructions.get())
            if (instruction->address() == callAddress) call = instruction;
        ASSERT_TRUE(call);
        ASSERT_TRUE(session().code().stagePatch(DiskCodeModel::PatchTarget{call}, Bytes(5, 0x90), "patch"));
    };
    const Case cases[] = {
        {"PE: five nops over a call",
         [] { return peFixture().exe; },
         [&] {
             session().code().openEntryPoint();
             h.run();
             const auto& analyzer = session().code().cachedAnalyzer.get();
             ASSERT_TRUE(analyzer);
             for (const auto& instruction : session().code().disassemblyInstructions.get())
                 if (instruction->branchKind() == BranchKind::call && instruction->bytes().size() == 5) {
                     callAddress = instruction->address();
                     callFileOffset = static_cast<std::uint64_t>(analyzer->fileOffset(callAddress).value_or(0));
                     break;
                 }
             ASSERT_NE(callAddress, 0u) << "no call in the entry";
         },
         [&] { return callAddress; },
         "90",
         "nop",
         [&] { stageNops(); },
         {{"locked by the session",
           [&] {
               session().lockEditing();
               h.run();
               ASSERT_FALSE(session().hasPendingEdits());
           },
           false},
          {"staged again and applied",
           [&] {
               stageNops();
               h.run();
               apply();
           },
           true}}},
        {"MBR boot code: F4 over the first byte",
         [&] { return makeMBRImage(h.folder); },
         [&] {
             callFileOffset = 0;
             pressNodeRow(localized("mbr_boot_code_disassembly_label"));
         },
         [] { return std::uint64_t{0x7C00}; },
         "F4",
         "hlt",
         [&] {
             unlock();
             session().addPendingEdit(0, {0xF4}, "hlt");
         },
         {{"discarded", discardButton, false},
          {"staged from the hex mode",
           [&] {
               session().switchDisplayMode(DisplayMode::hex);
               h.run();
               session().addPendingEdit(0, {0xF4}, "hlt");
               h.run();
               session().switchDisplayMode(DisplayMode::structure);
           },
           false},
          {"locked", lockButton, false},
          {"staged again and applied",
           [&] {
               unlock();
               session().addPendingEdit(0, {0xF4}, "hlt");
               h.run();
               apply();
           },
           true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Apply writes the file: a copy of its own.
        const std::filesystem::path original = c.image();
        image = h.folder / ("written-" + original.filename().string());
        std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
        open(image);
        c.openCode();
        ASSERT_NE(listing(), nullptr);
        const std::uint64_t address = c.address();
        // The disk's bytes, read from the file itself.
        const Bytes file = readFileBytes(image);
        ASSERT_GT(file.size(), callFileOffset);
        const std::string diskByte = hexBytesText(ByteView(file.data() + callFileOffset, 1));
        ASSERT_TRUE(rowBytes(address).starts_with(diskByte)) << rowBytes(address);
        const std::string diskText = rowInstruction(address);

        c.stage();
        h.run();
        ASSERT_TRUE(session().hasPendingEdits());
        EXPECT_TRUE(rowBytes(address).starts_with(diskByte)) << rowBytes(address);
        EXPECT_EQ(rowInstruction(address), diskText);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.input);
            step.change();
            h.run();
            ASSERT_NE(listing(), nullptr);
            if (step.showsStaged) {
                EXPECT_EQ(rowBytes(address), c.stagedBytes);
                EXPECT_EQ(rowInstruction(address), c.stagedText);
            } else {
                EXPECT_TRUE(rowBytes(address).starts_with(diskByte)) << rowBytes(address);
                EXPECT_EQ(rowInstruction(address), diskText);
            }
        }
    }
}

// The entry row of a slice that is not the current one opens that slice's
// entry at its own address, in its own analyzer.
TEST_F(DiskSessionViewsTest, EntryRowOfTheOtherSliceOpensItsEntry) {
    open(machOFile("fat"));
    const auto arm = sliceNamed(session(), "arm64");
    ASSERT_TRUE(arm);
    session().code().selectSlice(*arm);
    h.run();
    ASSERT_EQ(session().code().selectedSliceTitle(), "arm64");
    session().selectHistoryEntry(0);
    h.run();

    pressNodeRow(localizedFormat("exe_macho_slice_entrypoint_disassembly_label", {std::string("x86_64")}));
    const auto screen = session().currentScreen();
    ASSERT_TRUE(screen);
    const auto* code = screen->kind.as<DiskScreenKind::Disassembly>();
    ASSERT_NE(code, nullptr);
    const std::uint64_t start = nmAddress(machOFile("x86_64"), "_start");
    EXPECT_EQ(code->loadAddress, start);
    EXPECT_EQ(code->offset, fatFileOffset(session(), "x86_64", start));
    EXPECT_EQ(session().code().selectedSliceTitle(), "x86_64");
    ASSERT_NE(instructionRow(start), nullptr);
    EXPECT_EQ(breadcrumbs().back(), localized("path_entrypoint_prefix") + "_start (x86_64)");
}

// Which way a widget's drawn pixels lean: 'b' blue, 'g' green, '-' neither.
// The most coloured pixel decides, not a count of them: a thin glyph of one
// font covers fewer pixels than a bold one of another.
char drawnTint(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    int blue = 0;
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue = std::max(blue, c.blue() - std::max(c.red(), c.green()));
            green = std::max(green, c.green() - std::max(c.red(), c.blue()));
        }
    // Disabled arrows are faint: a small lean over the grey background counts.
    if (blue <= 15 && green <= 15) return '-';
    return blue > green ? 'b' : 'g';
}

// The arrows are blue, green in the ISO finder; the pending-edits bar stands
// over structure screens and the finder, never over the hex dump or the bitmap.
TEST_F(DiskSessionViewsTest, ArrowsAndPendingEditsBarFollowTheDisplayMode) {
    const std::filesystem::path tree = h.folder / "isotree";
    std::filesystem::create_directories(tree);
    writeFileText(tree / "datei.txt", "Inhalt\n");
    const std::filesystem::path iso = h.folder / "disk.iso";
    runChecked("xorriso -as mkisofs -quiet -J -V KXTEST -o " + shellQuoted(iso.string()) + " " +
               shellQuoted(tree.string()) + " 2>/dev/null");
    struct Case {
        const char* mode;
        bool iso;
        std::function<void()> enter;
        char arrows;
        bool barShown;
    };
    const Case cases[] = {
        {"structure", false, [] {}, 'b', true},
        {"hex", false, [&] { session().switchDisplayMode(DisplayMode::hex); }, 'b', false},
        {"bitmap", false, [&] { session().switchDisplayMode(DisplayMode::bitmap); }, 'b', false},
        {"back in structure", false, [&] { session().switchDisplayMode(DisplayMode::structure); }, 'b', true},
        {"ISO finder", true, [&] { session().showISORootForFinder(); }, 'g', true},
        {"ISO structure", true, [&] { session().showISORootForFinder(); }, 'b', true},
    };
    std::optional<bool> openedISO;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (openedISO != c.iso) {
            open(c.iso ? iso : makeMBRImage(h.folder));
            openedISO = c.iso;
            if (!c.iso) pressNodeRow(localized("mbr_boot_code_disassembly_label"));
            session().addPendingEdit(0, {0x00}, "staged");
            h.run();
        }
        c.enter();
        h.run();
        DiskControlBar& bar = *window().controlBar();
        ASSERT_TRUE(bar.backButton()->isEnabled());
        EXPECT_EQ(drawnTint(*bar.backButton()), c.arrows);
        EXPECT_EQ(drawnTint(*bar.forwardButton()), c.arrows);
        if (bar.upButton()->isVisibleTo(&bar)) {
            EXPECT_EQ(drawnTint(*bar.upButton()), c.arrows);
        }
        EXPECT_EQ(window().pendingEditsBar()->isVisibleTo(&window()), c.barShown);
    }
}

// With a larger font, as a desktop's settings give it, the open buttons show
// their whole text where the theme has no symbol for them.
TEST_F(DiskSessionViewsTest, OpenButtonsFitTheirTextWithALargerFont) {
    const QFont original = QApplication::font();
    QFont larger = original;
    larger.setPointSizeF(original.pointSizeF() * 1.7);
    QApplication::setFont(larger);
    open(makeMBRImage(h.folder));
    window().show();
    h.run();
    int texts = 0;
    for (QToolButton* button : window().controlBar()->findChildren<QToolButton*>()) {
        const QString help = button->toolTip();
        if (help != uiText("open_file_help") && help != uiText("open_disk_help")) continue;
        if (button->icon().isNull()) {
            ++texts;
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 4)
                << button->text().toStdString();
        }
        EXPECT_GE(button->width(), 28);
        EXPECT_GE(button->height(), 24);
    }
    std::cout << texts << " of the open buttons show their text\n";
    QApplication::setFont(original);
}

// A banner line runs across the listing instead of stopping at the splitter;
// instruction rows keep their two columns.
TEST_F(DiskSessionViewsTest, SectionBannerSpansTheListing) {
    open(peFixture().exe);
    std::uint64_t first = UINT64_MAX;
    for (const auto& [name, address] : peFixture().addresses)
        if (name == "add" || name == "twice" || name == "leaf" || name == "middle" || name == "message" || name == "entry")
            first = std::min(first, address);
    session().code().showCodeAt(first, "first");
    h.run();
    PropertyGridView* grid = listing();
    ASSERT_NE(grid, nullptr);
    const std::string rule = ";  " + std::string(70, '*');
    const PropertyNode* banner =
        findRow(grid->roots(), [&](const PropertyNode& node) { return node.title == rule; });
    ASSERT_NE(banner, nullptr) << "no section starts at the first function";
    const PropertyNode* instruction = instructionRow(first);
    ASSERT_NE(instruction, nullptr);
    for (const auto& [row, spans] : {std::pair{banner, true}, std::pair{instruction, false}}) {
        const QModelIndex index = grid->model()->indexOf(row);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(grid->outlineView()->isFirstColumnSpanned(index.row(), index.parent()), spans) << row->title;
    }
}

} // namespace
} // namespace sessionviews
