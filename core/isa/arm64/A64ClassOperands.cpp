/*
 * Turns an operand that the tables name by class into assembly text, given the instruction word
 * and its form. operandClassOf cuts the class out of a rule name, and renderClassOperand joins the
 * operand's bit fields into one number and hands it to a chain of renderers. Each renderer
 * recognises classes by prefix and suffix of the name and returns nothing for a name it does not
 * know, so that the next one can try. Classes without a field in the word are answered before the
 * chain, which needs a number. No state is kept between calls; the word, form and alias come in
 * through the render context.
 */
#include "isa/arm64/A64ClassOperands.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderContext.h"
#include "isa/arm64/A64SystemData.h"

namespace kx {

namespace {

using Answer = std::optional<A64OperandText>;

// The joined bits with their total width. The width is kept because signed immediates need to know
// which bit is the sign.
struct OperandValue {
    std::uint32_t value = 0;
    int width = 0;
};

// The operand's fields in list order, the first the most significant. A tied operand ("<_Zdn>")
// has no fields of its own and takes those of the operand it repeats ("<Zdn>").
std::optional<OperandValue> operandValue(std::string_view symbol, const A64RenderContext& c, bool reverseFields) {
    const A64Form& shown = c.shown();
    // The operand list comes from c.shown(), while positions and widths are looked up in c.form,
    // so a field name has to exist in c.form to be read.
    const A64Operand* operand = shown.operand(symbol);
    // Views of the field names, so that rendering copies no strings; operands have few pieces.
    std::array<std::string_view, 8> names;
    std::size_t count = 0;
    if (operand) {
        // More pieces than the array holds make the operand unrenderable instead of writing past
        // its end.
        if (operand->fields.size() > names.size()) return std::nullopt;
        for (const std::string& f : operand->fields) names[count++] = f;
    }
    // The length test leaves at least one character between "<_" and ">". For "<_Zdn>", six
    // characters long, the cut below starts at 2 and takes 3, giving "Zdn".
    if (count == 0 && symbol.size() > 3 && symbol.starts_with("<_")) {
        // A tied operand repeats the one whose field has its name: "<_Rdn>" is field Rdn.
        const std::string_view tied = symbol.substr(2, symbol.size() - 3);
        // A field of that name wins. Failing that, an operand of that name lends its whole field
        // list, which may have several pieces under other names.
        if (const A64Field* f = c.form->field(tied)) {
            names[count++] = f->name;
        } else if (const A64Operand* repeated = shown.operand("<" + std::string(tied) + ">")) {
            if (repeated->fields.size() > names.size()) return std::nullopt;
            for (const std::string& f : repeated->fields) names[count++] = f;
        }
    }
    // An empty result is also how renderClassOperand learns that a class has no bits in the word.
    if (count == 0) return std::nullopt;
    // The Advanced SIMD element index is H:L:M with H the lowest of them in the word; the
    // table lists field pieces from the highest bit down.
    if (reverseFields) std::reverse(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
    OperandValue v;
    for (std::size_t i = 0; i < count; ++i) {
        const A64Field* f = c.form->field(names[i]);
        if (!f || v.width + f->width > 32) return std::nullopt;
        // Each piece pushes the earlier ones up: 10 followed by 011 gives 10011, value 19 and
        // width 5. The first piece is not shifted, because a single field of 32 bits would mean a
        // shift by 32, which is undefined for a 32-bit type.
        v.value = (v.width ? v.value << f->width : 0) | extractBits(c.word, f->lsb, f->width);
        v.width += f->width;
    }
    return v;
}

// The by-element index H:L:M (or H:L): H at bit 11, below L and M at bits 21 and 20.
bool isByElementIndex(std::string_view symbol, const A64RenderContext& c) {
    const A64Operand* operand = c.shown().operand(symbol);
    // Exactly two pieces are expected, so an index split in any other way keeps its list order.
    // With H at 1 and the lower piece at 10, reversing gives 110, index 6; the list order would
    // give 101, index 5.
    if (!operand || operand->fields.size() != 2) return false;
    const A64Field* high = c.form->field(operand->fields.back());
    const A64Field* low = c.form->field(operand->fields.front());
    return high && low && high->lsb == 11 && (low->lsb == 20 || low->lsb == 21);
}

// On failure the view is untouched, so callers can test one prefix after another on the same text.
// On success the prefix is gone, and later tests see what remains.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// "8" b, "16" h, "32" s, "64" d, "128" q; the rest of the text is left in place.
std::optional<char> consumeElementBits(std::string_view& text) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> sizes = {
        {{"128", 'q'}, {"16", 'h'}, {"32", 's'}, {"64", 'd'}, {"8", 'b'}}};
    // No size in the table is a prefix of another, so the order of entries does not affect the
    // result. "32ExtSXTW32" gives 's' and leaves "ExtSXTW32".
    for (const auto& [bits, letter] : sizes)
        if (consume(text, bits)) return letter;
    return std::nullopt;
}

// log2 of an access size in bytes given in bits ("8" 0 ... "128" 4).
std::optional<int> shiftOfBits(std::string_view bits) {
    static constexpr std::array<std::string_view, 5> sizes = {"8", "16", "32", "64", "128"};
    // The index is the answer: "32" sits at 2, and 4 bytes are 1 << 2. The whole text has to
    // match, so a suffix such as "Only" must be removed first.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (bits == sizes[i]) return static_cast<int>(i);
    return std::nullopt;
}

// A letter of 0 gives the bare name. Numbers past 31 wrap, so 33 with 'd' is "z1.d".
std::string zName(std::uint32_t n, char letter) {
    std::string text = "z" + std::to_string(n % 32);
    if (letter) {
        text += '.';
        text += letter;
    }
    return text;
}

// "{ z0.b, z1.b }" or, for consecutive lists of four that LLVM writes as a range, "{ z0.b - z3.b }".
std::string registerList(char prefix, std::uint32_t first, int count, std::uint32_t stride, std::string_view suffix,
                         bool range) {
    // Lists wrap around: after z31 comes z0, after p15 comes p0.
    const std::uint32_t registers = prefix == 'p' ? 16 : 32;
    const auto name = [&](std::uint32_t n) {
        return std::string(1, prefix) + std::to_string(n % registers) + std::string(suffix);
    };
    // The end of a range is computed from the stride and count, but the text shows no stride, so a
    // range is meant for consecutive registers.
    if (range) return "{ " + name(first) + " - " + name(first + stride * static_cast<std::uint32_t>(count - 1)) + " }";
    std::string text = "{ ";
    for (int i = 0; i < count; ++i) {
        if (i) text += ", ";
        text += name(first + stride * static_cast<std::uint32_t>(i));
    }
    return text + " }";
}

// Lists of more than two consecutive Z registers that do not wrap past z31 are written as ranges.
std::string zList(std::uint32_t first, int count, const std::string& suffix) {
    // Four registers from z28 reach exactly 32 and become "{ z28.s - z31.s }". From z30 the sum is
    // 34, so they are listed one by one as z30, z31, z0, z1.
    return registerList('z', first, count, 1, suffix, count > 2 && first + static_cast<std::uint32_t>(count) <= 32);
}

std::string predicatePatternName(std::uint32_t pattern) {
    static constexpr std::array<std::string_view, 14> low = {"pow2", "vl1", "vl2", "vl3", "vl4", "vl5", "vl6",
                                                             "vl7", "vl8", "vl16", "vl32", "vl64", "vl128", "vl256"};
    // The encoding is the index into the table, so its order matters. Values 14 to 28 have no name
    // and are written as numbers, such as "#14".
    if (pattern < low.size()) return std::string(low[pattern]);
    if (pattern == 29) return "mul4";
    if (pattern == 30) return "mul3";
    if (pattern == 31) return "all";
    return "#" + std::to_string(pattern);
}

// SVE prefetch operations: load or store, cache level 1-3, keep or stream.
std::string prefetchName(std::uint32_t op) {
    static constexpr std::array<std::string_view, 16> names = {
        "pldl1keep", "pldl1strm", "pldl2keep", "pldl2strm", "pldl3keep", "pldl3strm", "", "",
        "pstl1keep", "pstl1strm", "pstl2keep", "pstl2strm", "pstl3keep", "pstl3strm", "", ""};
    // The empty entries keep each name at the index equal to its encoding. Operations 6, 7, 14 and
    // 15 therefore come out as numbers, "#6" for instance.
    if (op < names.size() && !names[op].empty()) return std::string(names[op]);
    return "#" + std::to_string(op);
}

// op0:op1:CRn:CRm:op2; registers without a name in that direction (an MSR to a read-only
// register) as "s3_0_c15_c2_0".
std::string systemRegisterName(std::uint32_t encoding, bool written) {
    // The sixteen bits split as 2:3:4:4:3 from the top. 0xDE82 gives op0 3, op1 3, CRn 13, CRm 0
    // and op2 2, so without a table name it would read "s3_3_c13_c0_2".
    const std::uint32_t op0 = encoding >> 14 & 3, op1 = encoding >> 11 & 7, crn = encoding >> 7 & 15,
                        crm = encoding >> 3 & 15, op2 = encoding & 7;
    std::string name = (written ? A64SystemData::writtenRegisterName(op0, op1, crn, crm, op2)
                                : A64SystemData::registerName(op0, op1, crn, crm, op2))
                           .value_or("s" + std::to_string(op0) + "_" + std::to_string(op1) + "_c" + std::to_string(crn) +
                                     "_c" + std::to_string(crm) + "_" + std::to_string(op2));
    asciiLowercase(name);
    return name;
}

// PRFM operations: type (load, instruction, store), target (l1, l2, l3, slc), keep or stream.
std::string memoryPrefetchName(std::uint32_t op) {
    static constexpr std::array<std::string_view, 3> types = {"pld", "pli", "pst"};
    static constexpr std::array<std::string_view, 4> targets = {"l1", "l2", "l3", "slc"};
    const std::uint32_t type = op >> 3 & 3;
    // Two bits of type can hold 3, which is past the table, so operations 24 to 31 are numbers.
    // Operation 19 is type 2, target 1 with the low bit set: "pstl2strm".
    if (type >= types.size()) return "#" + std::to_string(op);
    return std::string(types[type]) + std::string(targets[op >> 1 & 3]) + ((op & 1) ? "strm" : "keep");
}

std::string barrierName(std::uint32_t crm) {
    static constexpr std::array<std::string_view, 16> names = {"", "oshld", "oshst", "osh", "", "nshld", "nshst", "nsh",
                                                               "", "ishld", "ishst", "ish", "", "ld", "st", "sy"};
    // Options 0, 4, 8 and 12 have empty slots and are written as numbers; 11 is "ish" and 12 is
    // "#12".
    if (crm < names.size() && !names[crm].empty()) return std::string(names[crm]);
    return "#" + std::to_string(crm);
}

// ZERO's mask of the eight 64-bit tiles; masks that are exactly one larger tile name it.
std::string tileListText(std::uint32_t mask) {
    if (mask == 0xFF) return "{za}";
    if (mask == 0x55) return "{za0.h}";
    if (mask == 0xAA) return "{za1.h}";
    for (int s = 0; s < 4; ++s)
        if (mask == (0x11u << s)) return "{za" + std::to_string(s) + ".s}";
    // Other masks are spelled out in 64-bit tiles, even when they join two larger ones: 0x33 gives
    // "{za0.d, za1.d, za4.d, za5.d}". An empty mask gives "{}".
    std::string text = "{";
    for (int d = 0; d < 8; ++d) {
        if (!(mask >> d & 1)) continue;
        if (text.size() > 1) text += ", ";
        text += "za" + std::to_string(d) + ".d";
    }
    return text + "}";
}

// The 8-bit floating-point immediate a:b:c:d:efgh is (-1)^a * (16 + efgh) / 16 * 2^n with n from
// b:c:d; every such value is exact in eight decimals.
std::string fpImmediateText(std::uint32_t imm8) {
    const bool negative = (imm8 & 0x80) != 0;
    const int cd = static_cast<int>((imm8 >> 4) & 3);
    // Bit b picks the half of the exponent range: set gives -3 to 0, clear gives 1 to 4. For 0x78,
    // cd is 3 and the exponent 0, so 24/16 prints as "#1.50000000"; for 0x00 the exponent is 1 and
    // the value 2.
    const int exponent = (imm8 & 0x40) ? cd - 3 : cd + 1;
    const double value = (16.0 + static_cast<double>(imm8 & 15)) / 16.0 * std::ldexp(1.0, exponent);
    char text[32];
    std::snprintf(text, sizeof text, "#%s%.8f", negative ? "-" : "", value);
    return text;
}

// In these two families the element size is encoded in the immediate, so the size in the class
// name has to be replaced by the one from N and imms.
bool isSveLogicalImmediateFamily(const A64Form& form) {
    return form.family == "sve_int_log_imm" || form.family == "sve_int_dup_mask_imm";
}

// Scalar FP registers, Advanced SIMD registers and their lists. The endings "Op" and "asZPR"
// change nothing in the text: FPR64Op with 3 is "d3".
Answer renderScalarOrVector(std::string_view cls, std::uint32_t v) {
    std::string_view rest = cls;
    if (consume(rest, "FPR")) {
        const std::optional<char> letter = consumeElementBits(rest);
        if (!letter || !(rest.empty() || rest == "Op" || rest == "asZPR")) return std::nullopt;
        return a64OperandAnswer(std::string(1, *letter) + std::to_string(v));
    }
    if (cls == "V64" || cls == "V128" || cls == "V128_lo") return a64OperandAnswer("v" + std::to_string(v));
    if (consume(rest, "VecList")) {
        static constexpr std::array<std::string_view, 4> counts = {"One", "Two", "Three", "Four"};
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (!consume(rest, counts[i])) continue;
            // What follows the count word is used unchanged as the arrangement. VecListTwo16b with
            // 31 gives "{ v31.16b, v0.16b }", because the list wraps.
            return a64OperandAnswer(registerList('v', v, static_cast<int>(i + 1), 1, "." + std::string(rest), false));
        }
    }
    return std::nullopt;
}

// General registers, where the meaning of number 31 depends on the class: the stack pointer for
// GPR64sp, an amount for GPR64pi, and the zero register for the other plain and shifted classes.
Answer renderGeneral(std::string_view cls, std::uint32_t v) {
    std::string_view rest = cls;
    const auto x = [&](bool sp) { return v == 31 ? std::string(sp ? "sp" : "xzr") : "x" + std::to_string(v); };
    if (cls == "GPR32") return a64OperandAnswer(v == 31 ? "wzr" : "w" + std::to_string(v));
    if (cls == "GPR64" || cls == "GPR64x8" || cls == "GPR64common") return a64OperandAnswer(x(false));
    if (cls == "GPR64sp") return a64OperandAnswer(x(true));
    if (cls == "GPR64as32") return a64OperandAnswer(v == 31 ? "wzr" : "w" + std::to_string(v));
    // Post-index step: 31 stands for the fixed amount spelled in the class name. GPR64pi16 gives
    // "#16" for 31 and "x2" for 2.
    if (consume(rest, "GPR64pi")) return a64OperandAnswer(v == 31 ? "#" + std::string(rest) : x(false));
    if (consume(rest, "GPR64shifted") || consume(rest, "GPR64NoXZRshifted")) {
        const std::optional<int> shift = shiftOfBits(rest);
        if (!shift) return std::nullopt;
        // The size in the name is the access size in bits, turned into a shift. GPR64shifted32
        // with 5 gives "x5, lsl #2", while the 8-bit class has shift 0 and gives just "x5".
        return a64OperandAnswer(*shift ? x(false) + ", lsl #" + std::to_string(*shift) : x(false));
    }
    if (cls == "WSeqPairClassOperand") {
        // The second register is the next number, and the name is chosen per number so that a pair
        // starting at 30 reads "w30, wzr".
        const auto name = [](std::uint32_t n) { return n == 31 ? std::string("wzr") : "w" + std::to_string(n); };
        return a64OperandAnswer(name(v) + ", " + name(v + 1));
    }
    if (cls == "XSeqPairClassOperand" || cls == "MrrsMssrPairClassOperand") {
        const auto name = [](std::uint32_t n) { return n == 31 ? std::string("xzr") : "x" + std::to_string(n); };
        return a64OperandAnswer(name(v) + ", " + name(v + 1));
    }
    // The field counts from the first register the class allows, so 3 means w15 here and w11 in
    // the class below.
    if (cls == "MatrixIndexGPR32Op12_15") return a64OperandAnswer("w" + std::to_string(12 + v));
    if (cls == "MatrixIndexGPR32Op8_11") return a64OperandAnswer("w" + std::to_string(8 + v));
    return std::nullopt;
}

// SVE registers, predicates and their lists. Exact names such as ZPRAny and PPRAny come before
// their prefixes, because the prefix branches demand an element size and would return nothing for
// "Any".
Answer renderScalable(std::string_view cls, std::uint32_t v, const A64RenderContext& c) {
    std::string_view rest = cls;
    if (cls == "ZPRAny") return a64OperandAnswer(zName(v, 0));
    if (consume(rest, "ZPR")) {
        // A "3b" or "4b" in the name stands in front of the element size and has to go before the
        // size can be read. The register number is already complete in v.
        if (!consume(rest, "3b")) consume(rest, "4b");
        std::optional<char> letter = consumeElementBits(rest);
        if (!letter) return std::nullopt;
        // The letter from the name is overwritten here. With N 0 and imms 100000 the element is 16
        // bits wide, so the register is shown with ".h" whatever the class says.
        if (isSveLogicalImmediateFamily(*c.form)) {
            const auto n = c.form->fieldValue("N", c.word);
            const auto imms = c.form->fieldValue("imms", c.word);
            if (!n || !imms) return std::nullopt;
            letter = logicalImmediateElementLetter(*n, *imms);
            if (!letter) return std::nullopt;
        }
        std::string text = zName(v, *letter);
        if (rest.empty()) return a64OperandAnswer(text);
        // Vector offsets of gathers and scatters: "ExtSXTW32" is "sxtw #2", "...8Only" no amount.
        static constexpr std::array<std::string_view, 3> extends = {"LSL", "SXTW", "UXTW"};
        if (!consume(rest, "Ext")) return std::nullopt;
        for (std::string_view e : extends) {
            if (!consume(rest, e)) continue;
            // "Only" must be cut off before the size is read, since shiftOfBits matches whole
            // texts. ZPR32ExtSXTW8Only with 1 gives "z1.s, sxtw".
            const bool only = rest.ends_with("Only");
            if (only) rest.remove_suffix(4);
            const std::optional<int> shift = shiftOfBits(rest);
            if (!shift) return std::nullopt;
            std::string name(e);
            asciiLowercase(name);
            // An LSL by 0 is left out altogether, whereas SXTW and UXTW are still written without
            // an amount because they change how the offset is widened. ZPR64ExtLSL64 with 2 gives
            // "z2.d, lsl #3".
            if (e == "LSL" && *shift == 0) return a64OperandAnswer(text);
            text += ", " + name;
            if (*shift && !only) text += " #" + std::to_string(*shift);
            return a64OperandAnswer(text);
        }
        return std::nullopt;
    }
    if (cls == "PPRAny" || cls == "PPR3bAny") return a64OperandAnswer("p" + std::to_string(v));
    if (consume(rest, "PPR")) {
        const std::optional<char> letter = consumeElementBits(rest);
        if (!letter || !rest.empty()) return std::nullopt;
        return a64OperandAnswer("p" + std::to_string(v) + "." + *letter);
    }
    if (cls == "PNRAny_p8to15") return a64OperandAnswer("pn" + std::to_string(v + 8));
    if (consume(rest, "PNR")) {
        const std::optional<char> letter = consumeElementBits(rest);
        if (!letter) return std::nullopt;
        // The field holds the distance from pn8, so 0 is pn8 and 7 is pn15; without the ending it
        // is the register number itself.
        const std::uint32_t n = rest == "_p8to15" ? v + 8 : v;
        if (!rest.empty() && rest != "_p8to15") return std::nullopt;
        return a64OperandAnswer("pn" + std::to_string(n) + "." + *letter);
    }
    if (consume(rest, "PP_")) {
        if (rest.empty()) return std::nullopt;
        const char letter = rest[0];
        rest.remove_prefix(1);
        if (!rest.empty() && rest != "_mul_r") return std::nullopt;
        // With "_mul_r" the field counts pairs: PP_h_mul_r with 3 gives "{ p6.h, p7.h }". Without
        // it the field is the first register, and a list from p15 continues at p0.
        const std::uint32_t first = rest.empty() ? v : v * 2;
        return a64OperandAnswer(registerList('p', first % 16, 2, 1, std::string(".") + letter, false));
    }
    // Z_b, ZZ_b, ZZZ_b, ZZZZ_b, with "_mul_r" (the field counts groups) or "_strided".
    int count = 0;
    while (consume(rest, "Z")) ++count;
    if (count >= 1 && count <= 4 && consume(rest, "_") && !rest.empty()) {
        const char letter = rest[0];
        rest.remove_prefix(1);
        const std::string suffix = std::string(".") + letter;
        if (rest.empty()) return a64OperandAnswer(zList(v, count, suffix));
        // Scaling by the count keeps groups aligned: ZZZZ_s_mul_r with 7 starts at 28 and gives "{
        // z28.s - z31.s }".
        if (rest == "_mul_r") return a64OperandAnswer(zList(v * static_cast<std::uint32_t>(count), count, suffix));
        if (rest == "_strided") {
            // Two registers 8 apart from z0-z7 or z16-z23; four registers 4 apart from z0-z3 or z16-z19.
            const std::uint32_t low = count == 2 ? 8 : 4;
            // The low part selects the register within a block and the high part selects the block
            // at z0 or z16. For pairs, 9 gives 16 + 1, so z17 and z25; for fours, 5 gives z17,
            // z21, z25 and z29.
            const std::uint32_t first = (v / low) * 16 + v % low;
            return a64OperandAnswer(registerList('z', first, count, low, std::string(".") + letter, false));
        }
    }
    return std::nullopt;
}

// SME array, tile and lookup-table names. The bare MatrixOp is tested first because the prefix
// branch below requires an element size.
Answer renderMatrix(std::string_view cls, std::uint32_t v) {
    std::string_view rest = cls;
    if (cls == "MatrixOp") return a64OperandAnswer("za");
    if (cls == "ZTR") return a64OperandAnswer("zt0");
    if (consume(rest, "MatrixOp") || consume(rest, "TileOp")) {
        const std::optional<char> letter = consumeElementBits(rest);
        if (!letter || !rest.empty()) return std::nullopt;
        return a64OperandAnswer("za" + std::to_string(v) + "." + *letter);
    }
    if (consume(rest, "TileVectorOp")) {
        if (rest.empty() || (rest[0] != 'H' && rest[0] != 'V')) return std::nullopt;
        const char direction = rest[0] == 'H' ? 'h' : 'v';
        rest.remove_prefix(1);
        const std::optional<char> letter = consumeElementBits(rest);
        if (!letter || !rest.empty()) return std::nullopt;
        // The slice direction goes between tile number and element size: TileVectorOpH16 with 1
        // gives "za1h.h".
        return a64OperandAnswer("za" + std::to_string(v) + direction + "." + *letter);
    }
    return std::nullopt;
}

// Immediates and named operations, tried last. Specific names stand before the general patterns
// that would also match them. Each successful consume on rest ends in a return, so later tests
// still see the full class name; a new branch has to keep to that.
Answer renderClassImmediate(std::string_view cls, OperandValue v, const A64RenderContext& c) {
    std::string_view rest = cls;
    const auto signedValue = [&] { return signExtend(v.value, v.width); };
    if (consume(rest, "VectorIndex")) return a64OperandAnswer("[" + std::to_string(v.value) + "]");
    if (consume(rest, "sme_elm_idx")) return a64OperandAnswer(std::to_string(v.value));
    if (consume(rest, "imm0_") || consume(rest, "timm0_") || consume(rest, "timm32_") || cls == "i32imm" ||
        cls == "uimm6" || cls == "uimm8_32b" || cls == "uimm8_64b")
        return a64OperandAnswer("#" + a64HexText(v.value));
    // The sign is bit 9 of the field, and the scale is applied after extension: 0x3FF is -1 and
    // becomes -8.
    if (cls == "simm10Scaled") return a64OperandAnswer("#" + signedHexText(signExtend(v.value, 10) * 8));
    if (consume(rest, "simm5_") || consume(rest, "simm8_") || cls == "simm6_32b")
        return a64OperandAnswer("#" + signedHexText(signedValue()));
    // "uimm1s4range": the first of four consecutive slices, v * 4, written "4:7".
    for (const auto& [name, step] : {std::pair<std::string_view, std::uint32_t>{"uimm0s2range", 2}, {"uimm1s2range", 2},
                                     {"uimm2s2range", 2}, {"uimm3s2range", 2}, {"uimm0s4range", 4},
                                     {"uimm1s4range", 4}, {"uimm2s4range", 4}}) {
        if (cls != name) continue;
        return a64OperandAnswer(std::to_string(v.value * step) + ":" + std::to_string(v.value * step + step - 1));
    }
    // This has to precede the general scaled rule, which would also match the name but write "#"
    // instead of brackets. A field of 2 gives "[16]".
    if (cls == "uimm3s8") return a64OperandAnswer("[" + std::to_string(v.value * 8) + "]"); // a ZT0 byte offset
    // uimm<bits>s<scale> and simm<bits>s<scale>: the field times the scale.
    const bool isSigned = consume(rest, "simm");
    if (isSigned || consume(rest, "uimm")) {
        const std::size_t s = rest.find('s');
        // Range classes not listed above are refused here, because their names also contain an 's'
        // followed by a step and would be misread as a scale.
        if (s == std::string_view::npos || rest.find("range") != std::string_view::npos) return std::nullopt;
        std::int64_t scale = 0;
        for (char ch : rest.substr(s + 1)) {
            if (ch < '0' || ch > '9') return std::nullopt;
            scale = scale * 10 + (ch - '0');
        }
        // The sign bit comes from the width actually read from the word, not from the digits in
        // the name. For simm7s16 a field of 0x7F is -1 and gives -16; for uimm12s8 a field of 3
        // gives 24.
        const std::int64_t value = (isSigned ? signedValue() : std::int64_t{v.value}) * scale;
        return a64OperandAnswer("#" + signedHexText(value));
    }
    // MOVI/MVNI/ORR/BIC shifts: bytes for "lsl", ones shifted in for "msl"; a zero "lsl" is not written.
    if (cls == "logical_vec_shift" || cls == "logical_vec_hw_shift")
        return a64OperandAnswer(v.value ? ", lsl #" + std::to_string(v.value * 8) : std::string());
    // These shift texts carry their own leading comma, which lets a zero "lsl" vanish without
    // leaving a separator behind. An "msl" is written for both values, 8 for 0 and 16 for 1.
    if (cls == "move_vec_shift") return a64OperandAnswer(", msl #" + std::to_string(v.value ? 16 : 8));
    // sh:imm8, the byte shifted left by 8 when sh is set; a shifted zero keeps its shift.
    for (std::string_view prefix : {"addsub_imm8_opt_lsl_i", "cpy_imm8_opt_lsl_i"}) {
        if (!cls.starts_with(prefix)) continue;
        const std::uint32_t imm8 = v.value & 0xFF;
        const bool shifted = (v.value >> 8 & 1) != 0;
        // Without this case 0x100 would multiply out to 0 and look the same as the unshifted
        // encoding.
        if (imm8 == 0 && shifted) return a64OperandAnswer("#0, lsl #8");
        // The byte is signed for the cpy classes and unsigned for addsub. A value of 0x1FF is
        // therefore -1 * 256 = -256 in the first and 255 * 256 = 65280 in the second.
        const std::int64_t value = prefix.starts_with("cpy") ? signExtend(imm8, 8) : std::int64_t{imm8};
        return a64OperandAnswer("#" + signedHexText(value * (shifted ? 256 : 1)));
    }
    if (cls == "sve_pred_enum") return a64OperandAnswer(predicatePatternName(v.value));
    if (cls == "sve_prfop") return a64OperandAnswer(prefetchName(v.value));
    if (cls == "sve_vec_len_specifier_enum") return a64OperandAnswer(v.value ? "vlx4" : "vlx2");
    if (cls == "sys_cr_op") return a64OperandAnswer("c" + std::to_string(v.value));
    // Fixed-point conversions encode 64 - fraction bits.
    if (cls.starts_with("fixedpoint_")) {
        // 32-bit integers keep the top bit of the six-bit scale set: 32 + the field.
        const int scale = cls.ends_with("_i32") ? 32 + static_cast<int>(v.value & 31) : static_cast<int>(v.value);
        // In an "_i32" class a field of 24 gives scale 56 and "#8". The mask above makes the
        // result the same whether or not the field includes the top bit.
        return a64OperandAnswer("#" + std::to_string(64 - scale));
    }
    if (cls == "simdimmtype10") {
        // Each of the eight bits widens to a whole byte of the 64-bit mask, so 00000101 becomes
        // 0xFF00FF.
        std::uint64_t mask = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v.value >> bit & 1) mask |= std::uint64_t{0xFF} << (8 * bit);
        return a64OperandAnswer("#" + a64HexText(mask));
    }
    if (cls == "prfop") return a64OperandAnswer(memoryPrefetchName(v.value));
    if (cls == "rprfop") {
        // Range prefetch: load or store, keep or stream; other values have no name.
        static constexpr std::array<std::string_view, 6> names = {"pldkeep", "pstkeep", "", "", "pldstrm", "pststrm"};
        // Values 2, 3 and those from 6 up are written as numbers.
        if (v.value < names.size() && !names[v.value].empty()) return a64OperandAnswer(std::string(names[v.value]));
        return a64OperandAnswer("#" + std::to_string(v.value));
    }
    if (cls == "btihint_op") {
        static constexpr std::array<std::string_view, 4> targets = {"", "c", "j", "jc"};
        // The low bit is dropped and the two above it choose the target, so 4 is "j" and 6 is
        // "jc". Target 0 gives an empty text, which still counts as an answer.
        return a64OperandAnswer(std::string(targets[v.value >> 1 & 3]));
    }
    // PSTATE fields: op1:op2 with the immediate in CRm, op1:CRm<3:1>:op2, or the SVCR field CRm<3:1>.
    if (cls == "pstatefield4_op" || cls == "pstatefield1_op" || cls == "svcr_op") {
        // The starting values of 3 and 3 are those of the SVCR class, whose field contains neither
        // op1 nor op2. CRm is read straight from the word at bits 8 to 11, so the one-bit class
        // can skip the CRm bits in the middle of its value.
        std::uint32_t op1 = 3, op2 = 3, crm = extractBits(c.word, 8, 4);
        if (cls == "pstatefield4_op") {
            op1 = v.value >> 3 & 7;
            op2 = v.value & 7;
        } else if (cls == "pstatefield1_op") {
            op1 = v.value >> 6 & 7;
            op2 = v.value & 7;
        }
        // The last argument separates the class whose CRm is the immediate from the two where CRm
        // helps to name the field.
        const auto field = pstateFieldOfForm(op1, op2, crm, cls == "pstatefield4_op");
        if (!field) return std::nullopt;
        std::string name = field->name;
        asciiLowercase(name);
        return a64OperandAnswer(name);
    }
    if (cls == "barrier_nxs_op") {
        static constexpr std::array<std::string_view, 4> names = {"oshnxs", "nshnxs", "ishnxs", "synxs"};
        return a64OperandAnswer(std::string(names[v.value & 3]));
    }
    // ISB shows its option as a number, so 15 is "#15" there and "sy" in the other forms.
    if (cls == "barrier_op") return a64OperandAnswer(c.form->name == "ISB" ? "#" + std::to_string(v.value) : barrierName(v.value));
    if (cls == "mrs_sysreg_op" || cls == "msr_sysreg_op") return a64OperandAnswer(systemRegisterName(v.value, cls == "msr_sysreg_op"));
    if (cls == "MatrixTileList") return a64OperandAnswer(tileListText(v.value));
    // The field stores the amount minus one, so 0 means "#1".
    if (cls == "sve_incdec_imm") return a64OperandAnswer("#" + std::to_string(v.value + 1));
    if (consume(rest, "sve_elm_idx_extdup_")) return a64OperandAnswer("[" + std::to_string(v.value) + "]");
    // Right shifts of N-bit elements encode 2N - amount over the element size bit; left shifts the amount.
    for (std::string_view prefix : {"vecshiftR", "tvecshiftR"}) {
        std::string_view bits = cls;
        if (!consume(bits, prefix)) continue;
        // Narrowing shifts name the source element; the amount is up to the result's size.
        const bool narrow = bits.ends_with("Narrow");
        if (narrow) bits.remove_suffix(6);
        const std::optional<int> shift = shiftOfBits(bits);
        // The shift formula covers elements up to 64 bits, and a narrowing from 8 bits has no
        // smaller result size.
        if (!shift || *shift > 3 || (narrow && *shift == 0)) return std::nullopt;
        const std::uint32_t n = (8u << *shift) >> (narrow ? 1 : 0);
        // The OR supplies the size bit when the field lacks it and keeps the amount between 1 and
        // n. For vecshiftR16Narrow n is 8, and both 13 and 5 give 16 - 13 = 3.
        return a64OperandAnswer("#" + std::to_string(2 * n - ((v.value & (2 * n - 1)) | n)));
    }
    if (consume(rest, "vecshiftL")) {
        const std::optional<int> shift = shiftOfBits(rest);
        if (!shift || *shift > 3) return std::nullopt;
        // The mask removes the size bit above the amount: for vecshiftL16, 10011 becomes 0011, a
        // shift of 3.
        return a64OperandAnswer("#" + std::to_string(v.value & ((8u << *shift) - 1)));
    }
    if (cls == "fpimm16" || cls == "fpimm32" || cls == "fpimm64" || cls == "fpimm8") return a64OperandAnswer(fpImmediateText(v.value));
    if (cls == "sve_fpimm_half_one") return a64OperandAnswer(v.value ? "#1.0" : "#0.5");
    if (cls == "sve_fpimm_half_two") return a64OperandAnswer(v.value ? "#2.0" : "#0.5");
    if (cls == "sve_fpimm_zero_one") return a64OperandAnswer(v.value ? "#1.0" : "#0.0");
    if (cls == "complexrotateop") return a64OperandAnswer("#" + std::to_string(v.value * 90));
    // One bit chooses between the two odd rotations, 90 for 0 and 270 for 1.
    if (cls == "complexrotateopodd") return a64OperandAnswer("#" + std::to_string(v.value * 180 + 90));
    return std::nullopt;
}

} // namespace

