/*
 * Maps between file offsets and virtual addresses of one Mach-O slice. The constructor derives
 * three lists from the segments: mappedRegions for all mapped memory, runs for the parts backed by
 * file bytes, and codeRanges for executable parts. The code ranges are cut from the runs, so the
 * runs must be complete first. The other methods only search these lists, and where runs overlap
 * the first one in segment order wins.
 */
#include "executables/MachOAddressMap.h"

#include <algorithm>

namespace kx {

namespace {

// ~base is the room left above base, so the sum is tested without being formed. An end of exactly
// 2^64 is refused as well, since it would wrap to 0.
bool endFits(std::uint64_t base, std::uint64_t size) { return size <= ~base; }

} // namespace

MachOAddressMap::MachOAddressMap(const MachOSlice& slice, std::int64_t fileSize) {
    const std::int64_t sliceEnd = slice.fileOffset + slice.size;
    // File data ends with the slice or the file, whichever comes first. A slice end before its
    // start is ignored and the file size used.
    const std::int64_t limit = std::min(fileSize, sliceEnd < slice.fileOffset ? fileSize : sliceEnd);
    for (const auto& segment : slice.segments) {
        // Segments without any protection bits, such as __PAGEZERO, only reserve addresses and
        // count as unmapped.
        if ((segment.maxProtection | segment.initProtection) == 0 || segment.vmSize == 0 ||
            !endFits(segment.vmAddress, segment.vmSize))
            continue;
        mappedRegions.push_back({VirtualAddress(segment.vmAddress), segment.vmSize});
        const std::uint64_t available =
            limit > segment.fileOffset ? static_cast<std::uint64_t>(limit - segment.fileOffset) : 0;
        // With a vmSize of 0x4000 and a fileSize of 0x1000 the run covers 0x1000 bytes. The other
        // 0x3000 stay mapped but have no file offset.
        const std::uint64_t n = std::min({segment.vmSize, segment.fileSize, available});
        if (n != 0 && segment.fileOffset >= slice.fileOffset && segment.fileOffset >= 0 &&
            endFits(segment.vmAddress, n))
            runs.push_back({{VirtualAddress(segment.vmAddress), n}, FileOffset(static_cast<std::uint64_t>(segment.fileOffset))});
    }
    imageBaseAddress = VirtualAddress(slice.imageBase().value_or(0));

    for (const auto& segment : slice.segments) {
        if ((segment.maxProtection | segment.initProtection) == 0) continue;
        for (const auto& section : segment.sections) {
            // Either of the two flags is enough to make a section a candidate.
            if (!(section.flags & 0x80000000u) && !(section.flags & 0x400u)) continue;
            if (!section.hasFileData() || section.size == 0 || !endFits(section.address, section.size)) continue;
            // Clips the section to file-backed memory. A section that touches two runs yields two
            // ranges, and one outside all of them yields none.
            for (const auto& run : runs) {
                const std::uint64_t begin = std::max(section.address, run.region.base.value);
                const std::uint64_t end = std::min(section.address + section.size, run.region.base.value + run.region.size);
                if (begin < end) codeRanges.push_back({VirtualAddress(begin), end - begin});
            }
        }
    }
    // Fallback for slices whose sections yield no code: the whole run of an executable segment
    // counts instead. Run and segment are matched by their start address.
    if (codeRanges.empty()) {
        for (const auto& run : runs) {
            const bool executable = std::any_of(slice.segments.begin(), slice.segments.end(), [&](const MachOSegment& s) {
                return (s.initProtection & 4) && s.vmAddress == run.region.base.value;
            });
            if (executable) codeRanges.push_back(run.region);
        }
    }
    // Ordered by start address only; overlapping ranges are not merged.
    std::stable_sort(codeRanges.begin(), codeRanges.end(),
                     [](const auto& a, const auto& b) { return a.base.value < b.base.value; });
}

std::optional<VirtualAddress> MachOAddressMap::virtualAddress(FileOffset offset) const {
    for (const auto& run : runs) {
        // Comparing the distance from the start avoids a sum that could overflow, and the first
        // test keeps the subtraction from wrapping.
        if (offset.value >= run.fileStart.value && offset.value - run.fileStart.value < run.region.size)
            return VirtualAddress(run.region.base.value + (offset.value - run.fileStart.value));
    }
    return std::nullopt;
}

std::optional<FileOffset> MachOAddressMap::fileOffset(VirtualAddress address) const {
    for (const auto& run : runs) {
        if (run.region.contains(address)) return FileOffset(run.fileStart.value + (address.value - run.region.base.value));
    }
    return std::nullopt;
}

// True also for zero-filled memory past a segment's file data, where fileOffset answers nullopt.
bool MachOAddressMap::isMapped(VirtualAddress address) const {
    return std::any_of(mappedRegions.begin(), mappedRegions.end(), [&](const auto& r) { return r.contains(address); });
}

// Always gives a definite answer: an address outside the code ranges, mapped or not, is false.
std::optional<bool> MachOAddressMap::isExecutable(VirtualAddress address) const {
    return std::any_of(codeRanges.begin(), codeRanges.end(), [&](const auto& r) { return r.contains(address); });
}

// The end is exclusive and is that of the file-backed run, which can be shorter than the segment
// in memory.
std::optional<FileOffset> MachOAddressMap::regionEnd(FileOffset offset) const {
    for (const auto& run : runs) {
        if (offset.value >= run.fileStart.value && offset.value - run.fileStart.value < run.region.size)
            return FileOffset(run.fileStart.value + run.region.size);
    }
    return std::nullopt;
}

} // namespace kx
