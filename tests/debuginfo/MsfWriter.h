#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx::testing {

// Writes a small MSF 7.00 container: block 0 superblock, 1 and 2 free block
// maps, 3 block map, then stream blocks, then directory blocks. A stream
// given as nothing is a nil stream.
Bytes writeMsf(std::uint32_t blockSize, const std::vector<std::optional<Bytes>>& streams);

// Little-endian helpers for building records.
void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);
void putU32(Bytes& out, size_t offset, std::uint32_t value);

} // namespace kx::testing
