#pragma once

// One line of the A64 encoding table: an instruction encoding or an alias of one,
// with the helpers that read bit fields of an instruction word.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isa/BranchKind.h"
#include "isa/arm64/A64Allocation.h"
#include "isa/arm64/A64Expression.h"
#include "isa/arm64/A64FieldPredicate.h"

namespace kx {

struct A64Field {
    std::string name;
    int lsb = 0;
    int width = 0;
};

struct A64RuleEntry;
struct A64RenderProgram;
struct A64Form;
struct A64Operand;

struct A64Symbol {
    enum class Kind { literal, rule };
    Kind kind = Kind::literal;
    std::string text;
    // A rule symbol resolved once against the shared rule table, so that rendering need not
    // look the name up; rendering with another table looks names up.
    const void* resolvedIn = nullptr;
    const A64RuleEntry* resolved = nullptr;
    // For a symbol of a form's own template: that form, and the operand of it that the rule
    // displays, found once with the rule (nothing when the form has none).
    const A64Form* displayForm = nullptr;
    const A64Operand* displayOperand = nullptr;

    // Blank-separated "L:text" (literal, percent-decoded) and "R:name" (rule) pieces.
    static std::vector<A64Symbol> parseTemplate(std::string_view text);
};

// A general register operand ("<Xn|SP>", "<Wt>", "<X(s+1)>") found in its symbol once, when the
// encoding table is read, with where its register field lies in the instruction form.
struct A64RegisterOperand {
    char letter = 0;            // 'x', 'w', 'b', 'h', 's', 'd', 'q'; 0: not a general register
    bool stackPointer = false;  // register 31 is sp or wsp, not the zero register
    bool next = false;          // the register after the field's ("<W(s+1)>")
    bool defaultAt31 = false;   // register 31 is the value an optional group leaves out
    std::uint8_t lsb = 0;
    std::uint8_t width = 0;
};

// The common immediates, labels and conditions, found when the encoding table is read with
// where their fields lie, so that a listing writes them into its line without looking names up.
struct A64DirectOperand {
    enum class Kind : std::uint8_t {
        none,
        hexField,     // "<imm>": the field in hexadecimal
        scaledField,  // "<pimm>": the field times the transfer size
        signedScaledField, // "<imm>" of a load/store pair: the field, sign-extended, times the transfer size
        signedField,  // "<simm>": the field, sign-extended, shifted left by `shift`
        label,        // "<label>": the address plus the field, sign-extended, times four
        adrLabel,     // ADR: the address plus immhi:immlo
        adrpLabel,    // ADRP: the address's page plus immhi:immlo pages
        condition,    // "<cond>"
        invertedCondition, // "<invcond>"
        shiftType,    // "<shift>" of a shifted register: lsl, lsr, asr or ror
        decimalField, // "<amount>": the field in decimal
        halfwordShift, // "<shift>" of a move-wide: the field times 16 in decimal
        twelveBitShift, // "<shift>" of an immediate add or subtract: "lsl #12" or nothing
        moveWide,     // "<imm>" of a move-wide: imm16 (the field) shifted by 16 times hw (high), signed at the data size
        logicalImmediate, // "<imm>" of a logical immediate: the mask of N (scale), imms (the field) and immr (high)
        transferExtend, // "<extend>" of a register-offset load or store: option, lsl for 3
        extend,       // "<extend>" of an extended register: option, lsl where preferred from Rn (high), Rd (scale), S (flag)
        accessAmount, // "<amount>" of a register offset: "#" and the transfer size's log2 when the field S is set
    };
    Kind kind = Kind::none;
    std::uint8_t lsb = 0; // the field; immlo for ADR and ADRP
    std::uint8_t width = 0;
    std::uint8_t highLsb = 0; // immhi for ADR and ADRP
    std::uint8_t highWidth = 0;
    std::uint8_t shift = 0; // signedField: 4 for tag offsets (16 bytes a unit)
    // The field that gives the transfer size when no register letter does: size for
    // scaledField, opc for signedScaledField; width 0 when there is none.
    std::uint8_t scaleLsb = 0;
    std::uint8_t scaleWidth = 0;
    // moveWide and logicalImmediate: the sf bit, else (-1) `wide` gives the data size.
    std::int8_t sizeBit = -1;
    bool wide = false;
    std::uint8_t flagLsb = 0; // extend: the S field; width 0 when there is none
    std::uint8_t flagWidth = 0;
    bool inverted = false;   // moveWide of MOVN: the value's complement
    bool signedText = false; // logicalImmediate shown as MOV: signed at the data size
};

struct A64Operand {
    std::string symbol;
    std::vector<std::string> fields;
    // Set by the table's reading; operands made otherwise are rendered from their names.
    bool resolved = false;
    A64RegisterOperand generalRegister{};
    A64DirectOperand direct{};
    std::string joinedFields{}; // the field names joined with "+"
};

// The control flow of a form as shown (an alias with its instruction's family), which does not
// depend on the word: worked out once when the table is read.
struct A64FlowClass {
    bool resolved = false;
    BranchKind kind = BranchKind::none;
    bool isIndirect = false;
    bool hasLabel = false;   // a "<label>" operand, whose target depends on the word
    std::string labelFields; // its field names joined with "+"
    // Where the target's fields lie in the instruction form, found with the class: words
    // (imm26, imm19, imm14, imm9 sign-extended from those widths), ADR bytes or ADRP pages
    // from immhi:immlo; none when the fields give no target.
    enum class Target : std::uint8_t { none, words, bytes, pages };
    Target target = Target::none;
    std::uint8_t lsb = 0, width = 0, signWidth = 0; // words; immlo for bytes and pages
    std::uint8_t highLsb = 0, highWidth = 0;        // immhi
};

struct A64Form {
    enum class Kind { instruction, alias };
    Kind kind = Kind::instruction;
    std::string name;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    std::vector<A64Field> fields;
    std::vector<A64Operand> operands;
    std::vector<A64Symbol> templateSymbols;
    A64Expression condition = A64Expression::flag(true);
    A64Expression preferred = A64Expression::flag(true);
    // Bits an alias's condition requires of the word, found when the table is read: a word
    // that lacks them needs no evaluation.
    std::uint32_t conditionMask = 0;
    std::uint32_t conditionValue = 0;
    bool conditionIsMask = false; // those bits decide the condition alone
    // An alias's condition and preference compiled when they are field tests alone.
    std::optional<A64FieldPredicate> conditionTest;
    std::optional<A64FieldPredicate> preferredTest;
    std::string family;
    std::vector<const A64Form*> aliases;
    // The lower-case mnemonic when the template spells it with literals alone ("add"); empty
    // when a rule is part of it ("b.<cond>"), so that only rendering gives it.
    std::string fixedMnemonic;
    // Which words of an instruction form are allocated beyond its fixed bits.
    A64Allocation allocation;
    A64FlowClass flowClass;
    // The access size (log2 of bytes) its transfer register's letter gives, found when the
    // table is read: -1 for none, unresolvedScale before.
    static constexpr std::int8_t unresolvedScale = -2;
    std::int8_t transferScale = unresolvedScale;
    // The template resolved into steps against the shared rule table, when the shared
    // encoding table was built; rendering with other rules reads the template.
    std::shared_ptr<const A64RenderProgram> renderProgram;

    const A64Field* field(std::string_view fieldName) const;
    // The value of a named field of this form in the word; nothing without that field.
    std::optional<std::uint32_t> fieldValue(std::string_view fieldName, std::uint32_t word) const;
    const A64Operand* operand(std::string_view symbol) const;
    std::string mnemonic() const;
    // The fixed mnemonic as the template gives it, for fixedMnemonic.
    std::string literalOnlyMnemonic() const;
};

inline std::uint32_t extractBits(std::uint32_t word, int lsb, int width) {
    const std::uint32_t shifted = lsb >= 32 ? 0 : word >> lsb;
    return width >= 32 ? shifted : shifted & ((1u << width) - 1);
}
std::int64_t signExtend(std::uint64_t value, int width);
// The architecture's bitmask immediate (first mask only); nothing for reserved encodings.
std::optional<std::uint64_t> decodeBitMasks(std::uint32_t n, std::uint32_t imms, std::uint32_t immr, int dataSize);
// Instruction text is ASCII; no locale is involved.
inline void asciiLowercase(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    asciiLowercase(out);
    return out;
}
// "%41" style escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace kx
