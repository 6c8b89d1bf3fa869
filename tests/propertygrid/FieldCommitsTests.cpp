/*
 * Checks the commit functions, which turn typed text or a chosen date into bytes and pass them to
 * a staging callback. A Recorder supplies the context and keeps what was staged, and runTable
 * sends a list of texts through one commit function. The rule behind the tests is that result and
 * write agree: accepted input stages its bytes, refused input stages nothing. Functions that also
 * need a width or a parser are wrapped in lambdas to fit the Commit signature. Total sectors,
 * suffixes and dates have their own tests because their results have another shape.
 */
#include "propertygrid/FieldCommits.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace std::chrono;

namespace {

struct StagedWrite {
    uint64_t offset;
    Bytes bytes;
    std::string title;
    // Comparing whole writes lets one check cover offset, bytes and title together.
    bool operator==(const StagedWrite&) const = default;
};

// GoogleTest uses this operator to print a write when a comparison fails.
std::ostream& operator<<(std::ostream& out, const StagedWrite& write) {
    out << write.offset << ":";
    // A byte would print as a character, hence the cast to int. The switch back to decimal keeps
    // hex from leaking into whatever is printed next on the same stream.
    for (auto b : write.bytes)
        out << " " << std::hex << int(b) << std::dec;
    return out << " '" << write.title << "'";
}

struct Recorder {
    std::vector<StagedWrite> writes;
    // The callback holds a pointer to this Recorder, so the context must not be used after the
    // Recorder is gone.
    FieldCommitContext context(uint64_t offset = 0x100, std::string title = "Field") {
        return FieldCommitContext{offset, std::move(title), [this](uint64_t o, const Bytes& b, const std::string& t) {
                                      writes.push_back({o, b, t});
                                  }};
    }
};

using Commit = std::function<bool(std::string_view, const FieldCommitContext&)>;

struct Case {
    const char* text;
    // Writing {} here gives an empty optional, not an empty byte array, so in the tables it stands
    // for refused text.
    std::optional<Bytes> staged; // nothing: refused
};

void runTable(const char* name, const Commit& commit, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        // A new Recorder for each case keeps the writes of one text from being counted for the
        // next.
        Recorder recorder;
        const bool accepted = commit(c.text, recorder.context());
        SCOPED_TRACE(std::string(name) + " '" + c.text + "'");
        EXPECT_EQ(accepted, c.staged.has_value());
        if (c.staged) {
            // A wrong count leaves the function here, because reading writes[0] from an empty
            // vector would be undefined.
            ASSERT_EQ(recorder.writes.size(), 1u);
            EXPECT_EQ(recorder.writes[0], (StagedWrite{0x100, *c.staged, "Field"}));
        } else {
            EXPECT_TRUE(recorder.writes.empty());
        }
    }
}

// Copies the characters unchanged, so the padding blanks in the expected texts count as bytes.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

} // namespace

TEST(FieldCommits, DecimalIntegers) {
    // Blanks and tabs around the number are dropped, but a line break is not. A sign is allowed as
    // long as the value fits the type, so "-0" passes for an unsigned field and "-1" does not.
    runTable("uint16", commitDecimalUInt16Field,
             {{"65536", {}}, {"-0", Bytes{0, 0}}, {"+7", Bytes{7, 0}}, {" 42\t", Bytes{0x2A, 0}}, {"", {}},
              {"0x10", {}}, {"-1", {}}, {"4 2", {}}, {"42\n", {}}});
    // Negative numbers are stored in two's complement: -128 is 0x80.
    runTable("int8", commitDecimalInt8Field, {{"-128", Bytes{0x80}}, {"127", Bytes{0x7F}}, {"128", {}}, {"-129", {}}});
    runTable("uint8", commitDecimalUInt8Field, {{"255", Bytes{0xFF}}, {"256", {}}});
    // 305419896 is 0x12345678, staged lowest byte first as 78 56 34 12.
    runTable("uint32", commitDecimalUInt32Field, {{"305419896", Bytes{0x78, 0x56, 0x34, 0x12}}, {"4294967296", {}}});
    runTable("uint64", commitDecimalUInt64Field,
             {{"18446744073709551615", Bytes(8, 0xFF)}, {"18446744073709551616", {}}});
    runTable("int64", commitDecimalInt64Field,
             {{"-1", Bytes(8, 0xFF)}, {"-9223372036854775808", Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}},
              {"9223372036854775808", {}}});
}

