/*
 * Parses the embedded text into signatures once, on first use, and answers lookups by import name
 * from a hash map over them. The first lookup builds the map, which in turn makes all() parse the
 * text; both then stay unchanged for the rest of the program. While parsing, the pieces are views
 * into the text, and only the finished signatures own their strings.
 */
#include "analysis/Win32Signature.h"

#include <unordered_map>

namespace kx {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // A character other than a blank is known to exist here, so the search from the end cannot
    // fail.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The pieces of text between separators, empty pieces dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // start may equal the size after a trailing separator; that last round finds an empty piece
    // and ends the loop.
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<Win32Signature> parseLine(std::string_view line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    // A line without a pair of parentheses in this order is no signature, and all() leaves it out.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Win32Signature signature{std::string(trimmed(line.substr(0, open))), {}};
    for (const std::string_view piece : nonEmptyPieces(line.substr(open + 1, close - open - 1), ',')) {
        // Only the first colon separates the kind.
        const auto colon = piece.find(':');
        std::vector<std::string_view> parts;
        for (const std::string_view part : {piece.substr(0, colon),
                                            colon == std::string_view::npos ? std::string_view() : piece.substr(colon + 1)})
            if (!part.empty()) parts.push_back(trimmed(part));
        if (parts.empty()) continue;
        Win32Parameter parameter{std::string(parts[0]), std::nullopt};
        if (parts.size() > 1) parameter.kind = std::string(parts[1]);
        signature.parameters.push_back(std::move(parameter));
    }
    return signature;
}

const std::unordered_map<std::string, Win32Signature>& table() {
    static const auto byName = [] {
        std::unordered_map<std::string, Win32Signature> map;
        // If a name occurs twice in the text, the later line wins here, while all() keeps both.
        for (const Win32Signature& signature : Win32Signature::all()) map.insert_or_assign(signature.name, signature);
        return map;
    }();
    return byName;
}

} // namespace

const std::vector<Win32Signature>& Win32Signature::all() {
    static const auto parsed = [] {
        std::vector<Win32Signature> list;
        for (const std::string_view line : nonEmptyPieces(embeddedText(), '\n'))
            if (auto signature = parseLine(line)) list.push_back(std::move(*signature));
        return list;
    }();
    return parsed;
}

std::optional<Win32Signature> Win32Signature::lookup(std::string_view importName) {
    const auto pieces = nonEmptyPieces(importName, ':');
    // "KERNEL32.dll:CreateFileA" gives "CreateFileA". An empty name, or one of colons alone, has
    // no pieces and is looked up as it stands.
    const std::string name(pieces.empty() ? importName : pieces.back());
    const auto& map = table();
    if (const auto it = map.find(name); it != map.end()) return it->second;
    // Reached only after the full name has failed, so a listed function whose own name ends in A
    // or W is found unshortened.
    if (name.size() > 2 && (name.back() == 'A' || name.back() == 'W')) {
        if (const auto it = map.find(name.substr(0, name.size() - 1)); it != map.end())
            return Win32Signature{name, it->second.parameters};
    }
    return std::nullopt;
}

std::string Win32Signature::callText(std::string_view name, const std::vector<Win32Parameter>& parameters) {
    std::string text(name);
    text += '(';
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i) text += ", ";
        text += parameters[i].name;
    }
    text += ')';
    return text;
}

} // namespace kx
