#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "isa/DecodedInstruction.h"
#include "isa/CodeAssembler.h"

#include <memory>
#include <optional>
#include <vector>

namespace kx {

// Room for a patch: the instruction's length plus the nops that follow it
// without a gap, up to the first instruction that is not a nop or carries a
// code label.
int patchCapacity(const std::vector<std::shared_ptr<const DecodedInstruction>>& instructions, std::size_t index,
                  const ExecutableAnalyzer* analyzer);

// The bytes to stage: the assembled encoding and the assembler's filler up to
// the capacity; nothing when the encoding is empty or does not fit.
std::optional<Bytes> patchFill(const Bytes& assembled, int capacity, const CodeAssembler& assembler);

} // namespace kx
