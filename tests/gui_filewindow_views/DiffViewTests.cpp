/*
 * Checks the side-by-side comparison view together with the model that computes the differences. A
 * comparison takes a snapshot of the document and the path of a second file, runs on the executor
 * when the test drains it, and reaches the view through the model's observable values and the
 * event loop. Summary, stepping and scroll position are checked against ranges taken from the cmp
 * tool, and highlights against sampled pixels. The later tests cover the row layout on its own,
 * scroll requests and files too tall for plain widget coordinates.
 */
#include "filewindow/DiffView.h"

#include "document/DiffModel.h"
#include "document/DocumentFile.h"

#include "ViewsTestSupport.h"

#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace kx {
namespace {

std::string text(const QString& s) { return s.toStdString(); }

// The differing stretches as cmp -l lists them: maximal runs of the byte
// offsets it prints, then the tail of the longer file as one more.
std::vector<ByteRange> rangesFromCmp(const std::filesystem::path& a, const std::filesystem::path& b,
                                     std::int64_t sizeA, std::int64_t sizeB) {
    // Each line of cmp -l starts with a decimal position counted from 1, followed by the two byte
    // values; only the position is read here.
    const auto result = test::runCommand("cmp -l " + test::shellQuoted(a.string()) + " " + test::shellQuoted(b.string()));
    std::vector<ByteRange> ranges;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.find_first_not_of(' ') == std::string::npos) continue;
        std::istringstream fields(line);
        std::int64_t position = 0;
        if (!(fields >> position)) continue;  // "cmp: EOF on ..."
        const std::int64_t offset = position - 1;
        // Ranges are half-open, so a byte extends the last range when it equals its upper bound.
        // Positions 6, 7 and 8 become offsets 5, 6 and 7 and give the single range 5 to 8.
        if (!ranges.empty() && ranges.back().upper == offset) ranges.back().upper = offset + 1;
        else ranges.push_back({offset, offset + 1});
    }
    // The tail is added without the merge above, so it stays a range of its own even if the last
    // shared byte differs too. Sizes 7000 and 7333 give 7000 to 7333.
    if (sizeA != sizeB) ranges.push_back({std::min(sizeA, sizeB), std::max(sizeA, sizeB)});
    return ranges;
}

class DiffViewTest : public ::testing::Test {
protected:
    // The model is built on the executor inside models, so models has to be declared before diff.
    DiffViewTest() : diff(models.executor) {}

    // Can be called before or after compare(): a view has to pick up a result that is already
    // there as well as one that comes later. The events are processed so that the layout has
    // settled on the given width.
    void makeView(QSize size = {900, 500}) {
        view = std::make_unique<DiffView>(models.model, models.document, diff);
        view->setDocumentName(QStringLiteral("left.bin"));
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }
    // The document holds a, the compared file b; both are written to disk.
    void compare(const Bytes& a, const Bytes& b) {
        // The left file on disk is there for cmp; the model compares the document's snapshot with
        // the right file. Both sides hold the same bytes, so the two results can be set against
        // each other.
        test::writeFileBytes(pathA(), a);
        test::writeFileBytes(pathB(), b);
        models.setBytes(a);
        diff.startComparison(pathB(), models.document.snapshot());
        // The comparison runs inside this call, so on return the model holds its final result.
        models.executor.runUntilIdle();
        QApplication::processEvents();
    }
    std::filesystem::path pathA() { return models.folder / "left.bin"; }
    std::filesystem::path pathB() { return models.folder / "right.bin"; }
    std::string summary() { return text(view->summaryLabel()->text()); }
    // click() does nothing on a disabled button, so a step that is not available leaves the model
    // as it was.
    void press(QToolButton* button) {
        button->click();
        QApplication::processEvents();
    }

    // Destroyed in reverse order: the view first, then the diff model it shows, then the models
    // both are built on.
    test::WindowModels models;
    DiffModel diff;
    std::unique_ptr<DiffView> view;
};