TEST(FieldCommits, HexIntegers) {
    // The limit is on characters after the prefix, not on the value, and a sign counts: "+FFF"
    // fills the four places of a 16-bit field, while "+FFFF" is one too long.
    runTable("hex16", commitHexUInt16Field,
             {{"0x12345", {}}, {"0XfFfF", Bytes{0xFF, 0xFF}}, {"+FFFF", {}}, {"+FFF", Bytes{0xFF, 0x0F}},
              {"0x", {}}, {" 0x1 ", Bytes{1, 0}}, {"-0", Bytes{0, 0}}, {"-1", {}}, {"g", {}}});
    // "0x0ff" is 255 and would fit a byte, but its three digits exceed the two allowed.
    runTable("hex8", commitHexUInt8Field, {{"ff", Bytes{0xFF}}, {"100", {}}, {"0x0ff", {}}});
    runTable("hex32", commitHexUInt32Field, {{"0x12345678", Bytes{0x78, 0x56, 0x34, 0x12}}, {"123456789", {}}});
    runTable("hex64", commitHexUInt64Field,
             {{"0x0102030405060708", Bytes{8, 7, 6, 5, 4, 3, 2, 1}}, {"10000000000000000", {}}});
}

TEST(FieldCommits, HexBytesGUIDAndUUID) {
    // Short input is filled with zeros on the left and kept in written order, so "0x1" in two
    // bytes is 00 01, where an integer field would stage 01 00.
    runTable("hexBytes", [](std::string_view t, const FieldCommitContext& c) { return commitHexBytesField(t, 2, c); },
             {{"0x1", Bytes{0, 1}}, {"12345", {}}, {"", {}}});
    // The first three groups are stored with their bytes reversed, so 00112233 becomes 33 22 11
    // 00; the last two groups keep their written order. Braces are accepted.
    runTable("guid", commitGUIDField,
             {{"{00112233-4455-6677-8899-AABBCCDDEEFF}",
               Bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
              {"not a guid", {}}});
    // The same digits as a UUID keep their written order throughout, and braces are refused.
    runTable("uuid", commitUUIDField,
             {{"00112233-4455-6677-8899-AABBCCDDEEFF",
               Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
              {"{00112233-4455-6677-8899-AABBCCDDEEFF}", {}}});
    // The parser alone decides here: its bytes are staged as they are, and its nullopt becomes a
    // refusal.
    runTable("parsed", [](std::string_view t, const FieldCommitContext& c) {
        return commitParsedBytes(t, [](std::string_view s) -> std::optional<Bytes> {
            if (s == "ok")
                return Bytes{1, 2, 3};
            return std::nullopt;
        }, c);
    }, {{"ok", Bytes{1, 2, 3}}, {"no", {}}});
}

TEST(FieldCommits, FixedLengthTexts) {
    const auto asciiField = [](std::string_view t, const FieldCommitContext& c) { return commitASCIITextField(t, 4, c); };
    // Blanks are content in this field: "  A" keeps its leading ones, and the rest is filled up
    // with spaces. Empty text is valid and blanks the field.
    runTable("ascii", asciiField,
             {{"AB", ascii("AB  ")}, {"\xC3\x84", {}}, {"ABCDE", {}}, {"  A", ascii("  A ")}, {"ABCD", ascii("ABCD")},
              {"", ascii("    ")},
              // A typed CR LF is one character but two bytes: it must not run past the field.
              {"ABC\r\n", {}}, {"AB\r\n", ascii("AB\r\n")}});

    const auto zeroPadded = [](std::string_view t, const FieldCommitContext& c) {
        return commitZeroPaddedTextField(t, 4, c);
    };
    // One byte must stay free for a closing zero, so "ABCD" is refused in a 4-byte field. The
    // count is in UTF-8 bytes: "AB" plus a two-byte letter is also 4 and fails.
    runTable("zeroPadded", zeroPadded,
             {{"ABCD", {}}, {"ABC", Bytes{'A', 'B', 'C', 0}}, {"", Bytes(4, 0)}, {"\xC3\x84", Bytes{0xC3, 0x84, 0, 0}},
              {"A\xC3\x84", Bytes{'A', 0xC3, 0x84, 0}}, {"AB\xC3\x84", {}}});

    const auto utf16 = [](std::string_view t, const FieldCommitContext& c) { return commitUTF16LETextField(t, 4, c); };
    // The width is in bytes, so 4 bytes hold two UTF-16 units, and text may fill them without a
    // closing zero. The emoji needs a surrogate pair, D83D DE00, and takes the whole field.
    // Invalid UTF-8 is refused.
    runTable("utf16", utf16,
             {{"A", Bytes{0x41, 0, 0, 0}}, {"AB", Bytes{0x41, 0, 0x42, 0}}, {"ABC", {}},
              {"\xC3\x84", Bytes{0xC4, 0, 0, 0}}, {"\xF0\x9F\x98\x80", Bytes{0x3D, 0xD8, 0x00, 0xDE}},
              {"\xFF", {}}});
}

TEST(FieldCommits, UppercaseShortName) {
    // The split is at the last dot, and parts that are too long are cut, not refused:
    // "archive.tar.gz" gives the name "archive.tar", cut to "ARCHIVE.", and the extension "GZ ".
    // Upper case can lengthen a name, as the sharp s becomes "SS". A lone dot yields 11 spaces,
    // while blank text is refused.
    runTable("shortName", commitUppercaseTextField,
             {{"readme.txt", ascii("README  TXT")},
              {"archive.tar.gz", ascii("ARCHIVE.GZ ")},
              {"readme", ascii("README     ")},
              {".", ascii("           ")},
              {"   ", {}},
              {"", {}},
              {" a.b ", ascii("A       B  ")},
              {"verylongname.text", ascii("VERYLONGTEX")},
              {"caf\xC3\xA9.txt", {}},
              {"stra\xC3\x9F" "e", ascii("STRASSE    ")},
              // CR LF counts as one character; the name still may not exceed 8 bytes.
              {"abcdefg\r\n.txt", ascii("ABCDEFG TXT")},
              {"abc.d\r\n", ascii("ABC     D\r\n")},
              {"abc.de\r\n", ascii("ABC     DE ")}});
}

TEST(FieldCommits, TotalSectorsStagesBothFields) {
    // This Case hides the one above because a commit here stages two fields: first the 16-bit
    // bytes, then the 32-bit bytes.
    struct Case { const char* text; std::optional<std::pair<Bytes, Bytes>> staged; };
    // A count up to 65535 goes into the 16-bit field and zero into the other; from 65536 on it is
    // the reverse. For example, 70000 is 0x11170, which leaves 00 00 in the first and 70 11 01 00
    // in the second.
    const Case cases[] = {
        {"512", std::pair{Bytes{0x00, 0x02}, Bytes{0, 0, 0, 0}}},
        {"70000", std::pair{Bytes{0, 0}, Bytes{0x70, 0x11, 0x01, 0x00}}},
        {"0", std::pair{Bytes{0, 0}, Bytes{0, 0, 0, 0}}},
        {"65535", std::pair{Bytes{0xFF, 0xFF}, Bytes{0, 0, 0, 0}}},
        {" 65536 ", std::pair{Bytes{0, 0}, Bytes{0, 0, 1, 0}}},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        SCOPED_TRACE(c.text);
        // The context carries the offset of the 16-bit field, 0x13, and the extra argument that of
        // the 32-bit field, 0x20.
        EXPECT_EQ(commitTotalSectorsField(c.text, 0x20, recorder.context(0x13, "Total sectors")), c.staged.has_value());
        if (!c.staged) {
            EXPECT_TRUE(recorder.writes.empty());
            continue;
        }
        ASSERT_EQ(recorder.writes.size(), 2u);
        // Both fields are staged even when one is zero, so an old count cannot remain in the field
        // that is no longer used.
        EXPECT_EQ(recorder.writes[0], (StagedWrite{0x13, c.staged->first, "Total sectors (16-Bit)"}));
        EXPECT_EQ(recorder.writes[1], (StagedWrite{0x20, c.staged->second, "Total sectors (32-Bit)"}));
    }
}

TEST(FieldCommits, SuffixRefreshers) {
    PropertyNode node;
    // This is the suffix that the refreshers fall back on when the typed text is no valid value.
    node.valueSuffix = "(old)";
    const ValueDescriber describer = [](uint64_t v) { return "value " + std::to_string(v); };
    EXPECT_EQ(refreshHexUInt8Suffix("0x1F", node, describer), "(value 31)");
    EXPECT_EQ(refreshHexUInt8Suffix("100", node, describer), "(old)");
    EXPECT_EQ(refreshHexUInt16Suffix(" 0XFFFF ", node, describer), "(value 65535)");
    EXPECT_EQ(refreshHexUInt16Suffix("", node, describer), "(old)");
    // Twelve digits pass here because the value 1 fits in 32 bits.
    EXPECT_EQ(refreshHexUInt32Suffix("000000000001", node, describer), "(value 1)");
    EXPECT_EQ(refreshHexUInt32Suffix("zz", node, describer), "(old)");
    node.valueSuffix.reset();
    // With no earlier suffix, the fallback is nothing, not empty text.
    EXPECT_EQ(refreshHexUInt8Suffix("zz", node, describer), std::nullopt);
}

TEST(FieldCommits, ISODateTime) {
    Recorder recorder;
    // The second argument supplies the last two digits of the field, which the chosen time, in
    // whole seconds, cannot provide.
    auto result = commitISODateTimeField(at(2024, 2, 29, 13, 5, 9), "42", recorder.context());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first, "2024022913050942");
    EXPECT_EQ(result->second, "(Feb 29, 2024, 1:05:09 PM)");
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], (StagedWrite{0x100, ascii("2024022913050942"), "Field"}));

    Recorder outside;
    // The year has four digits and must lie between 1 and 9999, so both 10000 and 0 are refused.
    EXPECT_FALSE(commitISODateTimeField(at(10000, 1, 1, 0, 0, 0), "00", outside.context()));
    EXPECT_FALSE(commitISODateTimeField(at(0, 12, 31, 0, 0, 0), "00", outside.context()));
    EXPECT_TRUE(outside.writes.empty());
    EXPECT_TRUE(commitISODateTimeField(at(1, 1, 1, 0, 0, 0), "00", outside.context()));
    // The accepted date is the first entry, since the two refusals before it staged nothing. Year
    // 1 is written as "0001".
    EXPECT_EQ(outside.writes.at(0).bytes, ascii("0001010100000000"));
}

