// The register, call-graph and search panels offscreen over the PE fixture:
// item models under QAbstractItemModelTester, the failed build with its
// retry, stopping work on close, and screenshots.
#include "../codeviews/CodeViewImage.h"

#include "codeviews/A64RegisterPanel.h"
#include "codeviews/CallGraphPanel.h"
#include "codeviews/CallTreeModel.h"
#include "codeviews/SearchHitModel.h"
#include "codeviews/SearchPanel.h"
#include "codeviews/SearchPanelController.h"
#include "codeviews/X86RegisterPanel.h"
#include "foundation/Localizer.h"
#include "foundation/ManualExecutor.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QTabBar>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

using namespace kx;
using namespace std::chrono_literals;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both have to be
// statics and not locals of this call. The closing nullptr ends the list the way main's own argv
// ends.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_gui_codeviews";
    static char* argv[] = {name, nullptr};
    // The widget tests in this program may have made the application first;
    // a second one would leak the first one's state.
    static QApplication* instance = QApplication::instance() ? qApp : new QApplication(argc, argv);
    return *instance;
}

// The widget is shown and the pending events are run before the grab, so the picture holds a
// widget that has been laid out. The file name is relative, so the picture lands in the working
// folder. A failed save marks the test as failed but lets it go on.
void screenshot(QWidget& widget, const char* name) {
    widget.show();
    QApplication::processEvents();
    const QString file = QStringLiteral("gui_codeviews_%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(widget.grab().save(file)) << name;
}

// The graph is built on the first call and then shared by every later one, so a test that uses it
// must not rely on a build taking place. It is held as const, because a change made by one test
// would reach the others.
std::shared_ptr<const CallGraph> fixtureGraph() {
    const auto& img = test::codeViewImage();
    static const auto graph = std::make_shared<const CallGraph>(*img.analyzer->buildCallGraph(img.bytes, {}));
    return graph;
}

// Visits every row of the tree, as expanding all would.
int fetchAll(QAbstractItemModel& model, const QModelIndex& parent) {
    // The direct rows are counted first and the recursion adds the deeper ones: mainCRTStartup has
    // 3 direct rows, one more under twice and one more under self, which gives 5. This ends only
    // because the model gives the repeated self row no children; a model that opened recursion
    // without limit would never return from here.
    int rows = model.rowCount(parent);
    for (int r = 0; r < model.rowCount(parent); ++r) rows += fetchAll(model, model.index(r, 0, parent));
    return rows;
}

// The tester is attached before the root is set, so it watches the model being filled as well as
// the rows opened later. In Fatal mode the first broken model rule aborts the whole program and
// does not just fail this test.
TEST(CallTreeModel, PassesTheModelTesterWhileOpeningLevels) {
    app();
    const auto& img = test::codeViewImage();
    for (const bool callers : {false, true}) {
        // Each direction gets its own model, and the tester is declared after it so that it is
        // destroyed first, while the model it watches still exists.
        CallTreeModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        auto context = std::make_shared<const CallGraphContext>(CallGraphContext{fixtureGraph(), img.analyzer, callers});
        model.setRoot(CallNode::root(img.procedure(callers ? "leaf" : "mainCRTStartup"), context));
        const int rows = fetchAll(model, {});
        // Callees: twice, self, constants; leaf under twice; self under self. Callers: twice, then main.
        EXPECT_EQ(rows, callers ? 2 : 5);
    }
    CallTreeModel model;
    auto context = std::make_shared<const CallGraphContext>(CallGraphContext{fixtureGraph(), img.analyzer, false});
    model.setRoot(CallNode::root(img.procedure("twice"), context));
    // The three call sites in twice all lead to leaf and fold into a single row, with the number
    // of sites written after the name and two spaces.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("leaf  ") +
                                                       QString::fromStdString(localizedFormat("callgraph_sites", {3})));
    EXPECT_FALSE(model.hasChildren(model.index(0, 0))); // leaf calls nothing: no disclosure
}

