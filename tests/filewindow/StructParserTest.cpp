/*
 * Tables of short texts go through parseStructDefinitions, and the tests compare either the parsed
 * fields or the exact error message with its line. The caller passes in the structure names
 * already known; names defined earlier in the same text count as known too, while later ones do
 * not. The last test feeds the templates through one by one and adds each name to the known set,
 * so every template may refer only to those before it.
 */
#include "filewindow/StructParser.h"
#include "filewindow/StructTemplates.h"

#include <gtest/gtest.h>

#include <string>

namespace kx {
namespace {

using T = StructBuiltinType;

// Turns both outcomes into one string, so accepted and rejected texts fit in the same table. The
// parsed definitions are dropped, and an exception of another type passes through and fails the
// test.
std::string parseFailure(const std::string& text, const StructNameSet& known = {}) {
    try {
        parseStructDefinitions(text, known);
    } catch (const StructParseError& error) {
        return error.errorDescription();
    }
    return "ok";
}

// The messages are compared word for word, line number included, so a change in wording or in line
// counting shows up here.
TEST(StructParserTest, ReportsEachErrorWithItsLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"struct A { int v[]; };", "Line 1: '[]' is allowed only with char/WCHAR"},
        {"struct A { int v[0]; };", "Line 1: Expected array size, found '0'"},
        {"struct A { int v[x]; };", "Line 1: Expected array size, found 'x'"},
        {"struct A { int v[99999999999999999999]; };", "Line 1: Expected array size, found '99999999999999999999'"},
        {"struct A { int v[2 x; };", "Line 1: Expected ']', found 'x'"},
        {"struct A { byte x; };", "Line 1: Unknown type 'byte'"},
        {"struct A {\n unsigned int x; };", "Line 2: Unknown type 'unsigned int'"},
        {"struct A { Unsigned char c; };", "Line 1: Unknown type 'Unsigned'"},
        {"struct A { long long x; };", "Line 1: Expected ';', found 'x'"},
        {"struct B { C c; };\nstruct C { int x; };", "Line 1: Unknown type 'C'"},
        {"typedef struct A { int x; } A_t;", "Line 1: Expected ';' after '}', found 'A_t'"},
        {"struct A { struct B b; };", "Line 1: Unknown type 'struct'"},
        {"/* x */ struct A {};", "Line 1: Unexpected character '/'"},
        {"struct A {\n", "Line 2: Unexpected end of input"},
        {"struct A {", "Line 1: Unexpected end of input"},
        {"\n\nunion A { int x; };", "Line 3: Expected 'struct', found 'union'"},
        {"struct 9A { int x; };", "Line 1: Invalid structure name '9'"},
        {"struct A int x; };", "Line 1: Expected '{', found 'int'"},
        {"struct A { int 8abc; };", "Line 1: Expected field name, found '8'"},
        {"struct A { int ! ; };", "Line 1: Expected field name, found ';'"},
        {"struct A { int x; }; struct B { int y @; };", "Line 1: Unexpected character '@'"},
        // CR LF is one character: white space, but no line break.
        {"struct A {\r\n\r\n int @; };", "Line 1: Unexpected character '@'"},
        {"// note \r\n struct A { int @; };", "ok"},
        {"struct A {\n\n\n  int x;\n  WORD y[3;\n};", "Line 5: Expected ']', found ';'"},
        // A combining mark joins the character before it.
        {"struct A { int x;\xCC\x81 };", "Line 1: Unexpected character ';\xCC\x81'"},
        {"", "ok"},
        {"  // only a comment\n\n", "ok"},
        {"struct A { A next; };", "ok"},
        {"struct A { int x; }; struct B { A a[2]; };", "ok"},
        {"struct Größe { int Größe; int _x1; int e\xCC\x81t\xC3\xA9; };", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFailure(c.text), c.expected) << c.text;
}

TEST(StructParserTest, ReadsTypeWordsCountsAndMarks) {
    struct Case {
        const char* field;
        StructFieldType type;
        // No value means the field has no brackets, and 0 stands for "[]", a string of open
        // length. A written size of 0 is an error, so the two cannot be confused.
        std::optional<std::int64_t> count;
        // Set to true by the '!' mark before the field name; without the mark it stays empty, and
        // the field follows the byte order chosen when rendering.
        std::optional<bool> littleEndian;
    };
    // Different spellings lead to one type, such as "unsigned short" and USHORT to word, while int
    // and LONG stay separate types although both take four bytes. Leading zeros in a size are
    // accepted, and the largest 64-bit count is still valid.
    const Case cases[] = {
        {"int x;", StructFieldType::builtinType(T::int32), std::nullopt, std::nullopt},
        {"INT x;", StructFieldType::builtinType(T::int32), std::nullopt, std::nullopt},
        {"LONG x;", StructFieldType::builtinType(T::long32), std::nullopt, std::nullopt},
        {"Double x;", StructFieldType::builtinType(T::double_), std::nullopt, std::nullopt},
        {"WCHAR x[];", StructFieldType::builtinType(T::wchar), 0, std::nullopt},
        {"wchar_t x[2];", StructFieldType::builtinType(T::wchar), 2, std::nullopt},
        {"signed SHORT s;", StructFieldType::builtinType(T::short_), std::nullopt, std::nullopt},
        {"unsigned char c[007];", StructFieldType::builtinType(T::byte), 7, std::nullopt},
        {"unsigned short c;", StructFieldType::builtinType(T::word), std::nullopt, std::nullopt},
        {"unsigned long c;", StructFieldType::builtinType(T::dword), std::nullopt, std::nullopt},
        {"USHORT c;", StructFieldType::builtinType(T::word), std::nullopt, std::nullopt},
        {"UINT c;", StructFieldType::builtinType(T::uint32), std::nullopt, std::nullopt},
        {"__int64 c;", StructFieldType::builtinType(T::int64), std::nullopt, std::nullopt},
        {"LONGLONG c;", StructFieldType::builtinType(T::longlong), std::nullopt, std::nullopt},
        {"ULONGLONG c;", StructFieldType::builtinType(T::ulonglong), std::nullopt, std::nullopt},
        {"DWORD !magic;", StructFieldType::builtinType(T::dword), std::nullopt, true},
        {"float f[9223372036854775807];", StructFieldType::builtinType(T::float_), INT64_MAX, std::nullopt},
        {"B b;", StructFieldType::referenceTo("B"), std::nullopt, std::nullopt},
        {"char c;", StructFieldType::builtinType(T::char_), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // B has to be in the known set for the reference row to parse. "char" is there too, to
        // show that a built-in type word wins over a structure of the same name: the last row
        // still gives the built-in type.
        auto definitions = parseStructDefinitions(std::string("struct A { ") + c.field + " };", {"B", "char"});
        ASSERT_EQ(definitions.size(), 1u) << c.field;
        ASSERT_EQ(definitions[0].fields.size(), 1u) << c.field;
        const auto& field = definitions[0].fields[0];
        EXPECT_EQ(field.type, c.type) << c.field;
        EXPECT_EQ(field.arrayCount, c.count) << c.field;
        EXPECT_EQ(field.littleEndianOverride, c.littleEndian) << c.field;
    }
    // A known structure named like a built-in word does not shadow it.
    EXPECT_EQ(parseFailure("struct A { byte x; };", {"byte"}), "ok");
}

TEST(StructParserTest, SourceTextIsTheDefinitionAsWritten) {
    const std::string text =
        "// header comment\n"
        "typedef struct A {\r\n  DWORD !magic; // mark\n  char name[];\n};  // after\n"
        "struct B { A a; };\n";
    // The source text runs from 'typedef' or 'struct' through the closing ';'. Comments and CR LF
    // inside are kept unchanged, while comments before and after are left out. The store writes
    // this text to its file, so it must parse again on its own.
    auto definitions = parseStructDefinitions(text, {});
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0].name, "A");
    EXPECT_EQ(definitions[0].sourceText, "typedef struct A {\r\n  DWORD !magic; // mark\n  char name[];\n};");
    EXPECT_EQ(definitions[1].sourceText, "struct B { A a; };");
    // Resolves although the known set passed in is empty, because A is defined earlier in the same
    // text.
    EXPECT_EQ(definitions[1].fields[0].type, StructFieldType::referenceTo("A"));
}

