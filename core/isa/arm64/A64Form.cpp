/*
 * Supplies the text and bit arithmetic behind the encoding table's forms. Template text is split
 * into literal and rule symbols, and the mnemonic is later rebuilt from the literals that lead
 * this list. Fields and operands are found by a linear search over their names, and a field's
 * position then selects its bits from the word. Sign extension and bitmask decoding are plain
 * functions that use no form.
 */
#include "isa/arm64/A64Form.h"

#include <bit>

namespace kx {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Field and operand names are a few characters long: compared in place, which is faster than
// a call to memcmp for each of the form's names.
bool sameName(const std::string& name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (name[i] != wanted[i]) return false;
    return true;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be present: "%4" fails here, while "%41" passes and gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    return out;
}

std::vector<A64Symbol> A64Symbol::parseTemplate(std::string_view text) {
    std::vector<A64Symbol> symbols;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        // At the last piece find returns npos, which min cuts to the text's length.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        if (end > pos) {
            const std::string_view piece = text.substr(pos, end - pos);
            if (piece.starts_with("L:")) {
                const std::string_view literal = piece.substr(2);
                // A literal with a malformed escape keeps its raw text instead of being dropped.
                symbols.push_back({Kind::literal, percentDecode(literal).value_or(std::string(literal))});
            } else {
                // Any piece without "L:" becomes a rule named by what follows its first two
                // characters; a single character gives an empty name.
                symbols.push_back({Kind::rule, std::string(piece.size() >= 2 ? piece.substr(2) : std::string_view())});
            }
        }
        pos = end;
    }
    return symbols;
}

// The first field of that name wins. The pointer leads into fields, so it is valid only until that
// vector changes.
const A64Field* A64Form::field(std::string_view fieldName) const {
    for (const A64Field& f : fields)
        if (sameName(f.name, fieldName)) return &f;
    return nullptr;
}

std::optional<std::uint32_t> A64Form::fieldValue(std::string_view fieldName, std::uint32_t word) const {
    const A64Field* f = field(fieldName);
    if (!f) return std::nullopt;
    return extractBits(word, f->lsb, f->width);
}

const A64Operand* A64Form::operand(std::string_view symbol) const {
    for (const A64Operand& o : operands)
        if (sameName(o.symbol, symbol)) return &o;
    return nullptr;
}

// Joins literals up to the first rule, so a template "L:B. R:cond" gives "b.", which is only part
// of the mnemonic.
std::string A64Form::mnemonic() const {
    std::string text;
    for (const A64Symbol& s : templateSymbols) {
        if (s.kind != A64Symbol::Kind::literal) break;
        text += s.text;
    }
    asciiLowercase(text);
    return text;
}

std::string A64Form::literalOnlyMnemonic() const {
    std::size_t literals = 0;
    while (literals < templateSymbols.size() && templateSymbols[literals].kind == A64Symbol::Kind::literal) ++literals;
    // Literals that run straight into a rule other than SPACE are an unfinished mnemonic: "L:ADD
    // R:SPACE" gives "add", but "L:B. R:cond" gives an empty string.
    const bool endsAtBlank = literals == templateSymbols.size() || templateSymbols[literals].text == "SPACE";
    std::string text = mnemonic();
    if (!endsAtBlank || text.empty() || text.find_first_of(" \t") != std::string::npos) return {};
    return text;
}

std::int64_t signExtend(std::uint64_t value, int width) {
    if (width <= 0) return 0;
    if (width >= 64) return static_cast<std::int64_t>(value);
    // Moves the field's sign bit to bit 63, which drops any bits above the width, then shifts back
    // arithmetically: 0x1FF at width 9 becomes -1, and 0x0FF stays 255.
    return static_cast<std::int64_t>(value << (64 - width)) >> (64 - width);
}

std::optional<std::uint64_t> decodeBitMasks(std::uint32_t n, std::uint32_t imms, std::uint32_t immr, int dataSize) {
    if (n == 0 && (imms & 63) == 63) return std::nullopt;
    const std::uint32_t combined = ((n & 1) << 6) | (~imms & 63);
    if (combined == 0) return std::nullopt;
    // The highest set bit of n followed by the inverted imms gives the element size. For n = 0 and
    // imms = 0b111100 the combined value is 0b11, so len is 1 and elements have 2 bits; s is then
    // 0, and with immr 0 the result is 0x5555555555555555.
    const int len = std::bit_width(combined) - 1;
    if (len == 0) return std::nullopt;
    const int esize = 1 << len;
    if (esize > dataSize) return std::nullopt;
    const std::uint32_t s = imms & static_cast<std::uint32_t>(esize - 1);
    const std::uint32_t r = immr & static_cast<std::uint32_t>(esize - 1);
    // s + 1 ones would fill the element. Refusing this also keeps the shift by s + 1 below 64.
    if (s == static_cast<std::uint32_t>(esize - 1)) return std::nullopt;
    const std::uint64_t elementMask = esize == 64 ? ~0ull : (1ull << esize) - 1;
    std::uint64_t element = (1ull << (s + 1)) - 1;
    // Rotates right within the element. Rotation 0 is left out because a 64-bit element would then
    // be shifted by 64, which is undefined.
    if (r != 0) element = ((element >> r) | (element << (esize - r))) & elementMask;
    std::uint64_t result = 0;
    // The copies fill all 64 bits whatever the data size, hence the cut for 32 bits after the
    // loop.
    for (int i = 0; i < 64; i += esize) result |= element << i;
    if (dataSize == 32) result &= 0xFFFFFFFFull;
    return result;
}

} // namespace kx