TEST(SearchHitModel, PassesTheModelTesterAndFormatsLocations) {
    app();
    SearchHitModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The three hits cover the three forms of a location: with only the fourth field set, 0x4010A0
    // becomes "4010A0h"; with only the fifth set, 0x600 becomes "@600h"; with neither, the cell is
    // empty.
    model.setHits({{0, SearchHit::Kind::symbol, "leaf", 0x4010A0, std::nullopt, ""},
                   {1, SearchHit::Kind::string, "\"abc\"", std::nullopt, 0x600, "ASCII"},
                   {2, SearchHit::Kind::symbol, "none", std::nullopt, std::nullopt, ""}});
    EXPECT_EQ(model.index(0, SearchHitModel::locationColumn).data().toString(), "4010A0h");
    EXPECT_EQ(model.index(1, SearchHitModel::locationColumn).data().toString(), "@600h");
    EXPECT_EQ(model.index(2, SearchHitModel::locationColumn).data().toString(), "");
    EXPECT_EQ(model.index(1, SearchHitModel::detailColumn).data().toString(), "ASCII");
    // Going from three rows to none is also checked by the tester, which is still attached.
    model.setHits({});
    EXPECT_EQ(model.rowCount(), 0);
}

// Records what the panel reports through its callbacks. The lambdas from hooks() hold a pointer to
// this object, so it must be declared before the panel that gets them and must not be copied or
// moved in between.
struct PanelHooks {
    std::vector<std::pair<std::uint64_t, std::string>> shown;
    int closes = 0;
    int built = 0;
    // The two empty braces leave those callbacks unset, so a test that uses this recorder cannot
    // observe them.
    CallGraphPanelHooks hooks() {
        return {[this](std::uint64_t a, const std::string& t) { shown.emplace_back(a, t); }, {},
                [this] { ++closes; }, [this](std::shared_ptr<const CallGraph>) { ++built; }, {}};
    }
};

TEST(CallGraphPanel, BuildsShowsTheTreeAndOpensRows) {
    app();
    const auto& img = test::codeViewImage();
    // The executor runs nothing by itself, so a test can look at the panel while the build is
    // still waiting and then let it finish with runUntilIdle().
    ManualExecutor executor;
    PanelHooks hooks;
    CallGraphPanel panel(executor, hooks.hooks());
    panel.resize(CallGraphPanel::rightWidth, 420);
    // The address is three bytes into twice, not at its start, so the panel has to find the
    // function that contains it. The null graph in the fifth field is what makes a build
    // necessary.
    panel.setInput({img.analyzer, img.bytes, img.procedure("twice") + 3, std::nullopt, nullptr, std::nullopt});
    auto* building = panel.findChild<QLabel*>("buildingText");
    ASSERT_TRUE(building);
    // No work has run yet, so the progress text is formatted with 0.
    EXPECT_EQ(building->text().toStdString(), localizedFormat("callgraph_building", {0}));
    executor.runUntilIdle();
    EXPECT_EQ(hooks.built, 1);
    EXPECT_EQ(panel.findChild<QLabel*>("functionName")->text(), "twice");
    ASSERT_EQ(panel.treeModel()->rowCount(), 1);
    const QModelIndex leafRow = panel.treeModel()->index(0, 0);
    // An item view takes its mouse events on the viewport, and visualRect() is given in viewport
    // coordinates, so the click must go there and not to the tree view itself.
    QTest::mouseClick(panel.treeView()->viewport(), Qt::LeftButton, {},
                      panel.treeView()->visualRect(leafRow).center());
    EXPECT_EQ(hooks.shown, (std::vector<std::pair<std::uint64_t, std::string>>{{img.procedure("leaf"), "leaf"}}));

    // The executor is not run again after this input, so the panel has to answer from the graph it
    // has already built. The address is again inside the function and not at its start.
    panel.setInput({img.analyzer, img.bytes, img.procedure("leaf") + 1, std::nullopt, nullptr, std::nullopt});
    // A function that calls nothing says so under its name, at the top of the panel.
    panel.show();
    // The checks below compare positions and heights, which are settled only once the panel is
    // shown and its layout events have been handled.
    QCoreApplication::processEvents();
    auto* empty = panel.findChild<QLabel*>("emptyText");
    auto* name = panel.findChild<QLabel*>("functionName");
    ASSERT_TRUE(empty && name);
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text().toStdString(), localized("callgraph_empty_callees"));
    EXPECT_LE(empty->height(), 2 * name->height()) << "one line, not the rest of the panel";
    // Right under what stands above it (the name, the chain), whatever the
    // font: less than a line between them, the free space below.
    int above = name->mapTo(&panel, QPoint(0, name->height())).y();
    // Finds the lowest edge above the text among its visible direct siblings, in panel
    // coordinates. QRect::bottom() is y + height - 1, so a sibling that touches the text still
    // counts: with y 0 and height 20 its bottom is 19, which is less than a text starting at 20.
    for (QWidget* sibling : empty->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (sibling != empty && sibling->isVisible() && sibling->geometry().bottom() < empty->y())
            above = std::max(above, sibling->mapTo(&panel, QPoint(0, sibling->height())).y());
    const int top = empty->mapTo(&panel, QPoint(0, 0)).y();
    // The two bounds belong together: the first rules out an overlap with what stands above, the
    // second a gap of a full line or more.
    EXPECT_GE(top, above);
    EXPECT_LT(top - above, name->height());
    // Switching direction needs no executor run either. Only twice calls leaf, so one row remains,
    // and just its first five characters are compared because more text may follow the name.
    panel.setShowsCallers(true);
    EXPECT_EQ(panel.treeModel()->rowCount(), 1);
    EXPECT_EQ(panel.treeModel()->index(0, 0).data().toString().left(5), "twice");
    screenshot(panel, "callgraph");
}

