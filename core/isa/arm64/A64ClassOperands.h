#pragma once

// Renderers of the operands that the tables name by their operand class ("op_ZPR32_Zd" stands
// for the class ZPR32 bound to the symbol "<Zd>"): scalar FP, vector, SVE and SME registers,
// register lists, element indexes and the immediates of those classes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

struct A64RenderContext;
struct A64OperandText;

// The class of an operand rule "op_<class>_<symbol name>"; nothing for other rules.
std::optional<std::string_view> operandClassOf(std::string_view ruleName, std::string_view display);
std::optional<A64OperandText> renderClassOperand(std::string_view operandClass, std::string_view symbol,
                                                 const A64RenderContext& context);
// The element size letter of an SVE logical immediate (imm13 as N:immr:imms); masks of
// 2- and 4-bit elements repeat into bytes and are shown as "b".
// The mask of an SVE logical immediate, cut to its element size.
std::optional<A64OperandText> renderSveLogicalImmediate(const A64RenderContext& context);
std::optional<char> logicalImmediateElementLetter(std::uint32_t n, std::uint32_t imms);

} // namespace kx
