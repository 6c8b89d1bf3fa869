/*
 * Checks the conversions to UTF-8 from raw bytes, single code points and UTF-16 units, above all
 * how many replacement characters stand in for invalid input.
 */
#include "foundation/TextDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

// U+FFFD in UTF-8. Being a literal, it joins its neighbours, so R R means two replacements in a
// row.
#define R "\xEF\xBF\xBD"

TEST(TextDecodingTest, Utf8LossyReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A cut-off sequence counts as one part as long as its bytes were a valid start: E2 82 gives
    // one replacement. In E0 80 80 the second byte is already wrong after E0, so the three bytes
    // are replaced one by one.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
        {"a\xFF" "b", "a" R "b"},
        {"\xC0\x80", R R},                    // overlong lead byte
        {"\xE0\x80\x80", R R R},              // overlong three-byte form
        {"\xED\xA0\x80", R R R},              // encoded surrogate
        {"\xF4\x90\x80\x80", R R R R},        // above U+10FFFF
        {"\xE2\x82" "x", R "x"},              // cut short: one replacement
        {"\xF0\x9F\x98", R},                  // cut short at the end
        {"\x80\xBF", R R},                    // stray continuation bytes
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Lossy(std::string_view(c.in)), c.out) << c.in;
        EXPECT_EQ(utf8Lossy(ByteView(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size())), c.out) << c.in;
    }
    // The 0xFF behind the zero would add a replacement if reading went on past it.
    const Bytes zeroEnded = {'o', 'k', 0, 0xFF};
    EXPECT_EQ(utf8LossyUntilZero(zeroEnded), "ok");
}

TEST(TextDecodingTest, EncodesCodePointsAndUtf16) {
    std::string out;
    // The last two values, a surrogate and one above U+10FFFF, are no characters and give one
    // replacement each.
    for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}}) appendUTF8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" R R);

    EXPECT_EQ(utf16UnitsToUTF8(u"A\u00E9\U0001F600"), "A\xC3\xA9\xF0\x9F\x98\x80");
    const char16_t loneHigh[] = {0xD83D, u'x', 0};
    const char16_t loneLow[] = {u'x', 0xDE00, 0};
    // A low surrogate ahead of a high one does not form a pair, so both are replaced.
    const char16_t reversed[] = {0xDE00, 0xD83D, 0};
    EXPECT_EQ(utf16UnitsToUTF8(loneHigh), R "x");
    EXPECT_EQ(utf16UnitsToUTF8(loneLow), "x" R);
    EXPECT_EQ(utf16UnitsToUTF8(reversed), R R);
    EXPECT_EQ(utf16UnitsToUTF8(u""), "");
}

#undef R

} // namespace
} // namespace kx