TEST_F(DiffViewTest, SummaryAndSteppingAgreeWithCmp) {
    // A fixed seed makes the bytes the same in each run, so a failure can be repeated.
    std::mt19937 random(7);
    auto randomBytes = [&](std::size_t n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        return bytes;
    };
    struct Fixture {
        const char* name;
        Bytes a, b;
    };
    std::vector<Fixture> fixtures;
    {
        // Equal sizes: single bytes, a run, neighbours one byte apart.
        Bytes a = randomBytes(20000);
        Bytes b = a;
        // Both ways of changing a byte always yield a different value. The offsets form 6 ranges
        // with 308 differing bytes: 5 to 7, 100, 102, 4095 to 4096, the run of 300 and the last
        // byte. 100 and 102 must stay apart, as the byte between them is equal.
        for (std::size_t i : {5u, 6u, 7u, 100u, 102u, 4095u, 4096u, 19999u}) b[i] ^= 0x5A;
        for (std::size_t i = 9000; i < 9300; ++i) b[i] = static_cast<std::uint8_t>(~b[i]);
        fixtures.push_back({"equal sizes", a, b});
    }
    {
        // The compared file is longer, and differs all over.
        Bytes a = randomBytes(7000);
        Bytes b = a;
        // Changes 73 single bytes, the last at 6984. With the tail of 333 that makes 74 ranges and
        // 406 differing bytes.
        for (std::size_t i = 0; i < a.size(); i += 97) b[i] = static_cast<std::uint8_t>(b[i] + 1);
        const Bytes tail = randomBytes(333);
        b.insert(b.end(), tail.begin(), tail.end());
        fixtures.push_back({"longer other file", a, b});
    }
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        compare(f.a, f.b);
        makeView();
        const auto expected = rangesFromCmp(pathA(), pathB(), static_cast<std::int64_t>(f.a.size()),
                                            static_cast<std::int64_t>(f.b.size()));
        // Guards against cmp failing or printing nothing, which would leave an almost empty list
        // and make the stepping loop prove little.
        ASSERT_GT(expected.size(), 3u);
        std::int64_t differing = 0;
        // The tail counts as differing bytes too, although the shorter file has nothing there to
        // compare.
        for (const ByteRange& r : expected) differing += r.length();
        const std::string sizes = std::to_string(f.a.size()) + " vs. " + std::to_string(f.b.size()) + " bytes";
        EXPECT_EQ(summary(), "Differences: " + std::to_string(expected.size()) +
                                 ", differing bytes: " + std::to_string(differing) + " \u00B7 " + sizes);
        EXPECT_TRUE(view->nextButton()->isEnabled());

        const std::int64_t rowBytes = view->content()->layout().bytesPerRow;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            press(view->nextButton());
            ASSERT_EQ(diff.currentDifferenceRange(), expected[k]) << k;
            // Once a difference is current, the line opens with its number, counted from 1; the
            // part before the first dot is compared.
            EXPECT_EQ(summary().substr(0, summary().find(" \u00B7 ")),
                      "Difference " + std::to_string(k + 1) + " of " + std::to_string(expected.size()));
            // A step leaves two rows of context above the range. At 16 bytes a row, offset 9000 is
            // in row 562, so the top is 560 * 16 = 8960. Near the start the top is held at 0, and
            // near the end at the last position that still fills the viewport.
            const std::int64_t row = expected[k].lower / rowBytes;
            EXPECT_EQ(view->content()->topOffset(),
                      std::min(std::max<std::int64_t>(0, (row - 2) * 16),
                               view->content()->contentHeight() - view->content()->viewport()->height()));
        }
        press(view->nextButton());
        EXPECT_EQ(diff.currentDifferenceRange(), expected.back()) << "next stops at the last";
        press(view->previousButton());
        EXPECT_EQ(diff.currentDifferenceRange(), expected[expected.size() - 2]);
        // The next fixture is then compared with no view present, and its view starts out on a
        // finished result.
        view.reset();
    }
}

TEST_F(DiffViewTest, FirstStepStartsFromTheCaret) {
    Bytes a(4096, 0);
    Bytes b = a;
    for (std::size_t i : {16u, 1000u, 3000u}) b[i] = 1;
    compare(a, b);
    makeView();
    // 2000 lies between the second and third difference, so the first step goes to 3000. Starting
    // from the top of the file would give 16 instead.
    models.model.settings.caret.set(CaretPosition{2000, CaretSide::before});
    press(view->nextButton());
    EXPECT_EQ(diff.currentDifferenceRange(), (ByteRange{3000, 3001}));
}

