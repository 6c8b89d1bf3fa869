// The code screen of a disk window over a PE linked with its PDB at test
// time: the listing with the PDB's names, the PDB bar, the register panel
// and the call graph.
#include "CodeScreenTestSupport.h"
#include "DiskImageFixtures.h"

#include "codeviews/CallGraphPanel.h"
#include "codeviews/CodeDisassemblyPane.h"
#include "codeviews/NameEditSheetDialog.h"
#include "codeviews/PDBStatusBarWidget.h"
#include "codeviews/X86RegisterPanel.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskSheetPresenter.h"
#include "diskwindow/DiskWindow.h"
#include "foundation/Localizer.h"
#include "platform/UiText.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridStyle.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace kx;
using namespace kx::test;

namespace {

// Drives a disk window through its session and reads the widgets back. The fixture opens the PE in
// SetUp; a test then asks the session's code model to show code, calls h.run() so that the work
// this started can finish, and looks at the listing, the panels or the sheet. The boot code test
// does without the fixture and brings its own harness with an MBR image. Listing checks search one
// flattened string built from the property tree. The accessors dereference the shared document
// pointer, so they need an open document.
const CodeFixture& x64Fixture() { return x64CodeFixture(); }

// Walks the tree depth first, a parent before its children, and appends one line per node: title,
// bar, value. Without a value nothing follows the bar. What out already holds stays in front.
void collectTexts(const std::vector<PropertyNodePtr>& nodes, std::string& out) {
    for (const auto& node : nodes) {
        out += node->title + "|" + node->value.value_or("") + "\n";
        collectTexts(node->children, out);
    }
}

class DiskCodeScreenTest : public testing::Test {
protected:
    void SetUp() override {
        registerCodeScreens();
        document = h.openImage(x64Fixture().exe);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use document
        // without a null check of their own.
        ASSERT_NE(document, nullptr);
    }
    DiskSession& session() { return document->session(); }
    DiskWindow& window() { return *document->window(); }
    DiskCodeScreen* codeScreen() { return qobject_cast<DiskCodeScreen*>(window().screenView()); }
    // Gives an empty string when another screen is showing, so a search for a name fails as an
    // expectation instead of dereferencing null.
    std::string listingText() {
        std::string text;
        if (auto* screen = codeScreen()) collectTexts(screen->listing()->grid()->roots(), text);
        return text;
    }
    void saveScreenshot(const char* name) {
        window().resize(1300, 800);
        h.run();
        ASSERT_TRUE(window().grab().save(QString::fromLatin1(name)));
        std::cout << "screenshot: " << std::filesystem::absolute(name).string() << "\n";
    }

    DiskWindowHarness h;
    DiskDocument* document = nullptr;
};

TEST_F(DiskCodeScreenTest, EntryPointShowsTheListingWithThePDBNames) {
    session().code().openEntryPoint();
    h.run();
    DiskCodeScreen* screen = codeScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(session().code().pdbState.get().state, PDBLoadState::Case::loaded);
    EXPECT_TRUE(screen->pdbBar()->isVisibleTo(screen));
    EXPECT_TRUE(screen->pdbBar()->messageLabel()->text().contains(QStringLiteral("prog.pdb")));
    EXPECT_EQ(screen->pdbBar()->openPanelMessage(), QString::fromUtf8("Choose the PDB file “prog.pdb”"));
    const std::string text = listingText();
    // The signature comes from the PDB only.
    EXPECT_NE(text.find("int entry()"), std::string::npos) << text;
    // x86 code: the x86 register panel, never the ARM64 one.
    ASSERT_NE(qobject_cast<X86RegisterPanel*>(screen->registerPanel()), nullptr);
    EXPECT_TRUE(screen->registerPanel()->isVisibleTo(screen));
    saveScreenshot("gui_diskwindow_code.png");
}

// Boot code has no executable behind it: real-mode addresses, no register
// panel and no PDB line.
TEST(DiskCodeScreenBootCode, MBRBootCodeShowsFourDigitAddressesAndNoPanels) {
    registerCodeScreens();
    DiskWindowHarness h;
    DiskDocument* document = h.openImage(makeMBRImage(h.folder));
    ASSERT_NE(document, nullptr);
    DiskWindow& window = *document->window();
    PropertyNode* button = bootCodeButton(window);
    ASSERT_TRUE(button && button->action);
    button->action();
    h.run();
    auto* screen = qobject_cast<DiskCodeScreen*>(window.screenView());
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(document->session().code().cachedAnalyzer.get());
    // The newline in front lets the search for a row start match the first row too. Searching for
    // "7C00h " without it would also hit the tail of "00007C00h ", the long form that must not
    // appear.
    std::string text = "\n";
    collectTexts(screen->listing()->grid()->roots(), text);
    EXPECT_NE(text.find("\n7C00h "), std::string::npos) << text;
    EXPECT_EQ(text.find("00007C00h"), std::string::npos) << text;
    EXPECT_FALSE(screen->registerPanel()->isVisibleTo(screen));
    EXPECT_FALSE(screen->pdbBar()->isVisibleTo(screen));

    // With the call graph on, its panel says there is no function here.
    document->session().code().setShowsCallGraph(true);
    h.run();
    CallGraphPanel* graph = screen->callGraphPanel();
    ASSERT_TRUE(graph->isVisibleTo(screen));
    auto* message = graph->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisibleTo(graph));
    EXPECT_EQ(message->text(), uiText("callgraph_no_function"));
}

