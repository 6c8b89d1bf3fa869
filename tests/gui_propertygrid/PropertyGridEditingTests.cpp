/*
 * Edits property grid rows the way a user does, through double clicks, keys, pickers, combo boxes
 * and the date popup, and checks what reaches the commit callbacks. EditGrid holds a shown view
 * and records staged writes and beeps; a test builds nodes, shows them, then edits through the
 * cell or calls the model directly. A commit callback decides whether a text is accepted, and a
 * refusal beeps and brings the old text back. Events must be settled after an edit before the cell
 * is read again.
 */
#include "GridTestSupport.h"

#include "foundation/Localizer.h"
#include "foundation/SettingsStore.h"
#include "propertygrid/DateTimePopup.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/NumericInputValidator.h"
#include "propertygrid/PropertyGridDelegate.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kx {
namespace {

using namespace std::chrono;
using test::app;
using test::settle;

// One call of the write callback. The offset is the final one, with the field's own offset already
// added.
struct Staged {
    uint64_t offset;
    Bytes bytes;
    std::string title;
};

struct EditGrid {
    // Declared before the view that is built on it, so it is destroyed after the view.
    MemorySettingsStore settings;
    std::unique_ptr<PropertyGridView> view;
    std::vector<Staged> writes;
    int beeps = 0;

    EditGrid() {
        app();
        view = std::make_unique<PropertyGridView>(settings);
        // Counts refusals instead of making a sound.
        view->model()->beep = [this] { ++beeps; };
        view->resize(900, 400);
        view->show();
        settle();
    }
    FieldLocation location() {
        // The two numbers are added for a write: 0x200 + 0x10 stages at 0x210.
        return FieldLocation{0x200, 0x10, true, [this](uint64_t o, const Bytes& b, const std::string& t) {
                                 writes.push_back({o, b, t});
                             }};
    }
    void show(std::vector<PropertyNodePtr> nodes) {
        // Static, so the count runs on across all grids of the process and no two contents shown
        // here carry the same name.
        static int generation = 0;
        view->setContent({std::move(nodes), "edit" + std::to_string(++generation), {}, {}, {}});
        settle();
    }
    QModelIndex index(const PropertyNodePtr& node, int column = 1) const {
        return view->model()->indexOf(node.get(), column);
    }
    QString shown(const PropertyNodePtr& node, int column = 1) const {
        return view->model()->data(index(node, column)).toString();
    }
    // Returns the editor widget that the double click opened inside the cell, or null if none
    // opened. The click lands 20 pixels in from the cell's left edge, at half its height. Events
    // are settled first, so an editor created late is still found.
    QWidget* doubleClick(const PropertyNodePtr& node, int column) {
        auto* outline = view->outlineView();
        const QRect cell = outline->visualRect(index(node, column));
        QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 20, cell.center().y()));
        settle();
        return outline->indexWidget(index(node, column));
    }
    // Replaces the whole text in the cell's line edit and ends with the given key, Return to
    // commit or Escape to give up. It returns false if no line edit opened, so callers assert on
    // it. The editor may be gone after that key and is not touched again.
    bool typeAndFinish(const PropertyNodePtr& node, int column, const QString& text, int key = Qt::Key_Return) {
        auto* edit = qobject_cast<QLineEdit*>(doubleClick(node, column));
        if (!edit)
            return false;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key(key));
        settle();
        return true;
    }
};

