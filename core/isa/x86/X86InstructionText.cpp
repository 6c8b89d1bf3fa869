/*
 * Builds the Intel-syntax text of decoded x86 instructions and supplies the mnemonic lookups that
 * go with it. The put writers take a cursor into an X86TextBuffer and return it advanced, so
 * control passes from prefix words to mnemonic to operands with one cursor threaded through. Text
 * reaches the caller's string when appendTo is given the final cursor, and it is added after what
 * the string already holds. The name functions keep no state: they return views into literals or
 * into their argument, which must then outlive the result.
 */
#include "isa/x86/X86InstructionText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "isa/x86/X86TextBuffer.h"

namespace kx {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view legacy8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view rex8[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                                       "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
constexpr std::string_view names16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                                          "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
constexpr std::string_view names32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                          "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr std::string_view names64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                          "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr std::string_view segNames[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

using Name = X86TextBuffer::Piece<8>;
using Word = X86TextBuffer::Piece<16>;

// The register names again as padded pieces, by size class: legacy bytes,
// bytes with REX, 16, 32 and 64 bits.
constexpr auto registerPieces = [] {
    // The row order is what putRegister computes as sizeClass, so the two must change together.
    std::array<std::array<Name, 16>, 5> pieces{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Registers 8 to 15 have no legacy byte name, so the row is filled from rex8. That makes
        // each row a full 16 entries, and a number masked to 0..15 needs no further check.
        pieces[0][i] = Name::of(i < 8 ? legacy8[i] : rex8[i]);
        pieces[1][i] = Name::of(rex8[i]);
        pieces[2][i] = Name::of(names16[i]);
        pieces[3][i] = Name::of(names32[i]);
        pieces[4][i] = Name::of(names64[i]);
    }
    return pieces;
}();

constexpr auto segmentPieces = [] {
    std::array<Name, 6> pieces{};
    for (std::size_t i = 0; i < 6; ++i) pieces[i] = Name::of(segNames[i]);
    return pieces;
}();

// "byte ptr " and the like by size in bytes (0 for sizes that show no word).
constexpr auto sizeWords = [] {
    std::array<Word, 17> words{};
    words[1] = Word::of("byte ptr ");
    words[2] = Word::of("word ptr ");
    words[4] = Word::of("dword ptr ");
    words[6] = Word::of("fword ptr ");
    words[8] = Word::of("qword ptr ");
    words[10] = Word::of("tbyte ptr ");
    words[16] = Word::of("xmmword ptr ");
    return words;
}();

constexpr Name ripName = Name::of("rip");
constexpr Name farWord = Name::of("far ");
constexpr Name segName = Name::of("seg");
constexpr Name xmmName = Name::of("xmm");
constexpr Name stOpen = Name::of("st(");
constexpr Name lockWord = Name::of("lock ");
constexpr Name repnzWord = Name::of("repnz ");
constexpr Name repzWord = Name::of("repz ");
constexpr Name addr16Word = Name::of("addr16 ");
constexpr Name addr32Word = Name::of("addr32 ");

using B = X86TextBuffer;

// The writers below make one function of the text: inlined.
[[gnu::always_inline]] inline char* putRegister(char* at, int number, int sizeBytes, bool hasRex) {
    const std::size_t n = std::size_t(number & 15);
    // Byte registers 4 to 7 depend on REX: number 4 is ah without it and spl with it. A size other
    // than 1, 2 or 4 falls through to the 64-bit names.
    const std::size_t sizeClass = sizeBytes == 1 ? (hasRex ? 1 : 0) : sizeBytes == 2 ? 2 : sizeBytes == 4 ? 3 : 4;
    return B::put(at, registerPieces[sizeClass][n]);
}

// Writes the sign even for positive values, so it suits only a displacement that follows a
// register. The magnitude is formed by unsigned subtraction because negating the smallest int64
// would overflow: -8 becomes a minus sign and the hex of 8.
[[gnu::always_inline]] inline char* putSignedHex(char* at, std::int64_t v) {
    const bool negative = v < 0;
    at = B::put(at, negative ? '-' : '+');
    return B::putIntelHex(at, negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
}

std::uint64_t addressMask(int addressSizeBytes) {
    // Two bytes give 0xFFFF, so a displacement of -1 is shown as 0xFFFF in 16-bit addressing.
    // Eight bytes need their own case, since shifting a 64-bit value by 64 is undefined.
    return addressSizeBytes >= 8 ? ~0ULL : (1ULL << (addressSizeBytes * 8)) - 1;
}

[[gnu::always_inline]] inline char* putMemoryAddress(char* at, const X86MemoryOperand& m, const X86TextContext& c) {
    if (m.isRipRelative) {
        at = B::put(at, ripName);
        // A zero displacement is dropped after rip, unlike the base and index form below, where
        // hasDisp alone decides.
        if (m.disp != 0) at = putSignedHex(at, m.disp);
    } else if (!m.base && !m.index) {
        // A bare displacement is an address: shown at the address width.
        at = B::putIntelHex(at, static_cast<std::uint64_t>(m.disp) & addressMask(c.addressSizeBytes));
    } else {
        if (m.base) at = putRegister(at, *m.base, c.addressSizeBytes, c.hasRex);
        if (m.index) {
            // The plus sign joins two registers, so an index without a base starts the address
            // directly. A scale of 1 is left out.
            if (m.base) at = B::put(at, '+');
            at = putRegister(at, *m.index, c.addressSizeBytes, c.hasRex);
            if (m.scale > 1) {
                at = B::put(at, '*');
                at = B::putDecimal(at, static_cast<std::uint64_t>(m.scale));
            }
        }
        if (m.hasDisp) at = putSignedHex(at, m.disp);
    }
    return at;
}

[[gnu::always_inline]] inline char* putMemory(char* at, const X86MemoryOperand& m, const X86TextContext& c) {
    // Far and near indirect branches can have the same pointer size (66 FF 18, FF 10).
    if (m.isFarPointer) at = B::put(at, farWord);
    // The range test keeps the index inside the 17 entries. Sizes without a word, such as 0 or 3,
    // hit an empty piece and add nothing.
    if (m.sizeBytes >= 0 && m.sizeBytes < int(sizeWords.size())) at = B::put(at, sizeWords[std::size_t(m.sizeBytes)]);
    if (m.segmentOverride && *m.segmentOverride >= 0 && *m.segmentOverride <= 5) {
        at = B::put(at, segmentPieces[std::size_t(*m.segmentOverride)]);
        at = B::put(at, ':');
    }
    at = B::put(at, '[');
    at = putMemoryAddress(at, m, c);
    return B::put(at, ']');
}

// The text of one operand; nothing for none.
[[gnu::always_inline]] inline char* putOperand(char* at, const X86Operand& operand, const X86TextContext& c) {
    using O = X86Operand;
    const O::Value& v = operand.value;
    // The case numbers are the positions of the alternatives in X86Operand::Value. Each get_if
    // result is dereferenced without a null test, which holds only while case number and requested
    // type agree; reordering the variant means renumbering here.
    switch (v.index()) {
    case 0: {
        const auto& r = *std::get_if<O::Reg>(&v);
        return putRegister(at, r.number, r.sizeBytes, c.hasRex);
    }
    case 1: {
        const int number = std::get_if<O::Seg>(&v)->number;
        // Numbers 0 to 5 have names; others print as seg and the number, which also keeps the
        // table index in range.
        if (number >= 0 && number <= 5) return B::put(at, segmentPieces[std::size_t(number)]);
        return B::putDecimal(B::put(at, segName), std::uint64_t(number));
    }
    case 2: return B::putDecimal(B::put(at, 'c', 'r'), std::uint64_t(std::get_if<O::Crx>(&v)->number));
    case 3: return B::putDecimal(B::put(at, 'd', 'r'), std::uint64_t(std::get_if<O::Drx>(&v)->number));
    case 4: return B::putDecimal(B::put(at, 't', 'r'), std::uint64_t(std::get_if<O::Trx>(&v)->number));
    // There are eight mmx registers, so the number wraps: 9 prints as mm1.
    case 5: return B::putDecimal(B::put(at, 'm', 'm'), std::uint64_t(std::get_if<O::Mmx>(&v)->number % 8));
    case 6: return B::putDecimal(B::put(at, xmmName), std::uint64_t(std::get_if<O::Xmm>(&v)->number));
    case 7: {
        const int number = std::get_if<O::Stx>(&v)->number;
        // The top of the x87 stack is written as plain st; the others carry their number, as in
        // st(1).
        if (number == 0) return B::put(at, 's', 't');
        return B::put(B::putDecimal(B::put(at, stOpen), std::uint64_t(number)), ')');
    }
    case 8: {
        const auto& i = *std::get_if<O::Imm>(&v);
        if (i.value >= 0) return B::putIntelHex(at, std::uint64_t(i.value));
        // Negative immediates print as a minus sign and magnitude, so -1 becomes minus 1. An
        // 8-byte value below the int32 range prints as its full bit pattern instead: -0x80000001
        // appears as 0xFFFFFFFF7FFFFFFF.
        if (i.sizeBytes == 8 && i.value < INT32_MIN) return B::putIntelHex(at, std::uint64_t(i.value));
        return B::putIntelHex(B::put(at, '-'), 0 - std::uint64_t(i.value));
    }
    case 9: return B::putIntelHex(at, std::get_if<O::IntLiteral>(&v)->value);
    case 10: return putMemory(at, std::get_if<O::Mem>(&v)->operand, c);
    case 11: {
        const auto& p = *std::get_if<O::FarPtr>(&v);
        return B::putIntelHex(B::put(B::putIntelHex(at, p.seg), ':'), p.offset);
    }
    case 12: {
        const std::uint64_t target = std::get_if<O::BranchTarget>(&v)->target;
        // With a code segment the target is turned from a linear address into an offset: target
        // 0x12345 in segment 0x1000 shows 0x2345.
        return B::putIntelHex(at, c.codeSegment ? target - *c.codeSegment * 16 : target);
    }
    default: return at;
    }
}
// Catches an added or removed alternative, or a None that is no longer last. It does not notice
// two other alternatives changing places.
static_assert(std::variant_size_v<X86Operand::Value> == 14 && std::is_same_v<std::variant_alternative_t<13, X86Operand::Value>, X86Operand::None>);

[[gnu::always_inline]] inline char* putPrefixWords(char* at, bool lock, int repPrefix) {
    if (lock) at = B::put(at, lockWord);
    // The numbers follow the order of RepPrefix: 0 is none, 1 repnz, 2 repz. Other values print
    // nothing.
    if (repPrefix == 1) at = B::put(at, repnzWord);
    else if (repPrefix == 2) at = B::put(at, repzWord);
    return at;
}

[[gnu::always_inline]] inline char* putOperands(char* at, const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    bool first = true;
    for (const auto& op : operands) {
        // Empty slots are skipped rather than ending the loop. The separator is written before an
        // operand, so an instruction without operands gets no trailing space.
        if (op.isNone()) continue;
        at = first ? B::put(at, ' ') : B::put(at, ',', ' ');
        at = putOperand(at, op, context);
        first = false;
    }
    return at;
}

// Prefix words, mnemonic and operands joined by ", ", appended to text at once;
// at is where the buffer's text so far ends.
void appendInstruction(std::string& text, X86TextBuffer& buffer, char* at, bool lock, int repPrefix, std::string_view mnemonic,
                       const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    at = putPrefixWords(at, lock, repPrefix);
    // A mnemonic above the buffer's limit goes straight to the string. The prefix words must be
    // flushed first to keep the order, and the operands then start again at the buffer's
    // beginning, so that the flushed text is not appended twice.
    if (mnemonic.size() > X86TextBuffer::maxMnemonic) {
        buffer.appendTo(text, at);
        text += mnemonic;
        at = putOperands(buffer.begin(), operands, context);
        buffer.appendTo(text, at);
        return;
    }
    at = B::put(at, mnemonic);
    at = putOperands(at, operands, context);
    buffer.appendTo(text, at);
}

} // namespace

// Gives only what stands between the brackets: no size word, segment or far mark.
void appendMemoryAddressText(std::string& out, const X86MemoryOperand& m, const X86TextContext& c) {
    X86TextBuffer b;
    b.appendTo(out, putMemoryAddress(b.begin(), m, c));
}

void appendIntelHex(std::string& out, std::uint64_t value) {
    X86TextBuffer b;
    b.appendTo(out, X86TextBuffer::putIntelHex(b.begin(), value));
}

std::string intelHexText(std::uint64_t value) {
    std::string s;
    appendIntelHex(s, value);
    return s;
}

namespace {
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
} // namespace

// Picks one alternative from a table name such as "*a|b|c". After an optional '~', the marker
// selects the index: '|' takes the first, '*' goes by address size, '?' and '&' by operand size. A
// name without a marker is returned whole, and a null or empty one gives an empty view.
std::string_view x86MnemonicFromName(const char* name, int sizeIndex, int addressIndex, int defaultSizeIndex) {
    if (!name) return {};
    std::string_view n(name);
    if (!n.empty() && n.front() == '~') n.remove_prefix(1);
    if (n.empty()) return {};
    const char marker = n.front();
    if (marker != '|' && marker != '?' && marker != '&' && marker != '*' && marker != '%' && marker != '^') return n;
    n.remove_prefix(1);
    int wanted = marker == '|' ? 0 : marker == '*' ? addressIndex : sizeIndex;
    // For these markers the first alternative is for the default size and the rest follow by size
    // index. In "^a|b|c|d" with size index 2, a default of 2 picks a, while a default of 1 gives 2
    // + 1 = 3 and picks d.
    if (marker == '%' || marker == '^') wanted = sizeIndex == defaultSizeIndex ? 0 : sizeIndex + 1;
    for (int i = 0;; ++i) {
        const std::size_t bar = n.find('|');
        if (i == wanted) return trimmed(n.substr(0, bar));
        if (bar == std::string_view::npos) return n; // past the list: the last alternative, untrimmed
        n.remove_prefix(bar + 1);
    }
}

namespace {
constexpr std::string_view comparisonPrefix = x86ComparisonPrefix;
// Rows follow the order of suffixes in x86ComparisonMnemonic and columns the predicate value. The
// last column is the plain name, used for a predicate out of range.
constexpr std::string_view comparisonNames[4][x86ComparisonPredicateCount + 1] = {
    {"cmpeqps", "cmpltps", "cmpleps", "cmpunordps", "cmpneqps", "cmpnltps", "cmpnleps", "cmpordps", "cmpps"},
    {"cmpeqpd", "cmpltpd", "cmplepd", "cmpunordpd", "cmpneqpd", "cmpnltpd", "cmpnlepd", "cmpordpd", "cmppd"},
    {"cmpeqss", "cmpltss", "cmpless", "cmpunordss", "cmpneqss", "cmpnltss", "cmpnless", "cmpordss", "cmpss"},
    {"cmpeqsd", "cmpltsd", "cmplesd", "cmpunordsd", "cmpneqsd", "cmpnltsd", "cmpnlesd", "cmpordsd", "cmpsd"}};
} // namespace

// True for the markers whose alternative x86MnemonicFromName chooses by operand size; '|' and '*'
// do not depend on it.
bool x86NameMarksOperandSize(std::string_view n) {
    if (n.starts_with('~')) n.remove_prefix(1);
    return n.starts_with('?') || n.starts_with('&') || n.starts_with('%') || n.starts_with('^');
}

// '^' selects exactly as '%' does in x86MnemonicFromName; this test is what tells them apart.
// Reading name[1] after '~' is within the string, as at worst it is the terminator.
bool x86NameShowsOperandSize(const char* name) { return name && (name[0] == '^' || (name[0] == '~' && name[1] == '^')); }

std::string_view x86ComparisonMnemonic(std::string_view tableName, std::int64_t predicate) {
    static constexpr std::string_view suffixes[4] = {"ps", "pd", "ss", "sd"};
    // Only the length of the prefix is used; its letters are not compared. The min keeps substr
    // from throwing on a name shorter than the prefix.
    const std::string_view suffix = tableName.substr(std::min(tableName.size(), comparisonPrefix.size()));
    for (int i = 0; i < 4; ++i) {
        if (suffix != suffixes[i]) continue;
        // With suffix sd, predicate 1 gives cmpltsd and predicate -1 gives cmpsd.
        const bool named = predicate >= 0 && predicate < x86ComparisonPredicateCount;
        return comparisonNames[i][named ? predicate : x86ComparisonPredicateCount];
    }
    return tableName;
}

std::string_view x86WaitingMnemonic(std::string_view noWait) {
    static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
        {"fnstsw", "fstsw"}, {"fnstcw", "fstcw"}, {"fnstenv", "fstenv"}, {"fnsave", "fsave"},
        {"fnclex", "fclex"}, {"fninit", "finit"}};
    for (const auto& [from, to] : pairs)
        if (noWait == from) return to;
    // An empty view means that the mnemonic has no waiting form in the table.
    return {};
}

// Follows the same rules as putRegister, through the plain names instead of the padded pieces; a
// change to one belongs in the other.
std::string_view x86RegisterName(int number, int sizeBytes, bool hasRex) {
    number &= 15;
    switch (sizeBytes) {
    case 1: return (!hasRex && number < 8) ? legacy8[number] : rex8[number];
    case 2: return names16[number];
    case 4: return names32[number];
    default: return names64[number];
    }
}

bool appendOperandText(std::string& out, const X86Operand& operand, const X86TextContext& c) {
    // None leaves the string untouched and returns false.
    if (operand.isNone()) return false;
    X86TextBuffer b;
    b.appendTo(out, putOperand(b.begin(), operand, c));
    return true;
}

X86ImplicitOperands x86ImplicitOperands(std::string_view m, bool hasOperands) {
    // The operand test matters because movsd and cmpsd are also SSE instructions, which do have
    // operands. The string forms stos and scas reach memory only through es:di, which no segment
    // prefix changes, so they report no data segment.
    if (!hasOperands && x86StringForm(m)) {
        const bool source = m.starts_with("movs") || m.starts_with("cmps") || m.starts_with("lods") || m == "xlat";
        return {true, source, true};
    }
    // The address size selects the counter, cx, ecx or rcx, and no data memory is touched.
    if (m.starts_with("loop")) return {true, false, false};  // loopz, loopnzw and the like
    // These address memory through a register that is not among the operands, so both prefixes
    // would otherwise go unseen.
    if (m == "maskmovq" || m == "maskmovdqu" || m == "monitor") return {true, true, false};
    return {};
}

X86ShownPrefixes x86ShownPrefixes(std::string_view mnemonic, bool hasOperands, bool addressPrefix, int segmentPrefix) {
    const X86ImplicitOperands implicit = x86ImplicitOperands(mnemonic, hasOperands);
    // ds is the segment these operands take anyway.
    return {implicit.addressSize && addressPrefix,
            implicit.dataSegment && segmentPrefix >= 0 && segmentPrefix <= 5 && segmentPrefix != 3};
}

std::optional<X86StringForm> x86StringForm(std::string_view m) {
    if (m == "xlat") return X86StringForm{"xlat", "b", 1};
    // The letters stand for the operands in printing order: d is the destination at es:di, s the
    // source at si, a the accumulator, and b, for xlat, the table at bx. So movsd yields movs,
    // "ds" and 4 bytes.
    static constexpr std::pair<std::string_view, std::string_view> forms[] = {
        {"movs", "ds"}, {"cmps", "sd"}, {"lods", "as"}, {"stos", "da"}, {"scas", "ad"}};
    if (m.size() != 5) return std::nullopt;
    const char letter = m[4];
    const int bytes = letter == 'b' ? 1 : letter == 'w' ? 2 : letter == 'd' ? 4 : letter == 'q' ? 8 : 0;
    // Rejects five-letter names that merely begin alike, such as movss and movsx, whose last
    // letter is no element size.
    if (bytes == 0) return std::nullopt;
    for (const auto& [name, operands] : forms)
        if (m.starts_with(name)) return X86StringForm{name, operands, bytes};
    return std::nullopt;
}

// The reverse of x86StringForm: stos with 2 gives stosw. An element size with no letter gives an
// empty string, as does xlat with anything but 1.
std::string x86StringMnemonic(std::string_view name, int elementBytes) {
    if (name == "xlat") return elementBytes == 1 ? "xlat" : "";
    const char letter = elementBytes == 1 ? 'b' : elementBytes == 2 ? 'w' : elementBytes == 4 ? 'd' : elementBytes == 8 ? 'q' : 0;
    if (!letter) return "";
    return std::string(name) + letter;
}

void appendX86ImplicitOperandText(std::string& text, bool lock, int repPrefix, std::string_view mnemonic, bool addressPrefix,
                                  int segmentPrefix, const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    X86TextBuffer out;
    char* at = out.begin();
    // The byte multiply and divide show their implicit al (mul al, byte ptr [bx]).
    // The operand is tested first: the names are compared for one-byte operands only.
    if (operands[1].isNone()) {
        const auto* r = operands[0].as<X86Operand::Reg>();
        const auto* m = operands[0].as<X86Operand::Mem>();
        if (((r && r->sizeBytes == 1) || (m && m->operand.sizeBytes == 1)) &&
            (mnemonic == "mul" || mnemonic == "imul" || mnemonic == "div" || mnemonic == "idiv")) {
            // Register 0 of size 1 is al. Slot 1 is known to be empty here, so moving the operand
            // there loses nothing.
            appendInstruction(text, out, at, lock, repPrefix, mnemonic, {X86Operand::Reg{0, 1}, operands[0], X86Operand{}}, context);
            return;
        }
    }
    // Without either prefix nothing implicit needs showing, so the name lookups are skipped and a
    // string instruction keeps its short form, such as movsd.
    if (!addressPrefix && segmentPrefix < 0) {
        appendInstruction(text, out, at, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    const bool hasOperands = !operands[0].isNone();
    const X86ImplicitOperands implicit = x86ImplicitOperands(mnemonic, hasOperands);
    const auto [showsAddress, showsSegment] = x86ShownPrefixes(mnemonic, hasOperands, addressPrefix, segmentPrefix);
    if (!showsAddress && !showsSegment) {
        appendInstruction(text, out, at, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    if (!implicit.explicitForm) {
        // An address-size prefix leads to 2 or 4 bytes, never 8: 32-bit code drops to 16, while
        // 16-bit and 64-bit code go to 32. These words are placed before lock and rep, which
        // appendInstruction writes from the cursor it receives.
        if (showsAddress) at = B::put(at, context.addressSizeBytes == 2 ? addr16Word : addr32Word);
        if (showsSegment) at = B::put(B::put(at, segmentPieces[std::size_t(segmentPrefix)]), ' ');
        appendInstruction(text, out, at, lock, repPrefix, mnemonic, operands, context);
        return;
    }
    // movs byte ptr es:[edi], byte ptr cs:[esi]: the operands show the prefixes.
    const X86StringForm form = *x86StringForm(mnemonic);
    // Reaching this point means explicitForm is set, which x86ImplicitOperands does only when
    // x86StringForm matched the same mnemonic, so the optional read above holds a value.
    std::array<X86Operand, 3> shown{};
    for (std::size_t i = 0; i < form.operands.size(); ++i) {
        const char kind = form.operands[i];
        if (kind == 'a') {
            shown[i] = X86Operand::Reg{0, form.elementBytes};
            continue;
        }
        X86MemoryOperand m;
        // Register numbers 7, 6 and 3 are di, si and bx at the width of the address size.
        m.base = kind == 'd' ? 7 : kind == 's' ? 6 : 3;
        m.sizeBytes = form.elementBytes;
        // The destination stays es (0) whatever the prefix. The others take the prefix, or ds (3)
        // when only the address size was overridden, so xlat with a cs prefix and 4-byte addresses
        // shows xlat byte ptr cs:[ebx].
        m.segmentOverride = kind == 'd' ? 0 : segmentPrefix >= 0 ? segmentPrefix : 3;
        shown[i] = X86Operand::Mem{m};
    }
    // The name goes out without its size letter because the operands now state the size. Passing
    // false for REX changes no name: byte register 0 is al either way.
    appendInstruction(text, out, at, lock, repPrefix, form.name, shown, X86TextContext{false, context.addressSizeBytes, context.codeSegment});
}

// Prints the operands exactly as given, without the implicit al or the prefix handling of
// appendX86ImplicitOperandText.
void appendX86InstructionText(std::string& text, bool lock, int repPrefix, std::string_view mnemonic,
                              const std::array<X86Operand, 3>& operands, const X86TextContext& context) {
    X86TextBuffer out;
    appendInstruction(text, out, out.begin(), lock, repPrefix, mnemonic, operands, context);
}

} // namespace kx
