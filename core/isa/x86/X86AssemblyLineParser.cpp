/*
 * Reads typed x86 assembly text into registers, numbers, memory references and operands, and turns
 * db, dw, dd and dq lines straight into bytes. parseX86Line takes off prefixes and mnemonic,
 * splits the rest at its outer commas and hands each piece to parseX86Operand, which sends
 * bracketed text to parseX86Memory and other expressions to parseTerms. parseDataLine shares the
 * splitter and parseTerms, so signs, numbers and symbols read alike in data and code. Unreadable
 * operands end in an AssemblerError, while the register and number lookups return nothing, which
 * lets the caller try another reading.
 */
#include "isa/x86/X86AssemblyLineParser.h"

#include <algorithm>
#include <array>
#include <map>

#include "isa/x86/X86InstructionText.h"

namespace kx {
namespace {

// Line breaks are no blanks. Only the first trim in parseX86Line uses the wider isSpace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool isSpace(char c) { return isBlank(c) || c == '\n' || c == '\r'; }
// Plain ASCII ranges do not depend on the locale, and a char with its high bit set simply fails
// them, where std::isalpha would need a cast first.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's text and must not outlive it. Text made of blanks alone
// gives an empty view.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Changes A to Z and nothing else, so the bytes of a UTF-8 character pass through intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// No right-hand spelling is also a left-hand one, so a single lookup reaches the final name. A new
// row must keep that, because canonicalMnemonic does not look twice.
struct Tables {
    std::map<std::string, int, std::less<>> sizeKeywords;
    std::map<std::string, std::string, std::less<>> mnemonicSynonyms;
    // Holds the part after j, set or cmov, so one row serves three mnemonics: "ae" to "nb" turns
    // jae, setae and cmovae into jnb, setnb and cmovnb.
    std::vector<std::pair<std::string, std::string>> conditionSynonyms;
};

// Built on the first call and only read after that; the language runs a local static's initializer
// once, even when threads arrive together.
const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        // Sizes are in bytes.
        t.sizeKeywords = {{"byte", 1}, {"word", 2}, {"dword", 4}, {"fword", 6}, {"qword", 8},
                          {"tbyte", 10}, {"tword", 10}, {"oword", 16}, {"xmmword", 16}};
        t.mnemonicSynonyms = {{"loope", "loopz"}, {"loopne", "loopnz"}, {"retn", "ret"}, {"sal", "shl"},
                              {"wait", "fwait"}, {"movabs", "mov"}};
        t.conditionSynonyms = {{"e", "z"}, {"ne", "nz"}, {"c", "b"}, {"nae", "b"}, {"nc", "nb"}, {"ae", "nb"},
                               {"na", "be"}, {"a", "nbe"}, {"pe", "p"}, {"po", "np"}, {"nge", "l"}, {"ge", "nl"},
                               {"ng", "le"}, {"g", "nle"}};
        return t;
    }();
    return t;
}

// A decimal number that reads back the same ("01" and "+1" do not).
std::optional<int> exactDecimal(std::string_view s, int limit) {
    // Two digits are enough for the largest limit passed in, 16, and the cap keeps the sum below
    // from overflowing.
    if (s.empty() || s.size() > 2) return std::nullopt;
    for (char c : s)
        if (!isDigit(c)) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    // The limit itself is excluded: with 16, "15" passes and "16" does not.
    if (v >= limit) return std::nullopt;
    return v;
}

// The code point of a text that holds exactly one UTF-8 character.
std::optional<std::uint64_t> singleCodePoint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The high bits of the first byte give the length. A continuation byte in first place gives 0
    // and is refused, and so is text with bytes missing or left over.
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (length == 0 || s.size() != length) return std::nullopt;
    // The first byte gives its payload bits and each further byte adds six: C3 A9 starts as 3 and
    // becomes (3 << 6) | 29h = E9h.
    std::uint64_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b >> 6) != 2) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// Expects hex letters in lower case already. Empty text, a foreign character or a value beyond 64
