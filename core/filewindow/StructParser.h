#pragma once

#include "filewindow/StructDefinition.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

using StructNameSet = std::set<std::string, std::less<>>;

struct StructToken {
    std::string text;
    std::int64_t line = 1;
    // Half-open range of character indexes into the lexer's characters.
    std::size_t begin = 0;
    std::size_t end = 0;
    // A letter or "_" followed by letters, digits and "_" (isStructIdentifier).
    bool isIdentifier = false;
};

// Reads a text as user-perceived characters (extended grapheme clusters), so
// that CR LF is one character and a letter with combining marks stays whole.
class StructLexer {
public:
    struct Character {
        std::string text;     // UTF-8
        char32_t first = 0;   // its first code point, which classifies it
    };

    explicit StructLexer(std::string_view text);

    // Skips white space and "//" comments, counting line feeds.
    void skipSpaceAndComments();
    // Throws StructParseError at the end of the text or on a character that
    // starts no token.
    StructToken nextToken();

    bool atEnd() const { return pos_ >= chars_.size(); }
    std::size_t position() const { return pos_; }
    std::int64_t line() const { return line_; }
    // The characters [begin, end) joined.
    std::string textBetween(std::size_t begin, std::size_t end) const;

private:
    std::vector<Character> chars_;
    std::size_t pos_ = 0;
    std::int64_t line_ = 1;
};

// Every definition in the text, in order; throws the first StructParseError.
// A definition may name itself, earlier definitions of the text and the
// known names.
std::vector<StructDefinition> parseStructDefinitions(std::string_view text, const StructNameSet& knownNames);
StructDefinition parseStructDefinition(StructLexer& lexer, StructNameSet& knownNames);
StructField parseStructField(const StructToken& first, StructLexer& lexer, const StructNameSet& knownNames);
StructFieldType resolveStructFieldType(const std::string& word, std::int64_t line, const StructNameSet& knownNames);
std::optional<StructBuiltinType> builtinStructFieldType(std::string_view word);
bool isStructIdentifier(std::string_view text);

} // namespace kx
