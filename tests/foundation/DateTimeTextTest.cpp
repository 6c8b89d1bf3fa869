#include "foundation/DateTimeText.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cstdint>
#include <limits>
#include <thread>

namespace kx {
namespace {

// The tests run under LC_ALL=C and TZ=UTC: the fixed English form.
TEST(DateTimeTextTest, CLocaleGivesOneStableEnglishForm) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "Jan 1, 1970, 12:00:00 AM"},
        {1704467045, "Jan 5, 2024, 3:04:05 PM"},
        {1709208000, "Feb 29, 2024, 12:00:00 PM"},
        {1703982609, "Dec 31, 2023, 12:30:09 AM"},
        {-1, "Dec 31, 1969, 11:59:59 PM"},
        {1797445972, "Dec 16, 2026, 6:32:52 PM"},
    };
    EXPECT_EQ(dateLocaleName(), "C");
    for (const auto& c : cases) {
        EXPECT_EQ(dateTimeText(c.seconds), c.text) << c.seconds;
        for (const char* name : {"C", "POSIX", "C.UTF-8"})
            EXPECT_EQ(dateTimeText(c.seconds, DateTimeZone::local, name), c.text) << name << " " << c.seconds;
    }
}

TEST(DateTimeTextTest, OtherLocalesUseTheirOwnForm) {
    struct Case {
        const char* locale;
        const char* text;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "16.12.2026, 18:32:52"},
        {"de_AT@euro", "16.12.2026, 18:32:52"},
        {"en_GB", "16 Dec 2026, 18:32:52"},
    };
    for (const auto& c : cases) EXPECT_EQ(dateTimeText(1797445972, DateTimeZone::local, c.locale), c.text) << c.locale;
}

// A clock reading without a zone is shown as stored, whatever the local zone.
TEST(DateTimeTextTest, UTCIgnoresTheLocalZone) {
    // A fresh thread makes its formatters after the zone changed.
    std::thread([] {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
        EXPECT_EQ(dateTimeText(1704467045, DateTimeZone::local, "C"), "Jan 5, 2024, 4:04:05 PM");
        EXPECT_EQ(dateTimeText(1704467045, DateTimeZone::utc, "C"), "Jan 5, 2024, 3:04:05 PM");
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }).join();
}

TEST(DateTimeTextTest, MomentBeyondTheCalendarIsADash) {
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::max()), "\u2013");
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::min()), "\u2013");
    EXPECT_NE(dateTimeText(253402300799), "\u2013") << "the last second of 9999 still has a date";
}

} // namespace
} // namespace kx
