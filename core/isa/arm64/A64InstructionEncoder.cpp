/*
 * Turns one parsed assembly line (mnemonic, address, operands) into the A64 instruction words that
 * can express it. encodeCandidates picks a helper by mnemonic; the helper checks operand kinds and
 * ranges, rewrites aliases such as cmp or mul to the real instruction, and names table forms with
 * their field values for A64FormEncoder to build. A line may yield several words, in the order the
 * forms were tried. Failure has two shapes: registerOperand throws with the operand's index when a
 * register is missing or of the wrong kind, while other mismatches give an empty list. The helpers
 * hold no state, so a result depends on the arguments and the encoding table alone.
 */
#include "isa/arm64/A64InstructionEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>

#include "isa/arm64/A64FormEncoder.h"
#include "isa/arm64/A64OperandParser.h"
#include "isa/CodeAssembler.h"

namespace kx {
namespace {

using Operands = std::vector<A64AsmOperand>;
using Words = std::vector<std::uint32_t>;

// Returned as it stands; the other mnemonics go through A64FormEncoder.
constexpr std::uint32_t nopWord = 0xD503201F;
// Number 31 is also the stack pointer's, so code that cares which one was typed must test isSP or
// isZR and not the number.
constexpr int registerZR = 31;
constexpr int registerLR = 30;
// These go unchanged into the "shift" field. LSR is 1, so a test such as kind > shiftASR lets LSL,
// LSR and ASR through and refuses ROR.
constexpr int shiftLSL = 0, shiftASR = 2, shiftROR = 3;
// These go unchanged into the "option" field. Of the four, only 3 and 7 read the whole X register;
// 2 and 6 widen a W register.
constexpr int optionUXTW = 2, optionUXTX = 3, optionSXTW = 6, optionSXTX = 7;

// Changes ASCII letters only and ignores the locale, because the result becomes part of a form
// name that must match the table exactly.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// "ADD" + "X" + "ri": the table names its 32- and 64-bit forms with a W or X after the stem.
std::string sized(std::string_view stem, bool is64, std::string_view suffix) {
    // For example, "ADD", true and "ri" give "ADDXri", and "CSINC", false and "r" give "CSINCWr".
    return std::string(stem) + (is64 ? "X" : "W") + std::string(suffix);
}

// Also the exclusive upper limit for shift amounts and bit numbers on that register.
int widthOf(const A64AsmRegister& r) { return r.is64 ? 64 : 32; }

// Stands in for the operand an alias leaves out, as in cmp, neg, tst and mvn. It is marked as the
// zero register, so the later isZR checks treat it just like a typed one.
A64AsmRegister zeroRegister(bool is64) { return A64AsmRegister{registerZR, is64, false, true}; }

// Two's complement range: 9 bits hold -256 to 255. bits must lie between 1 and 63 for the shifts
// to be valid.
bool inSignedRange(std::int64_t value, int bits) {
    return value >= -(std::int64_t{1} << (bits - 1)) && value < (std::int64_t{1} << (bits - 1));
}

// An immediate written without "#" or a resolved name: an absolute address. One written with
// "#" is an offset from the line's address (from its 4 KiB page for adrp), as disassemblers
// print it ("bl #196").
std::optional<std::uint64_t> addressOperand(const A64AsmOperand& operand, std::uint64_t base) {
    // At base 0x1000, "#196" gives 0x10C4, while a bare 196 is the address 196 itself. A negative
    // offset works through unsigned wraparound.
    if (const auto* imm = operand.as<A64AsmImmediate>())
        return imm->hasHash ? base + static_cast<std::uint64_t>(imm->value) : static_cast<std::uint64_t>(imm->value);
    // A resolved name already carries its absolute address, so base plays no part.
    if (const auto* target = operand.as<A64AsmTarget>()) return target->address;
    return std::nullopt;
}

// The distance to an address operand in words, when it is whole and fits a signed field.
std::optional<std::int64_t> wordDisplacement(const A64AsmOperand& operand, std::uint64_t address, int bits) {
    // The branch's own address is the base, so "#8" always means two words ahead.
    const std::optional<std::uint64_t> target = addressOperand(operand, address);
    if (!target) return std::nullopt;
    // The subtraction is unsigned and wraps; the cast then makes backward targets negative. From
    // 0x1000 to 0xFF8 it gives -8 bytes, so -2 words.
    const auto bytes = static_cast<std::int64_t>(*target - address);
    // bits counts words and not bytes: a 19-bit field reaches from -262144 to 262143 words, about
    // 1 MiB either way.
    if (bytes % 4 != 0 || !inSignedRange(bytes / 4, bits)) return std::nullopt;
    return bytes / 4;
}

// Null means either that there is no such operand or that it is of another kind. Callers that must
// tell these apart also check ops.size().
const A64AsmImmediate* immediate(const Operands& ops, std::size_t index) {
    return index < ops.size() ? ops[index].as<A64AsmImmediate>() : nullptr;
}

// Null for an extend such as "uxtw #2" too, so the shifted-register forms refuse those operands.
const A64AsmShift* shift(const Operands& ops, std::size_t index) {
    return index < ops.size() ? ops[index].as<A64AsmShift>() : nullptr;
}

// Returns an optional and not the bare code, because code 0 (eq) is a valid condition.
std::optional<int> condition(const Operands& ops, std::size_t index) {
    const A64AsmCondition* c = index < ops.size() ? ops[index].as<A64AsmCondition>() : nullptr;
    return c ? std::optional<int>(c->code) : std::nullopt;
}

// A 32-bit operation takes values from -2^31 to 2^32 - 1 and keeps their low 32 bits.
std::optional<std::uint64_t> valueAtWidth(std::int64_t value, int width) {
    // The 64-bit case keeps the bit pattern, so -1 becomes sixty-four ones.
    if (width == 64) return static_cast<std::uint64_t>(value);
    // Both spellings of a 32-bit pattern are taken: -1 and 4294967295 each give 0xFFFFFFFF.
    // Anything wider is refused here, since the mask below would silently drop its top bits.
    if (value < -(std::int64_t{1} << 31) || value > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint64_t>(value) & 0xFFFFFFFFu;
}

Words conditionalBranch(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    // Skips the "b." that the dispatcher has matched, so "b.eq" looks up "eq". An unknown suffix
    // gives an empty result.
    const std::optional<int> code = A64OperandParser::conditionCode(mnemonic.substr(2));
    if (!code || ops.size() != 1) return {};
    const auto imm19 = wordDisplacement(ops[0], address, 19);
    if (!imm19) return {};
    // The displacement stays signed; it is counted in words, as the field expects.
    return A64FormEncoder::encodeWithForms({"Bcc"}, {{"imm19", *imm19}, {"cond", *code}});
}

Words registerBranch(std::string_view mnemonic, const Operands& ops) {
    // A bare "ret" returns through x30. With an operand, or for br and blr, the register must be
    // given, and registerOperand throws when it is missing.
    int rn = registerLR;
    if (mnemonic != "ret" || !ops.empty()) rn = A64InstructionEncoder::registerOperand(ops, 0, false, true).number;
    return A64FormEncoder::encodeWithForms({upper(mnemonic)}, {{"Rn", rn}});
}

Words immediateBranch(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    if (ops.size() != 1) return {};
    // 26 bits of words reach about 128 MiB either way, far more than the 19 bits of the
    // conditional branches.
    const auto imm26 = wordDisplacement(ops[0], address, 26);
    if (!imm26) return {};
    return A64FormEncoder::encodeWithForms({upper(mnemonic)}, {{"imm26", *imm26}});
}

Words compareBranch(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    // Read before the operand count is checked, which is fine because registerOperand tests the
    // index itself. A line without operands therefore throws instead of returning an empty list.
    const A64AsmRegister rt = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    if (ops.size() != 2) return {};
    const auto imm19 = wordDisplacement(ops[1], address, 19);
    if (!imm19) return {};
    // The form name has no suffix after the size letter: "cbz w3" gives "CBZW".
    return A64FormEncoder::encodeWithForms({sized(upper(mnemonic), rt.is64, "")}, {{"Rt", rt.number}, {"imm19", *imm19}});
}

Words testBranch(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    const A64AsmRegister rt = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    const A64AsmImmediate* bit = immediate(ops, 1);
    // The unsigned comparison refuses negative bit numbers along with those at or above the
    // register's width. The size test comes first and keeps ops[2] below within bounds.
    if (ops.size() != 3 || !bit || static_cast<std::uint64_t>(bit->value) >= static_cast<std::uint64_t>(widthOf(rt)))
        return {};
    const auto imm14 = wordDisplacement(ops[2], address, 14);
    if (!imm14) return {};
    // Bit numbers below 32 belong to the W form, whatever register was typed.
    const std::string name = upper(mnemonic);
    // The bit number is split over two fields: bit 35 gives b5 = 1 and b40 = 3, bit 5 gives b5 = 0
    // and b40 = 5. Both forms are offered, and the one that cannot hold this b5 adds no word.
    return A64FormEncoder::encodeWithForms(
        {name + "W", name + "X"},
        {{"Rt", rt.number}, {"b5", bit->value >> 5}, {"b40", bit->value & 31}, {"imm14", *imm14}});
}

Words exception(std::string_view mnemonic, const Operands& ops) {
    const A64AsmImmediate* value = immediate(ops, 0);
    if (ops.size() != 1 || !value) return {};
    // As an unsigned number a negative value is huge, so this one test covers both ends of the
    // range. udf skips it and passes its value on as typed.
    if (mnemonic != "udf" && static_cast<std::uint64_t>(value->value) > 0xFFFF) return {};
    return A64FormEncoder::encodeWithForms({upper(mnemonic)}, {{"imm16", value->value}});
}

// Collects the ways to load a constant with one instruction: MOVZ, MOVN and ORR with a bit mask,
// in that order for each position. A constant that needs two or more instructions gives an empty
// list.
Words moveImmediate(const A64AsmRegister& rd, std::int64_t typed) {
    const int width = widthOf(rd);
    const std::optional<std::uint64_t> value = valueAtWidth(typed, width);
    if (!value) return {};
    // Keeps the inverted value within the operation's width. Without it, the inverse of a 32-bit
    // value would have its top 32 bits set and MOVN would never match.
    const std::uint64_t widthMask = width == 64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    const std::uint64_t inverted = ~*value & widthMask;
    Words words;
    const auto append = [&words](const Words& more) { words.insert(words.end(), more.begin(), more.end()); };
    // Register 31 is the zero register in MOVZ and MOVN and the stack pointer in ORR's destination.
    for (int hw = 0; hw < width / 16 && !rd.isSP; ++hw) {
        // Tries each 16-bit slice, two for a W register and four for an X register. 0x10000 fails
        // at slice 0 and fits at slice 1 as imm16 = 1, hw = 1.
        const int position = 16 * hw;
        const std::uint64_t outside = widthMask & ~(std::uint64_t{0xFFFF} << position);
        // MOVZ clears the rest of the register, so everything outside the slice must be zero. The
        // value 0 passes at every position, with hw = 0 tried first.
        if ((*value & outside) == 0)
            append(A64FormEncoder::encodeWithForms({sized("MOVZ", rd.is64, "i")},
                                                   {{"Rd", rd.number}, {"imm16", *value >> position}, {"hw", hw}}));
        // MOVN writes the inverse of its shifted immediate. For -2 in an X register the inverted
        // value is 1, so imm16 = 1 and hw = 0.
        if ((inverted & outside) == 0)
            append(A64FormEncoder::encodeWithForms({sized("MOVN", rd.is64, "i")},
                                                   {{"Rd", rd.number}, {"imm16", inverted >> position}, {"hw", hw}}));
    }
    // ORR with the zero register copies the mask into rd. This is the only one of the three that
    // can write sp, and it cannot write the zero register, hence the isZR test. 0x5555555555555555
    // is reachable this way but not by MOVZ or MOVN.
    if (auto mask = A64FormEncoder::logicalImmediate(*value, width); mask && !rd.isZR)
        append(A64FormEncoder::encodeWithForms(
            {sized("ORR", rd.is64, "ri")},
            {{"Rd", rd.number}, {"Rn", registerZR}, {"N", mask->n}, {"immr", mask->immr}, {"imms", mask->imms}}));
    return words;
}

Words move(const Operands& ops) {
    if (ops.size() != 2) return {};
    // Both meanings of register 31 are let in here; the branches below pick a form that can hold
    // the one typed.
    const A64AsmRegister rd = A64InstructionEncoder::registerOperand(ops, 0, true, true);
    if (const A64AsmImmediate* imm = immediate(ops, 1)) return moveImmediate(rd, imm->value);
    const A64AsmRegister* rm = ops[1].as<A64AsmRegister>();
    if (!rm || rm->is64 != rd.is64) return {};
    // ORR with a shifted register reads 31 as the zero register, so a move to or from sp must be
    // an ADD of 0. In that ADD, 31 means sp in both places, which is why sp and the zero register
    // cannot be combined.
    if (rd.isSP || rm->isSP) {
        if (rd.isZR || rm->isZR) return {};
        return A64FormEncoder::encodeWithForms({sized("ADD", rd.is64, "ri")},
                                               {{"Rd", rd.number}, {"Rn", rm->number}, {"imm12", 0}, {"sh", 0}});
    }
    // A plain register move is an ORR of the zero register with rm, not shifted.
    return A64FormEncoder::encodeWithForms(
        {sized("ORR", rd.is64, "rs")},
        {{"Rd", rd.number}, {"Rn", registerZR}, {"Rm", rm->number}, {"shift", 0}, {"imm6", 0}});
}

Words moveWide(std::string_view mnemonic, const Operands& ops) {
    const A64AsmRegister rd = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    const A64AsmImmediate* value = immediate(ops, 1);
    // A negative value is refused rather than turned into its inverse; only "mov" looks for
    // another instruction.
    if (ops.size() < 2 || ops.size() > 3 || !value || value->value < 0) return {};
    std::int64_t hw = 0;
    if (ops.size() == 3) {
        const A64AsmShift* s = shift(ops, 2);
        // The shift must pick a whole 16-bit slice inside the register: "lsl #32" gives hw = 2 for
        // an X register and is refused for a W register.
        if (!s || s->name != "lsl" || s->amount % 16 != 0 || s->amount > widthOf(rd) - 1) return {};
        hw = s->amount / 16;
    }
    return A64FormEncoder::encodeWithForms({sized(upper(mnemonic), rd.is64, "i")},
                                           {{"Rd", rd.number}, {"imm16", value->value}, {"hw", hw}});
}

// A data-processing line turned into its instruction: name, destination, first source and the rest.
struct Shape {
    // Lowercase, with aliases already replaced: "cmp" is stored as "subs" and "mvn" as "orn". In
    // uppercase it becomes the stem of the form name.
    std::string name;
    A64AsmRegister rd;
    A64AsmRegister rn;
    // The second source, an immediate or a register, followed by its shift or extend if there is
    // one. addSubtract and logical check the operand count first, so it holds at least one entry.
    Operands rest;
};

// Decides what register 31 means in Rd: the zero register for adds and subs, the stack pointer for
// add and sub in their immediate and extended forms.
bool setsFlags(const Shape& s) { return s.name == "adds" || s.name == "subs"; }

// The caller must have found an immediate at rest[0], since value is used without a null check.
Words addSubtractImmediate(const Shape& s) {
    const A64AsmImmediate* value = immediate(s.rest, 0);
    // A negative immediate is not turned into the opposite operation, so "add x0, x1, #-1" has no
    // encoding here.
    if (s.rest.size() > 2 || value->value < 0) return {};
    int sh = 0;
    if (s.rest.size() == 2) {
        const A64AsmShift* amount = shift(s.rest, 1);
        // The field has one shift bit, so only 0 and 12 can be expressed: "#1, lsl #12" adds 4096.
        if (!amount || amount->name != "lsl" || (amount->amount != 0 && amount->amount != 12)) return {};
        sh = amount->amount == 12 ? 1 : 0;
    }
    // Register 31 is the stack pointer in Rn here, and in Rd unless the flags are set.
    if (s.rn.isZR || (s.rd.isZR && !setsFlags(s))) return {};
    return A64FormEncoder::encodeWithForms({sized(upper(s.name), s.rd.is64, "ri")},
                                           {{"Rd", s.rd.number}, {"Rn", s.rn.number}, {"imm12", value->value}, {"sh", sh}});
}

// In this form register 31 is the zero register in all three places, so sp is refused. Lines that
// use sp are left to addSubtractExtended.
Words addSubtractShifted(const Shape& s, const A64AsmRegister& rm) {
    if (s.rd.isSP || s.rn.isSP || rm.is64 != s.rd.is64) return {};
    int kind = shiftLSL;
    std::int64_t amount = 0;
    if (s.rest.size() == 2) {
        const A64AsmShift* modifier = shift(s.rest, 1);
        // ROR is refused because add and subtract have no such shift. An extend makes shift()
        // return null and ends here as well.
        if (!modifier || modifier->kind > shiftASR || modifier->amount >= widthOf(s.rd)) return {};
        kind = modifier->kind;
        amount = modifier->amount;
    }
    return A64FormEncoder::encodeWithForms(
        {sized(upper(s.name), s.rd.is64, "rs")},
        {{"Rd", s.rd.number}, {"Rn", s.rn.number}, {"Rm", rm.number}, {"shift", kind}, {"imm6", amount}});
}

// Covers what the shifted form cannot: sp as destination or first source, and a second source that
// is widened from a smaller size before it is used.
Words addSubtractExtended(const Shape& s, const A64AsmRegister& rm) {
    // With no modifier, the second source's own width picks the extend, so "add x0, sp, x1" gets
    // UXTX and "add x0, x1, w2" gets UXTW.
    int option = rm.is64 ? optionUXTX : optionUXTW;
    std::int64_t amount = 0;
    if (s.rest.size() == 2) {
        if (const A64AsmShift* modifier = shift(s.rest, 1)) {
            if (modifier->name != "lsl") return {};
            // "lsl" is another spelling of the extend that changes nothing at the operation's
            // width, so here the destination decides and not rm. "add x0, x1, w2, lsl #2" thus
            // asks for UXTX and fails the width check below.
            option = s.rd.is64 ? optionUXTX : optionUXTW;
            amount = modifier->amount;
        } else if (const A64AsmExtend* extend = s.rest[1].as<A64AsmExtend>()) {
            option = extend->kind;
            amount = extend->amount.value_or(0);
        } else {
            return {};
        }
    }
    // A 64-bit operation takes an X register for UXTX and SXTX and a W register otherwise; a
    // 32-bit one takes a W register with every extend.
    const bool wantsX = s.rd.is64 && (option == optionUXTX || option == optionSXTX);
    // The form shifts by at most 4 after extending. Rn 31 is sp here, so a typed zero register is
    // refused, and Rd follows the same rule unless the flags are set.
    if (amount > 4 || rm.is64 != wantsX || s.rn.isZR || (s.rd.isZR && !setsFlags(s))) return {};
    const std::string stem = upper(s.name);
    const A64FieldValues fields{
        {"Rd", s.rd.number}, {"Rn", s.rn.number}, {"Rm", rm.number}, {"option", option}, {"imm3", amount}};
    // The 64-bit operation has a form of its own for the X-register extends.
    if (s.rd.is64) return A64FormEncoder::encodeWithForms({stem + "Xrx", stem + "Xrx64"}, fields);
    return A64FormEncoder::encodeWithForms({stem + "Wrx"}, fields);
}

Words addSubtract(std::string_view mnemonic, const Operands& ops) {
    using E = A64InstructionEncoder;
    // The three branches bring cmp and cmn, neg and negs, and the plain mnemonics to the same
    // Shape, so the encoding below sees only add, sub, adds and subs.
    Shape s;
    if (mnemonic == "cmp" || mnemonic == "cmn") {
        if (ops.size() < 2) return {};
        // A compare is a flag-setting subtract or add whose result goes to the zero register. Its
        // first operand may be sp.
        s.name = mnemonic == "cmp" ? "subs" : "adds";
        s.rn = E::registerOperand(ops, 0, true, true);
        s.rd = zeroRegister(s.rn.is64);
        s.rest.assign(ops.begin() + 1, ops.end());
    } else if (mnemonic == "neg" || mnemonic == "negs") {
        if (ops.size() < 2) return {};
        s.name = mnemonic == "neg" ? "sub" : "subs";
        s.rd = E::registerOperand(ops, 0, false, true);
        // Negation subtracts from the zero register. The immediate and extended forms refuse a
        // zero register in Rn, so neg can only end up in the shifted form.
        s.rn = zeroRegister(s.rd.is64);
        s.rest.assign(ops.begin() + 1, ops.end());
    } else {
        if (ops.size() < 3) return {};
        s.name = std::string(mnemonic);
        // Which of sp and the zero register register 31 means depends on the form; each form
        // refuses the one it cannot hold.
        s.rd = E::registerOperand(ops, 0, mnemonic == "add" || mnemonic == "sub", true);
        s.rn = E::registerOperand(ops, 1, true, true);
        s.rest.assign(ops.begin() + 2, ops.end());
    }
    // Only the first two registers are compared here. The second source may differ in width in the
    // extended form, so each helper checks it by its own rule.
    if (s.rd.is64 != s.rn.is64) return {};
    if (immediate(s.rest, 0)) return addSubtractImmediate(s);
    const A64AsmRegister* rm = s.rest[0].as<A64AsmRegister>();
    if (!rm || rm->isSP || s.rest.size() > 2) return {};
    // "add x0, x1, x2" fits both register forms. The shifted word is placed first, so code that
    // takes the first candidate gets that one.
    Words words = addSubtractShifted(s, *rm);
    const Words extended = addSubtractExtended(s, *rm);
    words.insert(words.end(), extended.begin(), extended.end());
    return words;
}

// adc, sbc, sdiv, udiv: three registers of one size, the form named by the mnemonic.
Words threeRegisters(std::string_view mnemonic, const Operands& ops) {
    if (ops.size() != 3) return {};
    using E = A64InstructionEncoder;
    const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
    const A64AsmRegister rn = E::registerOperand(ops, 1, false, true);
    const A64AsmRegister rm = E::registerOperand(ops, 2, false, true);
    // For example, "sdiv w0, w1, w2" uses "SDIVWr".
    return A64FormEncoder::encodeWithForms({sized(upper(mnemonic), rd.is64, "r")},
                                           {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rm.number}});
}

Words logical(std::string_view mnemonic, const Operands& ops) {
    using E = A64InstructionEncoder;
    Shape s;
    if (mnemonic == "tst") {
        if (ops.size() < 2) return {};
        s.name = "ands";
        s.rn = E::registerOperand(ops, 0, false, true);
        // tst is ANDS with its result thrown away; only the flags remain.
        s.rd = zeroRegister(s.rn.is64);
        s.rest.assign(ops.begin() + 1, ops.end());
    } else if (mnemonic == "mvn") {
        if (ops.size() < 2) return {};
        s.name = "orn";
        s.rd = E::registerOperand(ops, 0, false, true);
        // mvn is ORN with the zero register as first source, which leaves the inverted second
        // source.
        s.rn = zeroRegister(s.rd.is64);
        s.rest.assign(ops.begin() + 1, ops.end());
    } else {
        if (ops.size() < 3) return {};
        s.name = std::string(mnemonic);
        // Only the immediate forms of these three can write sp. It is let in here for their sake,
        // and the register path below refuses it again.
        const bool takesSP = mnemonic == "and" || mnemonic == "orr" || mnemonic == "eor";
        s.rd = E::registerOperand(ops, 0, takesSP, true);
        s.rn = E::registerOperand(ops, 1, false, true);
        s.rest.assign(ops.begin() + 2, ops.end());
    }
    const int width = widthOf(s.rd);
    const std::string stem = upper(s.name);
    if (const A64AsmImmediate* imm = immediate(s.rest, 0)) {
        // bic, orn, eon and bics have no immediate form, and no inverted mask is tried in their
        // place.
        const bool takesImmediate = s.name == "and" || s.name == "orr" || s.name == "eor" || s.name == "ands";
        if (s.rest.size() != 1 || !takesImmediate) return {};
        // Register 31 is the stack pointer in the destination of all but ANDS.
        if (s.rd.isZR && s.name != "ands") return {};
        // Narrowing comes first so that negative 32-bit masks work: "and w0, w1, #-2" becomes
        // 0xFFFFFFFE, a run of 31 ones, which is a valid mask.
        const std::optional<std::uint64_t> value = valueAtWidth(imm->value, width);
        const auto mask = value ? A64FormEncoder::logicalImmediate(*value, width) : std::nullopt;
        if (!mask) return {};
        return A64FormEncoder::encodeWithForms(
            {sized(stem, s.rd.is64, "ri")},
            {{"Rd", s.rd.number}, {"Rn", s.rn.number}, {"N", mask->n}, {"immr", mask->immr}, {"imms", mask->imms}});
    }
    const A64AsmRegister* rm = s.rest[0].as<A64AsmRegister>();
    if (!rm || rm->isSP || s.rest.size() > 2 || s.rd.isSP || s.rn.is64 != s.rd.is64 || rm->is64 != s.rd.is64) return {};
    int kind = shiftLSL;
    std::int64_t amount = 0;
    if (s.rest.size() == 2) {
        const A64AsmShift* modifier = shift(s.rest, 1);
        // Unlike add and subtract, the logical operations also take ROR, so all four shift kinds
        // pass.
        if (!modifier || modifier->kind > shiftROR || modifier->amount >= width) return {};
        kind = modifier->kind;
        amount = modifier->amount;
    }
    return A64FormEncoder::encodeWithForms(
        {sized(stem, s.rd.is64, "rs")},
        {{"Rd", s.rd.number}, {"Rn", s.rn.number}, {"Rm", rm->number}, {"shift", kind}, {"imm6", amount}});
}

Words shiftOperation(std::string_view mnemonic, const Operands& ops) {
    if (ops.size() != 3) return {};
    using E = A64InstructionEncoder;
    const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
    const A64AsmRegister rn = E::registerOperand(ops, 1, false, true);
    const std::int64_t width = widthOf(rd);
    if (const A64AsmImmediate* imm = immediate(ops, 2)) {
        const std::int64_t n = imm->value;
        // The unsigned comparison also turns away negative amounts. The range starts at 0, and
        // "lsl #0" is accepted.
        if (static_cast<std::uint64_t>(n) >= static_cast<std::uint64_t>(width)) return {};
        // A rotate is an extract from a register joined with itself, so rn fills both sources and
        // n is the position of the lowest bit taken.
        if (mnemonic == "ror")
            return A64FormEncoder::encodeWithForms({sized("EXTR", rd.is64, "rri")},
                                                   {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rn.number}, {"imms", n}});
        const bool left = mnemonic == "lsl";
        // A left shift is a bit-field move that rotates right by the rest of the width: "lsl x0,
        // x1, #3" gives immr = 61 and imms = 60. The modulo keeps immr at 0 for a shift by 0,
        // where it would otherwise be 64. Right shifts keep n as immr and end at the top bit: "lsr
        // x0, x1, #3" gives 3 and 63.
        const std::int64_t immr = left ? (width - n) % width : n;
        const std::int64_t imms = left ? width - 1 - n : width - 1;
        return A64FormEncoder::encodeWithForms({sized(mnemonic == "asr" ? "SBFM" : "UBFM", rd.is64, "ri")},
                                               {{"Rd", rd.number}, {"Rn", rn.number}, {"immr", immr}, {"imms", imms}});
    }
    const A64AsmRegister rm = E::registerOperand(ops, 2, false, true);
    // Shifts by a register have forms of their own with a V in the stem, such as "LSLVXr".
    return A64FormEncoder::encodeWithForms({sized(upper(mnemonic) + "V", rd.is64, "r")},
                                           {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rm.number}});
}

