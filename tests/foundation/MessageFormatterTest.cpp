/*
 * Checks that message formats are filled from typed arguments with printf-like placeholders, and
 * that a localizer finds such formats by key and fills them. The formatter cases compare whole
 * results; the localizer cases cover later tables, missing keys and the shared embedded texts.
 */
#include "foundation/Localizer.h"
#include "foundation/MessageFormatter.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kx {

struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

TEST(MessageFormatter, RendersPlaceholders) {
    // Width counts the sign, so -42 under %05d becomes -0042. Numbered placeholders choose
    // arguments by position, counted from 1.
    const std::vector<FormatCase> cases = {
        {"%@ and %s", {"one", "two"}, "one and two"},
        {"%d|%ld|%lld", {-5, 7L, -9000000000LL}, "-5|7|-9000000000"},
        {"%u %lu %llu", {5u, 18446744073709551615ull, 0ull}, "5 18446744073709551615 0"},
        {"%x %X %08X %04x", {255u, 255u, 0xBEEFu, 0xAu}, "ff FF 0000BEEF 000a"},
        {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
        {"100%% done", {}, "100% done"},
        {"%.2f", {3.14159}, "3.14"},
        {"%2$@ %1$@", {"a", "b"}, "b a"},
        {"%d", {"text"}, "text"},        // wrong type: rendered as it is
        {"%@", {12345}, "12345"},
        {"%@ %@", {"only"}, "only "},     // missing argument renders as nothing
        {"tail %", {}, "tail %"},
        {"%q", {}, "%q"},                 // unknown conversion kept literally
    };
    for (const auto& c : cases) EXPECT_EQ(formatMessage(c.format, c.args), c.expected) << c.format;
}

TEST(MessageFormatter, ArgumentsAreNeverFormats) {
    // Placeholders inside an argument must come out as plain text, not be expanded again.
    EXPECT_EQ(formatMessage("%@", {"%s%s%n%d"}), "%s%s%n%d");
}

TEST(MessageFormatter, IgnoresTheUserLocale) {
    // The result is null when this locale is not installed; the check then runs under the locale
    // already in force. Otherwise "C" is set afterwards, so a decimal comma does not reach later
    // tests.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(formatMessage("%.1f %d", {1.5, 1000000}), "1.5 1000000");
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST(Localizer, LooksUpKeysAndFallsBackToTheKey) {
    // The malformed second table is skipped, and the third replaces only "n".
    Localizer localizer({R"({"greeting": "Hello %@", "n": "%d items"})", "not json", R"({"n": "%d things"})"});
    EXPECT_EQ(localizer.text("greeting"), "Hello %@");
    EXPECT_EQ(localizer.format("greeting", {"you"}), "Hello you");
    EXPECT_EQ(localizer.format("n", {3}), "3 things");
    EXPECT_EQ(localizer.text("missing_key"), "missing_key");
}

TEST(Localizer, SharedInstanceHoldsTheEmbeddedTables) {
    EXPECT_EQ(localized("app_name"), "Kestrelix");
}

} // namespace kx