// With N clear, the highest zero bit of imms tells the element size: imms 101111 has it at bit 4,
// which means 16 bits. If that zero is at bit 0, or there is none, no element size exists and
// nothing is returned.
std::optional<char> logicalImmediateElementLetter(std::uint32_t n, std::uint32_t imms) {
    if (n == 1) return 'd';
    const std::uint32_t inverted = ~imms & 0x3F;
    if (inverted == 0) return std::nullopt;
    const int top = 31 - std::countl_zero(inverted);
    if (top == 5) return 's';
    if (top == 4) return 'h';
    // Elements of 8 bits, and of 4 and 2 bits (imms 1110xx and 11110x) that repeat into bytes.
    return top >= 1 ? std::optional<char>('b') : std::nullopt;
}

std::optional<A64OperandText> renderSveLogicalImmediate(const A64RenderContext& c) {
    const auto n = c.form->fieldValue("N", c.word);
    const auto imms = c.form->fieldValue("imms", c.word);
    const auto immr = c.form->fieldValue("immr", c.word);
    if (!n || !imms || !immr) return std::nullopt;
    const std::optional<char> letter = logicalImmediateElementLetter(*n, *imms);
    const std::optional<std::uint64_t> mask = decodeBitMasks(*n, *imms, *immr, 64);
    if (!letter || !mask) return std::nullopt;
    const int bits = *letter == 'b' ? 8 : *letter == 'h' ? 16 : *letter == 's' ? 32 : 64;
    // The mask is decoded across 64 bits and cut to one element here. 64-bit elements skip the cut
    // because a shift by 64 is undefined.
    const std::uint64_t element = bits == 64 ? *mask : *mask & ((std::uint64_t{1} << bits) - 1);
    // The MOV alias writes an element that a signed 16-bit number holds as that number.
    const std::int64_t signedElement = signExtend(element, bits);
    // Under MOV a 16-bit element 0xFF00 is written as -256; in other forms it stays unsigned
    // hexadecimal. Neither text gets a "#" here.
    if (c.alias && c.alias->name == "MOV" && signedElement >= -32768 && signedElement <= 32767)
        return a64OperandAnswer(signedHexText(signedElement));
    return a64OperandAnswer(a64HexText(element));
}