Words extendOperation(std::string_view mnemonic, const Operands& ops) {
    if (ops.size() != 2) return {};
    const A64AsmRegister rd = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    const A64AsmRegister rn = A64InstructionEncoder::registerOperand(ops, 1, false, true);
    // Widening a word into a W register would change nothing, and there is no such instruction.
    if (mnemonic == "sxtw" && !rd.is64) return {};
    // imms is the top bit of the field to copy, counted from bit 0: 7 for a byte, 15 for a
    // halfword, 31 for a word. The source's typed width is not looked at, so "sxtb x0, w1" uses
    // the 64-bit form with register number 1.
    const int imms = mnemonic.ends_with('b') ? 7 : mnemonic.ends_with('h') ? 15 : 31;
    // A zero extension writes the W register (which clears the top half), whatever width is
    // typed; there is no 64-bit uxtb or uxth.
    const bool wide = rd.is64 && mnemonic.starts_with('s');
    return A64FormEncoder::encodeWithForms({sized(mnemonic.starts_with('u') ? "UBFM" : "SBFM", wide, "ri")},
                                           {{"Rd", rd.number}, {"Rn", rn.number}, {"immr", 0}, {"imms", imms}});
}

Words multiply(std::string_view mnemonic, const Operands& ops) {
    using E = A64InstructionEncoder;
    const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
    const A64AsmRegister rn = E::registerOperand(ops, 1, false, true);
    const A64AsmRegister rm = E::registerOperand(ops, 2, false, true);
    // madd and msub name the register to accumulate into; mul and mneg are the same instructions
    // with the zero register there, so mneg computes 0 - rn * rm.
    const bool accumulates = mnemonic == "madd" || mnemonic == "msub";
    // Checked after the first three reads, so a line with too few registers throws at the missing
    // operand, while one with too many gives an empty list.
    if (ops.size() != (accumulates ? 4u : 3u)) return {};
    const int ra = accumulates ? E::registerOperand(ops, 3, false, true).number : registerZR;
    const bool adds = mnemonic == "mul" || mnemonic == "madd";
    return A64FormEncoder::encodeWithForms({sized(adds ? "MADD" : "MSUB", rd.is64, "rrr")},
                                           {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rm.number}, {"Ra", ra}});
}

