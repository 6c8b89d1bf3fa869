#pragma once

// Operand renderers: the dispatcher and the general operands (registers, immediates, shifts,
// extends, targets, conditions, bitfield positions).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64Line.h"

namespace kx {

struct A64RenderContext;
struct A64OperandText;

std::optional<A64OperandText> dispatchOperand(std::string_view symbol, const std::vector<std::string>& fieldList,
                                              const A64RenderContext& context);
// The same for an operand of the context's form or alias, quicker for the operands the table's
// reading resolved.
std::optional<A64OperandText> dispatchOperand(const A64Operand& operand, const A64RenderContext& context);
// Appends the operand's text to a line; false (the line unchanged) when it cannot be written.
// General registers are written in place.
bool appendOperand(const A64Operand& operand, const A64RenderContext& context, A64Line& out);
// A register number of three or more digits, which only a damaged table's field gives.
void appendLongRegisterName(char letter, std::uint32_t number, A64Line& out);
// A general register's name: for 31 the zero register or the stack pointer where the letter
// has them. Inline, as a listing writes one or two in most words.
inline void appendGeneralRegister(const A64RegisterOperand& reg, std::uint32_t word, A64Line& out) {
    const std::uint32_t r = extractBits(word, reg.lsb, reg.width) + (reg.next ? 1 : 0);
    if (r == 31 && (reg.letter == 'x' || reg.letter == 'w')) {
        out += reg.letter == 'x' ? (reg.stackPointer ? std::string_view("sp") : std::string_view("xzr"))
                                 : (reg.stackPointer ? std::string_view("wsp") : std::string_view("wzr"));
        return;
    }
    if (r >= 100) return appendLongRegisterName(reg.letter, r, out);
    // One or two digits, written without a branch on their number.
    const bool twoDigits = r >= 10;
    char* text = out.room(3);
    text[0] = reg.letter;
    text[1] = static_cast<char>('0' + (twoDigits ? r / 10 : r));
    text[2] = static_cast<char>('0' + r % 10);
    out.advance(twoDigits ? 3 : 2);
}
// The general register an operand of an instruction form (or of an alias of it) names, with its
// field in that form; no letter when the operand is something else.
A64RegisterOperand resolveGeneralRegister(const A64Operand& operand, const A64Form& instruction);

// How a listing may write the operand without the renderers' name dispatch; none when it may not.
// shown is the form the operand belongs to: the instruction or an alias of it.
A64DirectOperand resolveDirectOperand(const A64Operand& operand, const A64Form& instruction, const A64Form& shown);
// Whether the operand holds the value an optional group leaves out; nothing when it cannot be written.
std::optional<bool> operandIsDefault(const A64Operand& operand, const A64RenderContext& context);

// "imm16+hw": the field names of an operand as the renderers key on them.
// "dc zva, x3" for SYS words that name a cache, TLB or address-translation operation.
std::optional<std::string> renderSystemAlias(std::uint32_t word, const A64Form& form);
std::string joinFieldNames(const std::vector<std::string>& fieldList);
std::string a64HexText(std::uint64_t value);
std::string signedHexText(std::int64_t value);
bool is64BitForm(const A64Form& form, const A64Form* alias, std::uint32_t word);
std::optional<int> transferRegisterScale(const A64Form& form, const A64Form* alias);
std::optional<std::uint64_t> labelTarget(std::string_view fieldNames, std::uint32_t word, const A64Form& form,
                                         std::uint64_t address);
std::optional<A64OperandText> renderGeneralRegister(std::string_view symbol, const std::vector<std::string>& fieldList,
                                                    std::uint32_t word, const A64Form& form);

} // namespace kx
