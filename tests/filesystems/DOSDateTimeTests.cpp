/*
 * Checks the conversions between packed 16-bit date and time words, 32-bit exFAT timestamps,
 * calendar components and DOSDate instants. Expected instants are built with std::chrono alone, so
 * they do not lean on the conversions under test. Decoding gives nullopt where the fields name no
 * real date or time, while the text functions still show such fields as digits. A time word
 * carries no date and decodes onto 1 January 2000.
 */
#include "filesystems/DOSDateTime.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace std::chrono;

namespace {

// Pass real dates only: sys_days does not reject a day past the month's end but counts on, so 30
// February 1980 would become 1 March.
DOSDate at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

} // namespace

TEST(DOSDateTime, DecodesDateWords) {
    struct Case { uint16_t word; std::optional<DOSDate> date; };
    // The year sits above bit 9, the month above bit 5, the day below: 0x5A21 is 45, 1, 1, and
    // 1980 + 45 gives 2025.
    const Case cases[] = {
        {0x0000, std::nullopt},                       // month 0, day 0
        {0x5A21, at(2025, 1, 1)},
        {0x0021, at(1980, 1, 1)},
        {0xFF9F, at(2107, 12, 31)},
        {0x005E, std::nullopt},                       // 30 February 1980
        {0x005D, at(1980, 2, 29)},                    // leap day
        {0x025D, std::nullopt},                       // 29 February 1981
        {0x01A1, std::nullopt},                       // month 13
        {0x0020, std::nullopt},                       // day 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosDateToDate(c.word), c.date) << std::hex << c.word;
}

TEST(DOSDateTime, DecodesTimeWordsOnTheBaseDay) {
    struct Case { uint16_t word; std::optional<DOSDate> date; };
    // Seconds are stored halved, so 29 means 58. The fields have room for more than a clock shows:
    // five bits hold hours up to 31, six bits minutes up to 63.
    const Case cases[] = {
        {0x0000, at(2000, 1, 1)},
        {uint16_t(13 << 11 | 45 << 5 | 29), at(2000, 1, 1, 13, 45, 58)},
        {uint16_t(23 << 11 | 59 << 5 | 29), at(2000, 1, 1, 23, 59, 58)},
        {uint16_t(30), std::nullopt},                 // 60 seconds
        {uint16_t(31), std::nullopt},                 // 62 seconds
        {uint16_t(60 << 5), std::nullopt},
        {uint16_t(63 << 5), std::nullopt},
        {uint16_t(24 << 11), std::nullopt},
        {uint16_t(31 << 11), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosTimeToDate(c.word), c.date) << std::hex << c.word;
}

TEST(DOSDateTime, ComponentsMustNameARealInstant) {
    struct Case { DOSDateComponents components; bool valid; };
    // Year, month and day must be present. The last year is far outside the range of
    // std::chrono::year, which ends at 32767, and must not wrap into a plausible one.
    const Case cases[] = {
        {{2024, 2, 29, 12, 0, 0}, true},
        {{2023, 2, 29, {}, {}, {}}, false},
        {{2024, 0, 1, {}, {}, {}}, false},
        {{2024, 13, 1, {}, {}, {}}, false},
        {{2024, 4, 31, {}, {}, {}}, false},
        {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 0, 60, 0}, false},
        {{2024, 1, 1, 0, 0, 60}, false},
        {{2024, 1, 1, -1, 0, 0}, false},
        {{{}, 1, 1, {}, {}, {}}, false},
        {{2024, {}, 1, {}, {}, {}}, false},
        {{2024, 1, {}, {}, {}, {}}, false},
        {{2000000000, 1, 1, {}, {}, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosDateComponentsToDate(c.components).has_value(), c.valid)
            << *c.components.year << "-" << c.components.month.value_or(-1) << "-" << c.components.day.value_or(-1);
    // Absent time parts count as midnight.
    EXPECT_EQ(dosDateComponentsToDate({2024, 2, 29, {}, {}, {}}), at(2024, 2, 29));
}

TEST(DOSDateTime, EncodesDatesAndTimes) {
    // Seven bits count years from 1980, so 1980 + 127 = 2107 is the last that fits.
    EXPECT_EQ(dosDateEncode(at(1979, 12, 31, 23, 59, 59)), std::nullopt);
    EXPECT_EQ(dosDateEncode(at(2108, 1, 1)), std::nullopt);
    EXPECT_EQ(dosDateEncode(at(2107, 12, 31)), uint16_t(127 << 9 | 12 << 5 | 31));
    EXPECT_EQ(dosDateEncode(at(1980, 1, 1)), uint16_t(0x0021));
    // The time of day does not affect the date word.
    EXPECT_EQ(dosDateEncode(at(2025, 1, 1, 13, 0, 0)), uint16_t(0x5A21));

    // An odd second is rounded down: 59 is stored as 29 and comes back as 58.
    const auto time = dosTimeEncode(at(2010, 6, 7, 13, 45, 59));
    ASSERT_TRUE(time);
    EXPECT_EQ(*time & 0x1F, 29);
    EXPECT_EQ(dosTimeToDate(*time), at(2000, 1, 1, 13, 45, 58));

    // Every valid word survives a round trip.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        if (auto date = dosDateToDate(uint16_t(word))) {
            ASSERT_EQ(dosDateEncode(*date), uint16_t(word));
        }
        // The base day drops out again here, since the time word takes only the time of day.
        if (auto date = dosTimeToDate(uint16_t(word))) {
            ASSERT_EQ(dosTimeEncode(*date), uint16_t(word));
        }
    }
}

TEST(DOSDateTime, DecodesExFATTimestamps) {
    EXPECT_EQ(exFATTimestampToDate(0), std::nullopt);
    // The date word is the upper half, the time word the lower.
    const uint32_t value = uint32_t(0x5A21) << 16 | (13 << 11 | 45 << 5 | 29);
    EXPECT_EQ(exFATTimestampToDate(value), at(2025, 1, 1, 13, 45, 58));
    // The month's four bits start at 5 in the date word, hence at 21 here; clearing them leaves
    // month 0.
    EXPECT_EQ(exFATTimestampToDate(value & ~(0xFu << 21)), std::nullopt);
}

TEST(DOSDateTime, RendersTextsWithoutValidating) {
    struct Case { uint16_t word; const char* text; };
    const Case dates[] = {{0x0000, "00.00.1980"}, {0x5A21, "01.01.2025"}, {0xFFFF, "31.15.2107"}};
    for (const auto& c : dates)
        EXPECT_EQ(dosDateText(c.word), c.text);

    EXPECT_EQ(exFATTimestampText(0), "\u2013");
    const uint32_t value = uint32_t(0x5A21) << 16 | (13 << 11 | 45 << 5 | 29);
    EXPECT_EQ(exFATTimestampText(value), "Jan 1, 2025, 1:45:58 PM");
    EXPECT_EQ(exFATTimestampText(value & ~(0xFu << 21)), "01.00.2025 13:45:58");
    // All bits set shows each field at its limit, with the seconds doubled from 31 to 62.
    EXPECT_EQ(exFATTimestampText(0xFFFFFFFF), "31.15.2107 31:63:62");
}

TEST(DOSDateTime, SharedValues) {
    EXPECT_EQ(dosEpoch(), at(1980, 1, 1));
    EXPECT_EQ(dosDateComponentsToDate(dosTimeBaseComponents()), at(2000, 1, 1));
    EXPECT_EQ(dosDateComponents(at(2107, 12, 31, 23, 59, 58)), (DOSDateComponents{2107, 12, 31, 23, 59, 58}));
    // Before 1970 the count of seconds is negative, here -3599. The day must be rounded down, as
    // rounding toward zero would give 1 January 1970.
    EXPECT_EQ(dosDateComponents(at(1969, 12, 31, 23, 0, 1)), (DOSDateComponents{1969, 12, 31, 23, 0, 1}));
}