Words conditionalSelect(std::string_view mnemonic, const Operands& ops) {
    using E = A64InstructionEncoder;
    constexpr int lastInvertible = 13; // "al" has no inverse
    if (mnemonic == "cset" || mnemonic == "csetm") {
        const std::optional<int> code = condition(ops, 1);
        // Condition codes come in pairs that differ in the lowest bit, so code ^ 1 below is the
        // opposite condition: eq (0) and ne (1). Codes above 13 have no opposite to swap to.
        if (ops.size() != 2 || !code || *code > lastInvertible) return {};
        const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
        // CSINC gives Rn when the condition holds and Rm + 1 when it does not. "cset x0, eq" must
        // give 1 on eq, so it is encoded with ne and two zero registers. CSINV does the same for
        // csetm with the inverse of zero, all ones.
        return A64FormEncoder::encodeWithForms(
            {sized(mnemonic == "cset" ? "CSINC" : "CSINV", rd.is64, "r")},
            {{"Rd", rd.number}, {"Rn", registerZR}, {"Rm", registerZR}, {"cond", *code ^ 1}});
    }
    if (mnemonic == "cinc") {
        const std::optional<int> code = condition(ops, 2);
        if (ops.size() != 3 || !code || *code > lastInvertible) return {};
        const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
        const A64AsmRegister rn = E::registerOperand(ops, 1, false, true);
        // The same swap with rn in both places: the increment happens on the condition as typed,
        // and rn is copied otherwise.
        return A64FormEncoder::encodeWithForms({sized("CSINC", rd.is64, "r")},
                                               {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rn.number}, {"cond", *code ^ 1}});
    }
    // These four mnemonics take the condition as it is, with no inversion, so codes above 13 are
    // allowed too.
    const std::optional<int> code = condition(ops, 3);
    if (ops.size() != 4 || !code) return {};
    const A64AsmRegister rd = E::registerOperand(ops, 0, false, true);
    const A64AsmRegister rn = E::registerOperand(ops, 1, false, true);
    const A64AsmRegister rm = E::registerOperand(ops, 2, false, true);
    return A64FormEncoder::encodeWithForms({sized(upper(mnemonic), rd.is64, "r")},
                                           {{"Rd", rd.number}, {"Rn", rn.number}, {"Rm", rm.number}, {"cond", *code}});
}