TEST(StructParserTest, IdentifiersFollowUnicodeLettersAndDigits) {
    struct Case {
        const char* text;
        bool identifier;
    };
    // The first character must be a letter or an underscore; digits of any script may follow, as
    // the Arabic-Indic one does. A combining mark cannot stand at the start, though it may follow
    // a letter, as the field name with a combining accent in the error table shows.
    const Case cases[] = {
        {"x", true},   {"_", true},     {"_x1", true},  {"Größe", true}, {"x\xD9\xA3", true},  // Arabic-Indic three
        {"", false},   {"1x", false},   {"a-b", false}, {"a b", false},  {"\xCC\x81", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isStructIdentifier(c.text), c.identifier) << c.text;
}

TEST(StructParserTest, TemplatesParseInOrder) {
    // Starts empty and grows by one name per template, so a template that names a later one throws
    // here and fails the test.
    StructNameSet known;
    for (const auto& text : structTemplateTexts()) {
        auto definitions = parseStructDefinitions(text, known);
        ASSERT_EQ(definitions.size(), 1u) << text;
        // Nothing may stand before or after the definition in a template text. The store's tests
        // compare the entries in the file with these texts directly, which works only if parsing
        // gives the same text back.
        EXPECT_EQ(definitions[0].sourceText, text);
        EXPECT_EQ(text.back(), ';');
        known.insert(definitions[0].name);
    }
    // Names are held once each, so 15 also shows that no two templates share a name.
    EXPECT_EQ(known.size(), 15u);
}

} // namespace
} // namespace kx
