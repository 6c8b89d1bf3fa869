#pragma once

#include "foundation/Bytes.h"
#include "foundation/TextDecoding.h"  // utf16UnitsToUTF8

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// Bounds-checked readers for byte buffers whose offsets come from the data
// itself. They never fail: a read that does not fit answers 0, nothing or an
// empty text. A read of k bytes at o fits when o >= 0 and o + k <= size,
// computed without overflow.

std::uint8_t readUInt8(ByteView data, std::int64_t offset);
std::uint16_t readUInt16LE(ByteView data, std::int64_t offset);
std::uint16_t readUInt16BE(ByteView data, std::int64_t offset);
std::uint32_t readUInt32LE(ByteView data, std::int64_t offset);
std::uint32_t readUInt32BE(ByteView data, std::int64_t offset);
std::uint64_t readUInt64LE(ByteView data, std::int64_t offset);
std::uint64_t readUInt64BE(ByteView data, std::int64_t offset);

// The count bytes at offset; nothing when they do not fit or count < 1.
std::optional<Bytes> readBytes(ByteView data, std::int64_t offset, std::int64_t count);

// UTF-16 units read low byte first, ending before the first zero unit; an odd
// last byte is ignored. Answers UTF-8.
std::string readUTF16LEString(ByteView data, std::int64_t offset, std::int64_t count);
// The same decoding of units UTF-16LE units at bytes (all readable), written
// from out on; answers the end. A unit gives at most three bytes, a surrogate
// pair four.
inline constexpr std::size_t kUTF8BytesPerUTF16Unit = 3;
char* decodeUTF16LE(const std::uint8_t* bytes, std::size_t units, char* out);
// UTF-16 units read high byte first, zero units included. Answers UTF-8.
std::string readUTF16BEString(ByteView data, std::int64_t offset, std::int64_t count);
// Every byte as two upper-case hexadecimal digits, no separator.
std::string readHexString(ByteView data, std::int64_t offset, std::int64_t count);
// 16 bytes in stored order, grouped 4-2-2-2-6: 00112233-4455-6677-8899-AABBCCDDEEFF.
std::string readUUIDString(ByteView data, std::int64_t offset);
// 16 bytes as a braced GUID, first three groups little-endian:
// {33221100-5544-7766-8899-AABBCCDDEEFF}.
std::string readGUIDString(ByteView data, std::int64_t offset);

} // namespace kx