// bits gives nothing.
std::optional<std::uint64_t> readDigits(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (isDigit(c)) d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return std::nullopt;
        // Checked before multiplying: v * base + d fits in 64 bits exactly when v is at most (max
        // - d) / base, so the next line cannot wrap.
        if (v > (~0ULL - std::uint64_t(d)) / std::uint64_t(base)) return std::nullopt;
        v = v * std::uint64_t(base) + std::uint64_t(d);
    }
    return v;
}

} // namespace

// Decimal is the default: "10" is ten, while "10h" and "0x10" are sixteen. A sign is not accepted
// here; parseTerms handles it.
std::optional<std::uint64_t> parseX86Number(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty()) return std::nullopt;
    // 'A' gives 65. Quotes around more than one character fall through and then fail in readDigits
    // at the quote.
    if (text.size() >= 3 && text.front() == '\'' && text.back() == '\'') {
        if (auto cp = singleCodePoint(text.substr(1, text.size() - 2))) return cp;
    }
    const std::string t = lower(text);
    if (t.starts_with("0x")) return readDigits(std::string_view(t).substr(2), 16);
    // The leading digit keeps names apart from numbers: "0ffh" is 255, but "ffh" gives nothing and
    // is left to the symbol resolver.
    if (t.back() == 'h' && isDigit(t.front())) return readDigits(std::string_view(t).substr(0, t.size() - 1), 16);
    return readDigits(t, 10);
}

// The position in the list is the processor's segment register number, es 0 to gs 5.
// operandMatches compares it with the decoded number, so the order must stay.
std::optional<int> segmentRegisterNamed(std::string_view name) {
    static constexpr std::array<std::string_view, 6> names = {"es", "cs", "ss", "ds", "fs", "gs"};
    const std::string n = lower(name);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (n == names[i]) return int(i);
    return std::nullopt;
}

// A register that the mode lacks gives nothing rather than an error. Outside long64 "rax" is
// therefore tried as a symbol by parseTerms.
std::optional<X86Reg> x86RegisterNamed(std::string_view name, X86AddressMode mode) {
    using C = X86RegisterClass;
    const std::string n = lower(name);
    const bool long64 = mode == X86AddressMode::long64;
    if (auto s = segmentRegisterNamed(n)) return X86Reg{C::seg, *s, 2};

    // The first limit holds in long64, the second in the other modes: "xmm9" is a register in
    // 64-bit code only.
    auto numbered = [&](std::string_view prefix, int limit, int legacyLimit) -> std::optional<int> {
        if (!std::string_view(n).starts_with(prefix)) return std::nullopt;
        auto v = exactDecimal(std::string_view(n).substr(prefix.size()), limit);
        if (!v || (!long64 && *v >= legacyLimit)) return std::nullopt;
        return v;
    };
    if (n.starts_with("xmm")) {
        if (auto v = numbered("xmm", 16, 8)) return X86Reg{C::xmm, *v, 16};
        return std::nullopt;
    }
    // Control, debug, test, MMX and x87 registers carry size 0, since operandMatches identifies
    // them by number alone.
    if (auto v = numbered("cr", 16, 8)) return X86Reg{C::cr, *v, 0};
    if (auto v = numbered("dr", 16, 8)) return X86Reg{C::dr, *v, 0};
    if (auto v = numbered("tr", 8, 8)) return X86Reg{C::tr, *v, 0};
    if (auto v = numbered("mm", 8, 8)) return X86Reg{C::mmx, *v, 0};
    if (n == "st") return X86Reg{C::st, 0, 0};
    // "st" alone means st(0). The length test refuses "st()", and up to three digits may include
    // leading zeros, so "st(007)" is st(7).
    if (n.starts_with("st(") && n.back() == ')' && n.size() > 4) {
        const std::string_view inside = std::string_view(n).substr(3, n.size() - 4);
        if (std::all_of(inside.begin(), inside.end(), isDigit) && inside.size() <= 3) {
            int v = 0;
            for (char c : inside) v = v * 10 + (c - '0');
            if (v < 8) return X86Reg{C::st, v, 0};
        }
        return std::nullopt;
    }

    static constexpr std::array<std::string_view, 8> r8 = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
    static constexpr std::array<std::string_view, 8> r16 = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
    static constexpr std::array<std::string_view, 8> r32 = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    static constexpr std::array<std::string_view, 8> r64 = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
    static constexpr std::array<std::string_view, 4> rexBytes = {"spl", "bpl", "sil", "dil"};
    for (int i = 0; i < 8; ++i) {
        // ah to bh have the same index and size as spl to dil below: ah and spl are both index 4,
        // size 1. Only the last two flags tell them apart.
        if (n == r8[std::size_t(i)]) return X86Reg{C::gpr, i, 1, false, i >= 4};
        if (n == r16[std::size_t(i)]) return X86Reg{C::gpr, i, 2};
        if (n == r32[std::size_t(i)]) return X86Reg{C::gpr, i, 4};
        if (long64 && n == r64[std::size_t(i)]) return X86Reg{C::gpr, i, 8};
    }
    if (!long64) return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (n == rexBytes[std::size_t(i)]) return X86Reg{C::gpr, 4 + i, 1, true, false};
    // Splits number from suffix: "r10d" has two digits, so number 10 and suffix "d" give a 4-byte
    // register. "r7" and "r08" are refused.
    if (n.size() >= 2 && n[0] == 'r' && isDigit(n[1])) {
        std::size_t digits = 1;
        while (digits + 1 < n.size() && isDigit(n[digits + 1])) ++digits;
        const auto number = exactDecimal(std::string_view(n).substr(1, digits), 16);
        if (!number || *number < 8) return std::nullopt;
        const std::string_view suffix = std::string_view(n).substr(1 + digits);
        if (suffix.empty()) return X86Reg{C::gpr, *number, 8};
        if (suffix == "d") return X86Reg{C::gpr, *number, 4};
        if (suffix == "w") return X86Reg{C::gpr, *number, 2};
        if (suffix == "b" || suffix == "l") return X86Reg{C::gpr, *number, 1};
    }
    return std::nullopt;
}