// Matches the symbol from the end of the rule name, because the class itself may contain
// underscores. "op_cpy_imm8_opt_lsl_i8_imm" with "<imm>" gives "cpy_imm8_opt_lsl_i8". Anything
// that does not fit this shape returns nothing.
std::optional<std::string_view> operandClassOf(std::string_view ruleName, std::string_view display) {
    if (!ruleName.starts_with("op_") || display.size() < 3 || display.front() != '<' || display.back() != '>')
        return std::nullopt;
    const std::size_t inner = display.size() - 2;
    // Room is required for "op_", at least one character of class, the underscore and the symbol,
    // which keeps the cuts below within the text.
    if (ruleName.size() < 3 + 1 + inner + 1) return std::nullopt;
    if (ruleName.substr(ruleName.size() - inner) != display.substr(1, inner)) return std::nullopt;
    if (ruleName[ruleName.size() - inner - 1] != '_') return std::nullopt;
    std::string_view cls = ruleName.substr(3, ruleName.size() - 3 - inner - 1);
    while (cls.ends_with('_')) cls.remove_suffix(1);
    // The result is a view into ruleName and must not outlive the text behind it.
    return cls;
}

std::optional<A64OperandText> renderClassOperand(std::string_view operandClass, std::string_view symbol,
                                                 const A64RenderContext& c) {
    // Scalable forms are excluded because their index pieces are already listed in the order of
    // significance.
    const bool simdIndex = operandClass.starts_with("VectorIndex") && !c.form->family.starts_with("sve") &&
                           isByElementIndex(symbol, c);
    const std::optional<OperandValue> v = operandValue(symbol, c, simdIndex);
    // These two have a fixed name, so they are answered whether or not a value was found; the 0 is
    // not used.
    if (operandClass == "MatrixOp" || operandClass == "ZTR") return renderMatrix(operandClass, 0);
    // The whole array seen as elements of a size: "za.d".
    std::string_view arrayOf = operandClass;
    // A sized matrix class without a field means the whole array, "za.d" for MatrixOp64. With a
    // field it goes on to renderMatrix and names a tile, such as "za1.d".
    if (!v && consume(arrayOf, "MatrixOp")) {
        const std::optional<char> letter = consumeElementBits(arrayOf);
        return letter && arrayOf.empty() ? a64OperandAnswer(std::string("za.") + *letter) : std::nullopt;
    }
    // Classes of one value, with no field in the word.
    if (operandClass == "VectorIndex0") return a64OperandAnswer("[0]");
    if (operandClass == "VectorIndex1") return a64OperandAnswer("[1]");
    if (operandClass == "sme_elm_idx0_0") return a64OperandAnswer("0");
    if (operandClass == "uimm0s2range") return a64OperandAnswer("0:1");
    // The missing value is what tells TSB from the other barriers, which carry their option in the
    // word.
    if (operandClass == "barrier_op" && !v) return a64OperandAnswer("csync"); // TSB has one operation
    if (operandClass == "uimm0s4range") return a64OperandAnswer("0:3");
    // Byte tiles: there is only tile 0.
    if (!v && operandClass.starts_with("TileVectorOp") && operandClass.ends_with("8"))
        return renderMatrix(operandClass, 0);
    // From here on a number is required. A class with no field that was not answered above cannot
    // be rendered.
    if (!v) return std::nullopt;
    // The first renderer to answer wins. The test is whether an answer exists, not whether its
    // text is non-empty, so operands that are rightly written as nothing also stop the search.
    if (Answer a = renderScalarOrVector(operandClass, v->value)) return a;
    if (Answer a = renderGeneral(operandClass, v->value)) return a;
    if (Answer a = renderScalable(operandClass, v->value, c)) return a;
    if (Answer a = renderMatrix(operandClass, v->value)) return a;
    return renderClassImmediate(operandClass, *v, c);
}

} // namespace kx