Words pcRelative(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    const A64AsmRegister rd = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    if (ops.size() != 2 || !rd.is64) return {};
    const bool pages = mnemonic == "adrp";
    // adrp works from the start of the 4 KiB page that holds the instruction, so an offset written
    // with "#" is added to the page and not to the address itself.
    const std::optional<std::uint64_t> target = addressOperand(ops[1], pages ? address & ~std::uint64_t{0xFFF} : address);
    if (!target) return {};
    // For adrp the low 12 bits of the target are dropped: at 0x1234 with target 0x5678 the
    // distance is 0x5678 - 0x1000 = 0x4678, which is 4 pages. The signed shift rounds down, so
    // targets on earlier pages come out right.
    const std::int64_t delta =
        pages ? static_cast<std::int64_t>(*target - (address & ~std::uint64_t{0xFFF})) >> 12 : static_cast<std::int64_t>(*target - address);
    // 21 bits reach 1 MiB either way for adr, which counts bytes, and 4 GiB for adrp, which counts
    // pages.
    if (!inSignedRange(delta, 21)) return {};
    // The low two bits and the upper 19 go to separate fields. The masks cut a negative distance
    // into plain bit patterns: -1 gives immlo = 3 and immhi = 0x7FFFF.
    return A64FormEncoder::encodeWithForms({pages ? "ADRP" : "ADR"},
                                           {{"Xd", rd.number}, {"immlo", delta & 3}, {"immhi", (delta >> 2) & 0x7FFFF}});
}

