/*
 * Checks the finder's small parts one at a time, with no session or image behind them: how a name
 * gives a type and an icon, the info and name sheets, the progress pie and its overlay, the grid's
 * model and the cell painter. Entries are made by hand, so the extents and sizes are just values
 * to be shown or compared. Painting is checked by drawing on a transparent image and reading the
 * alpha of single pixels, which does not depend on theme colours.
 */
#include "FinderTestSupport.h"

#include "fsviews/ISOCopyProgressOverlay.h"
#include "fsviews/ISOEntryType.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/ISOFinderInfoView.h"
#include "fsviews/ISOFinderItemDelegate.h"
#include "fsviews/ISONamePromptSheet.h"
#include "fsviews/PieProgressIndicator.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

namespace kx {
namespace {

using test::fileEntry;
using test::folderEntry;
using test::tr;

// The lookup ignores case, and when a name has several pieces the last non-empty one decides:
// "notes.txt." gives "txt", while "..." has no pieces left and so no type.
TEST(ISOEntryType, TypeComesFromTheLastPieceOfTheName) {
    test::app();
    struct Case {
        const char* name;
        const char* type;  // "" for none
    } cases[] = {
        {"archive.tar.gz", "application/gzip"},
        {"DATA.TXT", "text/plain"},
        {"notes.txt.", "text/plain"},   // empty pieces are dropped
        {"txt", "text/plain"},          // no dot: the whole name is the extension
        {".hidden", ""},
        {"README", ""},
        {"...", ""},
        {"", ""},
        {"BLOB.NOSUCHEXT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto type = isoEntryContentType(fileEntry(c.name));
        // A missing type is compared as an empty string, which is how the table writes it.
        EXPECT_EQ(type ? type->name().toStdString() : std::string(), c.type);
    }
}

TEST(ISOEntryType, KindAndIcon) {
    test::app();
    EXPECT_FALSE(isoEntryKindText(folderEntry("DOCS")).isEmpty());
    EXPECT_EQ(isoEntryKindText(fileEntry("BLOB.NOSUCHEXT")), tr("iso_finder_info_unknown_type"));
    // The expected text is the type's own comment, taken from another name with the same
    // extension, so it holds in whatever language the type database answers.
    EXPECT_EQ(isoEntryKindText(fileEntry("DATA.TXT")), isoEntryContentType(fileEntry("a.txt"))->comment());
    // A folder named like a text file is still a folder.
    EXPECT_EQ(isoEntryKindText(folderEntry("DATA.TXT")), isoEntryKindText(folderEntry("DOCS")));
    for (const auto& entry : {folderEntry("DOCS"), fileEntry("DATA.TXT"), fileEntry("BLOB.NOSUCHEXT")})
        EXPECT_FALSE(isoEntryIcon(entry).isNull()) << entry.name;
}

TEST(ISOFinderInfoView, RowsFollowTheEntry) {
    test::app();
    const auto date = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{14};
    // 4294967295 is the largest 32-bit unsigned value; passed through a signed 32-bit number it
    // would show as -1.
    ISO9660DirectoryEntry dated = fileEntry("EMPTY.BIN", 4294967295u, 0);
    dated.recordedDate = std::chrono::floor<std::chrono::seconds>(date);
    using Rows = std::vector<std::pair<QString, QString>>;
    const QString kind = tr("volume_mbr_type_label");
    const QString recorded = tr("iso_entry_recorded_label");
    const QString extent = tr("iso_entry_extent_label");

    // A folder has no size row; a missing date is an en dash.
    EXPECT_EQ(ISOFinderInfoView::rows(folderEntry("DOCS", 23)),
              (Rows{{kind, isoEntryKindText(folderEntry("DOCS"))}, {recorded, QStringLiteral("\u2013")},
                    {extent, QStringLiteral("23")}}));
    // A file of 0 bytes still shows its size; the extent is unsigned, ungrouped.
    const auto rows = ISOFinderInfoView::rows(dated);
    // The rows are kind, size, recorded date and extent. The assertion ends the test if one is
    // missing, because the lines below index into them.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], std::make_pair(tr("size_label"), QString::fromStdString(localizedFormat("byte_count_format",
                                                                                                 {std::int64_t{0}}))));
    EXPECT_EQ(rows[2].second, QStringLiteral("Mar 5, 2024, 2:00:00 PM"));
    EXPECT_EQ(rows[3].second, QStringLiteral("4294967295"));

    // A name of 204 characters must not widen the sheet, which keeps its width of 320.
    ISOFinderInfoView sheet(fileEntry(std::string(200, 'N') + ".TXT"));
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.width(), 320);
    test::screenshot(sheet, "iso_finder_info_sheet");
}

