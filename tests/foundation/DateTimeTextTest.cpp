#include "foundation/DateTimeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kx {
namespace {

// The test environment runs in UTC.
TEST(DateTimeTextTest, EnglishFormInTheProcessTimeZone) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "Jan 1, 1970 at 12:00:00 AM"},
        {1704467045, "Jan 5, 2024 at 3:04:05 PM"},
        {1709208000, "Feb 29, 2024 at 12:00:00 PM"},
        {1703982609, "Dec 31, 2023 at 12:30:09 AM"},
        {-1, "Dec 31, 1969 at 11:59:59 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(dateTimeText(c.seconds), c.text) << c.seconds;
}

TEST(DateTimeTextTest, UnrepresentableMomentIsADash) {
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::max()), "\u2013");
    EXPECT_EQ(dateTimeText(std::numeric_limits<std::int64_t>::min()), "\u2013");
}

} // namespace
} // namespace kx
