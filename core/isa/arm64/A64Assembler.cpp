/*
 * Assembles one typed line of A64 code into every distinct word the encoder proposes that also
 * decodes and renders, and serves name completions, operand hints and NOP filler. Control in
 * assemble runs from splitting the line, through parsing each operand, to encoding; each word is
 * then decoded again, so the text offered describes the bytes and not what was typed. The mnemonic
 * list both gates assemble and feeds completions, while the hints sit in a table of their own, so
 * a new mnemonic needs an entry in each to get both.
 */
#include "isa/arm64/A64Assembler.h"

#include <algorithm>
#include <map>

#include "isa/arm64/A64InstructionEncoder.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64RenderContext.h"

namespace kx {
namespace {

// The word 0xD503201F with its low byte first, the same order assemble uses for its words.
constexpr std::uint8_t nopBytes[4] = {0x1F, 0x20, 0x03, 0xD5};
// Every conditional branch is "b." and a condition; the list names them once.
constexpr std::string_view conditionalBranchName = "b.cond";

// Keys must be lower case, because syntaxHints lowercases the name before the lookup. A mnemonic
// without operands, such as "nop", has an empty list, which callers cannot tell from a missing
// entry.
const std::map<std::string, std::vector<std::string>, std::less<>>& hints() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"mov", {"xd, xm", "xd, #imm", "wd, #imm"}},
        {"add", {"xd, xn, #imm", "xd, xn, xm{, lsl #n}"}},
        {"sub", {"xd, xn, #imm", "xd, xn, xm{, lsl #n}"}},
        {"cmp", {"xn, #imm", "xn, xm"}},
        {"ldr", {"xt, [xn{, #imm}]", "xt, [xn, xm{, lsl #n}]", "xt, label"}},
        {"str", {"xt, [xn{, #imm}]", "xt, [xn, #imm]!"}},
        {"b", {"label"}},
        {"bl", {"label"}},
        {"b.cond", {"label"}},
        {"cbz", {"xt, label"}},
        {"cbnz", {"xt, label"}},
        {"tbz", {"xt, #bit, label"}},
        {"tbnz", {"xt, #bit, label"}},
        {"ret", {"{xn}"}},
        {"nop", {}},
        {"movz", {"xd, #imm{, lsl #16}"}},
        {"movk", {"xd, #imm{, lsl #16}"}},
        {"movn", {"xd, #imm{, lsl #16}"}},
        {"stp", {"xt1, xt2, [xn{, #imm}]", "xt1, xt2, [xn, #imm]!"}},
        {"ldp", {"xt1, xt2, [xn{, #imm}]", "xt1, xt2, [xn], #imm"}},
        {"svc", {"#imm"}},
        {"brk", {"#imm"}},
        {"csel", {"xd, xn, xm, cond"}},
        {"cset", {"xd, cond"}},
        {"and", {"xd, xn, #imm", "xd, xn, xm"}},
        {"orr", {"xd, xn, #imm", "xd, xn, xm"}},
        {"eor", {"xd, xn, #imm", "xd, xn, xm"}},
    };
    return table;
}

} // namespace

// Entries must be lower case, since typed names are lowercased before they are compared. Their
// order here is the order in which completions returns them.
const std::vector<std::string>& A64Assembler::mnemonics() {
    static const std::vector<std::string> names = {
        "adc",   "add",   "adds",  "adr",   "adrp",  "and",   "ands",  "asr",   "b",     "b.cond", "bic",  "bics",
        "bl",    "blr",   "br",    "brk",   "cbnz",  "cbz",   "cinc",  "cmn",   "cmp",   "csel",   "cset", "csetm",
        "csinc", "csinv", "csneg", "eon",   "eor",   "hlt",   "ldp",   "ldr",   "ldrb",  "ldrh",   "ldrsb", "ldrsh",
        "ldrsw", "ldur",  "ldurb", "ldurh", "lsl",   "lsr",   "madd",  "mneg",  "mov",   "movk",   "movn", "movz",
        "msub",  "mul",   "mvn",   "neg",   "negs",  "nop",   "orn",   "orr",   "ret",   "ror",    "sbc",  "sdiv",
        "stp",   "str",   "strb",  "strh",  "stur",  "sturb", "sturh", "sub",   "subs",  "sxtb",   "sxth", "sxtw",
        // "svc" after "sxtw" is the order the completions have always shown.
        "svc",   "tbnz",  "tbz",   "tst",   "udf",   "udiv",  "uxtb",  "uxth",
    };
    return names;
}