TEST(PropertyGridEditing, TypedValueIsCommittedAsAStagedWrite) {
    EditGrid grid;
    auto field = makeHexBytesFieldNode("Signature", "55AA", "", 2, grid.location());
    grid.show({field});

    ASSERT_TRUE(grid.typeAndFinish(field, 1, QStringLiteral("0x1234")));
    ASSERT_EQ(grid.writes.size(), 1u);
    // 0x200 + 0x10 from location().
    EXPECT_EQ(grid.writes[0].offset, 0x210u);
    EXPECT_EQ(grid.writes[0].bytes, (Bytes{0x12, 0x34}));
    EXPECT_EQ(grid.writes[0].title, "Signature");
    // The cell shows the committed text as it was typed, which is kept apart from the node's value
    // checked next.
    EXPECT_EQ(grid.shown(field), QStringLiteral("0x1234"));
    EXPECT_EQ(field->value, "55AA") << "the cell never changes the node's value";

    // Refused: nothing staged, a beep, the old text shown again.
    ASSERT_TRUE(grid.typeAndFinish(field, 1, QStringLiteral("xyz")));
    EXPECT_EQ(grid.writes.size(), 1u);
    EXPECT_EQ(grid.beeps, 1);
    // A refusal goes back to the node's own text, not to the 0x1234 accepted before it.
    EXPECT_EQ(grid.shown(field), QStringLiteral("55AA"));

    // Escape commits nothing and shows the node's text; the same text as before commits nothing.
    ASSERT_TRUE(grid.typeAndFinish(field, 1, QStringLiteral("0x1234")));
    EXPECT_EQ(grid.writes.size(), 2u);
    ASSERT_TRUE(grid.typeAndFinish(field, 1, QStringLiteral("0000"), Qt::Key_Escape));
    EXPECT_EQ(grid.shown(field), QStringLiteral("55AA"));
    ASSERT_TRUE(grid.typeAndFinish(field, 1, QStringLiteral("55AA")));
    // Still two: neither the Escape nor the retyped 55AA staged anything.
    EXPECT_EQ(grid.writes.size(), 2u);
    EXPECT_EQ(grid.beeps, 1);
}

TEST(PropertyGridEditing, RefreshersUpdateSuffixAndPresentation) {
    EditGrid grid;
    const ValueDescriber describer = [](uint64_t v) { return v == 0xF8 ? std::string("fixed disk") : std::string("other"); };
    // Starts at 0xF0, so the suffix has to be worked out again from the typed value.
    auto media = makeHexUInt8FieldNode("Media", 0xF0, "", grid.location(), describer);
    std::vector<std::string> committed;
    auto presented = PropertyNode::initEditableRow("Presented", "1", "", [&](const std::string& t) {
        committed.push_back(t);
        return true;
    });
    presented->refreshPresentation = [](const std::string& t) {
        return PropertyNode::Presentation{std::string("at"), t + "!"};
    };
    auto cleared = PropertyNode::initEditableRow("Cleared", "1", "", [](const std::string&) { return true; });
    cleared->valueSuffix = "(old)";
    // An empty optional takes the suffix away, rather than leaving the old one in place.
    cleared->refreshSuffix = [](const std::string&) { return std::optional<std::string>(); };
    grid.show({media, presented, cleared});

    ASSERT_TRUE(grid.typeAndFinish(media, 1, QStringLiteral("0xF8")));
    EXPECT_EQ(media->valueSuffix, "(fixed disk)");
    EXPECT_EQ(grid.writes.at(0).bytes, Bytes{0xF8});

    ASSERT_TRUE(grid.typeAndFinish(presented, 1, QStringLiteral("7")));
    // The refresher's text replaces the typed one: 7 becomes 7!.
    EXPECT_EQ(presented->editText, "7!");
    EXPECT_EQ(presented->valuePrefix, "at");
    EXPECT_EQ(grid.shown(presented), QStringLiteral("7!"));

    ASSERT_TRUE(grid.typeAndFinish(cleared, 1, QStringLiteral("2")));
    EXPECT_EQ(cleared->valueSuffix, std::nullopt);
    // The commit received the typed 7. The presentation is refreshed from it and does not feed
    // back into what is committed.
    EXPECT_EQ(committed, std::vector<std::string>{"7"});
}

TEST(PropertyGridEditing, EmptyFieldWithoutOldTextStillCommits) {
    EditGrid grid;
    int calls = 0;
    // The row has no value at all, so there is no old text that an empty entry could count as
    // equal to.
    auto node = PropertyNode::initAction("Target", std::nullopt, "Go", std::nullopt, [] {});
    node->onCommitText = [&](const std::string& t) {
        ++calls;
        return t.empty();
    };
    grid.show({node});
    // Unchanged text normally commits nothing. Here the empty text still reaches the callback, and
    // its true is passed on.
    EXPECT_TRUE(grid.view->model()->commitEditText(grid.index(node), QString()));
    EXPECT_EQ(calls, 1);
}

