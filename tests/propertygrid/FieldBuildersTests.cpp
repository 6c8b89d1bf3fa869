/*
 * Checks the rows that the field builders make for a property grid: the text shown, the offset and
 * help stored, and the bytes staged when a commit callback runs. Tests of data fields take a
 * FieldLocation from a Screen, whose callback appends to a vector, so a commit made through a node
 * can be read back as offset, bytes and title. A row built as not editable has to come without a
 * commit callback. The go-to row needs no location and is checked through its action instead.
 */
#include "propertygrid/FieldBuilders.h"

#include "filesystems/DOSDateTime.h"
#include "foundation/Localizer.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace std::chrono;

namespace {

struct Staged {
    uint64_t offset;
    Bytes bytes;
    std::string title;
};

struct Screen {
    std::vector<Staged> writes;
    // The two numbers are a base and an offset within it; they add up to the 0x1020 that the tests
    // expect. The callback captures this, so the Screen must stay in place for as long as a node
    // built from the location may commit.
    FieldLocation location(bool editable) {
        return FieldLocation{0x1000, 0x20, editable, [this](uint64_t o, const Bytes& b, const std::string& t) {
                                 writes.push_back({o, b, t});
                             }};
    }
};

} // namespace

TEST(FieldBuilders, TextFieldsKeepTheirOffsetInBothModes) {
    // Both modes run through the same checks because text rows keep their offset either way,
    // unlike the editable integer rows further down.
    for (bool editable : {false, true}) {
        Screen screen;
        SCOPED_TRACE(editable);
        auto hex = makeHexBytesFieldNode("Signature", "55 AA", "", 2, screen.location(editable));
        auto text = makeASCIITextFieldNode("Label", "NO NAME", "help", 11, screen.location(editable));
        auto name = makeUppercaseTextFieldNode("Name", "README.TXT", "", screen.location(editable));
        for (const auto& node : {hex, text, name}) {
            EXPECT_EQ(node->fieldOffset, 0x1020u);
            EXPECT_EQ(bool(node->onCommitText), editable);
        }
        EXPECT_EQ(hex->value, "55 AA");
        // An empty help string is stored as no help at all, not as empty text.
        EXPECT_EQ(hex->help, std::nullopt);
        EXPECT_EQ(text->help, "help");
        if (!editable)
            continue;
        // Typed hex needs neither the space nor the upper case of the displayed "55 AA".
        EXPECT_TRUE(hex->onCommitText("aa55"));
        EXPECT_TRUE(text->onCommitText("DATA"));
        EXPECT_TRUE(name->onCommitText("a.b"));
        // Twelve characters do not fit the 11-byte field. The refusal must stage nothing, which is
        // why three writes are expected after four commits.
        EXPECT_FALSE(text->onCommitText("TWELVE CHARS"));
        ASSERT_EQ(screen.writes.size(), 3u);
        EXPECT_EQ(screen.writes[0].offset, 0x1020u);
        EXPECT_EQ(screen.writes[0].bytes, (Bytes{0xAA, 0x55}));
        EXPECT_EQ(screen.writes[0].title, "Signature");
        // "DATA" is widened to the full 11 bytes, so the write covers the whole field.
        EXPECT_EQ(screen.writes[1].bytes.size(), 11u);
        // The name is stored in 8.3 form without its dot: "a.b" becomes "A" padded to 8 bytes,
        // then "B" padded to 3.
        EXPECT_EQ(screen.writes[2].bytes, Bytes({'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'B', ' ', ' '}));
    }
}

TEST(FieldBuilders, IntegerRowsCarryNoOffset) {
    Screen screen;
    auto dec32 = makeDecimalUInt32FieldNode("Sectors", 4096, "", screen.location(true));
    auto dec16 = makeDecimalUInt16FieldNode("Bytes", 512, "", screen.location(false));
    EXPECT_EQ(dec32->value, "4096");
    EXPECT_EQ(dec16->value, "512");
    // The row itself reports no offset, yet its commit still writes to 0x1020, because the
    // callback works from the location.
    EXPECT_EQ(dec32->fieldOffset, std::nullopt);
    EXPECT_FALSE(dec16->onCommitText);
    EXPECT_TRUE(dec32->onCommitText("1"));
    // The value 1 fills the four bytes of its type, lowest byte first.
    EXPECT_EQ(screen.writes.at(0).bytes, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(screen.writes.at(0).offset, 0x1020u);
}

TEST(FieldBuilders, HexIntegerRowsWithAndWithoutDescriber) {
    Screen screen;
    const ValueDescriber describer = [](uint64_t v) { return v == 7 ? std::string("seven") : "other " + std::to_string(v); };

    // Hex values are shown without leading zeros, so 7 is "0x7" even though a byte has two digits.
    EXPECT_EQ(makeHexUInt8FieldNode("T", 7, "", screen.location(false))->value, "0x7");
    EXPECT_EQ(makeHexUInt16FieldNode("T", 0xABCD, "", screen.location(false))->value, "0xABCD");
    EXPECT_EQ(makeHexUInt16FieldNode("T", 0, "", screen.location(false))->value, "0x0");
    // A read-only row joins the description to the value, since nobody has to edit that text.
    EXPECT_EQ(makeHexUInt8FieldNode("T", 7, "", screen.location(false), describer)->value, "0x7 (seven)");

    auto plain = makeHexUInt8FieldNode("T", 0x1F, "", screen.location(true));
    EXPECT_EQ(plain->value, "0x1F");
    // Without a describer there is nothing to recompute while typing, so the plain value serves as
    // the row's one text.
    EXPECT_FALSE(plain->editText || plain->valueSuffix || plain->refreshSuffix);

    auto described = makeHexUInt8FieldNode("Media", 7, "", screen.location(true), describer);
    // An editable row keeps the number and its description apart, so the description never ends up
    // in the text being edited.
    EXPECT_EQ(described->value, "0x7");
    EXPECT_EQ(described->editText, "0x7");
    EXPECT_EQ(described->valueSuffix, "(seven)");
    EXPECT_EQ(described->fieldOffset, std::nullopt);
    EXPECT_TRUE(described->onCommitText("0xF8"));
    EXPECT_EQ(screen.writes.at(0).bytes, Bytes{0xF8});
    // The suffix follows the typed text: 0xF8 is 248, which the describer calls "other 248". Text
    // that is no number leaves the row's present suffix standing.
    EXPECT_EQ(described->refreshSuffix("0xF8"), "(other 248)");
    EXPECT_EQ(described->refreshSuffix("junk"), "(seven)");
}

TEST(FieldBuilders, ISODateTimeRows) {
    // The text is 17 bytes long: 14 digits of date and time, the two digits "42" and one final
    // byte. The last three do not show in the formatted date.
    const std::string set = std::string("2024022913050942") + char(0x34);
    const std::string unset(16, '0');
    Screen screen;

    EXPECT_EQ(makeISODateTimeFieldNode("Created", set, screen.location(false))->value,
              set + " (Feb 29, 2024, 1:05:09 PM)");
    // Sixteen zero digits mean that no date is set, so the raw text appears without a description.
    EXPECT_EQ(makeISODateTimeFieldNode("Created", unset, screen.location(false))->value, unset);

    auto editable = makeISODateTimeFieldNode("Created", set, screen.location(true));
    EXPECT_EQ(editable->editText, set);
    EXPECT_EQ(editable->valueSuffix, "(Feb 29, 2024, 1:05:09 PM)");
    EXPECT_EQ(editable->fieldOffset, std::nullopt);
    ASSERT_TRUE(editable->dateTimeEditor);
    EXPECT_EQ(editable->dateTimeEditor->mode, PropertyNode::DateTimeMode::dateTime);
    EXPECT_EQ(editable->dateTimeEditor->initial, sys_days{year{2024} / 2 / 29} + hours{13} + minutes{5} + seconds{9});

    auto blank = makeISODateTimeFieldNode("Modified", unset, screen.location(true));
    EXPECT_EQ(blank->valueSuffix, std::nullopt);
    // With no date to start from, the editor opens at the DOS epoch.
    EXPECT_EQ(blank->dateTimeEditor->initial, dosEpoch());
    auto answer = blank->dateTimeEditor->commit(sys_days{year{2001} / 2 / 3} + hours{4} + minutes{5} + seconds{6});
    ASSERT_TRUE(answer);
    // The first half of the answer is the new field text: the 14 digits of the chosen time
    // followed by "00".
    EXPECT_EQ(answer->first, "2001020304050600");
    ASSERT_EQ(screen.writes.size(), 1u);
    EXPECT_EQ(screen.writes[0].offset, 0x1020u);
    EXPECT_EQ(screen.writes[0].title, "Modified");

    // Short or non-digit texts show as they are, with no date.
    EXPECT_EQ(makeISODateTimeFieldNode("X", "2024", screen.location(false))->value, "2024");
    // This text has 17 characters, so it is not the length but the dashes and the space that rule
    // a date out.
    EXPECT_EQ(makeISODateTimeFieldNode("X", "2024-2-29 1305094", screen.location(true))->valueSuffix, std::nullopt);
}

TEST(FieldBuilders, GoToRow) {
    int calls = 0;
    // The lambda counts its calls, which shows that the row runs the given action once per
    // activation and not while it is being built.
    auto node = makeGoToNode("Target", "0x400", [&] { ++calls; }, PropertyNode::ActionTargetKind::binary);
    EXPECT_EQ(node->actionTitle, localized("goto_button_title"));
    EXPECT_EQ(node->actionTargetKind, PropertyNode::ActionTargetKind::binary);
    EXPECT_EQ(node->help, std::nullopt);
    EXPECT_FALSE(node->onCommitText);
    node->action();
    EXPECT_EQ(calls, 1);
}
