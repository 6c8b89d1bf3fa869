/*
 * Exercises the property grid's model on its own and through a shown view, covering index
 * structure, tooltips and painted rows. Trees are built in memory as PropertyNode groups, handed
 * over with setRoots or setContent, and found again by node pointer through indexOf. The two
 * structural tests attach Qt's model tester before any content arrives, so it also watches the
 * model change its rows. The last test writes PNG files into the current directory and checks
 * sampled pixels. Each test calls app() before it builds a model or view.
 */
#include "GridTestSupport.h"

#include "foundation/SettingsStore.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/DateTimePopup.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridDelegate.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::app;
using test::settle;

// Values count on across groups: with 250 rows per group, row 3 of group 2 holds "503". Even
// groups start expanded and odd ones collapsed, so both states occur.
std::vector<PropertyNodePtr> largeTree(int groups, int rowsPerGroup) {
    std::vector<PropertyNodePtr> roots;
    for (int g = 0; g < groups; ++g) {
        std::vector<PropertyNodePtr> rows;
        for (int r = 0; r < rowsPerGroup; ++r) {
            auto row = PropertyNode::initRow("Field " + std::to_string(r), std::to_string(g * rowsPerGroup + r), "");
            // Rows 0, 10, 20 and so on get a child, which adds a third level; 250 rows give 25
            // such children per group.
            if (r % 10 == 0)
                row->children.push_back(PropertyNode::initRow("Detail", "x", ""));
            rows.push_back(row);
        }
        roots.push_back(PropertyNode::initGroup("Group " + std::to_string(g), std::move(rows), g % 2 == 0));
    }
    return roots;
}

