/*
 * Answers questions about slices already read: processor kind, load address, display text and
 * which slice to prefer.
 */
#include "executables/MachOExecutable.h"

#include "executables/MachOConstants.h"

namespace kx {

MachOCPUKind MachOSlice::cpuKind() const {
    switch (static_cast<std::uint32_t>(cpuType)) {
    case 7: return MachOCPUKind::i386;
    case 0x01000007: return MachOCPUKind::x86_64;
    case 12: return MachOCPUKind::arm;
    case 0x0100000C: return MachOCPUKind::arm64;
    case 0x0200000C: return MachOCPUKind::arm64_32;
    case 18: return MachOCPUKind::ppc;
    case 0x01000012: return MachOCPUKind::ppc64;
    default: return MachOCPUKind::other;
    }
}

// Both offsets are absolute, so this also works inside a universal file. The size test skips
// __PAGEZERO, which shares the start offset but has no file bytes.
std::optional<std::uint64_t> MachOSlice::imageBase() const {
    for (const auto& segment : segments)
        if (segment.fileOffset == fileOffset && segment.fileSize != 0) return segment.vmAddress;
    return std::nullopt;
}

std::string MachOSlice::formatText() const {
    return "Mach-O " + cpuTypeName(cpuType, cpuSubtype) + " (" + (is64 ? "64" : "32") + " Bit)";
}

const MachOSlice* MachOExecutable::preferredSlice() const {
    // Processor order is the outer loop, so arm64 wins even when x86_64 comes first in the file.
    for (const std::uint32_t wanted : {0x0100000Cu, 0x01000007u, 7u})
        for (const auto& slice : slices)
            if (static_cast<std::uint32_t>(slice.cpuType) == wanted) return &slice;
    return nullptr;
}

} // namespace kx
