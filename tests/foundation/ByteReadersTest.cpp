/*
 * Checks free functions that decode integers, byte ranges, UTF-16 text, hex and identifiers at a
 * given offset of a buffer. They keep no position, and each call checks its own range: integers
 * out of range give 0, byte ranges no value, and texts an empty string. UTF-16 decoding is checked
 * against fixed texts first, then against the general converter on random input.
 */
#include "foundation/ByteReaders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kx {

TEST(ByteReaders, IntegersInsideAndOutsideTheBuffer) {
    const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(readUInt8(b, 7), 0x08);
    EXPECT_EQ(readUInt16LE(b, 0), 0x0201);
    EXPECT_EQ(readUInt16BE(b, 0), 0x0102);
    EXPECT_EQ(readUInt32LE(b, 4), 0x08070605u);
    EXPECT_EQ(readUInt32BE(b, 4), 0x05060708u);
    EXPECT_EQ(readUInt64LE(b, 0), 0x0807060504030201ull);
    EXPECT_EQ(readUInt64BE(b, 0), 0x0102030405060708ull);
    EXPECT_EQ(readUInt32LE(b, 5), 0u);   // length - 3
    EXPECT_EQ(readUInt32LE(b, -1), 0u);
    EXPECT_EQ(readUInt8(b, 8), 0);
    // Adding the width of 2 to this offset would overflow a signed 64-bit sum, so the range check
    // must not depend on that sum.
    EXPECT_EQ(readUInt16LE(b, INT64_MAX), 0);
}

TEST(ByteReaders, BytesAndTexts) {
    const Bytes b{0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43, 0x00};
    // A length of zero gives no value, even at a valid offset.
    EXPECT_FALSE(readBytes(b, 0, 0).has_value());
    EXPECT_FALSE(readBytes(b, 4, 5).has_value());
    EXPECT_FALSE(readBytes(b, INT64_MAX, INT64_MAX).has_value());
    EXPECT_EQ(readBytes(b, 6, 2), (Bytes{0x43, 0x00}));
    EXPECT_EQ(readUTF16LEString(b, 0, 8), "AB");
    // Five bytes hold two whole units, and the odd last byte is dropped.
    EXPECT_EQ(readUTF16LEString(Bytes{0x41, 0, 0x42, 0, 0x43}, 0, 5), "AB");
    EXPECT_EQ(readUTF16BEString(Bytes{0, 0x41, 0, 0x42}, 0, 4), "AB");
    // The units are 20AC, D83D and DE00. The last two are a surrogate pair: 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    EXPECT_EQ(readUTF16LEString(Bytes{0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, 0, 6), "\u20AC\U0001F600");
    // One byte more than the buffer holds gives an empty string, not the part that would fit.
    EXPECT_EQ(readUTF16LEString(b, 0, 9), "");
    // Runs of ASCII broken by a wider unit, a zero inside a group of four,
    // a name of exactly four and eight units.
    const auto utf16 = [](std::u16string_view text) {
        Bytes bytes;
        for (const char16_t unit : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
        return bytes;
    };
    // The text with a zero inside needs its length of 10 spelled out, since a string made from the
    // bare literal would end at the zero and never test the cut.
    for (const auto& [text, expected] : std::vector<std::pair<std::u16string, std::string>>{
             {u"abcdefgÜh", "abcdefgÜh"}, {std::u16string(u"abcdef\0xyz", 10), "abcdef"},
             {u"abcd", "abcd"}, {u"report-1.DAT", "report-1.DAT"}, {u"abc€defgh😀", "abc€defgh😀"},
             {u"Ābcdefghi", "Ābcdefghi"}}) {
        const Bytes bytes = utf16(text);
        EXPECT_EQ(readUTF16LEString(bytes, 0, static_cast<std::int64_t>(bytes.size())), expected);
    }
    EXPECT_EQ(readHexString(Bytes{0x0A, 0xFF}, 0, 2), "0AFF");
}

// Seeded runs of units of every width (ASCII, zero, two- and three-byte
// characters, surrogates paired and not) at every offset within a group of
// four, decoded as the general converter decodes the units before the first zero.
TEST(ByteReaders, UTF16LENamesDecodeAsTheGeneralConverter) {
    std::mt19937 random(20261219);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 20000; ++round) {
        std::u16string units;
        const int length = pick(0, 40);
        while (static_cast<int>(units.size()) < length) {
            switch (pick(0, 9)) {
            case 0: units += static_cast<char16_t>(pick(0x80, 0x7FF)); break;
            case 1: units += static_cast<char16_t>(pick(0x800, 0xFFFF)); break;
            case 2: units += static_cast<char16_t>(pick(0xD800, 0xDBFF)); units += static_cast<char16_t>(pick(0xDC00, 0xDFFF)); break;
            case 3: units += static_cast<char16_t>(pick(0xD800, 0xDFFF)); break;
            // A zero comes up in about one draw of sixty, because everything after the first one
            // is left out of the comparison.
            case 4: if (pick(0, 5) == 0) units += u'\0'; break;
            default: units += static_cast<char16_t>(pick(1, 0x7F)); break;
            }
        }
        Bytes bytes;
        for (const char16_t unit : units) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
        // Without a zero, find gives npos and substr keeps the whole string.
        const std::u16string beforeZero = units.substr(0, units.find(u'\0'));
        ASSERT_EQ(readUTF16LEString(bytes, 0, static_cast<std::int64_t>(bytes.size())), utf16UnitsToUTF8(beforeZero))
            << "round " << round;
        std::string out(kUTF8BytesPerUTF16Unit * units.size() + 1, '\0');
        // decodeUTF16LE takes a count of units, not bytes, and returns the end of what it wrote.
        // It writes through a raw pointer, so the buffer must have its full size beforehand.
        const std::size_t written = static_cast<std::size_t>(decodeUTF16LE(bytes.data(), units.size(), out.data()) - out.data());
        ASSERT_EQ(out.substr(0, written), utf16UnitsToUTF8(beforeZero)) << "round " << round;
    }
}

TEST(ByteReaders, UUIDAndGUID) {
    Bytes b;
    for (int i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(i * 0x11));
    EXPECT_EQ(readUUIDString(b, 0), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // The first three fields are stored little-endian, so 00 11 22 33 reads as 33221100, while the
    // last eight bytes keep their stored order.
    EXPECT_EQ(readGUIDString(b, 0), "{33221100-5544-7766-8899-AABBCCDDEEFF}");
    // From offset 1 only 15 of the 16 bytes needed are left.
    EXPECT_EQ(readGUIDString(b, 1), "");
}

} // namespace kx
