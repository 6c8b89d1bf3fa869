/*
 * Checks the text made from a count of seconds since 1970, for a given locale and either the local
 * zone or UTC. Fixed examples come first, then a broad comparison with ICU's own formatter over
 * many zones and moments. The local zone is ICU's process-wide default, so the tests that change
 * it do so inside a fresh thread, put UTC back before that thread ends, and join it before going
 * on. They must not run beside other code that relies on the default zone.
 */
#include "foundation/DateTimeText.h"

#include <gtest/gtest.h>

#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kx {
namespace {

// The tests run under LC_ALL=C and TZ=UTC: the fixed English form.
TEST(DateTimeTextTest, CLocaleGivesOneStableEnglishForm) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // For example, 1704467045 is 19727 whole days and 54245 seconds, which is 15:04:05 and so
    // 3:04:05 PM. Hour 0 is written as 12 AM, and -1 must fall on the day before 1970 rather than
    // round towards zero.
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
    // The codeset after the dot and the modifier after the @ must not keep the language and region
    // from being found. The moment is the one shown as 6:32:52 PM in the C locale.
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
        // Berlin is one hour ahead of UTC in January, so 15:04:05 becomes 16:04:05 here and stays
        // 15:04:05 in the UTC reading below.
        EXPECT_EQ(dateTimeText(1704467045, DateTimeZone::local, "C"), "Jan 5, 2024, 4:04:05 PM");
        EXPECT_EQ(dateTimeText(1704467045, DateTimeZone::utc, "C"), "Jan 5, 2024, 3:04:05 PM");
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }).join();
}

