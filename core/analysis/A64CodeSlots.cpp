/*
 * Numbers the 4-byte words of executable ranges consecutively and converts between addresses and
 * those numbers. forImage clips the map's ranges to bytes present in the file and passes them to
 * init, which aligns, caps and numbers them. Bases therefore ascend in list order even when
 * addresses do not, which the binary search in address() relies on.
 */
#include "analysis/A64CodeSlots.h"

#include "executables/ExecutableAddressMap.h"

#include <algorithm>
#include <limits>

namespace kx {

A64CodeSlots A64CodeSlots::init(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& given,
                                std::int64_t maxSlots) {
    A64CodeSlots slots;
    for (const auto& [start, size] : given) {
        // A range whose start or end cannot be numbered within 64 bits is cut at the top.
        const std::uint64_t top = std::numeric_limits<std::uint64_t>::max() & ~std::uint64_t(3);
        if (start > top) continue;
        const std::uint64_t end = size > std::numeric_limits<std::uint64_t>::max() - start ? top : start + size;
        // Rounds inward to whole words: start 0x1002 with size 10 ends at 0x100C and gives 0x1004
        // to 0x100C, two slots. The check against top keeps the addition from wrapping.
        const std::uint64_t lower = (start + 3) & ~std::uint64_t(3);
        std::uint64_t upper = end & ~std::uint64_t(3);
        if (lower >= upper) continue;
        const std::uint64_t room = static_cast<std::uint64_t>(maxSlots - slots.count);
        if ((upper - lower) / 4 > room) {
            slots.capped = true;
            // With a limit of 10 and 8 slots used, a range of five words keeps its first two. The
            // next range finds no room and ends the loop.
            upper = lower + room * 4;
            if (lower >= upper) break;
        }
        slots.ranges.push_back({lower, upper, slots.count});
        slots.count += static_cast<std::int64_t>((upper - lower) / 4);
    }
    return slots;
}

A64CodeSlots A64CodeSlots::forImage(const ExecutableAddressMap& map, std::uint64_t fileSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> clipped;
    for (const auto& region : map.executableRanges()) {
        const auto offset = map.fileOffset(VirtualAddress(region.base.value));
        if (!offset || offset->value >= fileSize) continue;
        const std::uint64_t regionEnd =
            std::min(map.regionEnd(*offset).value_or(FileOffset(fileSize)).value, fileSize);
        if (regionEnd <= offset->value) continue;
        clipped.emplace_back(region.base.value, std::min(region.size, regionEnd - offset->value));
    }
    return init(clipped, static_cast<std::int64_t>(std::min<std::uint64_t>(fileSize, INT64_MAX)));
}

// Scans in list order, so an address in overlapping ranges gets the slot of the first.
std::optional<std::int64_t> A64CodeSlots::slot(std::uint64_t address) const {
    for (const Range& r : ranges)
        if (address >= r.lower && address < r.upper) return r.base + static_cast<std::int64_t>((address - r.lower) / 4);
    return std::nullopt;
}

std::uint64_t A64CodeSlots::address(std::int64_t slot) const {
    std::size_t lo = 0;
    std::size_t hi = ranges.size() - 1;
    while (lo < hi) {
        // Rounds up so that lo = mid always advances; with lo 0 and hi 1, rounding down would loop
        // forever.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (slot < ranges[mid].base) hi = mid - 1;
        else lo = mid;
    }
    return ranges[lo].lower + static_cast<std::uint64_t>(slot - ranges[lo].base) * 4;
}

} // namespace kx