TEST(PropertyGridEditing, DoubleClickOnlyEditsEditableValues) {
    EditGrid grid;
    auto plain = PropertyNode::initRow("Plain", "1", "");
    // Has a commit callback but no value, so being editable is not enough to open an editor.
    auto titleOnly = PropertyNode::initEditableRow("Title only", std::nullopt, "", [](const std::string&) { return true; });
    grid.show({plain, titleOnly});
    EXPECT_EQ(grid.doubleClick(plain, 1), nullptr);
    EXPECT_EQ(grid.doubleClick(titleOnly, 1), nullptr) << "a cell without a value stays empty";
    EXPECT_EQ(grid.doubleClick(plain, 0), nullptr) << "no rename without a rename action";
}

TEST(PropertyGridEditing, NumericInputRule) {
    struct Case { const char* text; bool accepted; };
    // The rule judges text while it is being typed, so the empty text and a bare 0x pass as steps
    // on the way to a number. Letters count as digits only after 0x, and signs and blanks are
    // refused.
    const Case cases[] = {{"", true}, {"123", true}, {"0x", true}, {"0X1F", true}, {"0xabc", true},
                          {"-1", false}, {"1 2", false}, {"12x", false}, {"0xg", false}, {"0x1G", false}};
    for (const auto& c : cases)
        EXPECT_EQ(NumericInputValidator::isAcceptable(QString::fromUtf8(c.text)), c.accepted) << c.text;

    EditGrid grid;
    auto node = PropertyNode::initEditableRow("Number", "1", "", [](const std::string&) { return true; });
    node->numericInput = true;
    grid.show({node});
    auto* edit = qobject_cast<QLineEdit*>(grid.doubleClick(node, 1));
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("0x1G"));
    // The keys arrive one at a time. The G is refused and what was typed before it stays.
    EXPECT_EQ(edit->text(), QStringLiteral("0x1"));
}

TEST(PropertyGridEditing, PickerCommitsOptionValues) {
    EditGrid grid;
    std::vector<std::string> commits;
    bool accept = true;
    // Two options share the value F0, to settle which of them counts as selected.
    auto node = PropertyNode::initPicker("Media", "F0", {{"F8", "Fixed"}, {"F0", "Removable"}, {"F0", "Floppy"}}, "",
                                         [&](const std::string& t) {
                                             commits.push_back(t);
                                             return accept;
                                         });
    auto unknown = PropertyNode::initPicker("Media", "12", {{"F8", "Fixed"}}, "", [&](const std::string& t) {
        commits.push_back(t);
        return true;
    });
    grid.show({node, unknown});
    auto* model = grid.view->model();
    EXPECT_EQ(model->pickerSelectedIndex(*node), 2) << "the last matching option is selected";
    EXPECT_EQ(model->pickerItems(*node).size(), 3u);

    const auto items = model->pickerItems(*unknown);
    // The value 12 matches no option, so an entry for it is added after the single real one, at
    // index 1, and shown as selected.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].first, toQString(localizedFormat("media_descriptor_unrecognized_format", {std::string("12")})));
    EXPECT_EQ(model->pickerSelectedIndex(*unknown), 1);
    EXPECT_TRUE(model->commitPickerIndex(grid.index(unknown), 0));
    // Goes back from F8 to the added entry, which commits the unknown value 12 itself rather than
    // its label.
    EXPECT_TRUE(model->commitPickerIndex(grid.index(unknown), 1));
    EXPECT_FALSE(model->commitPickerIndex(grid.index(unknown), 1)) << "choosing the shown item commits nothing";
    EXPECT_EQ(commits, (std::vector<std::string>{"F8", "12"}));

    accept = false;
    EXPECT_FALSE(model->commitPickerIndex(grid.index(node), 0));
    // The refused choice leaves the selection on the last F0 entry, index 2.
    EXPECT_EQ(model->pickerSelectedIndex(*node), 2);
    EXPECT_EQ(grid.beeps, 1);

    // Through the editor: a click opens the pop-up, a choice commits.
    accept = true;
    // The refused F8 was recorded as well, because the callback notes a value before it answers.
    commits.clear();
    auto* outline = grid.view->outlineView();
    const QRect cell = outline->visualRect(grid.index(node));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 20, cell.center().y()));
    settle();
    auto* combo = qobject_cast<QComboBox*>(outline->indexWidget(grid.index(node)));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentIndex(), 2);
    combo->hidePopup();
    // Stands in for the user's choice in the list. QComboBox sends activated when a user picks an
    // item, while changing the index from code does not send it.
    Q_EMIT combo->activated(0);
    settle();
    EXPECT_EQ(commits, std::vector<std::string>{"F8"});
    // The cell shows the option's label, though its value F8 was committed.
    EXPECT_EQ(grid.shown(node), QStringLiteral("Fixed"));
}

