/*
 * Drives a shown HexContentView through its public calls and checks when it recomputes its layout,
 * which byte lies under a point, and which row ends up at the top. A test builds its own
 * ViewFixture, changes settings, size, base offset or scroll target, then reads back counts,
 * byteAt and topRow. A scroll target normally slides over several event loop turns, so the tests
 * wait until isScrollAnimating is false before they compare rows.
 */
#include "HexViewTestSupport.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kx {
namespace {

using test::ViewFixture;

TEST(HexViewLayout, IsCachedAndRecomputedOnlyWhenItsInputsChange) {
    ViewFixture f(test::counting(5000));
    const int before = f.view->layoutComputationCount();
    // Selection and caret change what is painted, not where cells lie, so neither they nor a
    // repaint may raise the count.
    f.settings().selection.set(ByteSelection{3, 9});
    f.settings().caret.set(CaretPosition{9, CaretSide::after});
    f.view->viewport()->repaint();
    EXPECT_EQ(f.view->layoutComputationCount(), before);

    f.view->resize(600, 400);
    QApplication::processEvents();
    const int afterResize = f.view->layoutComputationCount();
    EXPECT_GT(afterResize, before);
    f.view->viewport()->repaint();
    EXPECT_EQ(f.view->layoutComputationCount(), afterResize);

    f.settings().byteGrouping.set(ByteGrouping::dword);
    // Exactly one more: a single settings change must not cost several computations.
    EXPECT_EQ(f.view->layoutComputationCount(), afterResize + 1);
    EXPECT_EQ(f.view->layout().groupByteCount, 4);
}

TEST(HexViewLayout, HitTestingFollowsTheWidthAfterAResize) {
    ViewFixture f(test::counting(5000), true, {1000, 400});
    const std::int64_t wide = f.view->layout().bytesPerRow;
    f.view->resize(520, 400);
    QApplication::processEvents();
    const std::int64_t narrow = f.view->layout().bytesPerRow;
    ASSERT_LT(narrow, wide);
    // First and last byte of row 0, first of row 1, second of row 3. With 16 bytes a row these are
    // 0, 15, 16 and 49. A layout left over from the wider view would put them in other cells.
    for (std::int64_t byte : {std::int64_t{0}, narrow - 1, narrow, 3 * narrow + 1}) {
        EXPECT_EQ(f.view->byteAt(f.pointOf(byte, true)), byte) << "hex pane, byte " << byte;
        EXPECT_EQ(f.view->byteAt(f.pointOf(byte, false)), byte) << "text pane, byte " << byte;
    }
}

// 64 MiB at 16 bytes a row is about 60 million pixels of rows, far past the
// 16,777,215 pixels a widget may be tall.
TEST(HexViewScrolling, JumpsToTheEndOfDataTallerThanAnyWidget) {
    auto big = std::make_shared<Bytes>(std::size_t{64} << 20);
    (*big)[big->size() - 1] = 0xEE;
    ViewFixture f(big);
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    const HexLayout& l = f.view->layout();
    // 67,108,864 bytes / 16 = 4,194,304 rows.
    ASSERT_EQ(l.rowCount, (std::int64_t{64} << 20) / 16);
    ASSERT_GT(static_cast<double>(l.rowCount) * l.rowHeight, 16777215.0);

    f.view->setScrollTarget(static_cast<std::int64_t>(big->size()) - 1, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.view->isScrollAnimating(); }));
    EXPECT_EQ(f.view->topRow(), f.view->maximumTopRow()) << "a slide over millions of rows ends on the row";
    // The highest top row leaves a full last page, so the rows above it plus the visible ones add
    // up to all rows.
    EXPECT_EQ(f.view->topRow() + f.view->visibleRowCount(), l.rowCount);
    EXPECT_EQ(f.view->byteAt(f.pointOf(static_cast<std::int64_t>(big->size()) - 1, true)),
              static_cast<std::int64_t>(big->size()) - 1);

    // The scroll bar reaches every row: its end is the last page, its middle the middle.
    QScrollBar* bar = f.view->verticalScrollBar();
    bar->setValue(0);
    EXPECT_EQ(f.view->topRow(), 0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(f.view->topRow(), f.view->maximumTopRow());
    bar->setValue(bar->maximum() / 2);
    // One row of tolerance covers the rounding when the bar's middle is halved and mapped to a
    // row.
    EXPECT_NEAR(static_cast<double>(f.view->topRow()), static_cast<double>(f.view->maximumTopRow()) / 2, 1.0);
}

