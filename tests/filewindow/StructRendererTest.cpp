/*
 * The tests turn byte arrays into text lines with renderStructFields and check both the lines and
 * the offset where rendering ends. Two other calculations are held against it: structEndOffset
 * gives the same end without producing lines, and structByteSize gives the size that follows from
 * the definition alone, or no value where there is none. The definitions are passed along with the
 * fields, because a field holds only the name of the structure it refers to. The later tests cover
 * references that are missing or circular, and counts far too large to walk through.
 */
#include "filewindow/StructParser.h"
#include "filewindow/StructRenderer.h"
#include "filewindow/StructTemplates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace kx {
namespace {

// Parses the templates in their own order, each with the names of the earlier ones known, and
// returns them as one list in which the renderer can look up references.
std::vector<StructDefinition> templates() {
    std::vector<StructDefinition> all;
    StructNameSet known;
    for (const auto& text : structTemplateTexts())
        for (auto& d : parseStructDefinitions(text, known)) {
            // The name is copied before the definition is moved; after the move, d.name could no
            // longer be relied on.
            known.insert(d.name);
            all.push_back(std::move(d));
        }
    return all;
}

// Returns a reference into the list, so the list must outlive its use. An unknown name throws,
// which makes a misspelled name in a test fail at once.
const StructDefinition& named(const std::vector<StructDefinition>& all, const std::string& name) {
    for (const auto& d : all)
        if (d.name == name) return d;
    throw std::runtime_error("no " + name);
}

struct Rendered {
    std::vector<std::string> lines;
    // An offset in the source, not a size: a structure of 24 bytes rendered from offset 10 ends at
    // 34.
    std::int64_t end = 0;
};

// Renders the last definition of the text, which may name the ones before it.
Rendered render(const std::string& text, const Bytes& bytes, Endianness order = Endianness::little,
                std::int64_t offset = 0, const StructRenderLimits& limits = {},
                TextEncodingMode encoding = TextEncodingMode::utf8) {
    auto definitions = parseStructDefinitions(text, {});
    Rendered result;
    ByteViewSource source(bytes);
    // The whole list is passed with the fields of the last definition, so references to the
    // earlier ones can be resolved.
    result.end = renderStructFields(definitions.back().fields, definitions, source, offset, order, encoding, 0, result.lines,
                                    limits);
    // Every case that goes through this helper also checks that the end computed without lines is
    // the same, with the same limits applied.
    EXPECT_EQ(structEndOffset(definitions.back().fields, definitions, source, offset, order, limits), result.end) << text;
    return result;
}

constexpr TextEncodingMode utf8 = TextEncodingMode::utf8;

// Puts '|' between the lines, so a table row can state the expected output as a single string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "|") + line;
    return text;
}