TEST(PropertyGridEditing, ComboCommitsChoicesAndTypedTexts) {
    EditGrid grid;
    std::vector<std::string> commits;
    auto node = PropertyNode::initEditableRow("Type", "7", "", [&](const std::string& t) {
        commits.push_back(t);
        return t != "bad";
    });
    // The value 7 has two labels. A combo shows the first one, whereas a picker selects the last
    // matching option.
    node->comboOptions = std::vector<PropertyOption>{{"7", "Seven"}, {"8", "Eight"}, {"7", "Also seven"}};
    node->comboCustomEntryLabel = "Other…";
    grid.show({node});
    auto* model = grid.view->model();
    const auto index = grid.index(node);
    EXPECT_EQ(model->comboText(*node), QStringLiteral("Seven")) << "the earlier label of a value is shown";
    EXPECT_FALSE(model->comboEditable(*node));

    // The custom entry is a switch, not a value: it makes the combo editable and returns false
    // because nothing was committed.
    EXPECT_FALSE(model->commitComboChoice(index, QStringLiteral("Other…")));
    EXPECT_TRUE(model->comboEditable(*node));
    EXPECT_TRUE(commits.empty());

    EXPECT_TRUE(model->commitComboText(index, QStringLiteral("8")));
    // A typed text equal to an option's value is shown by that option's label, and the combo goes
    // back to choosing only.
    EXPECT_EQ(model->comboText(*node), QStringLiteral("Eight"));
    EXPECT_FALSE(model->comboEditable(*node));

    EXPECT_FALSE(model->commitComboText(index, QStringLiteral("Eight"))) << "unchanged text commits nothing";
    EXPECT_TRUE(model->commitComboText(index, QStringLiteral("42")));
    // No option has the value 42, so the text stands as typed.
    EXPECT_EQ(model->comboText(*node), QStringLiteral("42"));

    EXPECT_FALSE(model->commitComboText(index, QStringLiteral("bad")));
    // After a refusal the plain value 7 is shown, not its label Seven.
    EXPECT_EQ(model->comboText(*node), QStringLiteral("7")) << "a refused typing shows the node's value";
    EXPECT_EQ(grid.beeps, 1);

    EXPECT_TRUE(model->commitComboChoice(index, QStringLiteral("Eight")));
    // The refused text is listed because the callback saw it before refusing. The last entry is 8,
    // since a chosen label is turned into its value. The custom entry and the unchanged Eight left
    // no trace.
    EXPECT_EQ(commits, (std::vector<std::string>{"8", "42", "bad", "8"}));
}