TEST_F(DiffViewTest, PlaceholdersAndIdenticalFiles) {
    // No comparison has been started yet. The same view then goes through a failed comparison and
    // a successful one, so each state has to replace the one before.
    makeView();
    EXPECT_TRUE(view->showsPlaceholder());
    EXPECT_EQ(text(view->placeholderTitle()), "No File to Compare");
    EXPECT_EQ(summary(), "");
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_FALSE(view->nextButton()->isEnabled());
    view->grab().save(test::artefactPath("diff-no-file.png"));

    // The file does not exist, so the failure comes up when the executor runs, not when the
    // comparison is requested.
    diff.startComparison(models.folder / "missing.bin", models.document.snapshot());
    models.executor.runUntilIdle();
    QApplication::processEvents();
    EXPECT_TRUE(view->showsPlaceholder());
    EXPECT_EQ(text(view->placeholderTitle()), "Comparison Failed");
    EXPECT_EQ(summary(), "");
    EXPECT_FALSE(view->nextButton()->isEnabled());

    const Bytes same{1, 2, 3, 4, 5};
    // With nothing to step to, the button stays disabled although the comparison succeeded.
    compare(same, same);
    EXPECT_FALSE(view->showsPlaceholder());
    EXPECT_EQ(summary(), "Files are identical \u00B7 5 vs. 5 bytes");
    EXPECT_FALSE(view->nextButton()->isEnabled());
    EXPECT_EQ(text(view->leftTitle()), "left.bin (5 bytes)");
    EXPECT_EQ(text(view->rightTitle()), "right.bin (5 bytes)");
}