Bytes repeated(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

TEST(StructRendererTest, RendersValuesOfEveryKind) {
    // Stands for a value whose bytes are not all there.
    const std::string ellipsis = "\u2026";
    struct Case {
        const char* text;
        Bytes bytes;
        Endianness order;
        std::string lines;
        std::int64_t end;
    };
    // FF FE reads as 0xFEFF = 65279 in little-endian order and as 0xFFFE = 65534 in big-endian
    // order; the '!' row gives 65279 even when big is asked for. A value that is cut off still
    // advances by its full size: DWORD and WORD over two bytes end at 6. An array of numbers stops
    // after its first incomplete element, so e_res over three bytes ends at 4, while a fixed
    // string always advances by its declared length. An open string also consumes its terminator,
    // which is why "hi" leaves the following byte at offset 3.
    const Case cases[] = {
        {"struct A { WORD w; };", {0xFF, 0xFE}, Endianness::little, "w = 65279 (0xFEFF)", 2},
        {"struct A { WORD w; };", {0xFF, 0xFE}, Endianness::big, "w = 65534 (0xFFFE)", 2},
        {"struct A { WORD !w; };", {0xFF, 0xFE}, Endianness::big, "w = 65279 (0xFEFF)", 2},
        {"struct A { short s; DWORD d; };", {0xFF, 0xFF, 0, 0, 0, 0}, Endianness::little, "s = -1 (0xFFFF)|d = 0 (0x0)", 6},
        {"struct A { int i; long l; UINT u; };", {0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 1, 0, 0, 0}, Endianness::little,
         "i = -2 (0xFFFFFFFE)|l = -2147483648 (0x80000000)|u = 1 (0x1)", 12},
        {"struct A { char c; char z; };", {0xE9, 0x00}, Endianness::little, "c = -23, '\xC3\xA9'|z = 0, ''", 2},
        {"struct A { wchar w; wchar s; };", {0x41, 0x00, 0x3D, 0xD8}, Endianness::little, "w = 65, 'A'|s = 55357, ''", 4},
        {"struct A { BYTE b; };", {0xC8}, Endianness::big, "b = 200", 1},
        {"struct A { DWORD d; WORD w; };", {1, 2}, Endianness::little, "d = " + ellipsis + "|w = " + ellipsis, 6},
        {"struct A { WORD e_res[4]; };", {1, 0, 2}, Endianness::little, "e_res[0] = 1 (0x1)|e_res[1] = " + ellipsis, 4},
        {"struct A { WORD one[1]; };", {1, 0}, Endianness::little, "one = 1 (0x1)", 2},
        {"struct A { char Name[8]; };", {'.', 't', 'e', 'x', 't', 0, 0, 0}, Endianness::little, "Name = \".text\"", 8},
        {"struct A { char Name[8]; };", {'.', 't'}, Endianness::little, "Name = \".t\"", 8},
        {"struct A { char s[]; BYTE after; };", {'h', 'i', 0, 7}, Endianness::little, "s = \"hi\"|after = 7", 4},
        {"struct A { char s[]; };", {'h', 0xFF, 'i'}, Endianness::little, "s = \"h\xEF\xBF\xBDi\"", 3},
        {"struct A { wchar s[]; };", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, Endianness::little, "s = \"\xF0\x9F\x98\x80\"", 6},
        {"struct A { wchar s[]; };", {0xD8, 0x3D, 0x00, 0x41}, Endianness::big, "s = \"\xEF\xBF\xBD" "A\"", 4},
        {"struct A { wchar s[4]; };", {0x41, 0, 0x42}, Endianness::little, "s = \"A\"", 8},
    };
    for (const auto& c : cases) {
        auto rendered = render(c.text, c.bytes, c.order);
        EXPECT_EQ(joined(rendered.lines), c.lines) << c.text;
        EXPECT_EQ(rendered.end, c.end) << c.text;
    }
}

// Byte strings read as the window's text setting reads bytes; wide strings
// stay UTF-16 whatever it is.
TEST(StructRendererTest, ByteStringsFollowTheTextSetting) {
    struct Case {
        const char* text;
        Bytes bytes;
        TextEncodingMode encoding;
        const char* lines;
    };
    // A 'P', the two UTF-8 bytes of an accented letter, and a line feed. As ASCII, each of the
    // last three bytes becomes a dot; as UTF-8, the pair becomes one letter and the line feed
    // stays as it is.
    const Bytes signature{'P', 0xC3, 0xA9, 0x0A};
    // The last row shows that a single char does not follow the setting: 0xE9 appears as the
    // character with that code even under ASCII, where a string would show a dot.
    const Case cases[] = {
        {"struct A { char sig[4]; };", signature, TextEncodingMode::ascii, "sig = \"P...\""},
        {"struct A { char sig[4]; };", signature, TextEncodingMode::utf8, "sig = \"P\xC3\xA9\n\""},
        {"struct A { char s[]; };", {'o', 'k', 0xFF, 0}, TextEncodingMode::ascii, "s = \"ok.\""},
        {"struct A { wchar w[2]; };", {0xE9, 0x00, 0x41, 0x00}, TextEncodingMode::ascii, "w = \"\xC3\xA9" "A\""},
        {"struct A { char c; };", {0xE9}, TextEncodingMode::ascii, "c = -23, '\xC3\xA9'"},
    };
    for (const auto& c : cases) {
        auto rendered = render(c.text, c.bytes, Endianness::little, 0, {}, c.encoding);
        EXPECT_EQ(joined(rendered.lines), c.lines) << c.text << " " << static_cast<int>(c.encoding);
    }
}

// Puts the lowest byte first and keeps only size bytes, so a 32-bit pattern such as 0xDEADBEEF
// becomes EF BE AD DE without the upper zeros.
Bytes littleEndianBytes(std::uint64_t value, int size) {
    Bytes bytes;
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

TEST(StructRendererTest, FormatsFloatsAndWideIntegers) {
    struct Case {
        StructBuiltinType type;
        // The raw bits rather than a number, so that both signs of NaN and the edges of the 64-bit
        // range can be given exactly.
        std::uint64_t pattern;
        const char* text;
    };
    // Fractions are shortened to six significant digits, so 3.14159265 becomes 3.14159. Whole
    // numbers keep all their digits and get ".0", up to 999999999999999; from 1e15 on the exponent
    // form is used. A NaN prints without a sign whichever way its sign bit is set. Integers show
    // the hexadecimal form at the width of their type, so -1 as int64 has sixteen F digits.
    const Case cases[] = {
        {StructBuiltinType::float_, std::bit_cast<std::uint32_t>(1.0f), "1.0"},
        {StructBuiltinType::float_, std::bit_cast<std::uint32_t>(0.1f), "0.1"},
        {StructBuiltinType::float_, std::bit_cast<std::uint32_t>(-3.0f), "-3.0"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(1e20), "1e+20"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(1e15), "1e+15"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(2.5), "2.5"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(3.14159265), "3.14159"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(999999999999999.0), "999999999999999.0"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()), "-inf"},
        {StructBuiltinType::double_, std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {StructBuiltinType::double_, 0xFFF8000000000000ull, "nan"},
        {StructBuiltinType::float_, 0xFFC00000u, "nan"},
        {StructBuiltinType::int64, 0xFFFFFFFFFFFFFFFFull, "-1 (0xFFFFFFFFFFFFFFFF)"},
        {StructBuiltinType::longlong, 0x8000000000000000ull, "-9223372036854775808 (0x8000000000000000)"},
        {StructBuiltinType::ulonglong, 0xFFFFFFFFFFFFFFFFull, "18446744073709551615 (0xFFFFFFFFFFFFFFFF)"},
        {StructBuiltinType::dword, 0xDEADBEEF, "3735928559 (0xDEADBEEF)"},
    };
    for (const auto& c : cases) {
        Bytes bytes = littleEndianBytes(c.pattern, structBuiltinSize(c.type));
        ByteViewSource source(bytes);
        auto value = formatStructFieldValue(c.type, true, source, 0);
        EXPECT_EQ(value.text, c.text) << c.pattern;
        EXPECT_TRUE(value.complete);
        EXPECT_EQ(value.size, structBuiltinSize(c.type));
    }
    Bytes none;
    ByteViewSource empty(none);
    // A negative offset has to give an incomplete result, not a read before the start of the data.
    EXPECT_EQ(readStructBytes(-1, 4, empty).complete, false);
    // The end of this read would be INT64_MAX + 1, which does not fit in 64 bits, so the bounds
    // check must not depend on that sum.
    EXPECT_EQ(formatStructFieldValue(StructBuiltinType::byte, true, empty, INT64_MAX).text, "\u2026");
}

TEST(StructRendererTest, RendersTemplatesAndReferences) {
    auto all = templates();
    Bytes bytes = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
    ByteViewSource source(bytes);
    std::vector<std::string> lines;
    EXPECT_EQ(renderStructFields(named(all, "UNKNOWN").fields, all, source, 0, Endianness::little, utf8, 0, lines), 8);
    EXPECT_EQ(joined(lines), "b1 = 65|b2 = 66|b3 = 67|b4 = 68|b5 = 69|b6 = 70|b7 = 71|b8 = 72");

    // Rendering appends to the vector, so it has to be emptied before the line counts and indexes
    // below can hold.
    lines.clear();
    Bytes pe(64, 0);
    ByteViewSource peSource(pe);
    EXPECT_EQ(renderStructFields(named(all, "IMAGE_PE_HEADER").fields, all, peSource, 10, Endianness::little, utf8, 0, lines),
              34);
    // One line for the field before FileHeader, one heading for FileHeader, and seven for its
    // fields, indented by one step.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], "FileHeader (IMAGE_FILE_HEADER)");
    EXPECT_EQ(lines[2], "    Machine = 0 (0x0)");

    lines.clear();
    // The 1 before the output vector is the starting depth, which moves every line four spaces to
    // the right.
    renderStructFields(named(all, "COFF_OPTIONAL_HEADER64").fields, all, peSource, 0, Endianness::little, utf8, 1, lines);
    EXPECT_EQ(lines[0], "    Magic = 0 (0x0)");
    int headers = 0;
    for (const auto& line : lines) headers += line.find("(IMAGE_DATA_DIRECTORY)") != std::string::npos;
    // The directories fill the last 128 of 240 bytes, so with 64 bytes of data they all lie past
    // the end. All 16 headings still appear: elements that are structures do not stop the array,
    // as incomplete numbers do.
    EXPECT_EQ(headers, 16);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    DataDirectory[15] (IMAGE_DATA_DIRECTORY)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "        Size = \u2026"), lines.end());

    // Past the end of the data, arrays stop after their first incomplete element.
    struct Size {
        const char* name;
        std::int64_t size;
        // The end offset when there is no data at all. It is below the full size only where an
        // array of numbers stops early: IMAGE_DOS_HEADER has arrays of 4 and 10 WORDs, each cut to
        // one element, so 64 - 6 - 18 = 40. The Elf headers lose 15 of their 16 leading bytes,
        // giving 52 - 15 = 37 and 64 - 15 = 49.
        std::int64_t pastEnd;
    };
    const Size sizes[] = {{"UNKNOWN", 8, 8},         {"IMAGE_DOS_HEADER", 64, 40},   {"BITMAPFILEHEADER", 14, 14},
                          {"BITMAPINFOHEADER", 40, 40}, {"IMAGE_FILE_HEADER", 20, 20},  {"IMAGE_PE_HEADER", 24, 24},
                          {"IMAGE_DATA_DIRECTORY", 8, 8}, {"COFF_OPTIONAL_HEADER64", 240, 240},
                          {"IMAGE_NT_HEADERS64", 264, 264}, {"IMAGE_SECTION_HEADER", 40, 40}, {"mach_header", 28, 28},
                          {"mach_header_64", 32, 32}, {"fat_header", 8, 8}, {"Elf32_Ehdr", 52, 37}, {"Elf64_Ehdr", 64, 49}};
    Bytes nothing;
    for (const auto& s : sizes) {
        // The last argument holds the name of the structure being measured, so that a reference
        // back to it is recognized as circular.
        EXPECT_EQ(structByteSize(named(all, s.name).fields, all, {s.name}), s.size) << s.name;
        EXPECT_EQ(structEndOffset(named(all, s.name).fields, all, ByteViewSource(nothing), 0, Endianness::big), s.pastEnd)
            << s.name;
    }
}