// With a larger font, as a desktop's settings give it, both direction tabs
// stay in sight: the panel at the right widens to its header.
TEST(CallGraphPanel, BothDirectionsShowWithALargerFont) {
    app();
    // The font belongs to the whole application, which the other tests in this program share, so
    // it is kept here and put back after the loop.
    const QFont original = QApplication::font();
    for (const double scale : {1.0, 1.7}) {
        SCOPED_TRACE(scale);
        QFont larger = original;
        larger.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(larger);
        ManualExecutor executor;
        PanelHooks hooks;
        CallGraphPanel panel(executor, hooks.hooks());
        // The width is asked for after the larger font is set, since it has to follow the font.
        // Fixing the size keeps the layout from growing the panel and hiding a width that is too
        // small.
        panel.setFixedSize(panel.rightDockWidth(), 420);
        panel.show();
        QCoreApplication::processEvents();
        auto* tabs = panel.findChild<QTabBar*>();
        ASSERT_TRUE(tabs);
        ASSERT_EQ(tabs->count(), 2);
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            EXPECT_GE(tab.left(), 0) << i;
            // QRect::right() is left + width - 1, so in a tab bar 200 pixels wide the last tab may
            // end at 199 at most.
            EXPECT_LE(tab.right(), tabs->width() - 1) << i;
            // A tab at least as wide as its own text in the current font has room for the whole
            // label.
            EXPECT_GE(tab.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i))) << i;
        }
        // The tabs may all fit in their bar while the bar itself sticks out of the panel, so its
        // right edge is checked in panel coordinates too.
        EXPECT_LE(tabs->mapTo(&panel, QPoint(tabs->width(), 0)).x(), panel.width());
    }
    QApplication::setFont(original);
}

TEST(CallGraphPanel, TheSessionsGraphNeedsNoBuild) {
    app();
    const auto& img = test::codeViewImage();
    ManualExecutor executor;
    PanelHooks hooks;
    CallGraphPanel panel(executor, hooks.hooks());
    // The function is given by its start address in the fourth field, with no address in the
    // third, and the finished graph comes in the fifth. The checks follow without running the
    // executor, so the tree has to be there as soon as setInput() returns.
    panel.setInput({img.analyzer, img.bytes, std::nullopt, img.procedure("self"), fixtureGraph(), std::nullopt});
    EXPECT_EQ(executor.pendingBackground(), 0u);
    EXPECT_EQ(hooks.built, 0);
    ASSERT_EQ(panel.treeModel()->rowCount(), 1);
    const QModelIndex selfRow = panel.treeModel()->index(0, 0);
    // The row for self under self is marked as recursion and cannot be opened, which is what keeps
    // the tree finite.
    EXPECT_EQ(selfRow.data().toString().toStdString(), "self  " + localized("callgraph_recursion"));
    EXPECT_FALSE(panel.treeModel()->hasChildren(selfRow));
}

