/*
 * Reads a little-endian integer at a virtual address by translating it to a file offset, and gives
 * nothing as soon as a check on size, address or range fails.
 */
#include "analysis/A64ImageReader.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

namespace kx {

std::optional<std::uint64_t> A64ImageReader::read(std::uint64_t address, int size) const {
    if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
    // A read that would run past the top of the address space has no last address: 4 bytes at
    // 0xFFFFFFFFFFFFFFFE are refused.
    const std::optional<std::uint64_t> last = checkedAdd<std::uint64_t>(address, std::uint64_t(size - 1));
    if (!last || !isCodeAddress || !fileOffset || !addressMap) return std::nullopt;
    if (!isCodeAddress(address) || !isCodeAddress(*last)) return std::nullopt;
    const std::optional<std::int64_t> offset = fileOffset(address);
    if (!offset || !rangeFits(*offset, std::int64_t(size), fileBytes.size())) return std::nullopt;
    if (!addressMap->containsFileRange(*offset, size)) return std::nullopt;
    switch (size) {
    case 1: return readUInt8(fileBytes, *offset);
    case 2: return readUInt16LE(fileBytes, *offset);
    case 4: return readUInt32LE(fileBytes, *offset);
    default: return readUInt64LE(fileBytes, *offset);
    }
}

} // namespace kx
