/*
 * Drives a property grid the way its owner and its user would: content is set, mouse events are
 * sent, and selection, expansion, column width and callbacks are read back. Most tests use a Grid,
 * which holds the settings and a shown view, and go from node pointer to model index to on-screen
 * rectangle. Rows, reveal requests, the selection callback and the marker tag all enter through
 * setContent. Several tests call it repeatedly with one part changed, because only a new content
 * key replaces the rows while the other parts take effect under the same key.
 */
#include "GridTestSupport.h"

#include "foundation/LocatedDiagnosticText.h"
#include "foundation/SettingsStore.h"
#include "platform/QSettingsStore.h"
#include "propertygrid/ColumnSplitterHandle.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridDelegate.h"
#include "propertygrid/PropertyGridStyle.h"

#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::app;
using test::rangedRow;
using test::settle;

// Members are destroyed in reverse order, so settings, declared first, outlives the view that
// writes into it.
struct Grid {
    MemorySettingsStore settings;
    std::unique_ptr<PropertyGridView> view;

    // The application must exist before any widget does. Members are constructed before this body
    // runs, which is why the view is held by pointer and created only after app().
    Grid() {
        app();
        view = std::make_unique<PropertyGridView>(settings);
        view->resize(900, 400);
        view->show();
        settle();
    }
    QModelIndex index(const PropertyNodePtr& node, int column = 0) const {
        return view->model()->indexOf(node.get(), column);
    }
    bool expanded(const PropertyNodePtr& node) const { return view->outlineView()->isExpanded(index(node)); }
    // Gives null when nothing is selected, so tests can compare the result directly with a node's
    // raw pointer.
    const PropertyNode* selected() const {
        const auto rows = view->outlineView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? nullptr : PropertyGridModel::nodeOf(rows.first());
    }
    // The result is in viewport coordinates, which is why the tests send their clicks to the
    // viewport and not to the outline view.
    QPoint centreOf(const PropertyNodePtr& node, int column) const {
        return view->outlineView()->visualRect(index(node, column)).center();
    }
};

