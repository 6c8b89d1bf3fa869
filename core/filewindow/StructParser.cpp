/*
 * Turns C-like struct text into StructDefinition values by recursive descent. The text is first
 * cut into whole characters, a lexer walks over them with a position and a line number, and the
 * definition, field and type functions take tokens from it one at a time, with none put back. The
 * set of known names grows as definitions are read, so a field can name only a built-in type, a
 * name passed in, an earlier definition or its own. Errors leave as StructParseError, so a caller
 * gets the complete list or nothing.
 */
#include "filewindow/StructParser.h"

#include "foundation/Localizer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace kx {
namespace {

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

// Wider than ASCII digits: other scripts' digits and signs such as a superscript two count as
// well. They may continue an identifier, but parseCount refuses them as an array size.
bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Only the first code point decides, so a letter followed by combining marks is still a letter.
bool startsIdentifier(const StructLexer::Character& c) { return c.first == U'_' || isLetter(c.first); }
bool continuesIdentifier(const StructLexer::Character& c) { return startsIdentifier(c) || isNumeric(c.first); }

// Goes through UTF-16 because ICU's break iterator works on it. Malformed UTF-8 becomes U+FFFD on
// the way, so the characters, and any source text joined from them, may differ from the input
// bytes.
std::vector<StructLexer::Character> graphemes(std::string_view text) {
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::vector<StructLexer::Character> result;
    // An upper bound: each character takes at least one UTF-16 unit.
    result.reserve(static_cast<std::size_t>(units.length()));
    auto append = [&](int32_t start, int32_t end) {
        StructLexer::Character c;
        units.tempSubStringBetween(start, end).toUTF8String(c.text);
        c.first = static_cast<char32_t>(units.char32At(start));
        result.push_back(std::move(c));
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break rules every code point stands alone.
        for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) append(i, units.moveIndex32(i, 1));
        return result;
    }
    breaks->setText(units);
    // Each pair of neighbouring boundaries encloses one character. For an empty text next() is
    // DONE at once and the result stays empty.
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        append(start, end);
    return result;
}

[[noreturn]] void fail(std::string message, std::int64_t line) { throw StructParseError(std::move(message), line); }

std::string found(std::string_view key, const StructToken& token) { return localizedFormat(key, {token.text}); }

std::string foundToken(std::string_view expected, const StructToken& token) {
    return localizedFormat("struct_error_expected_token_format", {expected, token.text});
}

// A decimal count of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> parseCount(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 gives exactly INT64_MAX and passes, while for 8 the bound
        // drops to 922337203685477579 and the text is refused.
        if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

StructLexer::StructLexer(std::string_view text) : chars_(graphemes(text)) {}

void StructLexer::skipSpaceAndComments() {
    while (pos_ < chars_.size()) {
        const auto& c = chars_[pos_];
        if (c.text == "\n") {
            ++line_;
            ++pos_;
        } else if (isWhiteSpace(c.first)) {
            ++pos_;
        } else if (c.text == "/" && pos_ + 1 < chars_.size() && chars_[pos_ + 1].text == "/") {
            while (pos_ < chars_.size() && chars_[pos_].text != "\n") ++pos_;
        } else {
            return;
        }
    }
}

// Skips space first, so the token's line and begin belong to its own first character and not to
// the gap before it.
StructToken StructLexer::nextToken() {
    skipSpaceAndComments();
    // Running out of text is an error here, which also ends the loops of callers still waiting for
    // a closing token. Code for which the end is acceptable must check atEnd() first, as
    // parseStructDefinitions does.
    if (atEnd()) fail(localized("struct_error_unexpected_end"), line_);
    StructToken token;
    token.line = line_;
    token.begin = pos_;
    const auto& c = chars_[pos_];
    static constexpr std::array<std::string_view, 6> punctuation = {"{", "}", "[", "]", ";", "!"};
    bool single = false;
    // Compares the whole character, not its first code point: a brace carrying a combining mark is
    // no punctuation and ends up as an unexpected character.
    for (auto p : punctuation) single = single || c.text == p;
    if (single) {
        ++pos_;
    } else if (startsIdentifier(c)) {
        token.isIdentifier = true;
        ++pos_;
        while (pos_ < chars_.size() && continuesIdentifier(chars_[pos_])) ++pos_;
    } else if (isNumeric(c.first)) {
        while (pos_ < chars_.size() && isNumeric(chars_[pos_].first)) ++pos_;
    } else {
        fail(localizedFormat("struct_error_unexpected_character_format", {c.text}), line_);
    }
    token.end = pos_;
    token.text = textBetween(token.begin, token.end);
    return token;
}