TEST(PropertyGridEditing, RenameThroughTheTitle) {
    EditGrid grid;
    std::vector<std::string> renames;
    auto node = PropertyNode::initRow("Name:", "0x401000", "");
    node->renameAction = [&](const std::string& t) { renames.push_back(t); };
    grid.show({node});

    auto* edit = qobject_cast<QLineEdit*>(grid.doubleClick(node, 0));
    ASSERT_TRUE(edit);
    // The colon at the end belongs to the display. It is taken off for editing and put back when
    // the new name is shown.
    EXPECT_EQ(edit->text(), QStringLiteral("Name"));
    QTest::keyClick(edit, Qt::Key_Return);
    settle();
    EXPECT_TRUE(renames.empty()) << "the unchanged name renames nothing";

    // Text that was typed but given up with Escape must not reach the rename action.
    ASSERT_TRUE(grid.typeAndFinish(node, 0, QStringLiteral("other"), Qt::Key_Escape));
    EXPECT_TRUE(renames.empty());
    EXPECT_EQ(grid.shown(node, 0), QStringLiteral("Name:"));

    ASSERT_TRUE(grid.typeAndFinish(node, 0, QStringLiteral("main")));
    EXPECT_EQ(renames, std::vector<std::string>{"main"});
    EXPECT_EQ(grid.shown(node, 0), QStringLiteral("main:"));

    auto* cleared = qobject_cast<QLineEdit*>(grid.doubleClick(node, 0));
    ASSERT_TRUE(cleared);
    cleared->clear();
    QTest::keyClick(cleared, Qt::Key_Return);
    settle();
    // An empty name does reach the action, but the title keeps showing the last name instead of a
    // bare colon.
    EXPECT_EQ(renames, (std::vector<std::string>{"main", ""}));
    EXPECT_EQ(grid.shown(node, 0), QStringLiteral("main:"));
}

// Builds a UTC time point from calendar parts, for the expected values below.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(PropertyGridEditing, DatePopupCommitsAChangedDateOnClose) {
    EditGrid grid;
    // Sixteen digits and one zero byte, 17 bytes in all. The time reads 13:05:09, and the last two
    // digits, 42, are finer than the seconds the popup offers.
    const std::string field = std::string("2024022913050942") + '\0';
    auto node = makeISODateTimeFieldNode("Created", field, grid.location());
    grid.show({node});

    // Opening and closing without a change commits nothing.
    EXPECT_EQ(grid.doubleClick(node, 1), nullptr) << "a date row never edits as text";
    // The popup is a window of its own, so it is asked from the delegate and not found as a widget
    // in the cell.
    auto* popup = grid.view->delegate()->openDatePopup();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->calendar());
    popup->close();
    settle();
    EXPECT_TRUE(grid.writes.empty());

    grid.doubleClick(node, 1);
    // Fetched again, because the earlier popup was closed.
    popup = grid.view->delegate()->openDatePopup();
    ASSERT_TRUE(popup);
    // A day chosen in the calendar keeps the time of the text picker.
    popup->calendar()->setSelectedDate(QDate(2024, 3, 1));
    EXPECT_EQ(popup->pickedDate(), at(2024, 3, 1, 13, 5, 9));
    popup->picker()->setTime(QTime(23, 59, 58));
    // Setting the time must not disturb the day chosen in the calendar, as the two controls edit
    // one date.
    EXPECT_EQ(popup->calendar()->selectedDate(), QDate(2024, 3, 1));
    // Closing is what commits. The two changes above have staged nothing by themselves and end in
    // a single write.
    popup->close();
    settle();
    ASSERT_EQ(grid.writes.size(), 1u);
    // New date and time, with the old 42 carried over at the end. The zero byte after the digits
    // is not part of the write.
    const std::string digits = "2024030123595842";
    EXPECT_EQ(grid.writes[0].bytes, Bytes(digits.begin(), digits.end()));
    EXPECT_EQ(node->editText, digits);
    EXPECT_EQ(node->valueSuffix, "(Mar 1, 2024, 11:59:58 PM)");
    EXPECT_EQ(grid.shown(node), QString::fromStdString(digits));
}