// The C locale's text is made without ICU's formatter for most moments: it
// must be ICU's to the letter. Moments: both sides of both ends of the range
// made by hand, the calendar's change of 1582 and the years around 1 AD,
// every change of offset of each zone from 1850 to 2100 (a second and an
// hour either side), and seeded random ones near and far.
TEST(DateTimeTextTest, CLocaleTextIsICUsInEveryZone) {
    std::vector<std::int64_t> moments = {0, -1, 1, 86399, 86400, 43199, 43200, -12219292800, -12219292801,
                                         -62135596800, -62135596801, 253402300799, 253402300800,
                                         100'000'000'000'000, -100'000'000'000'000};
    // The local date crosses an end of the range earlier or later by the zone's offset. Fifteen
    // hours either side covers offsets up to the 14 hours of Kiritimati, and steps of 900 seconds
    // meet those with quarter hours, such as Kathmandu's 5:45.
    for (const std::int64_t end : {-12212553600LL, 253402300800LL})  // the ends of the range made by hand
        for (std::int64_t step = -15 * 3600; step <= 15 * 3600; step += 900)
            for (const std::int64_t near : {-1, 0, 1}) moments.push_back(end + step + near);
    std::mt19937_64 random(20261219);
    for (int i = 0; i < 3000; ++i) {
        moments.push_back(std::uniform_int_distribution<std::int64_t>(-100'000'000'000'000, 100'000'000'000'000)(random));
        moments.push_back(std::uniform_int_distribution<std::int64_t>(-12300000000, 253500000000)(random));
        moments.push_back(std::uniform_int_distribution<std::int64_t>(-2208988800, 4102444800)(random));  // 1900-2100
    }
    const char* const zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                                 "Asia/Kathmandu", "Pacific/Chatham", "America/St_Johns", "Europe/Amsterdam",
                                 "Europe/Dublin", "Africa/Casablanca", "America/Sao_Paulo", "Pacific/Apia",
                                 "Pacific/Kiritimati", "America/Adak"};
    std::size_t compared = 0;
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
        icu::UnicodeString id;
        ASSERT_EQ(zone->getID(id), icu::UnicodeString(name, -1, US_INV)) << "ICU does not know the zone";
        std::vector<std::int64_t> zoneMoments = moments;
        if (auto* rules = dynamic_cast<icu::BasicTimeZone*>(zone.get())) {
            icu::TimeZoneTransition transition;
            UDate at = -3786825600000.0;  // 1850
            // The false leaves out a change at the starting moment itself. With true, the loop
            // would find the same change again and never move on. UDate counts milliseconds, hence
            // the division by 1000 below.
            while (rules->getNextTransition(at, false, transition) && transition.getTime() < 4133980800000.0) {
                at = transition.getTime();
                const auto second = static_cast<std::int64_t>(at / 1000);
                for (const std::int64_t near : {-3601, -3600, -1, 0, 1, 3599, 3600}) zoneMoments.push_back(second + near);
            }
        }
        // One change of offset adds seven moments, so this proves that at least one was found. UTC
        // has none.
        ASSERT_GE(zoneMoments.size(), moments.size() + (std::string(name) == "UTC" ? 0 : 7)) << "no changes of offset";
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat icuFormat(icu::UnicodeString(u"MMM d, y, h:mm:ss a"), icu::Locale("en", "US"), status);
        ASSERT_TRUE(U_SUCCESS(status));
        icuFormat.setTimeZone(*zone);
        auto icuText = [&](std::int64_t seconds) {
            icu::UnicodeString text;
            icuFormat.format(static_cast<UDate>(seconds) * 1000.0, text);
            std::string out;
            return text.toUTF8String(out);
        };
        // A fresh thread takes the zone as its local one.
        std::thread([&] {
            // adoptDefault takes ownership of what it is given, so it gets a clone; the original
            // still belongs to the unique_ptr.
            icu::TimeZone::adoptDefault(zone->clone());
            int shown = 0;
            for (const std::int64_t seconds : zoneMoments) {
                const std::string ours = dateTimeText(seconds, DateTimeZone::local, "C");
                // shown goes up for every differing moment, but only the first ten are printed.
                // The check after the loop therefore still sees the full count.
                if (ours != icuText(seconds) && shown++ < 10) ADD_FAILURE() << seconds << ": " << ours << " vs ICU " << icuText(seconds);
            }
            EXPECT_EQ(shown, 0) << "moments whose text differs from ICU's";
            icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        }).join();
        compared += zoneMoments.size();
    }
    // The clock readings without a zone, in the process's zone (UTC in the tests) and in Berlin.
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat utcFormat(icu::UnicodeString(u"MMM d, y, h:mm:ss a"), icu::Locale("en", "US"), status);
    // adoptTimeZone takes ownership, while getGMT returns a shared zone that must not be given
    // away, hence the clone.
    utcFormat.adoptTimeZone(icu::TimeZone::getGMT()->clone());
    for (const bool berlin : {false, true}) {
        std::thread([&] {
            if (berlin) icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
            int shown = 0;
            for (const std::int64_t seconds : moments) {
                icu::UnicodeString text;
                utcFormat.format(static_cast<UDate>(seconds) * 1000.0, text);
                std::string expected;
                text.toUTF8String(expected);
                // The expected text is always in GMT, so the round with Berlin as default fails if
                // the local zone leaks into the UTC reading.
                const std::string ours = dateTimeText(seconds, DateTimeZone::utc, "POSIX");
                if (ours != expected && shown++ < 10) ADD_FAILURE() << seconds << ": " << ours << " vs ICU " << expected;
            }
            EXPECT_EQ(shown, 0) << "moments whose text differs from ICU's";
            if (berlin) icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        }).join();
    }
    // Guards against lists that shrink unnoticed. There are 15 fixed, 726 stepped and 9000 random
    // moments, so 15 zones give at least 146115 comparisons.
    EXPECT_GT(compared, 100'000u);
}

TEST(DateTimeTextTest, MomentBeyondTheCalendarIsADash) {
    // At both extremes the count in milliseconds would not even fit a signed 64-bit integer.
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::max()), "\u2013");
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::min()), "\u2013");
    EXPECT_NE(dateTimeText(253402300799), "\u2013") << "the last second of 9999 still has a date";
}

} // namespace
} // namespace kx
