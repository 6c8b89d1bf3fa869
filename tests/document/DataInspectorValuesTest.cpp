/*
 * Turns bytes at an offset into display texts and checks them against fixed numbers. Bytes, an
 * offset and a byte-order flag go into make, which returns a record of strings; the tests compare
 * these directly or parse them back. A field that does not fit, or has nothing to show, reads as a
 * lone dash. Date fields pass through a set of converters that a caller may replace. The last test
 * checks the hex text helpers on their own.
 */
#include "document/DataInspectorValues.h"
#include "hexlayout/HexText.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kx {

namespace {
// An en dash, not the ASCII hyphen, so it cannot be confused with the minus sign of a negative
// number.
const std::string kDash = "\u2013";
const Bytes kSample{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
} // namespace

// Expected numbers from Python's struct module (unpack '<b', '<h', ... and '>').
TEST(DataInspectorValues, IntegersInBothByteOrders) {
    const auto le = DataInspectorValues::make(kSample, 0, false);
    EXPECT_EQ(le.binary, "10001000");
    EXPECT_EQ(le.int8, "-120");
    EXPECT_EQ(le.uint8, "136");
    EXPECT_EQ(le.int16, "30600");
    EXPECT_EQ(le.uint16, "30600");
    EXPECT_EQ(le.int32, "1432778632");
    EXPECT_EQ(le.uint32, "1432778632");
    EXPECT_EQ(le.int64, "1234605616436508552");
    EXPECT_EQ(le.uint64, "1234605616436508552");
    EXPECT_EQ(le.float64, "3.841412024471731e-226");
    EXPECT_EQ(le.asciiChar, kDash);

    const auto be = DataInspectorValues::make(kSample, 0, true);
    // The first two bytes read 0x8877 here, 34935 unsigned; the top bit is set, so the signed text
    // is 34935 - 65536 = -30601. Little-endian gives 0x7788 = 30600 for both.
    EXPECT_EQ(be.int16, "-30601");
    EXPECT_EQ(be.uint16, "34935");
    EXPECT_EQ(be.int32, "-2005440939");
    EXPECT_EQ(be.uint32, "2289526357");
    EXPECT_EQ(be.int64, "-8613303245920329199");
    EXPECT_EQ(be.uint64, "9833440827789222417");
    EXPECT_EQ(be.float64, "-7.086876636573014e-268");
}

TEST(DataInspectorValues, FloatsAreShortestTextsThatReadBack) {
    for (bool big : {false, true}) {
        const auto v = DataInspectorValues::make(kSample, 0, big);
        // The same four bytes read in each order. Parsing the text back must give exactly these
        // bits, whatever number of digits was printed.
        const std::uint32_t bits = big ? 0x88776655u : 0x55667788u;
        EXPECT_EQ(std::strtof(v.float32.c_str(), nullptr), std::bit_cast<float>(bits)) << v.float32;
    }
    EXPECT_EQ(DataInspectorValues::make(Bytes{0x00, 0x00, 0x80, 0x3F}, 0, false).float32, "1.0");
    // Reversed, the bytes of 1.0 become 0x0000803F, a subnormal value, so this covers texts with
    // very small exponents.
    const auto tiny = DataInspectorValues::make(Bytes{0x00, 0x00, 0x80, 0x3F}, 0, true).float32;
    EXPECT_EQ(std::strtof(tiny.c_str(), nullptr), std::bit_cast<float>(0x0000803Fu)) << tiny;
    EXPECT_EQ(shortestFloatText(100.0), "100.0");
    EXPECT_EQ(shortestFloatText(-INFINITY), "-inf");
}

TEST(DataInspectorValues, WideFieldsTurnToDashesNearTheEnd) {
    const Bytes bytes{0xFF, 0xFF, 0x05, 0x41, 0x20};
    // Offset 4 is the last byte: one-byte fields still have a value, while each wider field would
    // run past the end.
    const auto last = DataInspectorValues::make(bytes, 4, false);
    EXPECT_EQ(last.asciiChar, "' '");
    EXPECT_EQ(last.binary, "00100000");
    for (const auto* field : {&last.int16, &last.uint16, &last.int32, &last.uint32, &last.int64, &last.uint64,
                              &last.float32, &last.float64, &last.unixTime32, &last.ntfsFileTime64, &last.apfsTime64})
        EXPECT_EQ(*field, kDash);

    const auto ff = DataInspectorValues::make(bytes, 0, false);
    EXPECT_EQ(ff.int16, "-1");
    EXPECT_EQ(ff.uint16, "65535");
    EXPECT_EQ(ff.int8, "-1");
    EXPECT_EQ(ff.uint8, "255");
    EXPECT_EQ(ff.binary, "11111111");
    EXPECT_EQ(DataInspectorValues::make(bytes, 2, false).binary, "00000101");
    EXPECT_EQ(DataInspectorValues::make(bytes, 3, false).asciiChar, "'A'");
    EXPECT_EQ(DataInspectorValues::make(Bytes{0x7F}, 0, false).asciiChar, kDash);

    // Offsets -1 and 5 lie just outside the five bytes, so even the one-byte fields are dashes.
    const auto outside = DataInspectorValues::make(bytes, -1, false);
    EXPECT_EQ(outside.binary, kDash);
    EXPECT_EQ(outside.uint8, kDash);
    EXPECT_EQ(DataInspectorValues::make(bytes, 5, false).uint8, kDash);
}

TEST(DataInspectorValues, TimesInUTCAndDashForZero) {
    // Dates from Python's datetime for the same values.
    const auto v = DataInspectorValues::make(kSample, 0, false);
    // One sample, three clocks: 0x55667788 = 1432778632 seconds since 1970, then 100-nanosecond
    // steps since 1601, then nanoseconds since 1970.
    EXPECT_EQ(v.unixTime32, "May 28, 2015, 2:03:52 AM");
    EXPECT_EQ(v.ntfsFileTime64, "Apr 24, 5513, 4:27:23 PM");
    EXPECT_EQ(v.apfsTime64, "Feb 14, 2009, 10:00:16 AM");

    // Zero must show a dash, not the start date of each clock.
    const auto zero = DataInspectorValues::make(Bytes(8, 0), 0, false);
    EXPECT_EQ(zero.unixTime32, kDash);
    EXPECT_EQ(zero.ntfsFileTime64, kDash);
    EXPECT_EQ(zero.apfsTime64, kDash);

    // An NTFS time before 1970 and noon / midnight on the twelve-hour clock.
    EXPECT_EQ(InspectorTimeTexts::standard().ntfsFileTime(116444736000000000ULL - 10'000'000ULL * 86400),
              "Dec 31, 1969, 12:00:00 AM");
    EXPECT_EQ(InspectorTimeTexts::standard().unixTime32(43200), "Jan 1, 1970, 12:00:00 PM");
}

TEST(DataInspectorValues, InjectedTimeConverters) {
    InspectorTimeTexts times;
    times.ntfsFileTime = [](std::uint64_t v) { return "ntfs " + std::to_string(v); };
    // The value is 1, not 0, so the dash for unixTime32 comes from the absent converter and not
    // from the rule for zero.
    const auto v = DataInspectorValues::make(Bytes{1, 0, 0, 0, 0, 0, 0, 0}, 0, false, times);
    EXPECT_EQ(v.ntfsFileTime64, "ntfs 1");
    EXPECT_EQ(v.unixTime32, kDash);  // no converter given
}

TEST(HexText, TableAndGroupTexts) {
    EXPECT_EQ(hexByteTexts()[0], "00");
    EXPECT_EQ(hexByteTexts()[0xA7], "A7");
    EXPECT_EQ(hexByteTexts()[255], "FF");
    // Little-endian puts the last byte first but keeps the two digits of each byte in order.
    EXPECT_EQ(groupHexString(Bytes{0xAB, 0xCD, 0xEF, 0x01}, false), "01EFCDAB");
    EXPECT_EQ(groupHexString(Bytes{0xAB, 0xCD, 0xEF, 0x01}, true), "ABCDEF01");
    EXPECT_EQ(groupHexString(Bytes{0x34, 0x12}, false), "1234");
    EXPECT_EQ(groupHexString(Bytes{}, true), "");
}

} // namespace kx
