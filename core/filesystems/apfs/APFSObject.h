#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>

namespace kx {

// Every APFS metadata block starts with a Fletcher-64 checksum of the rest of
// the block (low word at 0, high word at 4).

// True when the stored checksum of the block is valid.
bool verifyAPFSObjectChecksum(ByteView block);

// The checksum the block should carry; nothing when the block is shorter
// than 16 bytes or its length is not a multiple of 4.
std::optional<std::uint64_t> computeAPFSObjectChecksum(ByteView block);

// Reads an object block, retrying until its checksum holds. Between attempts
// it pauses 20 ms and drops the source's cached copy at that offset. When no
// attempt verifies, answers what the last one read (nothing when that read
// failed). Lengths outside what an APFS block can be answer nothing.
std::optional<Bytes> readAPFSObjectVerified(SectorSource& source, std::uint64_t offset, std::int64_t length, int attempts);

// Largest block size the readers accept; larger values come only from damage.
inline constexpr std::int64_t kAPFSMaximumBlockSize = 1 << 20;

// Byte offset of block n of a container, or nothing when it does not fit.
std::optional<std::uint64_t> apfsBlockOffset(std::uint64_t containerOffset, std::uint64_t block, std::int64_t blockSize);

} // namespace kx
