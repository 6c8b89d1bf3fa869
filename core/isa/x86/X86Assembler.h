#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isa/CodeAssembler.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86AssemblyLineParser.h"
#include "isa/x86/X86FormIndex.h"

namespace kx {

// Turns typed lines into verified candidate encodings, shortest first.
//
// Every candidate of a line with a rip-relative operand reaches the same
// memory: rip counts from the end of the instruction the line replaces
// (replacedLength), or without one from the end of the line's shortest
// encoding; a candidate of another length carries the displacement that
// reaches that memory from its own end, and its text shows it. An absolute
// address that 64-bit code cannot write as one ([180010000h]) is reached
// rip-relative.
class X86Assembler final : public CodeAssembler {
public:
    explicit X86Assembler(X86AddressMode mode, std::optional<std::uint64_t> codeSegment = std::nullopt,
                          X86SymbolResolver symbols = {}, std::optional<int> replacedLength = std::nullopt)
        : mode(mode), codeSegment(codeSegment), symbols(std::move(symbols)), replacedLength(replacedLength) {}

    X86AddressMode mode;
    std::optional<std::uint64_t> codeSegment;
    X86SymbolResolver symbols;
    std::optional<int> replacedLength;

    std::vector<CodeAssembly> assemble(const std::string& line, std::uint64_t address) const override;
    std::vector<std::string> completions(const std::string& prefix) const override;
    std::vector<std::string> syntaxHints(const std::string& mnemonic) const override;
    Bytes nopFill(int count) const override;
};

// "r/m8, r8": the operand form of a form at an operand size.
std::string x86OperandFormText(const X86Form& form, int opsize);

} // namespace kx