TEST(PropertyGridEditing, DatePopupWorksInTheEditorsZone) {
    EditGrid grid;
    std::vector<sys_seconds> committed;
    auto node = PropertyNode::initRow("Stamp", "x", "");
    PropertyNode::DateTimeEditor editor;
    editor.mode = PropertyNode::DateTimeMode::time;
    editor.initial = at(2024, 6, 30, 15, 30, 0); // 00:30 on 1 July in Tokyo
    editor.timeZone = "Asia/Tokyo";
    // Returns the new text and suffix of the row. An empty optional would refuse the date.
    editor.commit = [&](sys_seconds d) -> std::optional<std::pair<std::string, std::string>> {
        committed.push_back(d);
        return std::pair{std::string("t"), std::string()};
    };
    node->dateTimeEditor = editor;
    grid.show({node});
    grid.doubleClick(node, 1);
    auto* popup = grid.view->delegate()->openDatePopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->calendar(), nullptr) << "a time alone needs no calendar";
    // The popup shows local time: 15:30 UTC plus nine hours is 00:30 on the next day.
    EXPECT_EQ(popup->picker()->date(), QDate(2024, 7, 1));
    EXPECT_EQ(popup->picker()->time(), QTime(0, 30, 0));
    popup->picker()->setTime(QTime(0, 45, 0));
    popup->close();
    settle();
    ASSERT_EQ(committed.size(), 1u);
    // Converted back on commit: 00:45 on 1 July in Tokyo is 15:45 UTC on 30 June. The day has to
    // be kept although only the time can be edited.
    EXPECT_EQ(committed[0], at(2024, 6, 30, 15, 45, 0));
    EXPECT_EQ(node->valueSuffix, "");
}

TEST(PropertyGridEditing, RefusedDateBeepsAndKeepsTheRow) {
    EditGrid grid;
    auto node = PropertyNode::initRow("Stamp", "old", "");
    node->editText = "old";
    PropertyNode::DateTimeEditor editor;
    editor.initial = at(2000, 1, 1, 0, 0, 0);
    // An empty optional refuses every date.
    editor.commit = [](sys_seconds) { return std::optional<std::pair<std::string, std::string>>(); };
    node->dateTimeEditor = editor;
    grid.show({node});
    // Calls the model directly with a changed date, so the refusal is tested without the popup.
    EXPECT_FALSE(grid.view->model()->commitDate(grid.index(node), editor, at(2001, 1, 1, 0, 0, 0)));
    EXPECT_EQ(grid.beeps, 1);
    EXPECT_EQ(node->editText, "old");
    EXPECT_EQ(grid.shown(node), QStringLiteral("old"));
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// Screens show a fresh tree as soon as an edit is staged, from inside the commit.
TEST(PropertyGridEditing, CommitThatShowsANewTreeAtOnce) {
    EditGrid grid;
    int generation = 0;
    std::function<std::vector<PropertyNodePtr>()> build;
    // Assigned after its declaration because the commit callback inside calls build again for the
    // next tree.
    build = [&]() -> std::vector<PropertyNodePtr> {
        auto row = PropertyNode::initEditableRow("Count", std::to_string(generation), "", [&](const std::string&) {
            ++generation;
            // Replaces the tree while the old row's commit is still running. The generation is
            // raised first, so the new row shows the new number and the content gets a new name.
            grid.view->setContent({build(), "tree" + std::to_string(generation), {}, {}, {}});
            return true;
        });
        // Would put (new) on whichever row is refreshed after the commit, which makes a refresh of
        // the wrong row visible.
        row->refreshSuffix = [](const std::string&) { return std::optional<std::string>("(new)"); };
        return {row};
    };
    grid.view->setContent({build(), "tree0", {}, {}, {}});
    settle();
    // This pointer keeps the old row alive after its tree is replaced, so comparing it with the
    // new root compares two living nodes.
    const PropertyNodePtr first = grid.view->roots().front();
    ASSERT_TRUE(grid.typeAndFinish(first, 1, QStringLiteral("5")));
    EXPECT_EQ(generation, 1);
    const PropertyNodePtr second = grid.view->roots().front();
    EXPECT_NE(second, first);
    // The number comes from the rebuilt tree, not from the typed 5.
    EXPECT_EQ(grid.shown(second), QStringLiteral("1"));
    EXPECT_EQ(second->valueSuffix, std::nullopt) << "the new tree's rows are not touched by the old commit";
}

} // namespace
} // namespace kx