// The table's stem of a load or store at a register width ("LDRX", "LDRBB", "LDRSBW");
// empty when the access has no form at that width (a zero-extending byte load into an X register).
std::string loadStoreStem(std::string_view scaled, bool is64) {
    // Expects the mnemonic without the "u" of ldur and stur. The addressing mode's suffix ("ui",
    // "pre", "l") is added by loadStore.
    if (scaled == "ldr" || scaled == "str") return sized(upper(scaled), is64, "");
    if (scaled == "ldrb" || scaled == "strb" || scaled == "ldrh" || scaled == "strh")
        return is64 ? std::string() : upper(scaled) + upper(scaled.substr(3));
    // A sign-extending load exists at both widths, and the letter tells how far the value is
    // extended, not how much is read.
    if (scaled == "ldrsb" || scaled == "ldrsh") return sized(upper(scaled), is64, "");
    if (scaled == "ldrsw") return is64 ? "LDRSW" : std::string();
    return {};
}

// Bytes moved in memory, which is also the unit of scaled offsets. The register's width matters
// only for ldr and str: ldrsw reads 4 bytes though it fills an X register.
int accessSize(std::string_view scaled, bool is64) {
    if (scaled.ends_with('b')) return 1;
    if (scaled.ends_with('h')) return 2;
    if (scaled == "ldrsw") return 4;
    return is64 ? 8 : 4;
}