// Sends a press, one move and a release straight to the handle, bypassing the window's own event
// routing. The distance is in pixels, and a negative one drags to the left.
void dragSplitter(ColumnSplitterHandle* handle, int distance) {
    const QPoint start(3, 10);
    // Taken once, before the drag: the handle moves along with the column, so later positions have
    // to be measured from where it started.
    const QPointF startScene = handle->mapTo(handle->window(), start);
    QMouseEvent press(QEvent::MouseButtonPress, start, startScene, handle->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    const QPoint end = start + QPoint(distance, 0);
    // No button changes during a move, so the button is NoButton while the left one is still
    // listed as held. The release below is the reverse: left changes and none remains held.
    QMouseEvent move(QEvent::MouseMove, end, startScene + QPointF(distance, 0), handle->mapToGlobal(end),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, startScene + QPointF(distance, 0), handle->mapToGlobal(end),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

// A stored width is limited to 150 through 900, so 100 becomes 150 and 1200 becomes 900. A
// missing, zero or negative value gives the default of 320 rather than the lower limit.
TEST(PropertyGridView, LabelColumnWidthFromSettings) {
    struct Case { std::optional<double> stored; int width; };
    const Case cases[] = {{std::nullopt, 320}, {100, 150}, {150, 150}, {151, 151}, {1200, 900}, {0, 320}, {-40, 320}};
    for (const auto& c : cases) {
        MemorySettingsStore settings;
        if (c.stored)
            settings.setDouble(PropertyGridView::labelColumnWidthKey, *c.stored);
        EXPECT_EQ(PropertyGridView::initialLabelColumnWidth(settings), c.width) << c.stored.value_or(-1);
    }
}

TEST(PropertyGridView, SplitterDragResizesAndStoresTheWidth) {
    app();
    QTemporaryDir dir;
    QSettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
    struct Case { int distance; int width; };
    // Each drag starts at 320. Adding 500 gives 820, which is kept; adding 700 gives 1020, which
    // is cut to 900; subtracting 1000 goes below zero and is raised to 150.
    for (const Case c : {Case{500, 820}, Case{700, 900}, Case{-1000, 150}}) {
        // The store outlives each round, so without this the next grid would open at the width the
        // previous drag left behind.
        settings.remove(PropertyGridView::labelColumnWidthKey);
        PropertyGridView grid(settings);
        grid.resize(1200, 300);
        grid.show();
        settle();
        ASSERT_EQ(grid.labelColumnWidth(), 320);
        dragSplitter(grid.splitter(), c.distance);
        EXPECT_EQ(grid.labelColumnWidth(), c.width);
        // The handle starts 3 pixels left of the column boundary, so the drag's start point at x 3
        // lies exactly on it.
        EXPECT_EQ(grid.splitter()->x(), c.width - 3);
        EXPECT_EQ(settings.doubleValue(PropertyGridView::labelColumnWidthKey), c.width);

        // A second view on the same store must open at the dragged width, which shows that the
        // width is read back and not just written.
        PropertyGridView later(settings);
        EXPECT_EQ(later.labelColumnWidth(), c.width);
    }
}

TEST(PropertyGridView, ReloadsOnlyWhenTheContentKeyChanges) {
    Grid grid;
    auto child = PropertyNode::initRow("child", "1", "");
    auto group = PropertyNode::initGroup("group", {child}, true);
    auto closed = PropertyNode::initGroup("closed", {PropertyNode::initRow("inner", "2", "")}, false);
    grid.view->setContent({{group, closed}, "first", {}, {}, {}});
    EXPECT_TRUE(grid.expanded(group));
    EXPECT_FALSE(grid.expanded(closed));

    // Collapsing by hand makes the state differ from startExpanded, so a hidden reload under the
    // same key would show up as an expanded group.
    grid.view->outlineView()->collapse(grid.index(group));
    const auto other = PropertyNode::initRow("other", "x", "");
    grid.view->setContent({{other}, "first", {}, {}, {}});
    // An assertion rather than an expectation, since the next line indexes into the list.
    ASSERT_EQ(grid.view->roots().size(), 2u);
    EXPECT_EQ(grid.view->roots()[0], group);
    EXPECT_FALSE(grid.expanded(group)) << "an equal key must keep the rows as they are";

    grid.view->setContent({{group, closed}, "second", {}, {}, {}});
    EXPECT_TRUE(grid.expanded(group)) << "a reload expands by startExpanded again";
    grid.view->setContent({{other}, "third", {}, {}, {}});
    EXPECT_EQ(grid.view->roots(), std::vector<PropertyNodePtr>{other});
}

// Ranges include their start and exclude their end. The shortest range holding the offset wins;
// between equal lengths the deeper node wins, and between equal siblings the first. An empty range
// holds nothing.
TEST(PropertyGridView, FindRevealPathPrefersTheNarrowestDeepestRange) {
    auto field = rangedRow("field", 16, 20);
    auto sameLengthChild = rangedRow("inner", 100, 104);
    auto sameLengthParent = rangedRow("outer", 100, 104, {sameLengthChild});
    auto empty = rangedRow("empty", 300, 300);
    auto firstTwin = rangedRow("twin1", 400, 410);
    auto secondTwin = rangedRow("twin2", 400, 410);
    auto group = rangedRow("group", 0, 512, {field, sameLengthParent, empty, firstTwin, secondTwin});
    const std::vector<PropertyNodePtr> roots{group};

    // depth counts the nodes on the path from the root to the target, both included; a null
    // expected node means no path at all.
    struct Case { uint64_t offset; const PropertyNode* expected; std::size_t depth; };
    // Offset 17 lies in field, but 20 is just past its end and falls back to group. Offset 101 is
    // in both outer and inner, so the deeper one is chosen at depth 3. Offset 300 meets only an
    // empty range, 405 fits both twins, and 512 is past the end of group.
    const Case cases[] = {
        {17, field.get(), 2}, {16, field.get(), 2}, {20, group.get(), 1}, {50, group.get(), 1},
        {101, sameLengthChild.get(), 3}, {300, group.get(), 1}, {405, firstTwin.get(), 2}, {512, nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto path = PropertyGridView::findRevealPath(roots, c.offset);
        if (!c.expected) {
            EXPECT_FALSE(path) << c.offset;
            continue;
        }
        ASSERT_TRUE(path) << c.offset;
        EXPECT_EQ(path->back(), c.expected) << c.offset;
        EXPECT_EQ(path->size(), c.depth) << c.offset;
        EXPECT_EQ(path->front(), group.get());
    }
}

TEST(PropertyGridView, RevealSelectsAndExpandsOncePerRequest) {
    Grid grid;
    auto grandchild = rangedRow("grandchild", 16, 18);
    auto leaf = rangedRow("leaf", 16, 20, {PropertyNode::initRow("below", "x", "")});
    // An empty range contains no offset, so this child cannot replace leaf as the target.
    leaf->children.front()->byteRange = PropertyByteRange{0, 0};
    auto inner = PropertyNode::initGroup("inner", {leaf}, false);
    auto outer = PropertyNode::initGroup("outer", {inner}, false);
    auto other = rangedRow("other", 100, 200);
    // Leaf has a child and starts closed, so if it were found expanded, the reveal would have done
    // it.
    leaf->startExpanded = false;
    int selections = 0;
    // The request pairs an offset with an id. Offset 19 falls within leaf's range of 16 to 20, two
    // closed groups down, so both must be opened to show it.
    PropertyGridView::Content content{{outer, other}, "k", PropertyGridRevealRequest{19, 1}, {}, {}};
    grid.view->setContent(content);
    EXPECT_EQ(grid.selected(), leaf.get());
    EXPECT_TRUE(grid.expanded(outer));
    EXPECT_TRUE(grid.expanded(inner));
    EXPECT_FALSE(grid.expanded(leaf)) << "the target itself is not expanded";

    // The same id does nothing, even after a reload; a new id reveals again.
    content.revealRequest = PropertyGridRevealRequest{150, 1};
    // The new key forces a reload, which drops the selection. Since id 1 has already been served,
    // offset 150 is not revealed and nothing is selected.
    content.contentID = "k2";
    grid.view->setContent(content);
    EXPECT_EQ(grid.selected(), nullptr);
    // The key stays the same here, so a fresh id is enough to reveal without reloading the rows.
    content.revealRequest = PropertyGridRevealRequest{150, 2};
    grid.view->setContent(content);
    EXPECT_EQ(grid.selected(), other.get());
    // Cleared so that the next reveal has to make a real selection change, with the callback now
    // installed to catch a wrong report.
    grid.view->outlineView()->selectionModel()->clearSelection();
    content.revealRequest = PropertyGridRevealRequest{150, 3};
    content.onSelectNode = [&](const PropertyNodePtr&) { ++selections; };
    grid.view->setContent(content);
    EXPECT_EQ(grid.selected(), other.get());
    EXPECT_EQ(selections, 0) << "a reveal never reports a user selection";
}

TEST(PropertyGridView, UserSelectionNeedsACallbackAndATag) {
    Grid grid;
    auto tagged = PropertyNode::initRow("tagged", "1", "");
    tagged->selectionTag = 7;
    auto untagged = PropertyNode::initRow("untagged", "2", "");
    // There is no selection callback yet, so a click on the tagged row must leave the selection
    // empty.
    grid.view->setContent({{tagged, untagged}, "a", {}, {}, {}});
    QTest::mouseClick(grid.view->outlineView()->viewport(), Qt::LeftButton, {}, grid.centreOf(tagged, 0));
    EXPECT_EQ(grid.selected(), nullptr);

    std::vector<PropertyNodePtr> reported;
    // The key is unchanged, so the rows stay, yet the new callback must still be taken over.
    grid.view->setContent({{tagged, untagged}, "a", {}, [&](const PropertyNodePtr& n) { reported.push_back(n); }, {}});
    QTest::mouseClick(grid.view->outlineView()->viewport(), Qt::LeftButton, {}, grid.centreOf(untagged, 0));
    EXPECT_EQ(grid.selected(), nullptr);
    QTest::mouseClick(grid.view->outlineView()->viewport(), Qt::LeftButton, {}, grid.centreOf(tagged, 0));
    EXPECT_EQ(grid.selected(), tagged.get());
    EXPECT_EQ(reported, std::vector<PropertyNodePtr>{tagged});
}

TEST(PropertyGridView, MarkerFollowsTheTag) {
    Grid grid;
    auto a = PropertyNode::initRow("a", "1", "");
    auto b = PropertyNode::initRow("b", "2", "");
    auto plain = PropertyNode::initRow("plain", "3", "");
    a->selectionTag = 1;
    b->selectionTag = 2;
    plain->isCurrentPosition = true; // rows without a tag are left alone
    int changedRows = 0;
    // Counts signals rather than rows, so the expected count of 1 below also requires a single
    // emission for the changed row.
    QObject::connect(grid.view->model(), &QAbstractItemModel::dataChanged, [&] { ++changedRows; });

    grid.view->setContent({{a, b, plain}, "k", {}, {}, 2});
    EXPECT_FALSE(a->isCurrentPosition);
    EXPECT_TRUE(b->isCurrentPosition);
    EXPECT_TRUE(plain->isCurrentPosition);
    // Reset because the first call may have emitted changes of its own while placing the mark.
    changedRows = 0;
    // Dropping the tag under the same key must clear the old mark without a reload; only b carried
    // it.
    grid.view->setContent({{a, b, plain}, "k", {}, {}, std::nullopt});
    EXPECT_FALSE(b->isCurrentPosition);
    EXPECT_EQ(changedRows, 1) << "only the row whose mark changed is redrawn";
    changedRows = 0;
    grid.view->setContent({{a, b, plain}, "k", {}, {}, std::nullopt});
    EXPECT_EQ(changedRows, 0);
}

TEST(PropertyGridView, ButtonRowsShareOneValueWidth) {
    app();
    auto a = PropertyNode::initAction("a", "short", "Go", PropertyNode::ActionTargetKind::structure, [] {});
    auto b = PropertyNode::initInactiveAction("b", std::nullopt, "Go", std::nullopt);
    auto wide = PropertyNode::initRow("wide", "a much longer value without any button at all", "");
    // Only rows with a button count towards the shared width, so a long plain value measures as 0.
    EXPECT_EQ(PropertyGridView::measureButtonValueWidth({wide}), 0);
    const int shortWidth = PropertyGridView::measureButtonValueWidth({a, b, wide});
    EXPECT_GT(shortWidth, 0);
    // The sample text sets the width even though this row shows no value, which reserves room for
    // a value of that size.
    b->valueWidthSample = "0x0000000000000000";
    EXPECT_GT(PropertyGridView::measureButtonValueWidth({a, b}), shortWidth);
    // These change the width of row a as well, so the measurement is taken again below instead of
    // reusing the earlier one.
    a->editText = "text";
    a->valuePrefix = "prefix";
    EXPECT_EQ(a->displayedEditValue(), "prefix text");

    Grid grid;
    grid.view->setContent({{a, b, wide}, "k", {}, {}, {}});
    const int common = grid.view->delegate()->buttonValueColumnWidth();
    // Both rows are laid out in the same rectangle, so their button edges can be compared
    // directly. The shared column is the measured width plus 12 pixels.
    const auto layoutA = grid.view->delegate()->layout(*a, QRect(0, 0, 500, 20), 1);
    const auto layoutB = grid.view->delegate()->layout(*b, QRect(0, 0, 500, 20), 1);
    EXPECT_EQ(common, PropertyGridView::measureButtonValueWidth({a, b, wide}) + 12);
    EXPECT_EQ(layoutA.primaryButton.left(), layoutB.primaryButton.left());
}

TEST(PropertyGridView, ButtonsAndLinksRunTheirCallbacks) {
    Grid grid;
    int primary = 0, secondary = 0, link = 0;
    auto row = PropertyNode::initAction("row", "v", "Open", PropertyNode::ActionTargetKind::binary, [&] { ++primary; });
    row->setSecondaryAction("Show", PropertyNode::ActionTargetKind::structure, [&] { ++secondary; });
    auto inactive = PropertyNode::initInactiveAction("inactive", "v", "Open", std::nullopt);
    auto links = PropertyNode::initLinkedSegments("code", {{"mov ", PropertyColor::of(PropertyColor::Named::label), {}, false},
                                                          {"target", PropertyColor::of(PropertyColor::Named::systemBlue), [&] { ++link; }, false},
                                                          {" ; note", PropertyColor::of(PropertyColor::Named::systemGray), {}, true}});
    grid.view->setContent({{row, inactive, links}, "k", {}, {}, {}});
    auto* viewport = grid.view->outlineView()->viewport();
    auto* delegate = grid.view->delegate();
    const auto rowRect = grid.view->outlineView()->visualRect(grid.index(row, 1));
    // Asking the delegate for its layout gives the click points, so the test needs no pixel
    // positions of its own.
    const auto cells = delegate->layout(*row, rowRect, 1);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cells.primaryButton.center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cells.secondaryButton.center());
    const auto inactiveRect = grid.view->outlineView()->visualRect(grid.index(inactive, 1));
    // The inactive row's button has the same caption but no callback; the counters checked at the
    // end must not rise because of it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, delegate->layout(*inactive, inactiveRect, 1).primaryButton.center());
    const auto linkRect = grid.view->outlineView()->visualRect(grid.index(links, 1));
    const auto linkCells = delegate->layout(*links, linkRect, 1);
    // Only the segment with a callback yields a hit area, and the assertion guards the indexing
    // that follows.
    ASSERT_EQ(linkCells.segmentHits.size(), 1u);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, linkCells.segmentHits[0].first.center());
    // Two pixels into the text lies the plain "mov " segment, so this click must leave the link
    // count at 1.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(linkCells.valueView.left() + 2, linkRect.center().y()));
    settle();
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(secondary, 1);
    EXPECT_EQ(link, 1);
    EXPECT_TRUE(delegate->isOverSegmentAction(grid.index(links, 1), linkRect, linkCells.segmentHits[0].first.center()));
}

TEST(PropertyGridView, DisclosureToggleExpandsAndCollapses) {
    Grid grid;
    auto group = PropertyNode::initGroup("group", {PropertyNode::initRow("a", "1", "")}, true);
    grid.view->setContent({{group}, "k", {}, {}, {}});
    const QRect cell = grid.view->outlineView()->visualRect(grid.index(group, 0));
    // One point serves both clicks: the group is the first row, so it stays in place when its
    // child disappears.
    const QPoint toggle = grid.view->delegate()->layout(*group, cell, 0).disclosure.center();
    QTest::mouseClick(grid.view->outlineView()->viewport(), Qt::LeftButton, {}, toggle);
    settle();
    EXPECT_FALSE(grid.expanded(group));
    QTest::mouseClick(grid.view->outlineView()->viewport(), Qt::LeftButton, {}, toggle);
    settle();
    EXPECT_TRUE(grid.expanded(group));
}

// A warning reads whole: its text runs across both columns, its place stays
// in the tooltip, and the pointer can still widen the title column at the
// boundary, through the window as a real press lands.
TEST(PropertyGridView, AWarningRunsAcrossTheRowAndTheTitleColumnWidens) {
    Grid grid;
    const LocatedDiagnostic diagnostic{
        .kind = "exe_bad_optional", .structure = "PE", .index = {}, .offset = 0x90, .length = 2, .arguments = {}};
    auto warning = PropertyNode::initDiagnosticRow(diagnostic);
    auto field = PropertyNode::initRow("Magic", "0x20B", "");
    // An ordinary row in the same group serves as the contrast: it must keep its two separate
    // columns.
    grid.view->setContent({{PropertyNode::initGroup("Warnings", {warning, field}, true)}, "k", {}, {}, {}});
    settle();
    FlatOutlineView* outline = grid.view->outlineView();
    const QModelIndex index = grid.index(warning);
    EXPECT_TRUE(outline->isFirstColumnSpanned(index.row(), index.parent()));
    EXPECT_FALSE(outline->isFirstColumnSpanned(grid.index(field).row(), index.parent()));
    const QString text = QString::fromStdString(diagnosticMessage(diagnostic));
    const QRect cell = outline->visualRect(index);
    EXPECT_GT(cell.right(), grid.view->labelColumnWidth());
    // The title is as wide as the whole message in the value font, so nothing has been cut off.
    EXPECT_EQ(grid.view->delegate()->layout(*warning, cell, PropertyGridModel::labelColumn).title.width(),
              QFontMetrics(PropertyGridStyle::valueFont()).horizontalAdvance(text));
    const QString tip = index.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(text)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(diagnosticPlace(diagnostic)))) << tip.toStdString();

    QWindow* window = grid.view->window()->windowHandle();
    ASSERT_TRUE(window);
    // The height comes from the ordinary field's row, where the boundary between the two columns
    // is visible.
    const int y = outline->mapTo(grid.view.get(), outline->visualRect(grid.index(field)).center()).y();
    const QPoint boundary = grid.view->mapTo(grid.view->window(), QPoint(grid.view->labelColumnWidth(), y));
    // Events go to the window, not to the handle as in dragSplitter, so Qt must find the widget
    // under the pointer itself. This fails if something else covers the handle at the boundary.
    QTest::mousePress(window, Qt::LeftButton, {}, boundary);
    QTest::mouseMove(window, boundary + QPoint(150, 0));
    QTest::mouseMove(window, boundary + QPoint(300, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, boundary + QPoint(300, 0));
    settle();
    // The pointer travels 300 pixels from the default boundary at 320, and 620 is inside the
    // limits, so it is neither cut nor raised.
    EXPECT_EQ(grid.view->labelColumnWidth(), 620);
    EXPECT_EQ(grid.settings.doubleValue(PropertyGridView::labelColumnWidthKey), 620);
}

} // namespace
} // namespace kx