TEST(ISONamePromptSheet, ConfirmDeliversTheTrimmedName) {
    test::app();
    std::vector<std::optional<QString>> answers;
    // Both sheets below append to the same list, so its size also shows that each has answered
    // exactly once.
    auto record = [&](std::optional<QString> name) { answers.push_back(std::move(name)); };

    ISONamePromptSheet sheet(QStringLiteral("New Folder"), QStringLiteral("Proposed"), record);
    sheet.show();
    // A field has focus only inside the active window, so the sheet is made active and the events
    // are delivered before focus is checked.
    QApplication::setActiveWindow(&sheet);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.field()->text(), QStringLiteral("Proposed"));
    EXPECT_TRUE(sheet.field()->hasFocus());
    EXPECT_EQ(sheet.width(), 320);
    test::screenshot(sheet, "iso_name_prompt");

    // Blank: the button is off and Return does nothing.
    sheet.field()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    // Return is sent although the button is off, since the key could reach the confirming code by
    // a path that does not go through the button.
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    EXPECT_TRUE(answers.empty());

    sheet.field()->setText(QStringLiteral("  Data Disk\t "));
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], QStringLiteral("Data Disk"));

    ISONamePromptSheet cancelled(QStringLiteral("New File"), QStringLiteral("Text"), record);
    cancelled.show();
    // Cancelling answers with no name, which a caller can tell from a name that was typed.
    cancelled.cancelButton()->click();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::nullopt);

    // A newline is not trimmed, and it also shields the space after it: trimming from the left
    // stops at once, while the space and tab at the right end go. Inner spaces stay.
    EXPECT_EQ(ISONamePromptSheet::trimmedName(QStringLiteral("\n a b \t")), QStringLiteral("\n a b"));
}

// The image starts fully transparent, so an alpha above 0 means that the indicator painted there.
QImage rendered(double value, double maximum) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PieProgressIndicator::paint(painter, QRectF(0, 0, 40, 40), value, maximum, QPalette());
    return image;
}

TEST(PieProgressIndicator, PercentWedgeAndCaps) {
    test::app();
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0, "0%"}, {1e-6, "1%"}, {0.5, "50%"}, {0.999999, "100%"}, {1, "100%"}};
    // A fraction of a percent counts up: 1e-6 of 1 is 0.0001 percent and shows as 1%, so 0% is
    // kept for nothing done at all. In the same way 99.9999 percent shows as 100%.
    for (const auto& c : cases) EXPECT_EQ(PieProgressIndicator::percentText(c.value, 1).toStdString(), c.text);

    // Half done: the wedge runs from six o'clock through three to twelve.
    const QImage half = rendered(0.5, 1);
    // The centre is (20, 20), so these two points lie at three o'clock, inside the wedge, and near
    // nine o'clock, outside it.
    EXPECT_GT(qAlpha(half.pixel(34, 20)), 0);
    EXPECT_EQ(qAlpha(half.pixel(5, 20)), 0);
    // Nothing done: the label only; no positive maximum: nothing at all.
    const QImage none = rendered(0, 1);
    EXPECT_EQ(qAlpha(none.pixel(34, 20)), 0);
    // The two pictures differ by the "0%" label, which is drawn for a maximum of 1 but not for a
    // maximum of 0.
    EXPECT_NE(none, rendered(0, 0));
    const QImage blank = [] {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }();
    EXPECT_EQ(rendered(0.5, 0), blank);
    EXPECT_EQ(rendered(0.5, -1), blank);
}

TEST(ISOCopyProgressOverlay, SpinnerUntilTheTotalIsKnown) {
    test::app();
    ISOCopyProgressOverlay overlay;
    // A child widget counts as visible only while its parents are shown, so the check on the pie
    // needs the overlay on screen.
    overlay.show();
    struct Case {
        std::uint64_t done, total;
        bool spinner;
        double fraction;
    } cases[] = {{5, 0, true, 0}, {0, 0, true, 0}, {0, 100, false, 0}, {25, 100, false, 0.25},
                 {300, 100, false, 1}, {~std::uint64_t{0}, 1, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.done);
        // A total of 0 means unknown, so 5 bytes of 0 still show the spinner. With a total, 25 of
        // 100 gives 0.25, and more done than the total, as in 300 of 100, is capped at 1. The last
        // case has the largest 64-bit count over a total of 1.
        overlay.setProgress({c.done, c.total});
        EXPECT_EQ(overlay.showsSpinner(), c.spinner);
        EXPECT_EQ(overlay.pie().isVisible(), !c.spinner);
        if (!c.spinner) {
            EXPECT_DOUBLE_EQ(overlay.pie().value(), c.fraction);
        }
        // Switching between spinner and pie must not resize the overlay.
        EXPECT_EQ(overlay.size(), QSize(40, 40));
    }
}