TEST(HexViewScrolling, ScrollTargetsMoveOnlyAsFarAsNeeded) {
    ViewFixture f(test::counting(16 * 1000));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    const std::int64_t visible = f.view->visibleRowCount();
    ASSERT_GT(visible, 3);
    // Where a request leaves the view once its slide has ended.
    auto scrollTo = [&](std::int64_t byte, std::int64_t generation) {
        f.view->setScrollTarget(byte, generation);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.view->isScrollAnimating(); }));
        return f.view->topRow();
    };

    EXPECT_EQ(scrollTo(16 * 2, 1), 0) << "already visible";
    // With 20 visible rows the top becomes 481, so rows 481 to 500 show and the target is the last
    // of them.
    EXPECT_EQ(scrollTo(16 * 500, 1), 500 - visible + 1) << "below: comes to the bottom edge";
    EXPECT_EQ(scrollTo(16 * 100, 1), 100) << "above: comes to the top edge";
    // Byte 80,000 lies beyond the 16,000 bytes of data, so the request is limited to the last
    // page.
    EXPECT_EQ(scrollTo(16 * 5000, 1), f.view->maximumTopRow()) << "past the end: the last row";

    // The same target and generation are applied once; a new generation repeats.
    scrollTo(16 * 100, 7);
    // Moves the view away by hand, so that a request applied a second time would show up as a
    // changed top row.
    f.view->setTopRow(0);
    EXPECT_EQ(scrollTo(16 * 100, 7), 0);
    EXPECT_EQ(scrollTo(16 * 100, 8), 100 - visible + 1);
    // Clearing the target lets the same request through again.
    f.view->setTopRow(0);
    f.view->setScrollTarget(std::nullopt, 8);
    EXPECT_EQ(scrollTo(16 * 100, 8), 100 - visible + 1);

    f.view->setAlwaysScrollToTop(true);
    // Row 104 is below the view here. The bottom edge rule would stop at 104 - visible + 1, while
    // this mode puts the row itself at the top, without a slide.
    f.view->setScrollTarget(16 * 104, 9);
    EXPECT_FALSE(f.view->isScrollAnimating());
    EXPECT_EQ(f.view->topRow(), 104) << "at once";
}

// A scroll target slides there; the user's own scrolling ends the slide.
TEST(HexViewScrolling, ScrollTargetsSlideUnlessAlwaysToTop) {
    ViewFixture f(test::counting(16 * 1000));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    f.view->setScrollTarget(16 * 600, 1);
    EXPECT_TRUE(f.view->isScrollAnimating());
    EXPECT_LT(f.view->topRow(), 300) << "not there at once";
    std::vector<std::int64_t> rows;
    while (f.view->isScrollAnimating()) {
        QTest::qWait(10);
        rows.push_back(f.view->topRow());
    }
    const std::int64_t end = 600 - f.view->visibleRowCount() + 1;
    EXPECT_EQ(f.view->topRow(), end);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << "the rows on the way only go down";
    // Both bounds are strict, so a jump straight from row 0 to the end would count nothing.
    EXPECT_GT(std::count_if(rows.begin(), rows.end(), [&](std::int64_t r) { return r > 0 && r < end; }), 0)
        << "rows in between were shown";

    f.view->setScrollTarget(0, 2);
    ASSERT_TRUE(f.view->isScrollAnimating());
    f.view->verticalScrollBar()->setValue(400);
    EXPECT_FALSE(f.view->isScrollAnimating());
    // Gives a slide that was not really stopped time to move the view off row 400.
    QTest::qWait(50);
    EXPECT_EQ(f.view->topRow(), 400);
}

TEST(HexViewScrolling, PrependedBytesKeepTheSameBytesInView) {
    ViewFixture f(test::counting(std::size_t{4} << 20));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    f.view->setBaseOffset(std::int64_t{8} << 20);
    f.view->setTopRow(1000);
    f.view->setBaseOffset((std::int64_t{8} << 20) - (std::int64_t{2} << 20));
    // The base drops by 2 MiB, and 2,097,152 / 16 = 131,072 rows now lie in front of the same
    // bytes.
    EXPECT_EQ(f.view->topRow(), 1000 + 131072);
    // Less than a row moves nothing; a part of a row is dropped.
    f.view->setBaseOffset((std::int64_t{6} << 20) - 8);
    EXPECT_EQ(f.view->topRow(), 1000 + 131072);
    f.view->setBaseOffset((std::int64_t{6} << 20) - 8 - 40);
    // 40 / 16 gives 2 rows with 8 bytes left over. The 8 bytes dropped before are not carried
    // along, or 48 bytes would make 3 rows.
    EXPECT_EQ(f.view->topRow(), 1000 + 131072 + 2);
}

TEST(HexViewScrolling, ReportsApproachingTheTop) {
    ViewFixture f(test::counting(16 * 10000));
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    int calls = 0;
    f.view->setOnApproachingTop([&] { ++calls; });
    f.view->setTopRow(5000);
    EXPECT_EQ(calls, 0);
    // Half a page from the top is near enough to report, and one move reports once.
    f.view->setTopRow(f.view->visibleRowCount() / 2);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace kx