TEST_F(DiskCodeScreenTest, CallGraphDocksWhereTheSessionSays) {
    // The dock side is chosen before any code is open, so the screen has to take it from the
    // session when it appears; the later switches test a screen already showing.
    session().code().setShowsCallGraph(true);
    session().code().setCallGraphDockBottom(false);
    session().code().openEntryPoint();
    h.run();
    DiskCodeScreen* screen = codeScreen();
    ASSERT_NE(screen, nullptr);
    CallGraphPanel* graph = screen->callGraphPanel();
    ASSERT_TRUE(graph->isVisibleTo(screen));
    ASSERT_TRUE(session().code().callGraph.get());
    window().resize(1300, 800);
    h.run();
    // Listing, call graph, registers at the right edge, side by side.
    QWidget* registers = screen->registerPanel();
    ASSERT_TRUE(registers->isVisibleTo(screen));
    // A copy, not a live view: it keeps the layout with the graph at the right, and the check
    // after docking at the bottom compares the graph's new top with this old one.
    const QRect listing = screen->listing()->geometry();
    EXPECT_LE(listing.right(), graph->geometry().left());
    EXPECT_LE(graph->geometry().right(), registers->geometry().left());
    // QRect::right() is left + width - 1, so in a screen 1000 pixels wide a panel touching the
    // right edge ends at 999.
    EXPECT_EQ(registers->geometry().right(), screen->width() - 1);
    EXPECT_EQ(graph->width(), graph->rightDockWidth());
    EXPECT_GE(graph->width(), CallGraphPanel::rightWidth);
    EXPECT_EQ(registers->width(), X86RegisterPanel::panelWidth);
    EXPECT_EQ(graph->geometry().top(), listing.top());

    // A narrow window (as at twice the scale) leaves the listing little room:
    // its instructions scroll sideways, each whole, none cut.
    window().resize(900, 540);
    // The scroll bar is checked with isVisible, which, unlike isVisibleTo, is false until the
    // window itself is shown.
    window().show();
    h.run();
    PropertyGridView* grid = screen->listing()->grid();
    auto* rows = grid->outlineView();
    const int valueColumn = rows->columnWidth(1);
    const QFontMetrics metrics(PropertyGridStyle::valueFont());
    QFont italic = PropertyGridStyle::valueFont();
    italic.setItalic(true);
    const QFontMetrics italicMetrics(italic);
    // Counted so that the width check cannot pass merely because no node had segments.
    int instructions = 0;
    std::function<void(const std::vector<PropertyNodePtr>&)> check = [&](const std::vector<PropertyNodePtr>& nodes) {
        for (const auto& node : nodes) {
            if (node->linkedSegments) {
                ++instructions;
                int width = 0;
                std::string text;
                for (const auto& segment : *node->linkedSegments) {
                    width += (segment.isItalic ? italicMetrics : metrics).horizontalAdvance(QString::fromStdString(segment.text));
                    text += segment.text;
                }
                EXPECT_LE(width + 8, valueColumn) << text;
            }
            check(node->children);
        }
    };
    check(grid->roots());
    EXPECT_GT(instructions, 5);
    // Makes sure the window really is too narrow for both columns; otherwise the scroll bar checks
    // would prove nothing.
    EXPECT_GT(grid->labelColumnWidth() + valueColumn, rows->viewport()->width());
    // What lies past the viewport's edge is reached by the scroll bar, not clipped.
    EXPECT_TRUE(rows->horizontalScrollBar()->isVisible());
    // The range is the part that does not fit: columns of 300 and 700 pixels in a viewport of 600
    // give a maximum of 400.
    EXPECT_EQ(rows->horizontalScrollBar()->maximum(), grid->labelColumnWidth() + valueColumn - rows->viewport()->width());
    window().resize(1300, 800);
    h.run();

    // Each side has a panel of its own, which starts with the callees.
    graph->setShowsCallers(true);
    session().code().setCallGraphDockBottom(true);
    h.run();
    EXPECT_FALSE(graph->showsCallers());
    EXPECT_GT(graph->geometry().top(), listing.top());
    EXPECT_GE(graph->geometry().top(), screen->listing()->geometry().bottom());
    EXPECT_EQ(graph->height(), CallGraphPanel::bottomHeight);
    EXPECT_EQ(registers->geometry().right(), screen->width() - 1);
    saveScreenshot("gui_diskwindow_code_callgraph.png");
    // Callers were chosen on the right side before and are now chosen at the bottom; the panel
    // must still come back with the callees, so neither choice is carried over.
    graph->setShowsCallers(true);
    session().code().setCallGraphDockBottom(false);
    h.run();
    EXPECT_FALSE(graph->showsCallers());
    EXPECT_LE(graph->geometry().right(), registers->geometry().left());

    session().code().setShowsCallGraph(false);
    EXPECT_FALSE(graph->isVisibleTo(screen));
}