TEST(StructRendererTest, MissingAndSelfReferringStructuresStop) {
    struct Case {
        const char* text;
        const char* lines;
        std::int64_t end;
        std::optional<std::int64_t> size;
    };
    // With fields alone, the renderer does not know whose they are, so "self" is opened once and
    // only the A inside it is reported as recursive. In the row with two definitions of B, the
    // first one is found, so rendering ends, while the size is refused because B is being
    // measured. The huge BYTE array ends at 9, after eight values and one incomplete one, and c
    // adds one more to reach 10. An empty structure takes no room whatever the count, so its size
    // is 0 and not missing.
    const Case cases[] = {
        {"struct X { int x; }; struct A { X x; BYTE b; };", "x (X)|    x = 16843009 (0x1010101)|b = 1", 5, 5},
        {"struct A { A self; BYTE b; };", "self (A)|    self = <recursive type A>|    b = 1|b = 1", 2, std::nullopt},
        {"struct B { int x; }; struct A { B b; }; struct B { A a; };",
         "a (A)|    b (B)|        x = 16843009 (0x1010101)", 4, std::nullopt},
        {"struct A { char s[]; };", "s = \"\x01\x01\x01\x01\x01\x01\x01\x01\"", 8, std::nullopt},
        {"struct A { BYTE b[9223372036854775807]; BYTE c[2]; };", "", 10, std::nullopt},
        {"struct A { char s[9223372036854775807]; BYTE c; };", "", INT64_MAX, std::nullopt},
        {"struct E { }; struct A { E e[9223372036854775807]; };", "", 0, 0},
    };
    Bytes ones(8, 1);
    for (const auto& c : cases) {
        auto definitions = parseStructDefinitions(c.text, {});
        ByteViewSource source(ones);
        std::vector<std::string> lines;
        auto end = renderStructFields(definitions.back().fields, definitions, source, 0, Endianness::little, utf8, 0, lines);
        // An empty expectation means that the lines are not compared, not that there are none;
        // those rows are about the end offset and the size.
        if (*c.lines) {
            EXPECT_EQ(joined(lines), c.lines) << c.text;
        }
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(structByteSize(definitions.back().fields, definitions, {definitions.back().name}), c.size) << c.text;
    }
    // A removed definition renders as one line and takes no room.
    auto definitions = parseStructDefinitions("struct Gone { int g; }; struct A { Gone g; BYTE b; };", {});
    // Removed after parsing, because the parser would have refused a text that names an unknown
    // structure.
    definitions.erase(definitions.begin());
    ByteViewSource source(ones);
    std::vector<std::string> lines;
    EXPECT_EQ(renderStructFields(definitions[0].fields, definitions, source, 0, Endianness::little, utf8, 0, lines), 1);
    EXPECT_EQ(joined(lines), "g = <unknown type Gone>|b = 1");
    // The size of an unknown type cannot be known, so the whole structure has none, even though
    // rendering treats the field as taking no room.
    EXPECT_EQ(structByteSize(definitions[0].fields, definitions, {"A"}), std::nullopt);
}

