/*
 * Checks structure mode from choosing a template to pinning, editing and deleting it. Templates
 * live in the fixture's definition store, while the chosen name, the caret and the pins live in
 * the window settings; the control row changes these and the structure view decodes the bytes at
 * the caret from them. Deletion and closing the editor sheet finish through the event loop, so
 * tests wait for the model or the sheet pointer to clear before they look at the store.
 */
#include "FileWindowTestSupport.h"

#include "filewindow/FileWindowControlRow.h"
#include "filewindow/StructEditorSheet.h"
#include "filewindow/StructureView.h"
#include "hexview/HexContentView.h"
#include "platform/ToolbarSegmentButton.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kx {
namespace {

using test::ContentFixture;

// A 24-bit BMP of 3 by 2 pixels as Qt's encoder writes it.
Bytes bitmapFile() {
    // Each pixel row takes 9 bytes padded to 12, so the file has 14 + 40 bytes of headers and 24
    // of pixels, 78 in all.
    QImage image(3, 2, QImage::Format_RGB888);
    image.fill(QColor(10, 20, 30));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    return Bytes(encoded.begin(), encoded.end());
}

// Empty text still gives one empty line, so a count of 1 does not prove that a field is shown.
QStringList lines(const QString& text) { return text.split(QLatin1Char('\n')); }

TEST(StructureMode, ShowsTheFieldsOfTheChosenAndPinnedTemplates) {
    const Bytes file = bitmapFile();
    ContentFixture f(file);
    auto& s = f.settings();
    auto& view = f.content->structureView();
    auto& row = f.content->controlRow();
    // The enum value serves as the segment index, so the order of the modes and of the picker's
    // segments must agree.
    row.modePicker()->segment(static_cast<int>(DisplayMode::structure))->click();
    EXPECT_EQ(view.structureText(), QString::fromStdString(localized("struct_view_none_selected")));
    EXPECT_FALSE(view.headerText());
    EXPECT_FALSE(row.pinButton()->isEnabled()) << "no structure chosen yet";

    auto* picker = row.structurePicker();
    // Setting the index from code does not emit activated, so the signal is raised by hand as a
    // user's choice would. The entry is found by its data, the bare name, because the visible text
    // also carries the size.
    picker->activated(picker->findData(QStringLiteral("BITMAPFILEHEADER")));
    EXPECT_EQ(s.structureSelectedName.get(), "BITMAPFILEHEADER");
    EXPECT_EQ(*view.headerText(), QStringLiteral("BITMAPFILEHEADER · 14 bytes"));
    const QStringList header = lines(view.structureText());
    ASSERT_EQ(header.size(), 5);
    // The file starts with the letters BM, 0x42 0x4D, which read little-endian as 0x4D42 = 19778.
    EXPECT_TRUE(header[0].startsWith(QStringLiteral("bfType = 19778"))) << header[0].toStdString();
    EXPECT_TRUE(header[1].startsWith(QStringLiteral("bfSize = ") + QString::number(file.size()))) << header[1].toStdString();
    // The pixels start after both headers: 14 + 40 = 54.
    EXPECT_TRUE(header[4].startsWith(QStringLiteral("bfOffBits = 54"))) << header[4].toStdString();

    // Pin it at 0, then the info header at 14: two coloured ranges.
    row.pinButton()->click();
    // The info header follows the 14-byte file header directly, and a template is decoded from the
    // caret onwards.
    s.caret.set(CaretPosition{14, CaretSide::before});
    picker->activated(picker->findData(QStringLiteral("BITMAPINFOHEADER")));
    EXPECT_TRUE(lines(view.structureText())[0].startsWith(QStringLiteral("biSize = 40")));
    EXPECT_TRUE(lines(view.structureText())[1].startsWith(QStringLiteral("biWidth = 3")));
    row.pinButton()->click();
    EXPECT_TRUE(row.pinButton()->isChecked()) << "a pin lies at the caret";
    const auto highlights = view.pinnedHighlights();
    // Upper bounds are exclusive: 0 to 14 and 14 to 54 touch without sharing a byte.
    ASSERT_EQ(highlights.size(), 2u);
    EXPECT_EQ(highlights[0].lower, 0);
    EXPECT_EQ(highlights[0].upper, 14);
    EXPECT_EQ(highlights[1].lower, 14);
    EXPECT_EQ(highlights[1].upper, 54);
    EXPECT_NE(highlights[0].color, highlights[1].color);
    // A second press at the same caret unpins.
    row.pinButton()->click();
    // Only the pin at offset 14 goes; the one at 0 stays although its structure is no longer the
    // chosen one.
    EXPECT_EQ(s.pinnedStructs.get().size(), 1u);
    // The caret is still at 14, which is 0xE.
    EXPECT_EQ(f.content->statusTexts(), (QStringList{QStringLiteral("Position:"), QStringLiteral("0xE")}));
}

// In another mode the structure view does no work as the caret moves; it
// catches up when its mode shows.
TEST(StructureMode, HiddenViewCatchesUpWhenShown) {
    ContentFixture f(bitmapFile());
    auto& s = f.settings();
    auto& view = f.content->structureView();
    // The text widget is read directly to see what has actually been written into it while the
    // view is hidden.
    auto* body = view.findChild<QPlainTextEdit*>();
    ASSERT_NE(body, nullptr);
    s.structureSelectedName.set("BITMAPFILEHEADER");
    // Taken after the structure is chosen, so that the caret move is the one change the next check
    // can see.
    const QString before = body->toPlainText();
    s.caret.set(CaretPosition{14, CaretSide::before});
    EXPECT_EQ(body->toPlainText(), before) << "hex mode shows";

    f.content->controlRow().modePicker()->segment(static_cast<int>(DisplayMode::structure))->click();
    // No wait is needed: switching the mode brings the text up to date before click returns.
    EXPECT_NE(body->toPlainText(), before);
    EXPECT_EQ(body->toPlainText(), view.structureText());
    s.caret.set(CaretPosition{0, CaretSide::before});
    EXPECT_TRUE(body->toPlainText().startsWith(QStringLiteral("bfType = 19778"))) << "shown, it follows the caret";
}

// A byte string reads as the hex view's text pane reads the same bytes.
TEST(StructureMode, ByteStringsFollowTheWindowsTextSetting) {
    // C3 A9 is the UTF-8 form of one accented letter. The structure below covers the first four
    // bytes, so the rest must not appear in its text.
    ContentFixture f(Bytes{'P', 0xC3, 0xA9, 'K', 0x14, 0, 0, 0});
    auto& s = f.settings();
    f.store->addOrReplace("struct SIG { char magic[4]; };");
    s.structureSelectedName.set("SIG");
    f.content->controlRow().modePicker()->segment(static_cast<int>(DisplayMode::structure))->click();
    auto& view = f.content->structureView();
    s.textEncoding.set(TextEncodingMode::ascii);
    // In ASCII each of the two bytes becomes a dot of its own, while UTF-8 joins them into one
    // character.
    EXPECT_EQ(view.structureText(), QStringLiteral("magic = \"P..K\""));
    s.textEncoding.set(TextEncodingMode::utf8);
    EXPECT_EQ(view.structureText(), QStringLiteral("magic = \"P\u00E9K\""));
}

TEST(StructureMode, DeletingADefinitionAsksFirstAndDropsItsPins) {
    ContentFixture f;
    auto& s = f.settings();
    // The test relies on UNKNOWN being the first definition in a new store, as the checks on
    // front() show.
    f.content->chooseStructure(QStringLiteral("UNKNOWN"));
    f.content->togglePinnedStructure();
    // The hook reads this answer when it is asked, so the same request can first be refused and
    // then accepted.
    f.confirmAnswer = false;
    f.content->requestStructureDeletion();
    // The request leaves the name pending until the question has been answered, so a cleared name
    // marks the end in both cases.
    ASSERT_TRUE(test::waitFor([&] { return !f.content->model().pendingDeleteStructName.get(); }));
    ASSERT_EQ(f.confirmTitles.size(), 1);
    EXPECT_TRUE(f.confirmTitles[0].contains(QStringLiteral("UNKNOWN")));
    EXPECT_EQ(f.store->definitions.get().front().name, "UNKNOWN") << "cancelled";
    f.confirmAnswer = true;
    f.content->requestStructureDeletion();
    ASSERT_TRUE(test::waitFor([&] { return !f.content->model().pendingDeleteStructName.get(); }));
    EXPECT_NE(f.store->definitions.get().front().name, "UNKNOWN");
    EXPECT_TRUE(s.pinnedStructs.get().empty());
    // With the chosen definition gone, the choice moves to the one that is now first and does not
    // stay on a missing name.
    EXPECT_EQ(s.structureSelectedName.get(), f.store->definitions.get().front().name);
}

// The row is refreshed at every caret move; the picker, which sizes every
// definition, is rebuilt only when the definitions change.
TEST(StructureMode, PickerIsRebuiltForNewDefinitionsNotForCaretMoves) {
    ContentFixture f;
    // One definition is removed below, and at least one must remain to be listed.
    ASSERT_GE(f.store->definitions.get().size(), 2u);
    auto& s = f.settings();
    s.displayMode.set(DisplayMode::structure);
    auto* picker = f.content->controlRow().structurePicker();
    int rebuilds = 0;
    // A picker can be emptied by a model reset or by removing rows, so both signals count. One
    // rebuild may raise the counter more than once, which is why the later check asks for more
    // than zero.
    QObject::connect(picker->model(), &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    QObject::connect(picker->model(), &QAbstractItemModel::rowsRemoved, [&] { ++rebuilds; });
    for (std::int64_t offset : {1, 2, 3}) s.caret.set(CaretPosition{offset, CaretSide::before});
    EXPECT_EQ(rebuilds, 0);

    // The shown entry still follows the chosen structure.
    const QString last = QString::fromStdString(f.store->definitions.get().back().name);
    s.structureSelectedName.set(last.toStdString());
    EXPECT_EQ(picker->currentData().toString(), last);
    EXPECT_EQ(rebuilds, 0);

    // A changed copy is set back as a whole, so observers of the definitions are told about it.
    auto definitions = f.store->definitions.get();
    definitions.pop_back();
    f.store->definitions.set(definitions);
    EXPECT_GT(rebuilds, 0);
    EXPECT_LT(picker->findData(last), 0) << "the dropped definition is no longer listed";
}

TEST(StructureEditor, ShowsTheParserErrorLineUntilTheTextChanges) {
    ContentFixture f;
    f.settings().displayMode.set(DisplayMode::structure);
    f.content->controlRow().addButton()->click();
    StructEditorSheet* sheet = f.content->structEditor();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), QStringLiteral("struct NAME {\n\n};"));
    struct Case {
        const char* text;
        const char* errorStart;
    };
    const Case cases[] = {
        {"struct A {\n  BYTE a;\n  NOSUCH b;\n};", "Line 3: "},
        {"", "Line 1: No 'struct' found"},
    };
    for (const auto& c : cases) {
        sheet->editor()->setPlainText(QString::fromUtf8(c.text));
        sheet->saveButton()->click();
        EXPECT_TRUE(sheet->errorText().startsWith(QString::fromUtf8(c.errorStart))) << sheet->errorText().toStdString();
        EXPECT_TRUE(sheet->isVisible()) << "stays open";
        // Even a space counts as an edit, although it would not change what the parser finds.
        QTest::keyClick(sheet->editor(), Qt::Key_Space);
        EXPECT_TRUE(sheet->errorText().isEmpty()) << "an edit clears the error";
    }
    sheet->editor()->setPlainText(QStringLiteral("struct PAIR {\n  WORD a;\n  WORD b;\n};"));
    sheet->saveButton()->click();
    // Once this holds the old sheet must no longer be used, so the pointer is fetched again before
    // the next edit.
    ASSERT_TRUE(test::waitFor([&] { return f.content->structEditor() == nullptr; }));
    EXPECT_EQ(f.store->definitions.get().back().name, "PAIR");
    EXPECT_FALSE(f.content->model().isEditingStruct.get());
    // The picker lists it with its size.
    auto* picker = f.content->controlRow().structurePicker();
    // Two WORD fields of 2 bytes each make 4.
    EXPECT_EQ(picker->itemText(picker->findData(QStringLiteral("PAIR"))), QStringLiteral("PAIR (4 bytes)"));

    // Edit opens the chosen definition's text; Cancel changes nothing.
    f.content->chooseStructure(QStringLiteral("PAIR"));
    f.content->controlRow().editButton()->click();
    sheet = f.content->structEditor();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->text().startsWith(QStringLiteral("struct PAIR")));
    sheet->editor()->setPlainText(QStringLiteral("struct PAIR { BYTE x; };"));
    sheet->cancelButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return f.content->structEditor() == nullptr; }));
    // Two fields remain, where the cancelled text had one.
    EXPECT_EQ(f.store->definitions.get().back().fields.size(), 2u);
}

} // namespace
} // namespace kx