TEST_F(DiskCodeScreenTest, NameFromTheSheetStaysAfterAReload) {
    const std::uint64_t middle = x64Fixture().at("middle");
    session().code().openEntryPoint();
    h.run();
    session().code().setSelectedDisassemblyAddress(middle);
    session().code().showCodeAt(middle, "middle");
    h.run();
    ASSERT_NE(codeScreen(), nullptr);
    // Selected again after the code is shown, so that the sheet finds this address whatever
    // showing the code did to the selection.
    session().code().setSelectedDisassemblyAddress(middle);
    window().sheets().beginNaming();
    // QPointer turns null when the dialog is deleted, which is how the test sees below that the
    // sheet is gone.
    QPointer<NameEditSheetDialog> sheet = window().sheets().nameSheet();
    ASSERT_NE(sheet, nullptr);
    // One sheet at a time.
    window().sheets().beginNaming();
    EXPECT_EQ(window().sheets().nameSheet(), sheet);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("middle"));
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), "my middle");
    sheet->applyButton()->click();
    h.run();
    EXPECT_TRUE(sheet.isNull()); // closed and gone
    EXPECT_NE(listingText().find("my_middle"), std::string::npos);

    // A new window over the same file reads the names file again.
    delete document;
    h.run();
    document = h.openImage(x64Fixture().exe);
    session().code().showCodeAt(middle, "middle");
    h.run();
    ASSERT_NE(codeScreen(), nullptr);
    EXPECT_NE(listingText().find("my_middle"), std::string::npos) << listingText();
    // A name far above the image base is kept too.
    const std::uint64_t far = session().code().customNamesImageBase.get() + (std::uint64_t{1} << 33);
    // The names are keyed by their distance from the image base, here 1 << 33. That needs more
    // than 32 bits: cut to 32 it would become 0, the key of the base itself.
    EXPECT_TRUE(session().code().setCustomName("far_away", far));
    EXPECT_EQ(session().code().customNames.get().at(far - session().code().customNamesImageBase.get()), "far_away");
    saveScreenshot("gui_diskwindow_code_named.png");
    // Passing nullopt removes a name. The names outlive the window, and other tests open the same
    // executable, so both are taken out again before the test ends.
    EXPECT_TRUE(session().code().setCustomName(std::nullopt, middle));
    EXPECT_TRUE(session().code().setCustomName(std::nullopt, far));
}

} // namespace