std::vector<CodeAssembly> A64Assembler::assemble(const std::string& line, std::uint64_t address) const {
    const std::string_view trimmed = A64OperandParser::trimBlanks(line);
    if (trimmed.empty()) throw AssemblerError::empty();
    // Only a blank ends the mnemonic; the operands stay as typed for the symbol resolver.
    const std::size_t blank = trimmed.find(' ');
    // Without a blank, find returns npos and substr takes the whole text, so "ret" alone is a
    // complete mnemonic.
    const std::string mnemonic = asciiLowercased(trimmed.substr(0, blank));
    // The npos case needs its own branch: npos + 1 wraps to 0 and would hand the whole line over
    // as operands.
    const std::string_view operandText = blank == std::string_view::npos ? std::string_view() : trimmed.substr(blank + 1);
    const auto& names = mnemonics();
    // "b.eq" is looked up as "b.cond". Whatever follows "b." passes this test, and the encoder
    // still receives the mnemonic as typed, in lower case.
    const std::string_view listed = mnemonic.starts_with("b.") ? conditionalBranchName : std::string_view(mnemonic);
    if (std::find(names.begin(), names.end(), listed) == names.end() &&
        std::find(names.begin(), names.end(), mnemonic) == names.end())
        throw AssemblerError::unknownMnemonic(mnemonic);

    const A64OperandParser parser(symbols);
    std::vector<A64AsmOperand> operands;
    for (const std::string& piece : A64OperandParser::splitOperands(operandText)) {
        try {
            operands.push_back(parser.parseOperand(piece));
        } catch (const AssemblerError& failure) {
            // operands holds only the pieces parsed so far, so its size is the index of the
            // failing one: if the third operand fails, two are stored and the index is 2. An index
            // set deeper down is kept by atOperand.
            throw failure.atOperand(operands.size());
        }
    }

    // Several words can come from one text (mov by MOVZ, MOVN or ORR; add by a shifted or an
    // extended register). They stay in the encoders' order: each is shown with its own text, and
    // all of them write the same value.
    std::vector<CodeAssembly> candidates;
    std::vector<std::uint32_t> seen;
    for (std::uint32_t word : A64InstructionEncoder::encodeCandidates(mnemonic, address, operands)) {
        // A linear search keeps the encoder's order, with the first occurrence of a repeated word
        // winning.
        if (std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
        seen.push_back(word);
        const std::optional<A64Decoded> decoded = A64InstructionSet::decode(word);
        // A word that does not decode, or that has no text below, is dropped without ending the
        // loop, so later candidates still get their turn.
        if (!decoded) continue;
        std::optional<std::string> text = A64RenderContext::render(address, word, *decoded->form, decoded->alias);
        if (!text) continue;
        // Instructions are stored low byte first, whatever the byte order of the host, because the
        // shifts work on the value.
        Bytes bytes{std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16), std::uint8_t(word >> 24)};
        candidates.push_back(CodeAssembly{std::move(bytes), asciiLowercased(A64OperandParser::trimBlanks(*text))});
    }
    // Reached with nothing both when the encoder proposed no word and when every proposed word was
    // dropped. Throwing here upholds the interface's promise of a list that is never empty.
    if (candidates.empty()) throw AssemblerError::noEncoding();
    return candidates;
}

std::vector<std::string> A64Assembler::completions(const std::string& prefix) const {
    const std::string p = asciiLowercased(prefix);
    std::vector<std::string> out;
    // An empty prefix matches every name and returns the full list.
    for (const std::string& name : mnemonics())
        if (name.starts_with(p)) out.push_back(name);
    return out;
}

std::vector<std::string> A64Assembler::syntaxHints(const std::string& mnemonic) const {
    const auto found = hints().find(asciiLowercased(mnemonic));
    return found == hints().end() ? std::vector<std::string>{} : found->second;
}

Bytes A64Assembler::nopFill(int count) const {
    Bytes bytes;
    // Only whole instructions are written, so the result can be shorter than count: 10 gives 8
    // bytes, and anything below 4, negatives included, gives none.
    for (int i = 0; i + 4 <= count; i += 4) bytes.insert(bytes.end(), std::begin(nopBytes), std::end(nopBytes));
    return bytes;
}

} // namespace kx