TEST(StructRendererTest, HugeCountsAreBoundedAndExact) {
    // 10^18 elements past the end of the data: a bounded number of lines and
    // the exact end offset, without walking them.
    auto rendered = render("struct P { DWORD a; WORD b[3]; }; struct A { P p[1000000000000000000]; };", {}, Endianness::little,
                           0, StructRenderLimits{.maxLines = 1000});
    // 1000 lines as allowed by the limit, plus the mark that says more was left out.
    EXPECT_EQ(rendered.lines.size(), 1001u);
    EXPECT_EQ(rendered.lines.back(), "<truncated>");
    // P is 10 bytes by its definition, but past the end of the data its WORD array stops after one
    // element. Each P therefore advances 4 + 2 = 6 bytes, and 10^18 of them give 6 × 10^18, which
    // still fits in 64 bits.
    EXPECT_EQ(rendered.end, 6'000'000'000'000'000'000);

    // Elements inside the data are walked, then the rest is computed.
    Bytes data(100, 0);
    auto inside = render("struct P { DWORD a; }; struct A { P p[1000]; };", data, Endianness::little, 0,
                         StructRenderLimits{.maxLines = 10});
    // The 100 bytes hold 25 elements, and the other 975 add 3900 bytes. The limit of 10 lines cuts
    // the output but must not change the end.
    EXPECT_EQ(inside.end, 4000);

    // Overflowing sizes saturate and report no size.
    auto overflow = render("struct P { wchar s[9223372036854775807]; }; struct A { P p[3]; BYTE z; };", {},
                           Endianness::little);
    // One P alone already exceeds the range, as its count is doubled for two-byte characters. The
    // following elements and z have to stay at the maximum instead of wrapping round to a negative
    // offset.
    EXPECT_EQ(overflow.end, INT64_MAX);
    auto definitions = parseStructDefinitions("struct P { double d[9223372036854775807]; };", {});  // 8 × count overflows
    EXPECT_EQ(structByteSize(definitions[0].fields, definitions, {"P"}), std::nullopt);

    // A long fixed string shows its first bytes and a mark, but advances fully.
    auto text = render("struct A { char s[100000]; };", repeated(100000, 'a'));
    EXPECT_EQ(text.end, 100000);
    // The quotes and the field name take 6 bytes, the shown part 65536 and the mark 3 in UTF-8, so
    // the line has 65545 bytes for a field of 100000.
    EXPECT_EQ(text.lines[0].size(), std::string("s = \"\"").size() + (1 << 16) + std::string("\u2026").size());

    // The open string stops at 4096 bytes.
    auto open = render("struct A { char s[]; };", repeated(5000, 'b'));
    EXPECT_EQ(open.end, 4096);
    // The 6 bytes are the name, the equals sign and the quotes. No mark is added here, and a field
    // that followed would start at 4096, in the middle of the text.
    EXPECT_EQ(open.lines[0].size(), 4096u + 6u);

    // A deep chain of distinct structures is cut, not followed to the bottom.
    std::string chain = "struct S0 { BYTE b; };";
    // Each structure contains the previous one, so S199 leads down through 200 levels. No name
    // repeats, so the check for recursion never applies and only a limit on depth can end it.
    // Since render() compares the two ends, structEndOffset has to stop at the same point.
    for (int i = 1; i < 200; ++i)
        chain += " struct S" + std::to_string(i) + " { S" + std::to_string(i - 1) + " s; };";
    auto deep = render(chain, {1});
    EXPECT_EQ(deep.lines.back(), "<truncated>");
}

} // namespace
} // namespace kx
