/*
 * Checks the raw texts, labels and byte sizes of the display option enums. Each enum lists its
 * cases, and a raw text must lead back to its case, while an unknown text gives no value. Labels
 * are separate keys from raw texts.
 */
#include "hexlayout/DisplayOptions.h"

#include <gtest/gtest.h>

namespace kx {

template <typename E>
void expectRawValuesRoundTrip() {
    for (E value : allCases<E>()) {
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value) << rawValue(value);
        EXPECT_FALSE(label(value).empty());
    }
}

TEST(DisplayOptions, EveryCaseRoundTripsThroughItsRawText) {
    expectRawValuesRoundTrip<DisplayMode>();
    expectRawValuesRoundTrip<ByteGrouping>();
    expectRawValuesRoundTrip<Endianness>();
    expectRawValuesRoundTrip<TextEncodingMode>();
    expectRawValuesRoundTrip<RowWidthOption>();
    expectRawValuesRoundTrip<PixelFormat>();
    expectRawValuesRoundTrip<BitmapPalette>();
    expectRawValuesRoundTrip<ColorChannelOrder>();
}

TEST(DisplayOptions, RawTextsAreCaseSensitiveAndLabelsFollowTheirTables) {
    EXPECT_EQ(fromRawValue<RowWidthOption>("auto"), RowWidthOption::automatic);
    EXPECT_EQ(fromRawValue<RowWidthOption>("Auto"), std::nullopt);
    EXPECT_EQ(fromRawValue<PixelFormat>("bit7"), std::nullopt);
    EXPECT_EQ(label(RowWidthOption::bytes8), "row_width_8");
    EXPECT_EQ(rawValue(RowWidthOption::bytes8), "bytes8");
    EXPECT_EQ(label(DisplayMode::isoFinder), "iso_finder_view_button");
    // rfind with position 0 can match at the start alone, so this tests a prefix. isoFinder is
    // left out because its key has another form.
    for (auto mode : {DisplayMode::hex, DisplayMode::bitmap, DisplayMode::structure, DisplayMode::diff})
        EXPECT_EQ(label(mode).rfind("display_mode_", 0), 0u);

    const auto formats = allCases<PixelFormat>();
    // Asserted first because the lines below index into the list. They also pin its order: bit64
    // comes before bit48.
    ASSERT_EQ(formats.size(), 10u);
    EXPECT_EQ(formats[6], PixelFormat::bit64);
    EXPECT_EQ(formats[7], PixelFormat::bit48);

    EXPECT_EQ(bytesPerGroup(ByteGrouping::qword), 8);
    EXPECT_EQ(bytesPerTextUnit(TextEncodingMode::unicode), 2);
    EXPECT_EQ(bytesPerTextUnit(TextEncodingMode::utf8), 1);
}

} // namespace kx