// verifyCandidate passes both the typed and the decoded name through here, so two spellings count
// as one instruction only if they fold to the same result.
std::string canonicalMnemonic(std::string_view name) {
    const std::string n = lower(name);
    const Tables& t = tables();
    if (auto it = t.mnemonicSynonyms.find(n); it != t.mnemonicSynonyms.end()) return it->second;
    // The whole remainder must be a condition: "jne" leaves "ne" and becomes "jnz", while "jmp"
    // leaves "mp" and stays as it is.
    for (std::string_view prefix : {"j", "set", "cmov"}) {
        if (!std::string_view(n).starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(n).substr(prefix.size());
        for (const auto& [from, to] : t.conditionSynonyms)
            if (rest == from) return std::string(prefix) + to;
    }
    return n;
}

// An empty piece between two commas is kept, so that the parser of that piece rejects it. Blank
// text after the last comma adds nothing, which also gives an empty list for an instruction
// without operands.
std::vector<std::string> splitX86Operands(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    int depth = 0;
    char quote = 0;
    for (char c : text) {
        // Inside quotes only the matching quote character has a meaning, so "'a,b', 0" is two
        // pieces and not three.
        if (quote) {
            if (c == quote) quote = 0;
            current.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if (c == ']' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            pieces.emplace_back(trimBlanks(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    if (!trimBlanks(current).empty()) pieces.emplace_back(trimBlanks(current));
    return pieces;
}

// Cuts the text at plus and minus first, then sorts each term into rip, a scaled register, a plain
// register or a value. Values add up in sum, while registers stay separate for the caller to
// accept or refuse.
X86Terms parseTerms(std::string_view text, X86AddressMode mode, const X86SymbolResolver& symbols) {
    std::vector<std::pair<int, std::string>> terms;
    int sign = 1;
    std::string current;
    for (char c : text) {
        // The first sign ends the term before it, and a minus straight after flips the sign: in
        // "eax+-4" the plus closes eax, the minus makes the sign -1, and 4 counts as -4.
        if (c == '+' || c == '-') {
            if (!trimBlanks(current).empty()) {
                terms.emplace_back(sign, std::string(trimBlanks(current)));
                current.clear();
                sign = c == '+' ? 1 : -1;
            } else if (c == '-') {
                sign = -sign;
            }
            continue;
        }
        current.push_back(c);
    }
    if (!trimBlanks(current).empty()) terms.emplace_back(sign, std::string(trimBlanks(current)));
    if (terms.empty()) throw AssemblerError::syntax(std::string(text));

    X86Terms result;
    for (const auto& [s, t] : terms) {
        if (lower(t) == "rip") {
            result.rip = true;
            continue;
        }
        // Either side may be the register, so "eax*4" and "4*eax" are equal. A subtracted product,
        // or one without a register, is a syntax error because no address form can hold it.
        if (const auto star = t.find('*'); star != std::string::npos) {
            if (s != 1) throw AssemblerError::syntax(t);
            const std::string_view left = trimBlanks(std::string_view(t).substr(0, star));
            const std::string_view right = trimBlanks(std::string_view(t).substr(star + 1));
            if (auto reg = x86RegisterNamed(left, mode); reg && parseX86Number(right)) {
                result.registers.emplace_back(*reg, std::int64_t(*parseX86Number(right)));
            } else if (auto reg2 = x86RegisterNamed(right, mode); reg2 && parseX86Number(left)) {
                result.registers.emplace_back(*reg2, std::int64_t(*parseX86Number(left)));
            } else {
                throw AssemblerError::syntax(t);
            }
            continue;
        }
        // Order matters: a register name wins over a number, and a number over a symbol, so a
        // symbol called "eax" never reaches the resolver.
        if (auto reg = x86RegisterNamed(t, mode)) {
            if (s != 1) throw AssemblerError::syntax(t);
            result.registers.emplace_back(*reg, 1);
            continue;
        }
        std::optional<std::uint64_t> value = parseX86Number(t);
        if (!value && symbols) value = symbols(t);
        if (!value) throw AssemblerError::syntax(t);
        // Unsigned arithmetic wraps where signed overflow would be undefined. With sum 10h,
        // subtracting 4 adds 0FFFFFFFFFFFFFFFCh and leaves 0Ch.
        const std::uint64_t signedValue = s > 0 ? *value : 0 - *value;
        result.sum = std::int64_t(std::uint64_t(result.sum) + signedValue);
        // Tells a typed zero from no displacement: "eax+0" sets this and "eax" does not.
        result.explicitDisp = true;
    }
    return result;
}

// Takes the text between the brackets. Segment and size stand outside them, and parseX86Operand
// adds both afterwards.
X86Mem parseX86Memory(std::string_view text, X86AddressMode mode, const X86SymbolResolver& symbols) {
    X86Terms terms = parseTerms(text, mode, symbols);
    X86Mem mem;
    auto& regs = terms.registers;
    // A scaled register can only be the index, so it is taken out before the base is chosen:
    // "ebx+esi*4" leaves ebx as the base. Erasing invalidates the iterator, hence the break.
    for (auto it = regs.begin(); it != regs.end(); ++it) {
        if (it->second != 1) {
            mem.index = it->first;
            mem.scale = int(it->second);
            // A factor of 100000004h would narrow to a valid 4, so the narrowed value is compared
            // with the original.
            if (it->second != mem.scale) mem.scale = 0; // out of range: rejected below
            regs.erase(it);
            break;
        }
    }
    if (regs.size() == 1) {
        mem.base = regs[0].first;
    } else if (regs.size() == 2 && !mem.index) {
        // Without a scale the typed order decides the roles. memoryMatches compares the registers
        // as a set, so an encoding may still swap them.
        mem.base = regs[0].first;
        mem.index = regs[1].first;
        mem.scale = 1;
    } else if (!regs.empty()) {
        throw AssemblerError::syntax(std::string(text));
    }
    // An x86 index can be scaled by these four factors only; this also catches the 0 set above and
    // a typed factor of 0.
    if (mem.scale != 1 && mem.scale != 2 && mem.scale != 4 && mem.scale != 8) throw AssemblerError::syntax(std::string(text));
    mem.disp = terms.sum;
    mem.explicitDisp = terms.explicitDisp;
    mem.rip = terms.rip;
    return mem;
}

// Reads one operand. far, short and near are recorded on the instruction, because they choose its
// form and not the operand's value; a size is stored with a memory operand.
X86ParsedOperand parseX86Operand(std::string_view original, X86ParsedInstruction& instruction, X86AddressMode mode,
                                 const X86SymbolResolver& symbols) {
    const std::string asPassed(original);
    std::string_view text = trimBlanks(original);
    std::optional<int> size;
    for (;;) {
        // A word is peeled off only before a blank, a bracket or the end, so "dword[eax]" loses
        // its keyword while "fs:[0]" and "st(1)" stay whole. ptr has no effect, and a later size
        // replaces an earlier one.
        std::size_t n = 0;
        while (n < text.size() && isLetter(text[n])) ++n;
        if (n == 0) break;
        if (n < text.size() && !isBlank(text[n]) && text[n] != '[') break;
        const std::string word = lower(text.substr(0, n));
        const auto& keywords = tables().sizeKeywords;
        if (auto it = keywords.find(word); it != keywords.end()) size = it->second;
        else if (word == "ptr") {
        } else if (word == "far") instruction.wantsFar = true;
        else if (word == "short") instruction.wantsShort = true;
        else if (word == "near") instruction.wantsNear = true;
        else break;
        text = trimBlanks(text.substr(n));
    }
    if (text.empty()) throw AssemblerError::syntax(asPassed);

    std::optional<int> segment;
    // Only a segment register before the colon makes an override. Any other colon stays in the
    // text and is read as a far pointer further down.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        if (auto s = segmentRegisterNamed(trimBlanks(text.substr(0, colon)))) {
            segment = s;
            text = trimBlanks(text.substr(colon + 1));
        }
    }
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']' || text.size() < 2) throw AssemblerError::syntax(asPassed);
        X86Mem mem = parseX86Memory(text.substr(1, text.size() - 2), mode, symbols);
        mem.segment = segment;
        mem.size = size;
        return mem;
    }
    // A segment needs brackets after it: "fs:[30h]" is memory, "fs:30h" is an error.
    if (segment) throw AssemblerError::syntax(asPassed);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        // Registers come first, since parseTerms would return one as a term and the check after it
        // refuses those. That check also rejects "eax+4" without brackets.
        if (auto reg = x86RegisterNamed(text, mode)) return *reg;
        const X86Terms terms = parseTerms(text, mode, symbols);
        if (!terms.registers.empty()) throw AssemblerError::syntax(asPassed);
        return terms.sum;
    }
    // "1234h:10h" gives segment 1234h and offset 10h.
    const X86Terms left = parseTerms(trimBlanks(text.substr(0, colon)), mode, symbols);
    const X86Terms right = parseTerms(trimBlanks(text.substr(colon + 1)), mode, symbols);
    return X86FarPointer{std::uint64_t(left.sum), std::uint64_t(right.sum)};
}

// A blank line and a line holding just a comment both throw the empty error. The mnemonic is
// stored in lower case but not folded to its canonical name.
X86ParsedInstruction parseX86Line(std::string_view line, X86AddressMode mode, const X86SymbolResolver& symbols) {
    std::string text(trimSpace(line));
    std::replace(text.begin(), text.end(), '\t', ' ');
    if (text.empty()) throw AssemblerError::empty();
    if (const auto semicolon = text.find(';'); semicolon != std::string::npos) text.resize(semicolon);
    std::string_view rest = trimBlanks(text);
    if (rest.empty()) throw AssemblerError::empty();

    X86ParsedInstruction result;
    std::string mnemonic;
    for (;;) {
        rest = trimBlanks(rest);
        std::size_t n = 0;
        while (n < rest.size() && !isBlank(rest[n])) ++n;
        const std::string word = lower(rest.substr(0, n));
        rest = rest.substr(n);
        const auto segment = segmentRegisterNamed(word);
        const bool isPrefix = word == "lock" || word == "rep" || word == "repe" || word == "repz" || word == "repne" ||
                              word == "repnz" || word == "addr16" || word == "addr32" || segment;
        if (word == "lock") result.lock = true;
        else if (word == "rep" || word == "repe" || word == "repz") result.rep = 0xF3;
        else if (word == "repne" || word == "repnz") result.rep = 0xF2;
        else if (word == "addr16") result.addressSize = 2;
        else if (word == "addr32") result.addressSize = 4;
        else if (segment) result.segmentPrefix = *segment;
        // A prefix with nothing behind it becomes the mnemonic itself, so "lock" alone still
        // yields an instruction name. Otherwise prefixes may follow each other, and of two of one
        // kind the last counts.
        if (!isPrefix || trimBlanks(rest).empty()) {
            mnemonic = word;
            break;
        }
    }
    if (mnemonic.empty()) throw AssemblerError::empty();
    result.mnemonic = mnemonic;
    for (const std::string& piece : splitX86Operands(rest)) {
        try {
            result.operands.push_back(parseX86Operand(piece, result, mode, symbols));
        } catch (const AssemblerError& failure) {
            // The number of operands read so far is the zero-based index of the one that failed.
            throw failure.atOperand(result.operands.size());
        }
    }
    return result;
}

// Nothing tells the caller to read the line as an instruction. Once the line is known to be data,
// a bad item throws with its index.
std::optional<CodeAssembly> parseDataLine(std::string_view line, X86AddressMode mode, const X86SymbolResolver& symbols) {
    auto trimWhite = [](std::string_view s) {
        while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
        while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
        return s;
    };
    const std::string_view text = trimWhite(line);
    std::size_t n = 0;
    while (n < text.size() && isLetter(text[n])) ++n;
    const std::string word = lower(text.substr(0, n));
    int width = 0;
    if (word == "db") width = 1;
    else if (word == "dw") width = 2;
    else if (word == "dd") width = 4;
    else if (word == "dq") width = 8;
    else return std::nullopt;
    const std::string_view rest = text.substr(n);
    if (rest.empty()) throw AssemblerError::empty();
    if (rest.front() != ' ') return std::nullopt;
    const std::vector<std::string> items = splitX86Operands(rest);
    if (items.empty()) throw AssemblerError::empty();

    CodeAssembly result;
    std::string shown;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const std::string& item = items[index];
        if (!shown.empty()) shown += ", ";
        const bool quoted = item.size() > 1 && (item.front() == '\'' || item.front() == '"') && item.back() == item.front();
        if (quoted) {
            // A quoted string is a run of single bytes, so only db takes it; "db 'ab', 10h" gives
            // 61 62 10.
            if (width != 1) throw AssemblerError::syntax(item).atOperand(index);
            for (std::size_t i = 1; i + 1 < item.size(); ++i) result.bytes.push_back(std::uint8_t(item[i]));
            shown += item;
            continue;
        }
        X86Terms terms;
        try {
            terms = parseTerms(item, mode, symbols);
        } catch (const AssemblerError& failure) {
            throw failure.atOperand(index);
        }
        if (!terms.registers.empty()) throw AssemblerError::syntax(item).atOperand(index);
        const std::int64_t value = terms.sum;
        // Signed and unsigned readings both count: db takes -128 to 255, so -1 and 0FFh each give
        // FF and 256 throws. Eight-byte items need no check, and the shift by 64 would be
        // undefined.
        if (width < 8) {
            const std::int64_t low = -(std::int64_t(1) << (8 * width - 1));
            const std::int64_t high = (std::int64_t(1) << (8 * width)) - 1;
            if (value < low || value > high) throw AssemblerError::noEncoding().atOperand(index);
        }
        // Lowest byte first: dd 12345678h is stored as 78 56 34 12.
        for (int i = 0; i < width; ++i) result.bytes.push_back(std::uint8_t(std::uint64_t(value) >> (8 * i)));
        // Cuts a negative value to the item's width, so dw -1 is shown as the 16-bit value 0FFFFh
        // and not with 64 bits.
        const std::uint64_t mask = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
        shown += intelHexText(std::uint64_t(value) & mask);
    }
    result.text = word + " " + shown;
    return result;
}

} // namespace kx