TEST(ISOFinderGridModel, KeepsRowsByIDAndPassesTheTester) {
    test::app();
    ISOFinderGridModel model;
    // The tester watches the model's signals from here on, and in fatal mode it aborts the program
    // at the first broken rule of the item model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    std::vector<QModelIndex> changed;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changed.push_back(from); });

    model.setEntries({folderEntry("DOCS", 40), fileEntry("A.TXT", 50), fileEntry("B.TXT", 60)});
    // The first listing arrives as a reset and not as changes, so the list of changed rows is
    // still empty when the next listing is set.
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("DOCS"));
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), QStringLiteral("A.TXT"));
    EXPECT_TRUE(model.data(model.index(0), ISOFinderGridModel::isDirectoryRole).toBool());

    // Same ids, a new size: changed in place.
    model.setEntries({folderEntry("DOCS", 40), fileEntry("A.TXT", 50, 99), fileEntry("B.TXT", 60)});
    EXPECT_EQ(resets, 1);
    // Only the row that differs is announced: A.TXT went from 10 bytes to 99, while DOCS and B.TXT
    // are equal to what they were.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].row(), 1);

    // Progress is keyed by extent and name: the same name elsewhere shows nothing.
    model.setCopyProgress({{fileEntry("B.TXT", 60).id(), {5, 10}}, {fileEntry("A.TXT", 999).id(), {1, 2}}});
    EXPECT_FALSE(model.data(model.index(1), ISOFinderGridModel::hasCopyProgressRole).toBool());
    EXPECT_TRUE(model.data(model.index(2), ISOFinderGridModel::hasCopyProgressRole).toBool());
    EXPECT_EQ(model.data(model.index(2), ISOFinderGridModel::copyBytesDoneRole).toULongLong(), 5u);

    model.setEntries({fileEntry("B.TXT", 60)});
    // The set of ids is now different, so the rows cannot be matched in place and the model
    // resets.
    EXPECT_EQ(resets, 2);
    model.setEntries({});
    EXPECT_EQ(model.rowCount(), 0);
    // With no rows, index(0) is an invalid index, and the lookup must answer null for it.
    EXPECT_EQ(model.entryAt(model.index(0)), nullptr);
}

// The grid asks for every visible cell's icon on every paint: a row keeps the
// icon it was given until the row changes.
TEST(ISOFinderGridModel, RowIconIsLookedUpOnce) {
    test::app();
    ISOFinderGridModel model;
    // Copies of a QIcon share its cache key, so equal keys from two requests mean that the same
    // icon was handed out twice.
    const auto iconKey = [&model](int row) {
        return model.data(model.index(row), Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    model.setEntries({folderEntry("DOCS", 40), fileEntry("A.TXT", 50), fileEntry("NONAME", 60)});
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_FALSE(model.data(model.index(row), Qt::DecorationRole).value<QIcon>().isNull()) << row;
        EXPECT_EQ(iconKey(row), iconKey(row)) << row;
    }
    // A row changed in place and a new directory still answer with an icon.
    model.setEntries({folderEntry("DOCS", 40), fileEntry("A.TXT", 50, 99), fileEntry("NONAME", 60)});
    // A changed row may look its icon up again, so only the presence of an icon is checked here,
    // not its key.
    EXPECT_FALSE(model.data(model.index(1), Qt::DecorationRole).value<QIcon>().isNull());
    model.setEntries({fileEntry("C.PNG", 70)});
    EXPECT_FALSE(model.data(model.index(0), Qt::DecorationRole).value<QIcon>().isNull());
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// Paints one cell under different states and compares the alpha of a single pixel of its
// background. With both states set the result must equal the selected one alone, so the two
// translucent fills are not laid over each other.
TEST(ISOFinderItemDelegate, SelectionFillWinsOverHover) {
    test::app();
    ISOFinderGridModel model;
    model.setEntries({test::fileEntry("A.TXT")});
    ISOFinderItemDelegate delegate;
    auto cornerAlpha = [&](QStyle::State state) {
        QImage image(ISOFinderItemDelegate::cellWidth, ISOFinderItemDelegate::cellHeight,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Only the rectangle and the state are set, so differences between the results come from
        // the state.
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = state;
        delegate.paint(&painter, option, model.index(0));
        // 44 is half of the 88 that the size hint below asks for.
        return qAlpha(image.pixel(44, 2));  // above the icon
    };
    const int selected = cornerAlpha(QStyle::State_Selected);
    const int hovered = cornerAlpha(QStyle::State_MouseOver);
    EXPECT_EQ(cornerAlpha(QStyle::State_Selected | QStyle::State_MouseOver), selected);
    EXPECT_GT(selected, hovered);
    EXPECT_GT(hovered, 0);
    EXPECT_EQ(cornerAlpha(QStyle::State_None), 0);
    // A running copy does not change the cell's size.
    model.setCopyProgress({{test::fileEntry("A.TXT").id(), {1, 2}}});
    EXPECT_EQ(delegate.sizeHint({}, model.index(0)), QSize(88, 92));
}

} // namespace
} // namespace kx