// Option and S of a register offset; nothing when the index and its modifier do not fit the access.
std::optional<std::pair<int, int>> registerOffset(const A64AsmMemory& memory, int size) {
    // The caller must have checked that memory.index is set.
    const A64AsmRegister& index = *memory.index;
    // size is a power of two, so this is its logarithm: 8 bytes give 3, the only shift other than
    // 0 that such an access can apply to its index.
    const std::int64_t scale = std::countr_zero(static_cast<unsigned>(size));
    // Without a modifier the index's width picks the extend, and S stays 0.
    int option = index.is64 ? optionUXTX : optionUXTW;
    int s = 0;
    if (memory.modifier) {
        if (const A64AsmShift* modifier = memory.modifier->as<A64AsmShift>()) {
            // "lsl" needs an X index; a W index has to name its extend. For an 8-byte access "lsl
            // #3" gives S = 1 and "lsl #0" gives S = 0.
            if (modifier->name != "lsl" || !index.is64 || (modifier->amount != 0 && modifier->amount != scale))
                return std::nullopt;
            // A byte access shows S by an explicit "#0" ("lsl #0"); wider ones by the scale.
            s = modifier->amount != 0 || scale == 0 ? 1 : 0;
        } else if (const A64AsmExtend* extend = memory.modifier->as<A64AsmExtend>()) {
            const std::int64_t amount = extend->amount.value_or(0);
            if (amount != 0 && amount != scale) return std::nullopt;
            option = extend->kind;
            // S also keeps a typed "#0" on a byte access apart from no amount at all: "sxtw #0"
            // gives 1 and "sxtw" gives 0, though both address the same byte.
            s = amount != 0 || (scale == 0 && extend->amount) ? 1 : 0;
        } else {
            return std::nullopt;
        }
    }
    const bool wantsX = option == optionUXTX || option == optionSXTX;
    // The byte and halfword extends that add and subtract accept are not valid for an address, and
    // the index's width must match the extend.
    if ((option != optionUXTW && option != optionUXTX && option != optionSXTW && option != optionSXTX) ||
        index.is64 != wantsX)
        return std::nullopt;
    return std::pair{option, s};
}