TEST(CallGraphPanel, AFailedBuildShowsTheFailureAndRetries) {
    app();
    const auto& img = test::codeViewImage();
    ManualExecutor executor;
    PanelHooks hooks;
    CallGraphPanel panel(executor, hooks.hooks());
    panel.resize(CallGraphPanel::rightWidth, 200);
    panel.setInput({img.analyzer, nullptr, std::nullopt, img.procedure("mainCRTStartup"), nullptr, std::nullopt}); // no bytes to build from
    executor.runUntilIdle();
    auto* retry = panel.findChild<QPushButton*>("retry");
    ASSERT_TRUE(retry);
    // isVisible() is true only when all parents are shown as well, so the panel must be on screen
    // before the button is checked.
    panel.show();
    QApplication::processEvents();
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(panel.build().state.get().phase, CallGraphBuildState::Phase::failed);
    screenshot(panel, "callgraph_failed");

    // The input with the bytes has to arrive before the click, so that the retry has something to
    // build from. The click only queues the build: the phase is building until the executor runs,
    // and then the three callees of mainCRTStartup appear.
    panel.setInput({img.analyzer, img.bytes, std::nullopt, img.procedure("mainCRTStartup"), nullptr, std::nullopt});
    retry->click();
    EXPECT_EQ(panel.build().state.get().phase, CallGraphBuildState::Phase::building);
    executor.runUntilIdle();
    EXPECT_EQ(panel.findChild<QLabel*>("functionName")->text(), "mainCRTStartup");
    EXPECT_EQ(panel.treeModel()->rowCount(), 3);
}

// Covers two ways of ending a build that is queued but has not run: destroying the panel, and
// pressing its close button while the panel lives on. The executor and the hooks outlive both
// panels, so a callback that came late would be counted.
TEST(CallGraphPanel, ClosingStopsTheBuild) {
    app();
    ManualExecutor executor;
    PanelHooks hooks;
    const auto& img = test::codeViewImage();
    {
        CallGraphPanel panel(executor, hooks.hooks());
        // Neither an address nor a function is given, and the build starts all the same: it covers
        // the whole image and does not wait for a choice.
        panel.setInput({img.analyzer, img.bytes, std::nullopt, std::nullopt, nullptr, std::nullopt});
        ASSERT_EQ(panel.build().state.get().phase, CallGraphBuildState::Phase::building);
    } // the window closes the panel
    executor.runUntilIdle(); // the stopped build reaches nothing
    EXPECT_EQ(hooks.built, 0);

    CallGraphPanel panel(executor, hooks.hooks());
    panel.setInput({img.analyzer, img.bytes, std::nullopt, std::nullopt, nullptr, std::nullopt});
    ASSERT_EQ(executor.pendingBackground(), 1u);
    auto buttons = panel.findChildren<QToolButton*>();
    // The button is found by its translated tooltip. The count of exactly one close afterwards
    // also shows that a button matched, as the loop alone would pass silently without one.
    for (QToolButton* b : buttons)
        if (b->toolTip().toStdString() == localized("callgraph_close")) b->click();
    EXPECT_EQ(hooks.closes, 1);
    executor.runUntilIdle();
    EXPECT_EQ(hooks.built, 0);
    EXPECT_EQ(panel.build().state.get().phase, CallGraphBuildState::Phase::idle); // and none started again
}

