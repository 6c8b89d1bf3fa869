#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isa/arm64/A64OperandParser.h"
#include "isa/CodeAssembler.h"

namespace kx {

// Turns a typed A64 line into every 32-bit word found for it, each decoded and rendered again
// so that the text shown is what would be written. Integer, branch, load and store
// instructions of a fixed list of 80 mnemonics; no vector, floating-point or system syntax.
class A64Assembler final : public CodeAssembler {
public:
    explicit A64Assembler(A64SymbolResolver symbols = {}) : symbols(std::move(symbols)) {}

    // Asked for names that are not registers, conditions or numbers, with the name as typed.
    A64SymbolResolver symbols;

    std::vector<CodeAssembly> assemble(const std::string& line, std::uint64_t address) const override;
    std::vector<std::string> completions(const std::string& prefix) const override;
    std::vector<std::string> syntaxHints(const std::string& mnemonic) const override;
    Bytes nopFill(int count) const override;

    static const std::vector<std::string>& mnemonics();
};

} // namespace kx