Words loadStore(std::string_view mnemonic, std::uint64_t address, const Operands& ops) {
    if (ops.size() < 2) return {};
    const A64AsmRegister rt = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    // Among the mnemonics sent here, "ur" occurs only in the unscaled ones, such as ldur and
    // sturh.
    const bool unscaled = mnemonic.find("ur") != std::string_view::npos;
    std::string scaled(mnemonic);
    // "ldurb" becomes "ldrb", so the stem and size lookups serve both spellings.
    if (unscaled) scaled.replace(scaled.find("ur"), 2, "r");
    const std::string stem = loadStoreStem(scaled, rt.is64);
    if (stem.empty()) return {};
    // Puts the "U" into the stem: "LDRBB" gives "LDURBBi" and "STRX" gives "STURXi". It is also
    // needed for plain ldr and str, whose offsets may fall back to this form.
    const std::string unscaledForm = stem.substr(0, 1) + (stem[0] == 'L' ? "DUR" : "TUR") + stem.substr(3) + "i";
    const int size = accessSize(scaled, rt.is64);
    const A64AsmMemory* memory = ops[1].as<A64AsmMemory>();
    if (!memory) {
        // An address in place of a memory operand means a load relative to the instruction. Only
        // ldr and ldrsw have that form, so stores and the byte and halfword loads stop here.
        if ((scaled != "ldr" && scaled != "ldrsw") || unscaled || ops.size() != 2) return {};
        const auto imm19 = wordDisplacement(ops[1], address, 19);
        if (!imm19) return {};
        return A64FormEncoder::encodeWithForms({stem + "l"}, {{"Rt", rt.number}, {"imm19", *imm19}});
    }
    const std::int64_t rn = memory->base.number;
    // The form would take 256 to 511 as the negative offsets they stand for in nine bits.
    const auto withOffset = [&](std::string_view form, std::int64_t offset) {
        if (!inSignedRange(offset, 9)) return Words{};
        return A64FormEncoder::encodeWithForms({form}, {{"Rt", rt.number}, {"Rn", rn}, {"imm9", offset}});
    };
    // ldur and stur keep to the unscaled form even when the offset would fit the scaled one.
    if (unscaled) {
        if (ops.size() != 2 || memory->index || memory->writeback) return {};
        return withOffset(unscaledForm, memory->immediate);
    }
    if (memory->index) {
        if (ops.size() != 2 || memory->writeback) return {};
        const auto option = registerOffset(*memory, size);
        if (!option) return {};
        // The index's width decides between "roW" and "roX". Both are offered, and the form that
        // does not match the option adds no word.
        return A64FormEncoder::encodeWithForms(
            {stem + "roW", stem + "roX"},
            {{"Rt", rt.number}, {"Rn", rn}, {"Rm", memory->index->number}, {"option", option->first}, {"S", option->second}});
    }
    if (ops.size() == 2 && !memory->writeback) {
        const std::int64_t offset = memory->immediate;
        // The scaled form counts in access sizes: "ldr x0, [x1, #8]" gives imm12 = 1. Negative or
        // uneven offsets such as -8 or 3 go to the unscaled form below, which takes bytes from
        // -256 to 255.
        if (offset >= 0 && offset % size == 0) {
            Words words = A64FormEncoder::encodeWithForms({stem + "ui"}, {{"Rt", rt.number}, {"Rn", rn}, {"imm12", offset / size}});
            // When the offset is too large for imm12, control goes on to the unscaled form, whose
            // own range check then gives an empty list.
            if (!words.empty()) return words;
        }
        return withOffset(unscaledForm, offset);
    }
    // With two operands left, writeback means the base is updated before the access. The offset is
    // in bytes and not scaled.
    if (ops.size() == 2) return withOffset(stem + "pre", memory->immediate);
    const A64AsmImmediate* post = immediate(ops, 2);
    // The post-indexed form is "[x1], #8": the offset comes after the brackets, so nothing but the
    // base may stand inside them.
    if (ops.size() != 3 || memory->writeback || memory->immediate != 0 || !post) return {};
    return withOffset(stem + "post", post->value);
}