std::string StructLexer::textBetween(std::size_t begin, std::size_t end) const {
    std::string text;
    for (std::size_t i = begin; i < end && i < chars_.size(); ++i) text += chars_[i].text;
    return text;
}

// Applies the lexer's own identifier rule to the whole text, so an accepted text reads back as a
// single token. Words of the grammar such as "struct" are not reserved and pass.
bool isStructIdentifier(std::string_view text) {
    if (text.empty()) return false;
    auto chars = graphemes(text);
    if (!startsIdentifier(chars.front())) return false;
    for (std::size_t i = 1; i < chars.size(); ++i)
        if (!continuesIdentifier(chars[i])) return false;
    return true;
}

// Looks in the case-insensitive table first, then in the exact one. "Int" is therefore a built-in
// type, while "byte" in lower case is not and stays free as a structure name. Two-word types must
// arrive joined by one space.
std::optional<StructBuiltinType> builtinStructFieldType(std::string_view word) {
    using T = StructBuiltinType;
    struct Entry {
        std::string_view word;
        T type;
    };
    static constexpr Entry ignoringCase[] = {
        {"char", T::char_}, {"wchar", T::wchar},   {"wchar_t", T::wchar}, {"short", T::short_},
        {"signed short", T::short_}, {"int", T::int32}, {"long", T::long32}, {"float", T::float_},
        {"double", T::double_},
    };
    static constexpr Entry exactly[] = {
        {"BYTE", T::byte},          {"unsigned char", T::byte},   {"WORD", T::word},
        {"unsigned short", T::word}, {"USHORT", T::word},         {"DWORD", T::dword},
        {"unsigned long", T::dword}, {"UINT", T::uint32},         {"__int64", T::int64},
        {"LONGLONG", T::longlong},   {"ULONGLONG", T::ulonglong},
    };
    // The table's words are ASCII, so lowering ASCII letters is enough to
    // compare them ignoring case.
    std::string lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& e : ignoringCase)
        if (e.word == lower) return e.type;
    for (const auto& e : exactly)
        if (e.word == word) return e.type;
    return std::nullopt;
}

// Built-in types come before known names: a structure that is itself called "int" can be defined,
// but a field of type "int" still gets the built-in.
StructFieldType resolveStructFieldType(const std::string& word, std::int64_t line, const StructNameSet& knownNames) {
    if (auto builtin = builtinStructFieldType(word)) return StructFieldType::builtinType(*builtin);
    if (knownNames.count(word)) return StructFieldType::referenceTo(word);
    fail(localizedFormat("struct_error_unknown_type_format", {word}), line);
}

