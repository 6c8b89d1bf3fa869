/*
 * Checks how row bytes become text cells: one per byte for ASCII and UTF-8, one per 16-bit unit
 * for UTF-16. A character spanning several cells stands in the first and leaves the others empty,
 * which keeps the columns aligned; what cannot be shown becomes a dot.
 */
#include "hexlayout/TextGlyphs.h"

#include <gtest/gtest.h>

namespace kx {

using Cells = std::vector<std::string>;

TEST(TextGlyphs, AsciiCells) {
    EXPECT_EQ(asciiTextGlyphs(Bytes{0x41, 0x00, 0x7F, 0x80, 0x20}), (Cells{"A", ".", ".", ".", " "}));
    EXPECT_TRUE(asciiTextGlyphs({}).empty());
}

TEST(TextGlyphs, Utf16Cells) {
    struct Case {
        Bytes bytes;
        Cells cells;
    };
    // Units are little endian: 3D D8 00 DE reads as D83D DE00, the pair for U+1F600. The odd byte
    // at the end gets a dot of its own.
    const Case cases[] = {
        {{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x42}, {"A", "\U0001F600", "", "."}},
        {{0x00, 0xDC, 0x41, 0x00}, {".", "A"}},
        {{0x3D, 0xD8, 0x41, 0x00}, {".", "A"}},
        {{0x3D, 0xD8}, {"."}},  // pair cut by the end of the row
        {{0x1F, 0x00, 0x7F, 0x00, 0xE9, 0x00, 0xAC, 0x20}, {".", ".", "\u00E9", "\u20AC"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16TextGlyphs(c.bytes), c.cells);
}

TEST(TextGlyphs, Utf8Cells) {
    struct Case {
        Bytes bytes;
        Cells cells;
    };
    // A cut or malformed sequence gives a dot per byte, while a complete one for a surrogate gives
    // one dot and empty cells. E0 81 81 carries the bits of 0x41, hence A.
    const Case cases[] = {
        {{0xC3, 0xA9, 0x41}, {"\u00E9", "", "A"}},
        {{0xE2, 0x82}, {".", "."}},
        {{0xC0, 0x80}, {".", "."}},
        {{0xE0, 0x81, 0x81}, {"A", "", ""}},  // overlong form shown
        {{0xED, 0xA0, 0x80}, {".", "", ""}},  // surrogate code point
        {{0xF0, 0x9F, 0x98, 0x80, 0x0A}, {"\U0001F600", "", "", "", "."}},
        {{0xC3, 0x41}, {".", "A"}},
        {{0xF5, 0x80}, {".", "."}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8TextGlyphs(c.bytes), c.cells);
}

TEST(TextGlyphs, CodePointRuleAndScalarDecoding) {
    EXPECT_EQ(glyphForCodePoint(0x1F), ".");
    EXPECT_EQ(glyphForCodePoint(0x7F), ".");
    EXPECT_EQ(glyphForCodePoint(0xDFFF), ".");
    EXPECT_EQ(glyphForCodePoint(0x110000), ".");
    EXPECT_EQ(glyphForCodePoint(0x85), "\u0085");  // C1 controls are shown
    EXPECT_EQ(decodeUTF8Scalar(Bytes{0xE2, 0x82, 0xAC}), 0x20ACu);
    EXPECT_FALSE(decodeUTF8Scalar(Bytes{}));
    // No UTF-8 sequence is five bytes long.
    EXPECT_FALSE(decodeUTF8Scalar(Bytes(5, 0x80)));
}

} // namespace kx
