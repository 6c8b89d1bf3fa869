#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isa/CodeAssembler.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86ParsedInstruction.h"

namespace kx {

// Answers the address of a name (labels, symbols, imports), or nothing.
using X86SymbolResolver = std::function<std::optional<std::uint64_t>(const std::string&)>;

struct X86Terms {
    std::int64_t sum = 0;
    std::vector<std::pair<X86Reg, std::int64_t>> registers; // register and factor, in typed order
    bool rip = false;
    bool explicitDisp = false;
};

// A "db"/"dw"/"dd"/"dq" line as its finished bytes; nothing when the line is no data line.
std::optional<CodeAssembly> parseDataLine(std::string_view line, X86AddressMode mode, const X86SymbolResolver& symbols);
X86ParsedInstruction parseX86Line(std::string_view line, X86AddressMode mode, const X86SymbolResolver& symbols);
std::string canonicalMnemonic(std::string_view name);
std::vector<std::string> splitX86Operands(std::string_view text);
X86ParsedOperand parseX86Operand(std::string_view text, X86ParsedInstruction& instruction, X86AddressMode mode,
                                 const X86SymbolResolver& symbols);
X86Mem parseX86Memory(std::string_view text, X86AddressMode mode, const X86SymbolResolver& symbols);
X86Terms parseTerms(std::string_view text, X86AddressMode mode, const X86SymbolResolver& symbols);
std::optional<X86Reg> x86RegisterNamed(std::string_view name, X86AddressMode mode);
std::optional<int> segmentRegisterNamed(std::string_view name);
std::optional<std::uint64_t> parseX86Number(std::string_view text);

} // namespace kx
