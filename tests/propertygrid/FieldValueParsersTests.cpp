/*
 * Checks the parsers that turn typed text into bytes, truth values or integers, with nullopt as
 * the answer to text they refuse. The tables set accepted spellings beside near misses, so they
 * show where each rule ends. Trimming is tested by itself at the end: it removes blanks around a
 * text but leaves line breaks, which is why "ff\n" and "ja\n" fail in the earlier tables.
 */
#include "propertygrid/FieldValueParsers.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Returns an optional so that expected bytes can stand beside nullopt in a table and be compared
// directly with a parser's result.
std::optional<Bytes> bytes(std::initializer_list<uint8_t> list) { return Bytes(list); }

} // namespace

TEST(FieldValueParsers, ParseHexBytes) {
    struct Case { const char* text; std::size_t count; std::optional<Bytes> expected; };
    // The count is the width in bytes, and missing digits are filled with zeros on the left: "ABC"
    // in two bytes is 0A BC. Five digits do not fit, and a width of 0 accepts no digit. Signs and
    // inner blanks are refused, and so is a fullwidth letter, which is no hex digit.
    const Case cases[] = {
        {"0x1", 2, bytes({0x00, 0x01})},
        {"ABC", 2, bytes({0x0A, 0xBC})},
        {" ff ", 1, bytes({0xFF})},
        {"\t0Xff\u3000", 1, bytes({0xFF})},
        {"0X", 1, std::nullopt},
        {"", 1, std::nullopt},
        {"12345", 2, std::nullopt},
        {"AA BB", 2, std::nullopt},
        {"+f", 1, std::nullopt},
        {"-1", 1, std::nullopt},
        {"1", 0, std::nullopt},
        {"ff\n", 1, std::nullopt},
        {"\xEF\xBC\xA1", 2, std::nullopt}, // fullwidth A
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHexBytes(c.text, c.count), c.expected) << c.text;
}

TEST(FieldValueParsers, ParseHexPairs) {
    // Empty text is a valid, empty result here, unlike in parseHexBytes.
    EXPECT_EQ(parseHexPairs(""), Bytes{});
    EXPECT_EQ(parseHexPairs("00aBff"), bytes({0x00, 0xAB, 0xFF}));
    // Digits must come in pairs, and nothing is trimmed, padded or skipped. "0x" has an even
    // length but fails because x is no digit.
    EXPECT_EQ(parseHexPairs("abc"), std::nullopt);
    EXPECT_EQ(parseHexPairs(" a"), std::nullopt);
    EXPECT_EQ(parseHexPairs("+a"), std::nullopt);
    EXPECT_EQ(parseHexPairs("0x"), std::nullopt);
}

TEST(FieldValueParsers, ParseGUIDAndUUID) {
    // Both arrays come from the same text. The GUID form reverses the bytes in the first three
    // groups, and the UUID form keeps the written order.
    const Bytes guid{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Bytes uuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    struct Case { const char* text; std::optional<Bytes> guid; std::optional<Bytes> uuid; };
    // The GUID parser accepts a brace on either side, even without its partner; the UUID parser
    // accepts none. The length of each group matters and not just the total: "0011223-44556-..."
    // still has 32 digits but is refused.
    const Case cases[] = {
        {"{00112233-4455-6677-8899-AABBCCDDEEFF}", guid, std::nullopt},
        {"00112233-4455-6677-8899-AABBCCDDEEFF", guid, uuid},
        {" 00112233-4455-6677-8899-aabbccddeeff ", guid, uuid},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF", guid, std::nullopt},
        {"00112233-4455-6677-8899-AABBCCDDEEFF}", guid, std::nullopt},
        {"00112233-4455-6677-8899-AABBCCDDEEFF-00", std::nullopt, std::nullopt},
        {"00112233-4455--8899-AABBCCDDEEFF", std::nullopt, std::nullopt},
        {"0011223-44556-6677-8899-AABBCCDDEEFF", std::nullopt, std::nullopt},
        {"00112233-4455-6677-8899-AABBCCDDEEFG", std::nullopt, std::nullopt},
        {"0011223+-4455-6677-8899-AABBCCDDEEFF", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseGUIDText(c.text), c.guid) << c.text;
        EXPECT_EQ(parseUUIDText(c.text), c.uuid) << c.text;
    }
}

TEST(FieldValueParsers, ParseBool) {
    struct Case { const char* text; std::optional<bool> expected; };
    // English and German words count in upper or lower case, as do 1 and 0. Short forms such as
    // "y" are refused, not guessed.
    const Case cases[] = {
        {" JA ", true}, {"true", true}, {"Wahr", true}, {"1", true}, {"yes", true},
        {"Nein", false}, {"FALSE", false}, {"falsch", false}, {"0", false}, {"no", false},
        {"y", std::nullopt}, {"on", std::nullopt}, {"", std::nullopt}, {"ja\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseBoolText(c.text), c.expected) << c.text;
}

TEST(FieldValueParsers, IntegerTextRule) {
    // A minus sign is no error in itself for an unsigned type; the value decides, so "-0" passes
    // and "-1" fails.
    EXPECT_EQ(parseIntegerText<uint16_t>("-0", 10), 0);
    EXPECT_EQ(parseIntegerText<uint16_t>("+7", 10), 7);
    EXPECT_EQ(parseIntegerText<uint16_t>("65535", 10), 65535);
    EXPECT_EQ(parseIntegerText<uint16_t>("65536", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<uint16_t>("-1", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<uint16_t>("+", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<uint16_t>("1 2", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<int8_t>("-128", 10), -128);
    EXPECT_EQ(parseIntegerText<int8_t>("128", 10), std::nullopt);
    // The magnitude of the smallest value is one more than INT64_MAX, so it cannot be parsed as a
    // positive int64_t and negated afterwards.
    EXPECT_EQ(parseIntegerText<int64_t>("-9223372036854775808", 10), INT64_MIN);
    EXPECT_EQ(parseIntegerText<int64_t>("9223372036854775808", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<uint64_t>("18446744073709551615", 10), UINT64_MAX);
    EXPECT_EQ(parseIntegerText<uint64_t>("18446744073709551616", 10), std::nullopt);
    EXPECT_EQ(parseIntegerText<uint64_t>("ffffffffffffffff", 16), UINT64_MAX);
    // Digits outside the base refuse the whole text; the leading "1" is not returned as a partial
    // result.
    EXPECT_EQ(parseIntegerText<uint32_t>("1a", 10), std::nullopt);
}

TEST(FieldValueParsers, TrimKeepsLineBreaks) {
    // Unicode blanks such as the no-break space are trimmed too, while the blank between the
    // letters stays.
    EXPECT_EQ(trimHorizontalWhitespace(" \t\u00A0a b\u2003 "), "a b");
    EXPECT_EQ(trimHorizontalWhitespace("\na\r\n"), "\na\r\n");
    EXPECT_EQ(trimHorizontalWhitespace("   "), "");
}