// Feeds the search panel from the PE fixture and records what the panel does with it: the
// addresses it opens, and how often a string scan reads bytes. An unchanged read count is how the
// tests tell that a scan was stopped in time.
class ImageSearchSource : public SearchSource {
public:
    // The counter is shared with the read function handed to the scan, which may be held by queued
    // work and so must not depend on the lifetime of this object.
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::vector<std::pair<std::uint64_t, std::string>> opened;
    // The number stays the same, so the loaded content never looks replaced in the middle of a
    // test.
    std::int64_t loadGeneration() const override { return 1; }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override {
        return test::codeViewImage().analyzer->allSymbols();
    }
    std::optional<StringScan> stringScan() const override {
        const auto& img = test::codeViewImage();
        // The bytes and the counter are copied into locals so that the lambda captures them by
        // value and keeps both alive, instead of capturing this.
        const auto bytes = img.bytes;
        const auto counter = reads;
        return StringScan{bytes->size(),
                          [bytes, counter](std::uint64_t offset, std::size_t count) {
                              ++*counter;
                              // The start is clamped first, so the subtraction below cannot wrap.
                              // With 1000 bytes, a read of 64 at 990 gives from 990 and n 10, and
                              // a read at 2000 gives from 1000 and n 0, which is an empty result
                              // and not an error.
                              const std::size_t from = std::min<std::size_t>(offset, bytes->size());
                              const std::size_t n = std::min<std::size_t>(count, bytes->size() - from);
                              return Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                                           bytes->begin() + static_cast<std::ptrdiff_t>(from + n));
                          },
                          std::make_shared<test::AnalyzerHeldQueries>(img.analyzer)};
    }
    void showCodeAt(std::uint64_t address, const std::string& title) override { opened.emplace_back(address, title); }
    // Jumps by offset are dropped without a record, so a test cannot observe them through this
    // source.
    void jumpToOffset(std::int64_t) override {}
};

TEST(SearchPanel, TypingSearchesSymbolsAndReturnOpensTheFirst) {
    app();
    ManualExecutor executor;
    ImageSearchSource source;
    int closes = 0;
    SearchPanel panel(executor, source, [&] { ++closes; });
    panel.resize(560, 440);
    // A symbol search answers while typing: the hits are checked with no clock advance and no
    // executor run in between, unlike the string search in the next test.
    QTest::keyClicks(panel.queryField(), "lea");
    ASSERT_GE(panel.hitModel()->rowCount(), 1);
    EXPECT_EQ(panel.hitModel()->hits()[0].text, "leaf");
    // Return in the query field opens the first hit without a row being selected, and it goes to
    // the start address of leaf through showCodeAt().
    QTest::keyClick(panel.queryField(), Qt::Key_Return);
    ASSERT_EQ(source.opened.size(), 1u);
    EXPECT_EQ(source.opened[0].first, test::codeViewImage().procedure("leaf"));
    EXPECT_EQ(panel.findChild<QLabel*>("status")->text().toStdString(),
              localizedFormat("search_hit_count", {panel.hitModel()->rowCount()}));
    screenshot(panel, "search_symbols");
}

TEST(SearchPanel, StringScopeWaitsAndClosingStopsTheScan) {
    app();
    ManualExecutor executor;
    ImageSearchSource source;
    int closes = 0;
    {
        SearchPanel panel(executor, source, [&] { ++closes; });
        panel.resize(560, 440);
        // Tab 1 is the string scope. It is chosen before typing, so that the whole query goes to
        // the string search.
        panel.findChild<QTabBar*>()->setCurrentIndex(1);
        QTest::keyClicks(panel.queryField(), "kestrel");
        // Typing alone queues no scan. The clock has to move past the delay first, here by 250 ms,
        // and then the executor has to run the scan.
        EXPECT_EQ(executor.pendingBackground(), 0u);
        executor.advance(250ms);
        executor.runUntilIdle();
        ASSERT_EQ(panel.hitModel()->rowCount(), 1);
        // The hit carries the whole string in quotes, not just the part that matches the query.
        EXPECT_EQ(panel.hitModel()->hits()[0].text, "\"Hello kestrel strings\"");
        screenshot(panel, "search_strings");

        const int readsBefore = *source.reads;
        // One more letter makes the query "kestrels" and, after the delay, queues a second scan.
        // It is left waiting so that closing the panel has something to stop.
        QTest::keyClicks(panel.queryField(), "s");
        executor.advance(250ms);
        ASSERT_EQ(executor.pendingBackground(), 1u);
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text().toStdString() == localized("goto_close")) b->click();
        EXPECT_EQ(closes, 1);
        executor.runUntilIdle();
        EXPECT_EQ(*source.reads, readsBefore); // the scan stopped before reading
        // The stopped scan must not clear the list either: the row found for "kestrel" is still
        // there.
        EXPECT_EQ(panel.hitModel()->rowCount(), 1);
    }
}