// No verdict and no size of the other file before the comparison has ended,
// neither for a first comparison nor for one after an edit.
TEST_F(DiffViewTest, SummaryWaitsForTheEndOfTheComparison) {
    struct Case {
        const char* name;
        Bytes other;
        bool finish;
        std::string summary;
        std::string rightTitle;
    };
    const Bytes same{1, 2, 3, 4, 5};
    // The unfinished case comes first, while the model has no earlier result that could be shown.
    // In the last case offset 1 differs and offset 5 exists in the longer file alone: two ranges
    // of one byte each.
    const std::vector<Case> cases = {
        {"computing", same, false, "", "right.bin"},
        {"identical", same, true, "Files are identical \u00B7 5 vs. 5 bytes", "right.bin (5 bytes)"},
        {"different", {1, 9, 3, 4, 5, 6}, true, "Differences: 2, differing bytes: 2 \u00B7 5 vs. 6 bytes",
         "right.bin (6 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFileBytes(pathB(), c.other);
        models.setBytes(same);
        makeView();
        diff.startComparison(pathB(), models.document.snapshot());
        // Leaving the executor alone keeps the comparison pending; events are still processed, so
        // the view has had its chance to show something too early.
        if (c.finish) models.executor.runUntilIdle();
        QApplication::processEvents();
        EXPECT_EQ(summary(), c.summary);
        EXPECT_EQ(text(view->rightTitle()), c.rightTitle);
        if (!c.finish) {
            // An edit while a result is shown starts another run: the old
            // verdict goes until the new one comes.
            models.executor.runUntilIdle();
            models.setBytes({1, 2});
            // Only the new snapshot is passed, as the model still knows the compared file. The
            // document now holds 2 of that file's 5 bytes and they match, which leaves the tail 2
            // to 5: one range of 3 bytes.
            diff.recompare(models.document.snapshot());
            QApplication::processEvents();
            EXPECT_EQ(summary(), "") << "after an edit";
            models.executor.runUntilIdle();
            QApplication::processEvents();
            EXPECT_EQ(summary(), "Differences: 1, differing bytes: 3 \u00B7 2 vs. 5 bytes") << "after an edit";
        }
        view.reset();
    }
}

TEST_F(DiffViewTest, TruncatedSummaryPutsTheNoticeBeforeTheSizes) {
    // Every other byte differs: more ranges than are kept.
    Bytes a(2 * kMaxDiffRanges + 10, 0);
    Bytes b = a;
    for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 1;
    compare(a, b);
    makeView();
    ASSERT_TRUE(diff.diff.get().isTruncated);
    // With a current difference the line carries all its parts: the step number, the totals, the
    // notice and the sizes.
    press(view->nextButton());
    const std::string line = summary();
    // Searching backwards from position 0 can match at the start alone, so this tests the
    // beginning of the line.
    EXPECT_EQ(line.rfind("Difference 1 of ", 0), 0u) << line;
    EXPECT_NE(line.find("\u00B7 Differences: "), std::string::npos) << line;
    EXPECT_NE(line.find(" \u00B7 stopped collecting differences \u00B7 "), std::string::npos) << line;
}

TEST_F(DiffViewTest, LayoutFitsTheWidth) {
    // Asks the layout for its own width, so the cases sit exactly on a boundary whatever font is
    // in use.
    auto width = [](std::int64_t bytesPerRow, std::int64_t digits, bool showsText) {
        return DiffLayout{bytesPerRow, digits, showsText}.contentWidth();
    };
    struct Case {
        const char* name;
        std::int64_t count;
        bool showsText;
        double available;
        DiffLayout expected;
    };
    // The bytes per row move in steps of 8 between 8 and 64, and the widest row that fits wins.
    // The digits follow the byte count, not the last offset: 4 GiB is 0x100000000 and needs nine,
    // although its last offset, 0xFFFFFFFF, has eight.
    const Case cases[] = {
        {"exactly 16 in hex", 100, false, width(16, 8, false), {16, 8, false}},
        {"a point short of 16", 100, false, width(16, 8, false) - 1, {8, 8, false}},
        {"narrower than 8 keeps 8", 100, false, 10, {8, 8, false}},
        {"very wide stops at 64", 100, false, 1e6, {64, 8, false}},
        {"text mode fits more", 100, true, width(40, 8, true), {40, 8, true}},
        {"4 GiB less one keeps 8 digits", (std::int64_t{1} << 32) - 1, false, 1e6, {64, 8, false}},
        {"4 GiB widens to 9 digits", std::int64_t{1} << 32, false, width(24, 9, false), {24, 9, false}},
        {"empty files", 0, false, width(8, 8, false), {8, 8, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiffLayout::fitting(c.count, c.showsText, c.available), c.expected);
    }
}

// The colour of a cell's highlight, sampled at its top edge above the glyphs.
QColor cellColour(const QImage& image, DiffViewContent& content, bool rightPane, std::int64_t row, std::int64_t index) {
    const DiffLayout& l = content.layout();
    const double cell = (l.showsText ? 1 : 3) * DiffViewContent::charWidth();
    const double x = (rightPane ? l.rightPaneX() : l.leftPaneX()) + static_cast<double>(index) * cell + 1;
    const double y = static_cast<double>(row) * DiffViewContent::rowHeight + DiffViewContent::margin + 1;
    return image.pixelColor(QPoint(static_cast<int>(x - content.leftOffset()), static_cast<int>(y - content.topOffset())));
}

TEST_F(DiffViewTest, DrawsHighlightsDashesAndTheCurrentDifference) {
    // Left 10 bytes, right 12; bytes 2 and 5 differ.
    Bytes a{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A};
    Bytes b = a;
    b[2] = 0x20;
    b[5] = 0x00;
    b.push_back(0x4B);
    b.push_back(0x4C);
    compare(a, b);
    makeView({480, 240});
    DiffViewContent& content = *view->content();
    // The sampling below relies on this: with 8 bytes a row, bytes 2 and 5 are in row 0, and the
    // tail, bytes 10 and 11, is in row 1 at index 2 and 3.
    ASSERT_EQ(content.layout().bytesPerRow, 8);
    ASSERT_EQ(content.rowCount(), 2);
    press(view->nextButton());  // bytes 2 current
    QImage shot = content.viewport()->grab().toImage();
    view->grab().save(test::artefactPath("diff-hex.png"));
    const QColor background = content.palette().color(QPalette::Base);
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right pane" : "left pane");
        const QColor current = cellColour(shot, content, right, 0, 2);
        const QColor other = cellColour(shot, content, right, 0, 5);
        EXPECT_GT(current.red(), current.green() + 100) << "current: strong red";
        EXPECT_GT(other.red(), other.green() + 30) << "other: light red";
        // Less green means a stronger red, so the current difference must stand out from the
        // others in both panes.
        EXPECT_LT(current.green(), other.green());
        EXPECT_EQ(cellColour(shot, content, right, 0, 3), background);
    }
    // Only the longer file's tail is highlighted, in yellow.
    const QColor tail = cellColour(shot, content, true, 1, 2);
    EXPECT_GT(tail.red(), 200);
    EXPECT_GT(tail.green(), 200);
    EXPECT_LT(tail.blue(), 180);
    EXPECT_EQ(cellColour(shot, content, false, 1, 2), background) << "dashes carry no highlight";

    view->setShowsText(true);
    QApplication::processEvents();
    shot = content.viewport()->grab().toImage();
    view->grab().save(test::artefactPath("diff-text.png"));
    EXPECT_TRUE(content.layout().showsText);
    // Row 0 holds at least 8 bytes in either mode, so indices 2 and 3 remain valid even if the
    // text layout fits more bytes in a row.
    EXPECT_NE(cellColour(shot, content, false, 0, 2), background);
    // A text highlight is one character wide: the next cell is clear.
    EXPECT_EQ(cellColour(shot, content, false, 0, 3), background);
}

TEST_F(DiffViewTest, ScrollRequestsAreFollowedOncePerGeneration) {
    // 200 rows of 16 bytes, much taller than the view, so none of the expected positions is cut
    // off by the end of the content.
    Bytes a(16 * 200, 0);
    compare(a, a);
    makeView({900, 300});
    ASSERT_EQ(view->content()->layout().bytesPerRow, 16);
    struct Case {
        const char* name;
        std::int64_t offset;
        bool newGeneration;
        std::int64_t expectedTop;
    };
    // The target is two rows above the requested one: offset 163 is in row 10, so the top is 8 *
    // 16 = 128. Rows 0 and 1 have fewer than two rows above them and stop at 0.
    const Case cases[] = {
        {"row 10 lands third from the top", 10 * 16 + 3, true, 128},
        {"row 1 scrolls to the very top", 16, true, 0},
        {"row 0 as well", 5, true, 0},
        {"row 50", 50 * 16, true, 48 * 16},
        {"same generation: no scroll", 100 * 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->content()->scrollTo(40, 0);
        // 400 is none of the expected positions, so a case cannot pass without a real scroll.
        view->content()->scrollTo(0, 400);
        // The offset goes in before the generation, because the change of generation sets off the
        // scroll and the offset has to be in place by then.
        diff.scrollOffset.set(c.offset);
        if (c.newGeneration) {
            diff.scrollGeneration.set(diff.scrollGeneration.get() + 1);
            EXPECT_EQ(view->content()->topOffset(), c.expectedTop);
            EXPECT_EQ(view->content()->leftOffset(), 0);
        } else {
            // Another update of the view, with the generation it has seen.
            diff.diff.set(ByteDiff{{{0, 1}}, 1});
            EXPECT_EQ(view->content()->topOffset(), 400);
        }
    }
    // A new view follows the request the model holds once.
    view = std::make_unique<DiffView>(models.model, models.document, diff);
    view->resize(900, 300);
    view->show();
    QApplication::processEvents();
    EXPECT_EQ(view->content()->topOffset(), 98 * 16);
}

TEST_F(DiffViewTest, ScrollsFilesTallerThanAWidgetCanBe) {
    // Sparse 5 GiB files: far more rows than 16,777,215 px hold.
    const std::int64_t size = std::int64_t{5} << 30;
    for (const auto& path : {pathA(), pathB()}) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file without writing data, so on a file system with sparse files it takes
        // hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    auto left = openDocumentFile(pathA());
    auto right = openDocumentFile(pathB());
    ASSERT_TRUE(left.store && right.store);
    // Used on its own, without a diff model, so the 5 GiB are never compared and just the rows on
    // screen matter.
    DiffViewContent content;
    content.resize(900, 400);
    content.show();
    const DiffLayout layout = DiffLayout::fitting(size, false, 900);
    // 5 GiB is 0x140000000, which has nine hex digits.
    EXPECT_EQ(layout.offsetDigits, 9);
    content.setContent(left.store->snapshot(), right.store->snapshot(), std::nullopt, layout);
    EXPECT_GT(content.contentHeight(), 16'777'215);
    EXPECT_LE(content.verticalScrollBar()->maximum(), 1 << 30);
    content.scrollToOffset(size - 1);
    const std::int64_t lastRowTop = (content.rowCount() - 1) * 16;
    // The viewport is at most 400 px high, so a top within 400 px of the last row leaves that row
    // in sight.
    EXPECT_GE(content.topOffset(), lastRowTop - 400);
    // The scroll bar at its end shows the end.
    content.scrollTo(0, 0);
    content.verticalScrollBar()->setValue(content.verticalScrollBar()->maximum());
    // A bar step stands for more than one pixel here, so the maximum has to map to the exact last
    // position. A rounded one could leave the final rows out of reach.
    EXPECT_EQ(content.topOffset(), content.contentHeight() - content.viewport()->height());
    content.grab().save(test::artefactPath("diff-5gib-end.png"));
}

} // namespace
} // namespace kx
