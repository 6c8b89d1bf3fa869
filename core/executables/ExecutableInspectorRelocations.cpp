// PE base relocations: which words of the image hold pointers.
#include "executables/ExecutableInspector.h"

#include "executables/PEConstants.h"
#include "foundation/ByteReaders.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint16_t relocationsStripped = 0x0001; // COFF characteristics
constexpr unsigned highLow = 3;                       // a 32-bit pointer
constexpr unsigned dir64 = 10;                        // a 64-bit pointer
constexpr std::uint64_t blockHeaderSize = 8;
constexpr const char* relocationTable = "Base Relocations";

} // namespace

// Walks the relocation blocks and collects the RVAs of all pointer-sized slots in ascending order.
// It relies on recordPEExecutable having stored a PEExecutable. The list is handed to result_ only
// at the end, so a bad block, a used-up budget or too many entries leaves pointerRelocations
// untouched.
void ExecutableInspector::readBaseRelocations() {
    if (!result_.executable || directories_.size() <= PEDirectory::baseRelocations) return;
    const auto* pe = std::get_if<PEExecutable>(&*result_.executable);
    if (!pe || (pe->coff.characteristics & relocationsStripped)) return;
    const auto [v, z] = directories_[PEDirectory::baseRelocations];
    if (v == 0 || z < blockHeaderSize) return;
    const unsigned pointerType = pe->is64() ? dir64 : highLow;
    std::vector<std::uint32_t> slots;
    bool sorted = true;
    // at stays a block start relative to the directory. It grows by at least 8 each round because
    // smaller sizes are refused, so the walk ends.
    for (std::uint64_t at = 0; at + blockHeaderSize <= z;) {
        if (!takeBudget("exe_limit", relocationTable)) return;
        const auto block = result_.fileOffsetForRVA(v + at, static_cast<std::int64_t>(blockHeaderSize));
        if (!block) {
            report("exe_truncated", std::nullopt, 0, relocationTable);
            return;
        }
        const std::uint32_t page = readUInt32LE(data_, *block);
        const std::uint32_t size = readUInt32LE(data_, *block + 4);
        // The loop condition keeps at below z, so the subtraction cannot wrap.
        if (size < blockHeaderSize || size > z - at) {
            report("exe_truncated", *block + 4, 4, relocationTable);
            return;
        }
        // The size includes the 8-byte header: a block of 12 bytes holds (12 - 8) / 2 = 2 entries.
        const std::uint64_t entries = (size - blockHeaderSize) / 2;
        const auto words = result_.fileOffsetForRVA(v + at + blockHeaderSize, static_cast<std::int64_t>(entries * 2));
        if (entries > 0 && !words) {
            report("exe_truncated", *block, 8, relocationTable);
            return;
        }
        if (slots.size() + entries > maxTableEntries) {
            report("exe_limit", *block, 8, relocationTable);
            return;
        }
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint16_t entry = readUInt16LE(data_, *words + static_cast<std::int64_t>(2 * i));
            // The top 4 bits are the type and the low 12 the offset in the page. In a 64-bit
            // image, entry 0xA010 on page 0x2000 has type 10 and gives RVA 0x2010.
            if ((entry >> 12) != pointerType) continue;
            const std::uint64_t rva = std::uint64_t{page} + (entry & 0xFFF);
            // A page near the top of the 32-bit range plus the offset can pass 2^32 - 1, which a
            // slot cannot hold.
            if (rva > 0xFFFFFFFFull) continue;
            // Equal neighbours do not count as unsorted, and duplicates are kept.
            if (!slots.empty() && rva < slots.back()) sorted = false;
            slots.push_back(static_cast<std::uint32_t>(rva));
        }
        at += size;
    }
    if (!sorted) std::sort(slots.begin(), slots.end());
    result_.pointerRelocations = std::move(slots);
}

} // namespace kx
