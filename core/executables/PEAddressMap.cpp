/*
 * Translates between file offsets and virtual addresses of a PE image, and reports which addresses
 * are mapped or executable. An RVA, the distance from the image base, is the middle step: the base
 * is added or subtracted here, while the inspection's section lookup does the rest. The queries
 * only read the two members, so they can be called in any order.
 */
#include "executables/PEAddressMap.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

constexpr std::uint64_t rvaLimit = 1ull << 32;

// Saturates at the largest signed value, since a plain cast of an offset of 2^63 or more would
// turn negative.
std::int64_t clampedOffset(FileOffset offset) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(offset.value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

} // namespace

// With base 0x140000000, address 0x140001000 gives 0x1000. An address below the base is refused
// first because the unsigned subtraction would wrap.
std::optional<std::uint64_t> PEAddressMap::rvaOf(VirtualAddress address) const {
    if (address.value < imageBaseAddress.value) return std::nullopt;
    const std::uint64_t rva = address.value - imageBaseAddress.value;
    if (rva >= rvaLimit) return std::nullopt;
    return rva;
}

std::optional<VirtualAddress> PEAddressMap::virtualAddress(FileOffset offset) const {
    const auto rva = inspection.rvaForFileOffset(clampedOffset(offset));
    if (!rva) return std::nullopt;
    return VirtualAddress(imageBaseAddress.value + *rva);
}

std::optional<FileOffset> PEAddressMap::fileOffset(VirtualAddress address) const {
    if (address.value < imageBaseAddress.value) return std::nullopt;
    const auto o = inspection.fileOffsetForRVA(address.value - imageBaseAddress.value, 1);
    if (!o || *o < 0) return std::nullopt;
    return FileOffset(static_cast<std::uint64_t>(*o));
}

bool PEAddressMap::isMapped(VirtualAddress address) const {
    const auto rva = rvaOf(address);
    if (!rva) return false;
    // The headers are mapped at the start of the image although no section covers them.
    if (*rva < inspection.sizeOfHeaders) return true;
    return inspection.sectionHolding(SectionIndex::Space::mappedRVA, *rva).has_value();
}

std::optional<bool> PEAddressMap::isExecutable(VirtualAddress address) const {
    const auto rva = rvaOf(address);
    // Outside the image the answer is a definite false, not an empty optional.
    if (!rva) return false;
    return inspection.sectionHolding(SectionIndex::Space::executableRVA, *rva).has_value();
}

std::optional<FileOffset> PEAddressMap::regionEnd(FileOffset offset) const {
    const auto o = static_cast<std::uint64_t>(clampedOffset(offset));
    if (!inspection.imageBase) return std::nullopt;
    // A section holding the offset wins over the header area, which is tried only afterwards.
    if (const auto hit = inspection.sectionHolding(SectionIndex::Space::fileOffset, o)) {
        const auto& s = inspection.sections[hit->section];
        return FileOffset(s.rawEnd());
    }
    if (o < inspection.sizeOfHeaders) return FileOffset(inspection.sizeOfHeaders);
    return std::nullopt;
}

std::vector<AddressRegion<VirtualAddress>> PEAddressMap::executableRanges() const {
    std::vector<AddressRegion<VirtualAddress>> ranges;
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(inspection.fileSize, 0));
    for (const auto& s : inspection.sections) {
        if (!(s.characteristics & ExecutableSection::memExecute)) continue;
        const std::uint64_t base = imageBaseAddress.value + s.rva;
        if (base < imageBaseAddress.value) continue;
        std::uint64_t size = s.mappedSize();
        // ~base equals 2^64 - 1 - base, the room left above base.
        if (size > ~base) continue; // the end would pass 2^64
        // A section with rawOffset 0x400 and rawSize 0x600 in a file of 0x800 bytes has 0x400
        // bytes backed.
        const std::uint64_t backed = s.rawOffset < fileSize ? std::min<std::uint64_t>(s.rawSize, fileSize - s.rawOffset) : 0;
        size = std::min(size, backed);
        if (size == 0) continue;
        ranges.push_back({VirtualAddress(base), size});
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& a, const auto& b) { return a.base.value < b.base.value; });
    return ranges;
}

} // namespace kx