// The status line reads the query, the scope and the hits: a query that
// leaves the hit list as it was still changes the line.
TEST(SearchPanel, StatusLineFollowsQueryScopeAndHits) {
    app();
    // One row of the table: what to type into a fresh panel, the hit limit of that panel, and a
    // function that turns the number of listed hits into the expected line. The status functions
    // may also check the number itself, so calling them is part of the test.
    struct Case {
        const char* name;
        std::size_t limit;
        std::function<void(SearchPanel&)> type;
        // The expected line, given the hits the panel lists.
        std::function<std::string(int hits)> status;
    };
    const auto scope = [](SearchPanel& panel, int index) { panel.findChild<QTabBar*>()->setCurrentIndex(index); };
    const auto hint = [](int) { return localized("search_hint"); };
    // Returns a check for an exact number of hits. The number is captured by value, because the
    // returned lambda is used long after this call has ended.
    const auto count = [](int expected) {
        return [expected](int hits) {
            EXPECT_EQ(hits, expected);
            return localizedFormat("search_hit_count", {expected});
        };
    };
    const auto countOfList = [](int hits) { return localizedFormat("search_hit_count", {hits}); };
    const Case cases[] = {
        {"strings, one character", 500,
         [&](SearchPanel& p) {
             // A single character in the string scope counts as a query that found nothing, so the
             // line says 0 hits and not the hint. The next case takes the character back and
             // expects the hint again.
             scope(p, 1);
             QTest::keyClicks(p.queryField(), "h");
         },
         count(0)},
        {"strings, one character taken back", 500,
         [&](SearchPanel& p) {
             scope(p, 1);
             QTest::keyClicks(p.queryField(), "h");
             QTest::keyClick(p.queryField(), Qt::Key_Backspace);
         },
         hint},
        {"symbols, a name nobody has", 500, [](SearchPanel& p) { QTest::keyClicks(p.queryField(), "zzqx"); },
         count(0)},
        {"symbols, white space only", 500, [](SearchPanel& p) { QTest::keyClicks(p.queryField(), "   "); }, hint},
        {"symbols, a name and back to nothing", 500,
         [](SearchPanel& p) {
             // The hit list is empty both after the unknown name and after the clear, so a line
             // refreshed only when the hits change would keep the old text.
             QTest::keyClicks(p.queryField(), "zzqx");
             p.queryField()->clear();
         },
         hint},
        {"symbols, a known name", 500, [](SearchPanel& p) { QTest::keyClicks(p.queryField(), "leaf"); },
         [&](int hits) {
             EXPECT_GE(hits, 1);
             return countOfList(hits);
         }},
        {"symbols, more names than the limit", 1, [](SearchPanel& p) { QTest::keyClicks(p.queryField(), "e"); },
         [](int hits) {
             // With a limit of 1 the list is cut to one row, and the line has to name the limit
             // instead of giving a plain count.
             EXPECT_EQ(hits, 1);
             return localizedFormat("search_limit_reached", {1});
         }},
        {"strings one character, then symbols", 500,
         [&](SearchPanel& p) {
             // The letter typed in the string scope stays in the field, and going back to symbols
             // must search with it at once: one letter is enough there.
             scope(p, 1);
             QTest::keyClicks(p.queryField(), "l");
             scope(p, 0);
         },
         [&](int hits) {
             EXPECT_GE(hits, 1);
             return countOfList(hits);
         }},
    };
    // Each case gets its own executor, source and panel, so no query, scope or waiting scan
    // carries over to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        ImageSearchSource source;
        SearchPanel panel(executor, source, [] {}, c.limit);
        c.type(panel);
        // Done for the symbol cases too, so that any delayed work has ended before the line is
        // read.
        executor.advance(250ms);
        executor.runUntilIdle();
        const int hits = panel.hitModel()->rowCount();
        EXPECT_EQ(panel.findChild<QLabel*>("status")->text().toStdString(), c.status(hits));
    }
}