TEST(PropertyGridModel, PassesTheItemModelTesterOverALargeTree) {
    app();
    PropertyGridModel model;
    // Attached while the model is still empty, so it sees the signals of each setRoots call. In
    // Fatal mode a broken model rule aborts the run instead of merely logging.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRoots(largeTree(40, 250));
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_EQ(model.rowCount(model.index(3, 0)), 250);
    EXPECT_EQ(model.rowCount(model.index(3, 1)), 0) << "only the first column has children";
    // Read from the inside out: group 3, then its row 10, which has a child because 10 is a
    // multiple of ten, then that child.
    const QModelIndex detail = model.index(0, 0, model.index(10, 0, model.index(3, 0)));
    EXPECT_EQ(model.data(detail).toString(), QStringLiteral("Detail"));
    EXPECT_EQ(model.parent(detail).row(), 10);
    EXPECT_EQ(model.parent(model.parent(detail)).row(), 3);
    // Going from a large tree to a small one and then to none tests replacement as well as
    // filling. The index held in detail belongs to the old tree and must not be used from here on.
    model.setRoots(largeTree(3, 5));
    model.setRoots({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(PropertyGridModel, ShownThroughAViewWithEveryRowExpanded) {
    app();
    MemorySettingsStore settings;
    PropertyGridView view(settings);
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.resize(800, 600);
    view.show();
    // The fields are the rows, the content key, the reveal request, the selection callback and the
    // marker tag. Fully expanded this makes 20 groups, 10,000 rows and 1,000 details.
    view.setContent({largeTree(20, 500), "big", {}, {}, {}});
    view.outlineView()->expandAll();
    settle();
    view.outlineView()->scrollToBottom();
    settle();
    EXPECT_TRUE(view.outlineView()->indexAt(QPoint(10, 10)).isValid());
}

TEST(PropertyGridModel, ToolTipsJoinFindingAndHelp) {
    app();
    auto both = PropertyNode::initRow("Both", "1", "The help");
    // Findings are matched to rows by this offset, so the finding keyed 4 below reaches this row.
    both->fieldOffset = 4;
    auto helpOnly = PropertyNode::initRow("Help", "1", "Only help");
    auto none = PropertyNode::initRow("None", "1", "");
    auto group = PropertyNode::initGroup("Group", {both, helpOnly, none}, true);
    group->applyPlausibility({{4, plausibilityFinding(PlausibilitySeverity::invalid, "Too large")}});
    PropertyGridModel model;
    model.setRoots({group});
    const auto tip = [&](const PropertyNodePtr& node, int column) {
        return model.data(model.indexOf(node.get(), column), Qt::ToolTipRole);
    };
    // The title column puts the finding first, then a blank line, then the help. The value column
    // shows the finding alone, and a row with neither yields an invalid variant, not an empty
    // string.
    EXPECT_EQ(tip(both, 0).toString(), QStringLiteral("Too large\n\nThe help"));
    EXPECT_EQ(tip(both, 1).toString(), QStringLiteral("Too large"));
    EXPECT_EQ(tip(helpOnly, 0).toString(), QStringLiteral("Only help"));
    EXPECT_FALSE(tip(none, 0).isValid());
}

// A sample of every presentation, painted to a PNG beside the test for people to look at.
TEST(PropertyGridModel, SampleGridScreenshot) {
    app();
    MemorySettingsStore settings;
    PropertyGridView view(settings);
    view.resize(900, 520);
    std::vector<std::string> staged;
    // All fields built from this location share one callback, so a value committed by any of them
    // lands in staged.
    FieldLocation location{0x7C00, 0, true, [&](uint64_t, const Bytes&, const std::string& t) { staged.push_back(t); }};

    auto oem = makeASCIITextFieldNode("OEM name", "MSDOS5.0", "Eight ASCII characters", 8, location);
    auto bytesPerSector = makeDecimalUInt16FieldNode("Bytes per sector", 512, "", location);
    auto media = makeHexUInt8FieldNode("Media descriptor", 0xF8, "", location,
                                       [](uint64_t) { return std::string("fixed disk"); });
    auto totalSectors = makeDecimalUInt32FieldNode("Total sectors", 99999999, "", location);
    // Gives this row an offset of its own, the one the suspicious finding below is keyed by.
    totalSectors->fieldOffset = 0x7C20;
    auto signature = makeHexBytesFieldNode("Boot signature", "55 AA", "", 2, location);
    signature->badge = "invalid";
    auto created = makeISODateTimeFieldNode("Created", "2024022913050942", location);
    auto type = PropertyNode::initPicker("File system", "FAT32", {{"FAT12", "FAT12"}, {"FAT16", "FAT16"}, {"FAT32", "FAT32"}},
                                         "", [](const std::string&) { return true; });
    auto root = PropertyNode::initAction("Root directory", "cluster 2", "Show", PropertyNode::ActionTargetKind::structure, [] {});
    root->setSecondaryAction("Bytes", PropertyNode::ActionTargetKind::binary, [] {});
    auto unused = PropertyNode::initInactiveAction("Backup boot sector", "–", "Show", std::nullopt);
    // Only the middle segment has a callback, so it alone acts as a link.
    auto code = PropertyNode::initLinkedSegments(
        "0x401000", {{"call ", PropertyColor::of(PropertyColor::Named::label), {}, false},
                     {"sub_401200", PropertyColor::of(PropertyColor::Named::systemBlue), [] {}, false},
                     {"   ; entry point", PropertyColor::of(PropertyColor::Named::systemGreen), {}, true}});
    // Equals the marker tag passed to setContent below, which makes this the current position row.
    code->selectionTag = 1;
    auto italic = PropertyNode::initItalicRow("Reserved", "00 00 00", "");
    auto coloured = PropertyNode::initRow("Volume label", "NO NAME", "");
    coloured->titleColor = PropertyColor::of(PropertyColor::Named::systemOrange);

    auto header = PropertyNode::initGroup(
        "Boot sector", {oem, bytesPerSector, media, totalSectors, signature, type, root, unused}, true);
    auto volume = PropertyNode::initGroup("Volume descriptor", {created, italic, coloured}, true);
    auto disassembly = PropertyNode::initGroup("Code", {code}, true);
    auto collapsed = PropertyNode::initGroup("Collapsed", {PropertyNode::initRow("hidden", "x", "")}, false);
    // Applied before the view receives the rows. The group itself takes the worse of the two
    // severities, which the test checks further down.
    header->applyPlausibility({{0x7C20, plausibilityFinding(PlausibilitySeverity::suspicious, "More sectors than the disk holds")},
                               {0x7C00, plausibilityFinding(PlausibilitySeverity::invalid, "Not a known OEM name")}});
    view.setContent({{header, PropertyNode::blankSeparator(), volume, disassembly, collapsed}, "sample", {}, {}, 1});
    view.show();
    settle();

    const QImage image = view.grab().toImage();
    const QString path = QDir::current().filePath(QStringLiteral("propertygrid-sample.png"));
    ASSERT_TRUE(image.save(path));
    std::cout << "sample grid: " << path.toStdString() << "\n";

    // The invalid row is tinted red, the suspicious one orange.
    const auto rowColour = [&](const PropertyNodePtr& node) {
        // The index supplies only the row's height in the view. The sample sits 20 pixels from the
        // right edge, and is mapped from the viewport to the view because the image shows the
        // whole view.
        const QRect rect = view.outlineView()->visualRect(view.model()->indexOf(node.get(), 1));
        const QPoint point = view.outlineView()->viewport()->mapTo(&view, QPoint(view.width() - 20, rect.center().y()));
        return image.pixelColor(point);
    };
    const QColor invalidTint = rowColour(oem);
    const QColor suspiciousTint = rowColour(totalSectors);
    const QColor plain = rowColour(bytesPerSector);
    // A tint shows as red exceeding blue by more than 30, while an untinted row stays within 10.
    // Orange is told from red by its larger green part.
    EXPECT_GT(invalidTint.red() - invalidTint.blue(), 30);
    EXPECT_GT(suspiciousTint.red() - suspiciousTint.blue(), 30);
    EXPECT_GT(suspiciousTint.green(), invalidTint.green());
    EXPECT_LT(std::abs(plain.red() - plain.blue()), 10);
    EXPECT_EQ(header->plausibility, PlausibilitySeverity::invalid);

    // The same grid while a value is edited, and the date popup.
    auto* outline = view.outlineView();
    outline->edit(view.model()->indexOf(oem.get(), 1));
    settle();
    ASSERT_TRUE(view.grab().toImage().save(QDir::current().filePath(QStringLiteral("propertygrid-editing.png"))));
    // For a date row, starting an edit opens the popup that is fetched and grabbed next.
    ASSERT_TRUE(view.delegate()->beginValueEditing(view.model()->indexOf(created.get(), 1)));
    settle();
    auto* popup = view.delegate()->openDatePopup();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->grab().toImage().save(QDir::current().filePath(QStringLiteral("propertygrid-date-popup.png"))));
    popup->close();
    settle();
    // The name field opened for editing above shares the same callback, so this also shows that it
    // committed nothing.
    EXPECT_TRUE(staged.empty()) << "closing an unchanged popup stages nothing";
}

} // namespace
} // namespace kx