TEST(FieldCommits, IntegerDates) {
    DateFieldFormat<uint32_t> format;
    format.encoder = [](sys_seconds date) -> std::optional<uint32_t> {
        const auto s = date.time_since_epoch().count();
        // The count is signed and 64 bits wide, so it must be checked before the cast; -1 would
        // otherwise wrap to 4294967295.
        if (s < 0 || s > UINT32_MAX)
            return std::nullopt;
        return uint32_t(s);
    };
    format.textFormatter = [](uint32_t v) { return std::to_string(v); };
    format.describer = [](uint32_t) { return std::string("described"); };

    Recorder recorder;
    auto result = commitDateTimeUInt32Field(sys_seconds{seconds{0x01020304}}, format, recorder.context());
    ASSERT_TRUE(result);
    // 0x01020304 is 16909060. The parentheses come from the commit function, not from the
    // describer.
    EXPECT_EQ(*result, (std::pair<std::string, std::string>{"16909060", "(described)"}));
    EXPECT_EQ(recorder.writes.at(0), (StagedWrite{0x100, Bytes{4, 3, 2, 1}, "Field"}));

    Recorder refused;
    EXPECT_FALSE(commitDateTimeUInt32Field(sys_seconds{seconds{-1}}, format, refused.context()));
    EXPECT_TRUE(refused.writes.empty());

    // The three lambdas are the encoder, text formatter and describer, in that order. The encoder
    // ignores the date, so this case tests nothing but the width and byte order of the staged
    // value.
    DateFieldFormat<uint16_t> dos{[](sys_seconds) { return std::optional<uint16_t>(0x5A21); },
                                  [](uint16_t) { return std::string("t"); }, [](uint16_t) { return std::string("d"); }};
    Recorder recorder16;
    EXPECT_TRUE(commitDateTimeUInt16Field(sys_seconds{}, dos, recorder16.context()));
    EXPECT_EQ(recorder16.writes.at(0).bytes, (Bytes{0x21, 0x5A}));

    DateFieldFormat<uint64_t> wide{[](sys_seconds) { return std::optional<uint64_t>(0x0102030405060708); },
                                   [](uint64_t) { return std::string("t"); }, [](uint64_t) { return std::string("d"); }};
    Recorder recorder64;
    EXPECT_TRUE(commitDateTimeUInt64Field(sys_seconds{}, wide, recorder64.context()));
    EXPECT_EQ(recorder64.writes.at(0).bytes, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}