// Reads type, optional "!", name, optional brackets and ";". The caller passes the first token
// because it had to read it to test for the closing brace.
StructField parseStructField(const StructToken& first, StructLexer& lexer, const StructNameSet& knownNames) {
    std::string typeWord = first.text;
    // One space is put in whatever stood between the words, even a line break, to match the
    // spelling in the type tables.
    if (first.text == "signed" || first.text == "unsigned") typeWord += " " + lexer.nextToken().text;
    StructField field;
    field.type = resolveStructFieldType(typeWord, first.line, knownNames);

    StructToken token = lexer.nextToken();
    if (token.text == "!") {
        field.littleEndianOverride = true;
        token = lexer.nextToken();
    }
    if (!token.isIdentifier) fail(found("struct_error_expected_field_name_format", token), token.line);
    field.name = token.text;

    token = lexer.nextToken();
    if (token.text == "[") {
        token = lexer.nextToken();
        if (token.text == "]") {
            bool isText = !field.type.isReference() &&
                          (field.type.builtin == StructBuiltinType::char_ || field.type.builtin == StructBuiltinType::wchar);
            if (!isText) fail(localized("struct_error_open_array_text_only"), token.line);
            // Zero marks an open array and an unset count means no brackets. The two cannot be
            // confused with a written size, because "[0]" is refused below.
            field.arrayCount = 0;
        } else {
            auto count = parseCount(token.text);
            if (!count || *count < 1) fail(found("struct_error_expected_array_size_format", token), token.line);
            field.arrayCount = *count;
            token = lexer.nextToken();
            if (token.text != "]") fail(foundToken("]", token), token.line);
        }
        token = lexer.nextToken();
    }
    if (token.text != ";") fail(foundToken(";", token), token.line);
    return field;
}

// Expects "struct Name { fields };" with an optional leading "typedef". The semicolon must
// directly follow the brace, so an alias name there is an error.
StructDefinition parseStructDefinition(StructLexer& lexer, StructNameSet& knownNames) {
    lexer.skipSpaceAndComments();
    // Taken after the leading space and comments, so sourceText starts at the first word. Comments
    // and spacing inside the definition are kept as typed.
    std::size_t start = lexer.position();
    StructToken token = lexer.nextToken();
    if (token.text == "typedef") token = lexer.nextToken();
    if (token.text != "struct") fail(foundToken("struct", token), token.line);
    token = lexer.nextToken();
    if (!token.isIdentifier) fail(localizedFormat("struct_error_invalid_name_format", {token.text}), token.line);
    StructDefinition definition;
    definition.name = token.text;
    token = lexer.nextToken();
    if (token.text != "{") fail(foundToken("{", token), token.line);
    // Must come before the fields are read, or a structure could not name itself. The name stays
    // in the caller's set even when a later token throws.
    knownNames.insert(definition.name);
    for (token = lexer.nextToken(); token.text != "}"; token = lexer.nextToken())
        definition.fields.push_back(parseStructField(token, lexer, knownNames));
    token = lexer.nextToken();
    if (token.text != ";") fail(found("struct_error_expected_semicolon_after_brace_format", token), token.line);
    definition.sourceText = lexer.textBetween(start, token.end);
    return definition;
}

std::vector<StructDefinition> parseStructDefinitions(std::string_view text, const StructNameSet& knownNames) {
    StructLexer lexer(text);
    // A copy, so names found in this text never reach the caller's set.
    StructNameSet names = knownNames;
    std::vector<StructDefinition> definitions;
    // Skipping before the atEnd() test lets a text end in blanks or comments; otherwise the parser
    // would look for another definition there. A text with nothing else gives an empty list.
    for (lexer.skipSpaceAndComments(); !lexer.atEnd(); lexer.skipSpaceAndComments()) {
        definitions.push_back(parseStructDefinition(lexer, names));
        names.insert(definitions.back().name);
    }
    return definitions;
}

// Sizes of the data as laid out in the viewed bytes, not the host's sizeof: long takes 4 bytes and
// wchar 2 on every platform.
int structBuiltinSize(StructBuiltinType type) {
    switch (type) {
    case StructBuiltinType::char_:
    case StructBuiltinType::byte: return 1;
    case StructBuiltinType::wchar:
    case StructBuiltinType::short_:
    case StructBuiltinType::word: return 2;
    case StructBuiltinType::int32:
    case StructBuiltinType::long32:
    case StructBuiltinType::dword:
    case StructBuiltinType::uint32:
    case StructBuiltinType::float_: return 4;
    case StructBuiltinType::double_:
    case StructBuiltinType::int64:
    case StructBuiltinType::longlong:
    case StructBuiltinType::ulonglong: return 8;
    }
    // Reached only by a value outside the enumeration. It must not be zero, because the renderer
    // divides by this size.
    return 1;
}

} // namespace kx
