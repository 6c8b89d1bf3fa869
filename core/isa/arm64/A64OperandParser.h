#pragma once

// Reads the operand list of a typed A64 line. Register, condition, shift and extend names and
// numbers match without regard to case; any other operand goes to the symbol resolver exactly
// as typed, so that a resolver that tells "_NSLog" from "_nslog" can.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isa/arm64/A64AsmOperand.h"

namespace kx {

using A64SymbolResolver = std::function<std::optional<std::uint64_t>(const std::string&)>;

class A64OperandParser {
public:
    explicit A64OperandParser(const A64SymbolResolver& symbols) : symbols_(symbols) {}

    // Splits at the commas outside brackets; unbalanced brackets or an empty piece throw.
    static std::vector<std::string> splitOperands(std::string_view text);
    A64AsmOperand parseOperand(std::string_view text) const;
    // One bracketed operand with an optional trailing "!".
    A64AsmOperand parseMemory(std::string_view text) const;

    // Without blanks and tabs at either end.
    static std::string_view trimBlanks(std::string_view text);
    static std::optional<A64AsmRegister> parseRegister(std::string_view text);
    // "#-0x10", "16", "0xffffffffffffffff" (as -1); nothing for anything else.
    static std::optional<std::int64_t> parseNumber(std::string_view text);
    // The code of a condition name ("hs" and "cs" are both 2); "nv" is not accepted.
    static std::optional<int> conditionCode(std::string_view name);

private:
    const A64SymbolResolver& symbols_;
};

} // namespace kx
