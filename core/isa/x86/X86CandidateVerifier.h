#pragma once

#include <cstdint>
#include <optional>

#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"
#include "isa/x86/X86ParsedInstruction.h"

namespace kx {

// Decodes a candidate again and accepts it only when it gives back the typed line.
std::optional<X86DecodedInstruction> verifyCandidate(const Bytes& candidate, const X86ParsedInstruction& parsed, X86AddressMode mode,
                                                     std::optional<std::uint64_t> codeSegment, std::uint64_t address);
// addressSizeBytes: the decoded instruction's address size (2, 4 or 8).
bool operandMatches(const X86ParsedOperand& parsed, const X86Operand& decoded, std::optional<std::uint64_t> codeSegment,
                    int addressSizeBytes);
bool memoryMatches(const X86Mem& parsed, const X86MemoryOperand& decoded, int addressSizeBytes);

} // namespace kx