Words pair(std::string_view mnemonic, const Operands& ops) {
    // The size check protects ops[2]; with fewer than three operands the result is an empty list
    // and not a throw.
    const A64AsmMemory* memory = ops.size() >= 3 ? ops[2].as<A64AsmMemory>() : nullptr;
    if (!memory || memory->index) return {};
    const A64AsmRegister rt = A64InstructionEncoder::registerOperand(ops, 0, false, true);
    const A64AsmRegister rt2 = A64InstructionEncoder::registerOperand(ops, 1, false, true);
    if (rt.is64 != rt2.is64) return {};
    const std::int64_t scale = rt.is64 ? 8 : 4;
    std::int64_t offset = memory->immediate;
    // Three operands mean a plain or pre-indexed access; a fourth replaces both offset and suffix
    // with the post-indexed ones.
    std::string_view suffix = memory->writeback ? "pre" : "i";
    if (ops.size() == 4) {
        const A64AsmImmediate* post = immediate(ops, 3);
        if (memory->writeback || memory->immediate != 0 || !post) return {};
        offset = post->value;
        suffix = "post";
    } else if (ops.size() > 4) {
        return {};
    }
    // The 7-bit field counts registers and not bytes, so X pairs reach from -512 to 504 in steps
    // of 8 and W pairs from -256 to 252 in steps of 4. "ldp x29, x30, [sp], #16" gives imm7 = 2.
    if (offset % scale != 0 || !inSignedRange(offset / scale, 7)) return {};
    return A64FormEncoder::encodeWithForms(
        {sized(upper(mnemonic), rt.is64, suffix)},
        {{"Rt", rt.number}, {"Rt2", rt2.number}, {"Rn", memory->base.number}, {"imm7", offset / scale}});
}

// Compares whole names, so "b" does not match "bl", and case matters.
bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// Returns a copy of the register or throws, so callers need no null check. The index is tested
// here, which lets them call it before they check the operand count.
A64AsmRegister A64InstructionEncoder::registerOperand(const std::vector<A64AsmOperand>& operands, std::size_t index,
                                                      bool allowSP, bool allowZR) {
    const A64AsmRegister* r = index < operands.size() ? operands[index].as<A64AsmRegister>() : nullptr;
    if (!r || (r->isSP && !allowSP) || (r->isZR && !allowZR)) throw AssemblerError::noEncoding().atOperand(index);
    return *r;
}

// The mnemonic must be in lowercase, and an unknown one gives an empty list. The groups below are
// also a contract: helpers often test for some names and treat the rest as the remaining case, as
// multiply takes anything but mul and madd for a subtraction. A new mnemonic therefore needs a
// look at its helper and not just an entry in a list.
std::vector<std::uint32_t> A64InstructionEncoder::encodeCandidates(std::string_view m, std::uint64_t address,
                                                                   const std::vector<A64AsmOperand>& ops) {
    if (m.starts_with("b.")) return conditionalBranch(m, address, ops);
    if (m == "nop") return ops.empty() ? Words{nopWord} : Words{};
    if (isOneOf(m, {"ret", "br", "blr"})) return registerBranch(m, ops);
    if (isOneOf(m, {"b", "bl"})) return immediateBranch(m, address, ops);
    if (isOneOf(m, {"cbz", "cbnz"})) return compareBranch(m, address, ops);
    if (isOneOf(m, {"tbz", "tbnz"})) return testBranch(m, address, ops);
    if (isOneOf(m, {"svc", "brk", "hlt", "udf"})) return exception(m, ops);
    if (m == "mov") return move(ops);
    if (isOneOf(m, {"movz", "movn", "movk"})) return moveWide(m, ops);
    if (isOneOf(m, {"add", "sub", "adds", "subs", "cmp", "cmn", "neg", "negs"})) return addSubtract(m, ops);
    if (isOneOf(m, {"adc", "sbc", "sdiv", "udiv"})) return threeRegisters(m, ops);
    if (isOneOf(m, {"and", "orr", "eor", "ands", "bic", "orn", "eon", "bics", "tst", "mvn"})) return logical(m, ops);
    if (isOneOf(m, {"lsl", "lsr", "asr", "ror"})) return shiftOperation(m, ops);
    if (isOneOf(m, {"sxtb", "sxth", "sxtw", "uxtb", "uxth"})) return extendOperation(m, ops);
    if (isOneOf(m, {"mul", "mneg", "madd", "msub"})) return multiply(m, ops);
    if (isOneOf(m, {"csel", "csinc", "csinv", "csneg", "cset", "csetm", "cinc"})) return conditionalSelect(m, ops);
    if (isOneOf(m, {"adr", "adrp"})) return pcRelative(m, address, ops);
    if (isOneOf(m, {"ldr", "str", "ldrb", "strb", "ldrh", "strh", "ldrsb", "ldrsh", "ldrsw", "ldur", "stur", "ldurb",
                    "sturb", "ldurh", "sturh"}))
        return loadStore(m, address, ops);
    if (isOneOf(m, {"ldp", "stp"})) return pair(m, ops);
    return {};
}

} // namespace kx
