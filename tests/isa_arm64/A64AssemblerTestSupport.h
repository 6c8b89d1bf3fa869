#pragma once

#include "foundation/ByteReaders.h"
#include "isa/CodeAssembler.h"

#include <cstdint>

namespace kx::test {

// The instruction word an assembler candidate encodes.
inline std::uint32_t wordOf(const CodeAssembly& candidate) { return readUInt32LE(candidate.bytes, 0); }

} // namespace kx::test