TEST(X86RegisterPanel, ShowsKnownValuesAndTheSettings) {
    app();
    const auto& img = test::codeViewImage();
    std::vector<bool> followed;
    X86RegisterPanelBindings bindings;
    X86RegisterPanel panel(bindings);
    panel.resize(X86RegisterPanel::panelWidth, 700);
    X86RegisterPanelInput input;
    input.analyzer = img.analyzer;
    // The instruction is 12 bytes into constants, a place where the panel already knows the two
    // values checked below.
    input.instruction = img.instructionAt(img.procedure("constants") + 12);
    input.loadGeneration = 1;
    input.chainStatus = {CallChainStatus::Kind::ready, 0, {"Entry", "twice", "leaf"}};
    panel.setInput(input);
    // Widgets released with deleteLater() go only when a DeferredDelete event is delivered, and
    // processEvents() does not do that here. Without this step findChildren() could still return
    // labels from the rows that were replaced.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old rows go
    QStringList values;
    for (QLabel* l : panel.findChildren<QLabel*>("value")) values << l->text();
    EXPECT_TRUE(values.contains("12345678"));
    EXPECT_TRUE(values.contains("0000ABCD"));
    auto* status = panel.findChild<QLabel*>("chainStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->toolTip(), QString::fromUtf8("Entry\n\u2192 twice\n\u2192 leaf"));
    screenshot(panel, "registers");

    // As the session does: the switch's change comes back as new input at once.
    X86RegisterPanel* self = &panel;
    // The callback has to exist before the panel it feeds, so it reaches the panel through self,
    // which is pointed at the new one below. It calls setInput() while the click is still being
    // handled, so the panel must cope with rebuilding its rows under the very check box that was
    // clicked.
    bindings.setFollowsCallChain = [&](bool on) {
        followed.push_back(on);
        input.followsCallChain = on;
        self->setInput(input);
    };
    X86RegisterPanel live(bindings);
    self = &live;
    live.setInput(input);
    live.findChild<QCheckBox*>("followChain")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(followed, std::vector<bool>{true});
    // After the deferred deletes exactly one box may remain, and it must show the state from the
    // new input, not the one it was first built with.
    const auto boxes = live.findChildren<QCheckBox*>("followChain");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->isChecked());

    // With stack tracking off, the call chain switch stays in place but can no longer be used.
    input.tracksStack = false;
    live.setInput(input);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(live.findChild<QCheckBox*>("followChain")->isEnabled());

    X86RegisterPanel empty({});
    EXPECT_TRUE(empty.findChild<QLabel*>("unavailable"));
    EXPECT_FALSE(empty.findChild<QCheckBox*>("followChain")); // no analyzer: no settings
}

} // namespace

