/*
 * Converts between file offsets and addresses of a DOS program by subtracting or adding the header
 * size. With a header of 512 bytes and a file of 2000, offset 512 is address 0 and the last
 * address is 1487. Header bytes have no address, and addresses past the end of the file are not
 * mapped.
 */
#include "executables/MZAddressMap.h"

#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {
// Larger addresses are refused before the cast to a signed value, which therefore cannot turn
// negative.
constexpr std::uint64_t maxAddress = 0x3FFFFFFFFFFFFFFEull;
}

std::optional<VirtualAddress> MZAddressMap::virtualAddress(FileOffset offset) const {
    const auto o = static_cast<std::int64_t>(offset.value);
    // An offset too large for the signed type shows up as negative here and is refused.
    if (o < 0 || o < headerByteCount || o >= fileSize) return std::nullopt;
    return VirtualAddress(static_cast<std::uint64_t>(o - headerByteCount));
}

std::optional<FileOffset> MZAddressMap::fileOffset(VirtualAddress address) const {
    if (address.value > maxAddress) return std::nullopt;
    const auto o = checkedAdd(static_cast<std::int64_t>(address.value), headerByteCount);
    if (!o || *o < 0 || *o >= fileSize) return std::nullopt;
    return FileOffset(static_cast<std::uint64_t>(*o));
}

bool MZAddressMap::isMapped(VirtualAddress address) const {
    if (address.value > maxAddress) return false;
    const auto o = checkedAdd(static_cast<std::int64_t>(address.value), headerByteCount);
    return o && *o >= 0 && *o < fileSize;
}

// Everything behind the header is one region, so its end is always the end of the file.
std::optional<FileOffset> MZAddressMap::regionEnd(FileOffset offset) const {
    const auto o = static_cast<std::int64_t>(offset.value);
    if (o < 0 || o < headerByteCount || o >= fileSize) return std::nullopt;
    return FileOffset(static_cast<std::uint64_t>(fileSize));
}

std::vector<AddressRegion<VirtualAddress>> MZAddressMap::executableRanges() const {
    // The inner maximum limits how far a negative header size can enlarge the range. One range is
    // returned in any case, with size 0 when the header is as long as the file or longer.
    const auto size = checkedAdd(fileSize, -std::max<std::int64_t>(headerByteCount, -fileSize));
    return {{VirtualAddress(0), static_cast<std::uint64_t>(std::max<std::int64_t>(size.value_or(0), 0))}};
}

} // namespace kx
