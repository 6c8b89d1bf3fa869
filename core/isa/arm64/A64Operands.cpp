/*
 * Writes the operands of a decoded word as text. resolveGeneralRegister and resolveDirectOperand
 * turn an operand's symbol and field names into bit positions and a kind ahead of time, and
 * appendOperand and dispatchOperand then read the word straight from those. Operands without a
 * direct kind, or whose direct writer gives up, go to the render functions, which look fields up
 * by name. The two paths overlap, so a change to the text or default flag in one needs the same
 * change in the other. The default flag marks a value that an optional group may leave out.
 */
#include "isa/arm64/A64Operands.h"

#include <array>
#include <bit>
#include <charconv>

#include "isa/arm64/A64ClassOperands.h"
#include "isa/arm64/A64RenderContext.h"
#include "isa/arm64/A64SystemData.h"

namespace kx {

namespace {

// Indexed by the four-bit condition. Opposite conditions sit side by side, so flipping the lowest
// bit inverts one: 0 "eq" becomes 1 "ne".
constexpr std::array<const char*, 16> conditionNames = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                                                        "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
constexpr std::array<const char*, 4> shiftNames = {"lsl", "lsr", "asr", "ror"};
constexpr std::array<const char*, 8> extendNames = {"uxtb", "uxth", "uxtw", "uxtx", "sxtb", "sxth", "sxtw", "sxtx"};
constexpr std::string_view registerLetters = "XWBHSDQ";
// The spellings registerSymbol accepts after the letter. Those with "+1" name the register after
// the one in the field.
constexpr std::array<std::string_view, 12> registerSuffixes = {"n", "d", "t", "m", "s", "a", "t1", "t2",
                                                               "(s+1)", "(t+1)", "t+1", "dn"};
// A letter's position is the access size as a power of two: B is 0 for one byte, D is 3 for eight,
// Q is 4 for sixteen.
constexpr std::string_view transferSizeLetters = "BHSDQ";
// For these aliases immr holds the rotation that undoes a left shift, so renderBitfieldOperand
// subtracts it from the data size; the other aliases take immr as the position itself.
constexpr std::array<std::string_view, 4> bitfieldInsertAliases = {"BFI", "BFC", "SBFIZ", "UBFIZ"};

using Answer = std::optional<A64OperandText>;

// Every operand but the general registers; names are the field names joined with "+".
Answer dispatchOtherOperand(std::string_view symbol, const std::vector<std::string>& fieldList, std::string_view names,
                            const A64RenderContext& c);

std::string decimal(std::uint64_t value) { return std::to_string(value); }

int dataSize(const A64RenderContext& c) { return is64BitForm(*c.form, c.alias, c.word) ? 64 : 32; }

std::string signedOrHex(std::int64_t value) { return value < 0 ? signedHexText(value) : a64HexText(static_cast<std::uint64_t>(value)); }

// Chooses by the joined field names, since one symbol stands for differently built values. Nothing
// is answered when the combination is unknown or the form lacks a field.
Answer renderImmediate(std::string_view names, const A64RenderContext& c) {
    const A64Form& form = *c.form;
    const std::uint32_t w = c.word;
    if (names == "imm12" || names == "imm5" || names == "imm6" || names == "imm4" || names == "imm" || names == "CRm") {
        const auto v = form.fieldValue(names, w);
        return v ? a64OperandAnswer(a64HexText(*v)) : std::nullopt;
    }
    if (names == "imm16") {
        const auto v = form.fieldValue("imm16", w);
        if (!v) return std::nullopt;
        // A zero exception immediate is written "0" and not "0x0", and counts as the default so
        // that it can be left out.
        if (form.family == "exception" && *v == 0) return a64OperandAnswer("0", true);
        return a64OperandAnswer(a64HexText(*v));
    }
    if (names == "imm16+hw") {
        const auto imm = form.fieldValue("imm16", w);
        const auto hw = form.fieldValue("hw", w);
        if (!imm || !hw) return std::nullopt;
        // Shows the value that ends up in the register: imm16 0x1234 with hw 1 gives 0x12340000.
        // MOVN stores the inverse, so imm16 0 with hw 0 gives all ones, shown as "-0x1".
        std::uint64_t t = static_cast<std::uint64_t>(*imm) << (16 * *hw);
        if (form.name.starts_with("MOVN")) t = ~t;
        if (is64BitForm(form, c.alias, w)) return a64OperandAnswer(signedOrHex(static_cast<std::int64_t>(t)));
        // Cutting to 32 bits first makes bit 31 the sign. Without it an inverted 32-bit value
        // would carry the set upper half of t.
        return a64OperandAnswer(signedOrHex(static_cast<std::int32_t>(static_cast<std::uint32_t>(t))));
    }
    if (names == "N+imms+immr" || names == "imms+immr") {
        const auto imms = form.fieldValue("imms", w);
        const auto immr = form.fieldValue("immr", w);
        if (!imms || !immr) return std::nullopt;
        const bool wide = is64BitForm(form, c.alias, w);
        // A form without an N field counts as N = 0. A pattern that decodeBitMasks refuses leaves
        // the operand without text.
        const auto mask = decodeBitMasks(form.fieldValue("N", w).value_or(0), *imms, *immr, wide ? 64 : 32);
        if (!mask) return std::nullopt;
        // The MOV alias shows the mask as a signed value, as the move-wide forms do; elsewhere the
        // mask keeps its plain hex digits.
        if (c.alias && c.alias->name == "MOV") {
            if (wide) return a64OperandAnswer(signedOrHex(static_cast<std::int64_t>(*mask)));
            return a64OperandAnswer(signedOrHex(static_cast<std::int32_t>(static_cast<std::uint32_t>(*mask))));
        }
        return a64OperandAnswer(a64HexText(*mask));
    }
    if (names == "b5+b40" || names == "b40") {
        const auto b40 = form.fieldValue("b40", w);
        if (!b40) return std::nullopt;
        // b5 is the top bit of the tested bit's number: b5 1 with b40 3 gives 35, written "0x23".
        return a64OperandAnswer(a64HexText(form.fieldValue("b5", w).value_or(0) * 32 + *b40));
    }
    if (names == "imm7") {
        if (!form.family.starts_with("ldst")) return std::nullopt;
        const auto imm7 = form.fieldValue("imm7", w);
        if (!imm7) return std::nullopt;
        std::optional<int> scale = transferRegisterScale(form, c.alias);
        if (!scale) {
            const auto opc = form.fieldValue("opc", w);
            if (!opc) return std::nullopt;
            scale = *opc == 2 ? 3 : 2;
        }
        // The field counts transfer units: 0x7F is -1, which gives "-0x8" for eight-byte
        // registers. A zero offset is the default.
        const std::int64_t value = signExtend(*imm7, 7) * (std::int64_t{1} << *scale);
        return a64OperandAnswer(signedHexText(value), value == 0);
    }
    if (names == "simm7") {
        const auto simm7 = form.fieldValue("simm7", w);
        if (!simm7) return std::nullopt;
        // The offset counts 16-byte units, so a field of 1 is written "0x10" and 0x7F is "-0x10".
        return a64OperandAnswer(signedHexText(signExtend(*simm7, 7) * 16), *simm7 == 0);
    }
    return std::nullopt;
}

Answer renderSignedImmediate(std::string_view names, const A64RenderContext& c) {
    const A64Form& form = *c.form;
    if (names == "imm9") {
        auto v = form.fieldValue("imm9", c.word);
        if (!v) return std::nullopt;
        // SVE fill and spill offsets split the field: imm9h at bits 21-16, imm9l at bits 12-10.
        if (const auto low = form.fieldValue("imm9_1", c.word)) return a64OperandAnswer(signedHexText(signExtend(*v << 3 | *low, 9)), (*v << 3 | *low) == 0);
        // The ldsttags family counts 16-byte units and the others bytes: 0x1FF is -1, written
        // "-0x10" there and "-0x1" elsewhere.
        const std::int64_t value = signExtend(*v, 9) * (form.family == "ldsttags" ? 16 : 1);
        return a64OperandAnswer(signedHexText(value), *v == 0);
    }
    if (names == "S+imm9") {
        const auto s = form.fieldValue("S", c.word);
        const auto imm9 = form.fieldValue("imm9", c.word);
        if (!s || !imm9) return std::nullopt;
        // S is the sign bit above imm9, and the ten bits count eight-byte units: S 1 with imm9
        // 0x1FF is -1, written "-0x8".
        const std::int64_t value = signExtend(*s << 9 | *imm9, 10) * 8;
        return a64OperandAnswer(signedHexText(value), value == 0);
    }
    if (names == "imm8") {
        const auto v = form.fieldValue("imm8", c.word);
        if (!v) return std::nullopt;
        return a64OperandAnswer(signedHexText(signExtend(*v, 8)));
    }
    return std::nullopt;
}

// The access size as a power of two: from the transfer register's letter, else the size field.
std::optional<int> accessScale(const A64RenderContext& c) {
    if (const std::optional<int> scale = transferRegisterScale(*c.form, c.alias)) return scale;
    const auto size = c.form->fieldValue("size", c.word);
    if (!size) return std::nullopt;
    return static_cast<int>(*size);
}

// The offset is unsigned and counted in access units: imm12 2 with a scale of 3 gives 2 << 3,
// written "0x10".
Answer renderScaledImmediate(std::string_view names, const A64RenderContext& c) {
    if (names != "imm12") return std::nullopt;
    const auto v = c.form->fieldValue("imm12", c.word);
    if (!v) return std::nullopt;
    const std::optional<int> scale = accessScale(c);
    if (!scale) return std::nullopt;
    const std::uint64_t value = static_cast<std::uint64_t>(*v) << *scale;
    return a64OperandAnswer(a64HexText(value), value == 0);
}

Answer renderShift(std::string_view names, const A64RenderContext& c) {
    const A64Form& form = *c.form;
    if (names == "sh") {
        const auto sh = form.fieldValue("sh", c.word);
        // The two-bit field: only 0 and 1 are allocated.
        if (!sh || *sh > 1) return std::nullopt;
        // The text is "lsl #12" even when sh is 0. The default flag is what tells the caller that
        // no shift applies.
        return a64OperandAnswer("lsl #12", *sh == 0);
    }
    if (names == "hw") {
        const auto hw = form.fieldValue("hw", c.word);
        if (!hw) return std::nullopt;
        // hw counts 16-bit steps, so 2 is written "32", without "lsl" or "#".
        return a64OperandAnswer(decimal(*hw * 16u), *hw == 0);
    }
    if (names == "shift") {
        const auto shift = form.fieldValue("shift", c.word);
        if (!shift || *shift > 3) return std::nullopt;
        return a64OperandAnswer(shiftNames[*shift], *shift == 0);
    }
    if (names == "immr") {
        const auto immr = form.fieldValue("immr", c.word);
        if (!immr) return std::nullopt;
        if (c.alias && c.alias->name == "LSL") {
            const int size = dataSize(c);
            // A left shift is encoded as a right rotation by the rest of the size: for 64 bits
            // immr 60 gives 4. The mask turns the 64 that immr 0 would yield into 0.
            return a64OperandAnswer(decimal(static_cast<std::uint64_t>((size - static_cast<int>(*immr)) & (size - 1))));
        }
        return a64OperandAnswer(decimal(*immr));
    }
    if (names == "imms") {
        const auto imms = form.fieldValue("imms", c.word);
        return imms ? a64OperandAnswer(a64HexText(*imms)) : std::nullopt;
    }
    return std::nullopt;
}

Answer renderAmount(std::string_view names, const A64RenderContext& c) {
    if (names == "imm6" || names == "imm3") {
        const auto v = c.form->fieldValue(names, c.word);
        return v ? a64OperandAnswer(decimal(*v), *v == 0) : std::nullopt;
    }
    if (names == "S") {
        const auto s = c.form->fieldValue("S", c.word);
        if (!s) return std::nullopt;
        const std::optional<int> scale = accessScale(c);
        if (!scale) return std::nullopt;
        // The amount comes from the access size; S just says whether it applies. An eight-byte
        // access gives "#3", which is the default when S is 0.
        return a64OperandAnswer("#" + decimal(static_cast<std::uint64_t>(*scale)), *s == 0);
    }
    return std::nullopt;
}

Answer renderExtend(std::string_view names, const A64RenderContext& c) {
    if (names != "option") return std::nullopt;
    const A64Form& form = *c.form;
    const auto v = form.fieldValue("option", c.word);
    if (!v) return std::nullopt;
    if (form.family == "ldst_regoff") {
        // Option 3 is plain indexing by a 64-bit register, written "lsl" and left out when nothing
        // else needs it.
        if (*v == 3) return a64OperandAnswer("lsl", true);
        return a64OperandAnswer(extendNames[*v & 7]);
    }
    // A field the form lacks gives an empty optional, which compares unequal to 31 or 1, so these
    // tests need no separate check.
    const bool rn31 = form.fieldValue("Rn", c.word) == 31u;
    const bool rd31 = form.fieldValue("Rd", c.word) == 31u;
    const bool flagSetting = form.fieldValue("S", c.word) == 1u;
    const bool lslPreferred = rn31 || (rd31 && !flagSetting);
    // The option that extends nothing at the operation's size: 3 (uxtx) for 64 bits, 2 (uxtw) for
    // 32. Any other option keeps its extend name even beside the stack pointer.
    const std::uint32_t lslOption = is64BitForm(form, c.alias, c.word) ? 3 : 2;
    if (lslPreferred && *v == lslOption) return a64OperandAnswer("lsl", true);
    return a64OperandAnswer(extendNames[*v & 7]);
}

Answer renderLabel(std::string_view names, const A64RenderContext& c) {
    if (names == "imm16") {
        const auto v = c.form->fieldValue("imm16", c.word);
        if (!v) return std::nullopt;
        // This label counts words backwards and is written as a distance, not an address: a field
        // of 4 gives "#-0x10". The labels below are written as absolute addresses.
        return a64OperandAnswer("#" + signedHexText(-4 * static_cast<std::int64_t>(*v)));
    }
    const auto target = labelTarget(names, c.word, *c.form, c.address);
    return target ? a64OperandAnswer(a64HexText(*target)) : std::nullopt;
}

Answer renderBitfieldOperand(std::string_view symbol, const A64RenderContext& c) {
    const A64Form& form = *c.form;
    const auto imms = form.fieldValue("imms", c.word);
    const auto immr = form.fieldValue("immr", c.word);
    if (imms && immr && c.alias) {
        const int size = dataSize(c);
        bool insert = false;
        for (std::string_view name : bitfieldInsertAliases) insert = insert || c.alias->name == name;
        const auto r = static_cast<int>(*immr);
        const auto s = static_cast<int>(*imms);
        // Inserts shift left by size - immr and extracts take immr directly. A 32-bit UBFIZ with
        // immr 24 and imms 7 has lsb 8 and width 8; UBFX with immr 8 and imms 15 has the same lsb
        // and width. The mask turns an lsb equal to the size into 0.
        const int lsb = insert ? (size - r) & (size - 1) : r;
        if (symbol == "<lsb>") return a64OperandAnswer(decimal(static_cast<std::uint64_t>(lsb)));
        const int width = insert ? s + 1 : s - r + 1;
        // An extract whose imms lies below immr by one or more has no width to show, so no text is
        // given.
        if (width < 1) return std::nullopt;
        return a64OperandAnswer(decimal(static_cast<std::uint64_t>(width)));
    }
    if (symbol == "<lsb>" && imms) return a64OperandAnswer(a64HexText(*imms));
    return std::nullopt;
}

} // namespace

// The result is compared with literals such as "N+imms+immr", so the order of the names matters as
// much as the names.
std::string joinFieldNames(const std::vector<std::string>& fieldList) {
    std::string text;
    for (const std::string& f : fieldList) {
        if (!text.empty()) text += '+';
        text += f;
    }
    return text;
}

std::string a64HexText(std::uint64_t value) {
    // Room for "0x" and the 16 digits of a full 64-bit value. There is no terminator, so the
    // string is built from the written range.
    char text[18] = {'0', 'x'};
    char* end = std::to_chars(text + 2, text + sizeof text, value, 16).ptr;
    return std::string(text, end);
}

std::string signedHexText(std::int64_t value) {
    // Negating as unsigned also works for the lowest value, which has no positive int64_t: it
    // gives "-0x8000000000000000".
    if (value < 0) return "-" + a64HexText(0 - static_cast<std::uint64_t>(value));
    return a64HexText(static_cast<std::uint64_t>(value));
}

// The sf bit decides when the form has one. Otherwise a symbol such as "<Xd>" among the operands
// makes it 64-bit, and those of the alias are taken when one is given, because they are what is
// shown.
bool is64BitForm(const A64Form& form, const A64Form* alias, std::uint32_t word) {
    if (const auto sf = form.fieldValue("sf", word)) return *sf == 1;
    for (const A64Operand& o : (alias ? *alias : form).operands)
        if (o.symbol.size() > 1 && o.symbol[1] == 'X') return true;
    return false;
}

// Uses the scale cached at load when there is one. While it is unresolved, the function searches
// the operands, which is how Table::parse obtains the value to cache.
std::optional<int> transferRegisterScale(const A64Form& form, const A64Form* alias) {
    const A64Form& shown = alias ? *alias : form;
    if (shown.transferScale != A64Form::unresolvedScale)
        return shown.transferScale < 0 ? std::nullopt : std::optional<int>(shown.transferScale);
    for (const A64Operand& o : shown.operands) {
        // Looks at symbols such as "<Dt>" or "<Dt1>": the D gives 3. "<Xt>" and "<Wt>" have no
        // size letter here, so callers turn to the size or opc field.
        if (o.symbol.size() < 3 || o.symbol[2] != 't') continue;
        const std::size_t index = transferSizeLetters.find(o.symbol[1]);
        if (index != std::string_view::npos) return static_cast<int>(index);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> labelTarget(std::string_view names, std::uint32_t word, const A64Form& form,
                                         std::uint64_t address) {
    for (const auto& [fieldName, width] : {std::pair<std::string_view, int>{"imm26", 26}, {"imm19", 19},
                                           {"imm14", 14}, {"imm9", 9}}) {
        if (names != fieldName) continue;
        const auto v = form.fieldValue(fieldName, word);
        if (!v) return std::nullopt;
        // The branch fields count words, and the unsigned addition wraps for backward targets: at
        // 0x1000 an imm26 of 0x3FFFFFF is -1, giving 0xFFC.
        return address + static_cast<std::uint64_t>(signExtend(*v, width) * 4);
    }
    if (names == "immhi+immlo") {
        const auto hi = form.fieldValue("immhi", word);
        const auto lo = form.fieldValue("immlo", word);
        if (!hi || !lo) return std::nullopt;
        // immlo holds the two low bits of a 21-bit offset: immhi 1 with immlo 2 gives 6. ADR adds
        // 6 bytes, while ADRP counts pages from the start of the current one, so at 0x1234 it
        // gives 0x1000 + 0x6000 = 0x7000.
        const std::int64_t v = signExtend(static_cast<std::uint64_t>(*hi) << 2 | *lo, 21);
        if (form.name.starts_with("ADRP"))
            return (address & ~std::uint64_t{0xFFF}) + static_cast<std::uint64_t>(v) * 4096;
        return address + static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

namespace {

struct RegisterSymbol {
    char letter = 0;
    bool stackPointer = false;
    bool next = false;
};

// "<Xn|SP>" and the like: the register's letter, whether 31 is the stack pointer, and whether
// the symbol names the register after the field's; nothing for other symbols.
std::optional<RegisterSymbol> registerSymbol(std::string_view symbol) {
    if (symbol.size() < 3 || symbol.front() != '<' || symbol.back() != '>') return std::nullopt;
    const char letter = symbol[1];
    if (registerLetters.find(letter) == std::string_view::npos) return std::nullopt;
    const std::string_view inner = symbol.substr(1, symbol.size() - 2);
    const std::string_view namePart = inner.substr(0, inner.find('|'));
    const std::string_view suffix = namePart.substr(1);
    bool known = false;
    for (std::string_view s : registerSuffixes) known = known || s == suffix;
    if (!known) return std::nullopt;
    // "<Xn|SP>" gives letter x with the stack pointer set, and "<W(s+1)>" gives letter w with next
    // set. The suffix is taken before the bar, so "|SP" does not hide the register's name.
    return RegisterSymbol{static_cast<char>(letter - 'A' + 'a'), inner.ends_with("|SP") || inner.ends_with("|WSP"),
                          suffix.find("+1") != std::string_view::npos};
}

Answer registerText(char letter, bool stackPointer, std::uint32_t r) {
    // Number 31 is special for the x and w letters alone; a vector register 31 is written plainly,
    // as "d31".
    if (letter == 'x' && r == 31) return a64OperandAnswer(stackPointer ? "sp" : "xzr");
    if (letter == 'w' && r == 31) return a64OperandAnswer(stackPointer ? "wsp" : "wzr");
    char text[12] = {letter};
    char* end = std::to_chars(text + 1, text + sizeof text, r).ptr;
    return a64OperandAnswer(std::string(text, end));
}

// Register 31 is left out of system instructions and of the SME contiguous loads' "<Xm>".
bool registerDefaultAt31(std::string_view symbol, const A64Form& form) {
    const bool systemFamily = form.family == "systeminstrs" || form.family == "syspairinstrs";
    return systemFamily || (form.family.starts_with("mortlach_contig") && symbol == "<Xm>");
}

} // namespace

// Just the first field is read. An empty answer also serves dispatchOperand as the sign that the
// symbol is not a general register and belongs to the other renderers.
std::optional<A64OperandText> renderGeneralRegister(std::string_view symbol, const std::vector<std::string>& fieldList,
                                                    std::uint32_t word, const A64Form& form) {
    const std::optional<RegisterSymbol> reg = registerSymbol(symbol);
    if (!reg || fieldList.empty()) return std::nullopt;
    const auto v = form.fieldValue(fieldList.front(), word);
    if (!v) return std::nullopt;
    return registerText(reg->letter, reg->stackPointer, reg->next ? *v + 1 : *v);
}

// Accepts the same symbols and first field as renderGeneralRegister, with the field's place stored
// instead of its value. A zero letter means the operand is not such a register.
A64RegisterOperand resolveGeneralRegister(const A64Operand& operand, const A64Form& instruction) {
    const std::optional<RegisterSymbol> reg = registerSymbol(operand.symbol);
    const A64Field* field = operand.fields.empty() ? nullptr : instruction.field(operand.fields.front());
    if (!reg || !field) return {};
    return {reg->letter, reg->stackPointer, reg->next, registerDefaultAt31(operand.symbol, instruction),
            static_cast<std::uint8_t>(field->lsb), static_cast<std::uint8_t>(field->width)};
}

// Gives the whole text of a named system operation, mnemonic included, in lower case. The four
// fields op1, Cn, Cm and op2 form the lookup key; when they name no operation the answer is empty,
// so the caller can show the plain instruction.
std::optional<std::string> renderSystemAlias(std::uint32_t word, const A64Form& form) {
    const bool pair = form.name == "SYSPxt" || form.name == "SYSPxt_XZR";
    if (form.name != "SYSxt" && !pair) return std::nullopt;
    const auto op1 = form.fieldValue("op1", word);
    const auto crn = form.fieldValue("Cn", word);
    const auto crm = form.fieldValue("Cm", word);
    const auto op2 = form.fieldValue("op2", word);
    const std::uint32_t rt = extractBits(word, 0, 5);
    if (!op1 || !crn || !crm || !op2) return std::nullopt;
    const auto& tables = A64SystemData::tables();
    const auto& operations = pair ? tables.pairOperations : tables.operations;
    const auto found = operations.find(A64SystemData::operationKey(*op1, *crn, *crm, *op2));
    if (found == operations.end()) return std::nullopt;
    std::string text = found->second.kind + " " + found->second.name;
    const auto x = [](std::uint32_t n) { return n == 31 ? std::string("xzr") : "x" + decimal(n); };
    if (pair) {
        // A pair names two consecutive registers, so rt 2 gives "x2, x3". With 31 both are written
        // xzr, as no register 32 exists.
        text += ", " + x(rt) + ", " + x(rt == 31 ? 31 : rt + 1);
        asciiLowercase(text);
        return text;
    }
    // The branch-record operations take no register; with one they are plain SYS.
    if (found->second.kind == "BRB") {
        if (rt != 31) return std::nullopt;
        asciiLowercase(text);
        return text;
    }
    // Operations on everything ("ialluis", "vmalle1") take no address: their register is
    // written only when it is not the default xzr, so that the word can be told apart.
    const bool takesAddress = found->second.name.find("ALL") == std::string::npos;
    if (takesAddress || rt != 31) text += ", " + x(rt);
    asciiLowercase(text);
    return text;
}

// The path by name, for operands that were not resolved ahead. Registers are tried first, and
// everything else goes on by symbol and joined field names.
std::optional<A64OperandText> dispatchOperand(std::string_view symbol, const std::vector<std::string>& fieldList,
                                              const A64RenderContext& c) {
    const A64Form& form = *c.form;
    if (Answer reg = renderGeneralRegister(symbol, fieldList, c.word, form)) {
        // The register was read from the first field, so it exists.
        const std::uint32_t v = form.fieldValue(fieldList.front(), c.word).value_or(0);
        reg->isDefault = v == 31 && registerDefaultAt31(symbol, form);
        return reg;
    }
    // Most operands have one field: its name is the joined text, with nothing to build.
    const std::string joined = fieldList.size() > 1 ? joinFieldNames(fieldList) : std::string();
    // names may view the local string joined, which lives until the call has returned its own
    // text.
    return dispatchOtherOperand(symbol, fieldList, fieldList.size() == 1 ? std::string_view(fieldList.front()) : joined, c);
}

namespace {

Answer dispatchOtherOperand(std::string_view symbol, const std::vector<std::string>& fieldList, std::string_view names,
                            const A64RenderContext& c) {
    const A64Form& form = *c.form;
    // The SVE test must precede the general "<imm>" case, which would otherwise take these
    // operands with the same field names.
    if (symbol == "<imm>" && names == "N+imms+immr" && form.family.starts_with("sve")) return renderSveLogicalImmediate(c);
    if (symbol == "<imm>") return renderImmediate(names, c);
    if (symbol == "<simm>") return renderSignedImmediate(names, c);
    if (symbol == "<pimm>") return renderScaledImmediate(names, c);
    if (symbol == "<shift>") return renderShift(names, c);
    if (symbol == "<amount>") return renderAmount(names, c);
    if (symbol == "<extend>") return renderExtend(names, c);
    if (symbol == "<label>") return renderLabel(names, c);
    if (symbol == "<cond>" || symbol == "<invcond>") {
        const auto v = form.fieldValue("cond", c.word);
        if (!v) return std::nullopt;
        // The inverted symbol flips the lowest bit: a stored 0 is shown as "ne" instead of "eq".
        return a64OperandAnswer(conditionNames[(*v & 15) ^ (symbol == "<invcond>" ? 1u : 0u)]);
    }
    if (symbol == "<mask>") {
        const auto v = form.fieldValue("mask", c.word);
        return v ? a64OperandAnswer(a64HexText(*v)) : std::nullopt;
    }
    if (symbol == "<nzcv>") {
        const auto v = form.fieldValue("nzcv", c.word);
        return v ? a64OperandAnswer(a64HexText(*v)) : std::nullopt;
    }
    if (symbol == "<immr>" || symbol == "<imms>") {
        if (fieldList.empty()) return std::nullopt;
        const auto v = form.fieldValue(fieldList.front(), c.word);
        return v ? a64OperandAnswer(decimal(*v)) : std::nullopt;
    }
    if (symbol == "<lsb>" || symbol == "<width>") return renderBitfieldOperand(symbol, c);
    if (symbol == "<R>") {
        // Bits 32 and up exist in an x register alone, so b5 decides the letter.
        if (names == "b5") return a64OperandAnswer(form.fieldValue("b5", c.word) == 1u ? "x" : "w");
        if (names == "option") {
            const auto v = form.fieldValue("option", c.word);
            // Options 3 and 7, uxtx and sxtx, take a 64-bit index register; the others take a w
            // register.
            return v ? a64OperandAnswer((*v & 3) == 3 ? "x" : "w") : std::nullopt;
        }
        return std::nullopt;
    }
    if (symbol == "<t>" || symbol == "<m>") {
        if (fieldList.empty()) return std::nullopt;
        const auto v = form.fieldValue(fieldList.front(), c.word);
        if (!v) return std::nullopt;
        // This number follows a letter written by "<R>", so 31 becomes "zr" to complete "xzr" or
        // "wzr".
        return a64OperandAnswer(*v == 31 ? "zr" : decimal(*v));
    }
    return std::nullopt;
}

void appendHexText(A64Line& out, std::uint64_t value) {
    // The digits from the last one back, their number from the highest set bit.
    const int digits = (67 - std::countl_zero(value | 1)) / 4;
    // Asks for the longest case, "0x" and 16 digits, and then advances by what was written; the
    // rest stays as room.
    char* text = out.room(18);
    text[0] = '0';
    text[1] = 'x';
    for (int i = digits + 1; i >= 2; --i, value >>= 4) text[i] = "0123456789abcdef"[value & 15];
    out.advance(static_cast<std::size_t>(digits + 2));
}

// Decimal digits, written without a call: the values are small.
void appendDecimal(A64Line& out, std::uint32_t value) {
    if (value < 10) {
        *out.room(1) = static_cast<char>('0' + value);
        out.advance(1);
        return;
    }
    // Ten digits hold the largest 32-bit value, 4294967295. The length is counted first because
    // the digits are produced from the last one back.
    char* text = out.room(10);
    std::size_t length = 1;
    for (std::uint32_t rest = value / 10; rest; rest /= 10) ++length;
    for (std::size_t i = length; i-- > 0; value /= 10) text[i] = static_cast<char>('0' + value % 10);
    out.advance(length);
}

void appendSignedHexText(A64Line& out, std::int64_t value) {
    if (value < 0) out += '-';
    appendHexText(out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

// A negative sizeBit means the form has no sf bit, and wide then holds the answer found when the
// operand was resolved.
bool isWide(const A64DirectOperand& d, std::uint32_t word) { return d.sizeBit >= 0 ? (word >> d.sizeBit & 1) != 0 : d.wide; }

// Whether an extend is written "lsl": option 3 of a register-offset transfer, else the size's own
// option when the register 31 of Rn or (without flags) Rd is the stack pointer.
bool extendIsLsl(const A64DirectOperand& d, std::uint32_t word) {
    const std::uint32_t option = extractBits(word, d.lsb, d.width);
    if (d.kind == A64DirectOperand::Kind::transferExtend) return option == 3;
    const bool wide = isWide(d, word);
    // For the extend kind the high, scale and flag places hold Rn, Rd and S. The width test in
    // front keeps a field the form lacks from counting.
    const bool rn31 = d.highWidth && extractBits(word, d.highLsb, d.highWidth) == 31;
    const bool rd31 = d.scaleWidth && extractBits(word, d.scaleLsb, d.scaleWidth) == 31;
    const bool flagSetting = d.flagWidth && extractBits(word, d.flagLsb, d.flagWidth) == 1;
    return (rn31 || (rd31 && !flagSetting)) && option == (wide ? 3u : 2u);
}

// Writes an operand resolved as direct into the line; false when it needs the renderers.

bool appendDirectOperand(const A64DirectOperand& d, const A64RenderContext& c, A64Line& out) {
    using Kind = A64DirectOperand::Kind;
    const std::uint32_t v = extractBits(c.word, d.lsb, d.width);
    // What the further places hold depends on the kind: for moveWide, high is hw; for
    // logicalImmediate, v is imms, high is immr and scale is N; for the adr kinds, v is immlo and
    // high is immhi. Return false before writing anything, because appendOperand then appends the
    // renderers' text to the same line.
    switch (d.kind) {
    case Kind::none: return false;
    case Kind::hexField: appendHexText(out, v); return true;
    case Kind::scaledField:
    case Kind::signedScaledField: {
        // The transfer register's letter gives the scale, else the size field (opc of a pair:
        // 2 for eight bytes, else four).
        int scale = c.shown().transferScale;
        if (scale < 0) {
            // Neither a register letter nor a field gives the size, so the operand is left to the
            // renderers.
            if (d.scaleWidth == 0) return false;
            const std::uint32_t field = extractBits(c.word, d.scaleLsb, d.scaleWidth);
            scale = d.kind == Kind::scaledField ? static_cast<int>(field) : field == 2 ? 3 : 2;
        }
        if (d.kind == Kind::scaledField)
            appendHexText(out, static_cast<std::uint64_t>(v) << scale);
        else
            appendSignedHexText(out, signExtend(v, d.width) * (std::int64_t{1} << scale));
        return true;
    }
    // The shift is 4 for the tag family's 16-byte units and 0 for byte offsets.
    case Kind::signedField: appendSignedHexText(out, signExtend(v, d.width) * (std::int64_t{1} << d.shift)); return true;
    case Kind::label:
        appendHexText(out, c.address + static_cast<std::uint64_t>(signExtend(v, d.width) * 4));
        return true;
    case Kind::adrLabel:
    case Kind::adrpLabel: {
        const std::uint64_t high = extractBits(c.word, d.highLsb, d.highWidth);
        // Puts immhi above immlo and extends the sign from their joint width, which
        // resolveDirectOperand has checked to be 21.
        const std::int64_t offset = signExtend(high << d.width | v, d.width + d.highWidth);
        appendHexText(out, d.kind == Kind::adrLabel ? c.address + static_cast<std::uint64_t>(offset)
                                                    : (c.address & ~std::uint64_t{0xFFF}) + static_cast<std::uint64_t>(offset) * 4096);
        return true;
    }
    case Kind::condition:
    case Kind::invertedCondition:
        out += conditionNames[(v & 15) ^ (d.kind == Kind::invertedCondition ? 1u : 0u)];
        return true;
    case Kind::shiftType:
        if (v > 3) return false;
        out += shiftNames[v];
        return true;
    case Kind::decimalField:
    case Kind::halfwordShift:
        appendDecimal(out, d.kind == Kind::halfwordShift ? v * 16 : v);
        return true;
    case Kind::twelveBitShift:
        // The two-bit field: only 0 and 1 are allocated.
        if (v > 1) return false;
        out += "lsl #12";
        return true;
    case Kind::moveWide:
    case Kind::logicalImmediate: {
        const bool wide = isWide(d, c.word);
        const std::uint32_t high = extractBits(c.word, d.highLsb, d.highWidth);
        std::uint64_t value = 0;
        if (d.kind == Kind::moveWide) {
            value = std::uint64_t{v} << (16 * high);
            if (d.inverted) value = ~value;
        } else {
            const std::optional<std::uint64_t> mask = decodeBitMasks(extractBits(c.word, d.scaleLsb, d.scaleWidth), v, high, wide ? 64 : 32);
            // No text for a pattern that decodeBitMasks refuses; the renderers come to the same
            // answer.
            if (!mask) return false;
            value = *mask;
            // Just the MOV alias shows the mask signed; for the others it is finished here.
            if (!d.signedText) {
                appendHexText(out, value);
                return true;
            }
        }
        // A 32-bit value passes through uint32_t and int32_t so that bit 31 becomes the sign:
        // 0xFFFFFFFF is written "-0x1".
        appendSignedHexText(out, wide ? static_cast<std::int64_t>(value) : std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(value))});
        return true;
    }
    case Kind::transferExtend:
    case Kind::extend:
        out += extendIsLsl(d, c.word) ? "lsl" : extendNames[v & 7];
        return true;
    case Kind::accessAmount: {
        // v, the S bit, is not consulted for the text: "#3" is written either way, and
        // directOperandIsDefault tells whether the amount applies.
        int scale = c.shown().transferScale;
        if (scale < 0) {
            if (d.scaleWidth == 0) return false;
            scale = static_cast<int>(extractBits(c.word, d.scaleLsb, d.scaleWidth));
        }
        out += '#';
        appendDecimal(out, static_cast<std::uint32_t>(scale));
        return true;
    }
    }
    return false;
}

// Whether a direct operand holds the value an optional group leaves out: a zero offset,
// shift or amount.
bool directOperandIsDefault(const A64DirectOperand& d, std::uint32_t word) {
    using Kind = A64DirectOperand::Kind;
    // Testing the raw field is enough, because scaling cannot turn a nonzero field into zero. A
    // new kind falls to the default branch and is then always shown, so add it above if its zero
    // may be left out.
    switch (d.kind) {
    case Kind::scaledField:
    case Kind::signedScaledField:
    case Kind::signedField:
    case Kind::shiftType:
    case Kind::decimalField:
    case Kind::halfwordShift:
    case Kind::twelveBitShift:
    case Kind::accessAmount: return extractBits(word, d.lsb, d.width) == 0;
    case Kind::transferExtend:
    case Kind::extend: return extendIsLsl(d, word);
    default: return false;
    }
}

} // namespace

std::optional<A64OperandText> dispatchOperand(const A64Operand& operand, const A64RenderContext& c) {
    const A64RegisterOperand& reg = operand.generalRegister;
    // An operand that never went through resolveOperand has no stored places to read, so its names
    // are looked up instead.
    if (!operand.resolved) return dispatchOperand(operand.symbol, operand.fields, c);
    if (operand.direct.kind != A64DirectOperand::Kind::none) {
        // Written into room the thread keeps, as the answer's text is short.
        static thread_local std::string scratch;
        // Starting at 0 overwrites the previous answer while keeping the string's room. The text
        // is copied out before the next operand on this thread reuses it.
        A64Line line(scratch, 0);
        if (appendDirectOperand(operand.direct, c, line))
            return A64OperandText{std::string(line.view()), directOperandIsDefault(operand.direct, c.word)};
    }
    if (!reg.letter) return dispatchOtherOperand(operand.symbol, operand.fields, operand.joinedFields, c);
    const std::uint32_t v = extractBits(c.word, reg.lsb, reg.width);
    Answer text = registerText(reg.letter, reg.stackPointer, reg.next ? v + 1 : v);
    // Compares the field itself and not the register number written, which is one higher for
    // symbols that name the next register.
    text->isDefault = v == 31 && reg.defaultAt31;
    return text;
}

// Answers for a resolved register from its bits alone; any other operand is rendered and its flag
// taken. An empty answer means that the operand has no text at all, which differs from not being
// the default.
std::optional<bool> operandIsDefault(const A64Operand& operand, const A64RenderContext& c) {
    const A64RegisterOperand& reg = operand.generalRegister;
    if (operand.resolved && operand.direct.kind == A64DirectOperand::Kind::none && reg.letter)
        return reg.defaultAt31 && extractBits(c.word, reg.lsb, reg.width) == 31;
    const std::optional<A64OperandText> text = dispatchOperand(operand, c);
    if (!text) return std::nullopt;
    return text->isDefault;
}

// Chooses the direct kind once, from the symbol and the joined names, which must already be set.
// Whenever the form's fields differ from what the direct writer assumes, the kind stays none and
// the operand keeps going through the renderers, so giving up here costs speed and not
// correctness.
A64DirectOperand resolveDirectOperand(const A64Operand& operand, const A64Form& instruction, const A64Form& shown) {
    using Kind = A64DirectOperand::Kind;
    const std::string_view symbol = operand.symbol;
    const std::string_view names = operand.joinedFields;
    const auto direct = [&](Kind kind, std::string_view fieldName) {
        const A64Field* field = instruction.field(fieldName);
        if (!field) return A64DirectOperand{};
        return A64DirectOperand{kind, static_cast<std::uint8_t>(field->lsb), static_cast<std::uint8_t>(field->width)};
    };
    if (symbol == "<imm>") {
        // The same names as the first case of renderImmediate. imm16 is missing here because the
        // exception family writes its zero differently.
        for (std::string_view name : {"imm12", "imm5", "imm6", "imm4", "imm", "CRm"})
            if (names == name) return direct(Kind::hexField, name);
    }
    // Without the named field scaleWidth stays 0, which appendDirectOperand reads as an unknown
    // size.
    const auto withScaleField = [&](A64DirectOperand d, std::string_view scaleName) {
        if (const A64Field* scale = instruction.field(scaleName)) {
            d.scaleLsb = static_cast<std::uint8_t>(scale->lsb);
            d.scaleWidth = static_cast<std::uint8_t>(scale->width);
        }
        return d;
    };
    if (symbol == "<imm>" && names == "imm7" && instruction.family.starts_with("ldst")) {
        const A64DirectOperand offset = direct(Kind::signedScaledField, names);
        // The renderer extends the sign from 7 bits and the direct writer from the field's own
        // width, so another width would give different text.
        return offset.width == 7 ? withScaleField(offset, "opc") : A64DirectOperand{};
    }
    if (symbol == "<pimm>" && names == "imm12") return withScaleField(direct(Kind::scaledField, names), "size");
    // The data size as is64BitForm finds it: the sf bit, else an X register among the operands.
    const auto withDataSize = [&](A64DirectOperand d) {
        // isWide tests a single bit while is64BitForm compares the whole field with 1, so an sf of
        // another width is left to the renderers.
        if (const A64Field* sf = instruction.field("sf"); sf && sf->width == 1) {
            d.sizeBit = static_cast<std::int8_t>(sf->lsb);
        } else if (instruction.field("sf")) {
            return A64DirectOperand{};
        } else {
            // Without sf the size is settled by the operand list that will be shown, which is the
            // alias's own for an alias.
            for (const A64Operand& o : shown.operands) d.wide = d.wide || (o.symbol.size() > 1 && o.symbol[1] == 'X');
        }
        return d;
    };
    // A further field's place; false when the form has no such field.
    const auto place = [&](std::string_view fieldName, std::uint8_t& lsb, std::uint8_t& width) {
        const A64Field* field = instruction.field(fieldName);
        if (!field) return false;
        lsb = static_cast<std::uint8_t>(field->lsb);
        width = static_cast<std::uint8_t>(field->width);
        return true;
    };
    if (symbol == "<imm>" && names == "imm16+hw") {
        A64DirectOperand move = direct(Kind::moveWide, "imm16");
        // Both imm16 and hw are needed; a move without either is not direct.
        if (move.kind == Kind::none || !place("hw", move.highLsb, move.highWidth)) return {};
        move.inverted = instruction.name.starts_with("MOVN");
        return withDataSize(move);
    }
    if (symbol == "<imm>" && (names == "N+imms+immr" || names == "imms+immr") && !instruction.family.starts_with("sve")) {
        A64DirectOperand logical = direct(Kind::logicalImmediate, "imms");
        if (logical.kind == Kind::none || !place("immr", logical.highLsb, logical.highWidth)) return {};
        // For an instruction row both parameters are the same object, so different addresses mean
        // that shown is an alias.
        logical.signedText = &shown != &instruction && shown.name == "MOV";
        return withDataSize(withScaleField(logical, "N"));
    }
    // SVE fill and spill offsets split imm9 in two: left to the renderers.
    if (symbol == "<simm>" && names == "imm9" && !instruction.field("imm9_1")) {
        A64DirectOperand offset = direct(Kind::signedField, names);
        // A shift of 4 multiplies by 16, matching the factor renderSignedImmediate uses for the
        // ldsttags family.
        offset.shift = instruction.family == "ldsttags" ? 4 : 0;
        return offset.width == 9 ? offset : A64DirectOperand{};
    }
    if (symbol == "<shift>" && names == "shift") return direct(Kind::shiftType, names);
    if (symbol == "<shift>" && names == "hw") return direct(Kind::halfwordShift, names);
    if (symbol == "<shift>" && names == "sh") return direct(Kind::twelveBitShift, names);
    if (symbol == "<amount>" && (names == "imm6" || names == "imm3")) return direct(Kind::decimalField, names);
    // S is the main field, so that a clear bit reads as the default, while size gives the amount
    // when no register letter does.
    if (symbol == "<amount>" && names == "S") return withScaleField(direct(Kind::accessAmount, names), "size");
    if (symbol == "<extend>" && names == "option") {
        // Transfers have their own kind because option 3 alone makes "lsl" there; elsewhere it
        // also depends on Rn, Rd and S.
        if (instruction.family == "ldst_regoff") return direct(Kind::transferExtend, names);
        A64DirectOperand d = direct(Kind::extend, names);
        if (d.kind == Kind::none) return d;
        // A field the form lacks keeps width 0, which never reads as 31 or 1.
        place("Rn", d.highLsb, d.highWidth);
        place("Rd", d.scaleLsb, d.scaleWidth);
        place("S", d.flagLsb, d.flagWidth);
        return withDataSize(d);
    }
    if (symbol == "<cond>") return direct(Kind::condition, "cond");
    if (symbol == "<invcond>") return direct(Kind::invertedCondition, "cond");
    if (symbol == "<label>") {
        // The field's width is the one the target's sign extension takes.
        for (const auto& [name, width] : {std::pair<std::string_view, int>{"imm26", 26}, {"imm19", 19}, {"imm14", 14}, {"imm9", 9}}) {
            if (names != name) continue;
            const A64DirectOperand label = direct(Kind::label, name);
            return label.width == width ? label : A64DirectOperand{};
        }
        if (names == "immhi+immlo") {
            A64DirectOperand pc = direct(instruction.name.starts_with("ADRP") ? Kind::adrpLabel : Kind::adrLabel, "immlo");
            const A64Field* high = instruction.field("immhi");
            // The direct writer joins the two parts by their widths and extends the sign from the
            // sum, whereas labelTarget assumes 2 and 21 bits. Requiring 21 in total keeps the sign
            // bit in the same place.
            if (!high || pc.kind == Kind::none || pc.width + high->width != 21) return {};
            pc.highLsb = static_cast<std::uint8_t>(high->lsb);
            pc.highWidth = static_cast<std::uint8_t>(high->width);
            return pc;
        }
    }
    return {};
}

// Tries the direct writer first and the renderers second. On false nothing has been added to the
// line, so the caller can still choose another text.
bool appendOperand(const A64Operand& operand, const A64RenderContext& c, A64Line& out) {
    const A64RegisterOperand& reg = operand.generalRegister;
    if (!reg.letter) {
        if (appendDirectOperand(operand.direct, c, out)) return true;
        const Answer text = dispatchOperand(operand, c);
        if (text) out += text->text;
        return text.has_value();
    }
    appendGeneralRegister(reg, c.word, out);
    return true;
}

// Number 31 gets no special name here: letter x with 31 gives "x31", not "xzr" or "sp".
void appendLongRegisterName(char letter, std::uint32_t number, A64Line& out) {
    out += letter;
    appendDecimal(out, number);
}

} // namespace kx