namespace {

// Gives fixed rows for a single address and nothing for the others, so the panel can be tested
// without an analyzer or an ARM64 image.
class FakeA64Source : public A64RegisterSource {
public:
    std::optional<StateRows> stateRows(std::uint64_t address) const override {
        if (address != 0x100000f00) return std::nullopt;
        StateRows rows;
        // Of all the rows only x0 carries a note, which is why the test below expects exactly one
        // note label. The third field is true in the rows whose text starts with an equals sign.
        rows.registers = {{"x0", "0000000000000010", false, std::string("answer")},
                          {"x1", "= x1\u2080", true, std::nullopt},
                          {"sp", "= SP\u2080\u221210", true, std::nullopt}};
        rows.flags = {{"N", "?", false, std::nullopt}, {"Z", "1", false, std::nullopt},
                      {"C", "?", false, std::nullopt}, {"V", "0", false, std::nullopt}};
        rows.stack = {{"[sp+8]", "= lr\u2080", true, std::nullopt}};
        return rows;
    }
    std::string addressText(std::uint64_t address) const override { return hexAddressText(address); }
};

TEST(A64RegisterPanel, ShowsRowsAndAlwaysTheSwitches) {
    app();
    std::vector<bool> stackSwitch;
    A64RegisterPanel panel({{}, [&](bool on) { stackSwitch.push_back(on); }});
    panel.resize(A64RegisterPanel::panelWidth, 520);
    EXPECT_TRUE(panel.findChild<QLabel*>("unavailable")); // no analyzer
    // Both switches are there even before any input, unlike in the x86 panel, which has no
    // settings without an analyzer.
    EXPECT_EQ(panel.findChildren<QCheckBox*>().size(), 2);
    panel.setInput({std::make_shared<FakeA64Source>(), 0x100000f00, 1, true, 2, true});
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old rows go
    QStringList values;
    for (QLabel* l : panel.findChildren<QLabel*>("value")) values << l->text();
    // The source gives no row for pc, so the panel has to add it from the address, padded to 16
    // digits: 0x100000f00 becomes 0000000100000F00.
    EXPECT_TRUE(values.contains("0000000100000F00")); // pc
    EXPECT_TRUE(values.contains("0000000000000010"));
    ASSERT_EQ(panel.findChildren<QLabel*>("note").size(), 1);
    EXPECT_EQ(panel.findChild<QLabel*>("note")->toolTip(), "answer");
    EXPECT_FALSE(panel.findChild<QLabel*>("unavailable"));
    // The second check box is taken by its position among the children, so this line depends on
    // the order in which the panel creates them. It starts switched on, and the click therefore
    // reports false.
    panel.findChildren<QCheckBox*>()[1]->click();
    EXPECT_EQ(stackSwitch, std::vector<bool>{false});
    screenshot(panel, "registers_arm64");
}

} // namespace

namespace {

TEST(SearchPanelController, OnePanelPerSessionAndAFreshOneAfterClosing) {
    app();
    ManualExecutor executor;
    ImageSearchSource source;
    QWidget diskWindow;
    diskWindow.resize(900, 700);
    SearchPanelController controller(executor);
    // Only the address of this variable matters: it is the key under which the controller finds
    // the panel of a session.
    const int session = 0;
    SearchPanel* first = controller.show(&session, source, &diskWindow);
    QTest::keyClicks(first->queryField(), "leaf");
    EXPECT_EQ(controller.show(&session, source, &diskWindow), first); // the same panel, query kept
    EXPECT_EQ(first->queryField()->text(), "leaf");
    // Showing the panel again selects the old query, so typing replaces it while the text is still
    // there to be reused.
    EXPECT_EQ(first->queryField()->selectedText(), "leaf");
    EXPECT_GE(first->window()->minimumWidth(), SearchPanel::minimumWidth);

    // The QPointer turns null when the window is deleted, which shows that closing really destroys
    // it. From the deferred delete on, first points to a deleted panel and must not be used.
    QPointer<QWidget> window = first->window();
    for (QPushButton* b : first->findChildren<QPushButton*>())
        if (b->text().toStdString() == localized("goto_close")) b->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    SearchPanel* fresh = controller.show(&session, source, &diskWindow);
    EXPECT_TRUE(fresh->queryField()->text().isEmpty());

    fresh->findChild<QTabBar*>()->setCurrentIndex(1);
    QTest::keyClicks(fresh->queryField(), "kestrel");
    // The clock passes the delay but the executor is not run, so the scan is queued and has read
    // nothing when the session is closed.
    executor.advance(250ms);
    ASSERT_EQ(executor.pendingBackground(), 1u);
    const int readsBefore = *source.reads;
    controller.close(&session); // the disk window closes
    executor.runUntilIdle();
    EXPECT_EQ(*source.reads, readsBefore);
}

} // namespace
