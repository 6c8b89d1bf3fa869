#pragma once

#include "executables/ExecutableAddressMap.h"
#include "executables/MachOExecutable.h"

namespace kx {

// One Mach-O slice, built from its segments.
class MachOAddressMap : public ExecutableAddressMap {
public:
    // The file-backed part of a segment: the region's bytes lie in the file
    // from fileStart on.
    struct Run {
        AddressRegion<VirtualAddress> region;
        FileOffset fileStart;
        bool operator==(const Run&) const = default;
    };

    MachOAddressMap(const MachOSlice& slice, std::int64_t fileSize);

    std::vector<Run> runs;
    std::vector<AddressRegion<VirtualAddress>> mappedRegions;
    VirtualAddress imageBaseAddress;
    std::vector<AddressRegion<VirtualAddress>> codeRanges;

    VirtualAddress imageBase() const override { return imageBaseAddress; }
    std::optional<VirtualAddress> virtualAddress(FileOffset offset) const override;
    std::optional<FileOffset> fileOffset(VirtualAddress address) const override;
    bool isMapped(VirtualAddress address) const override;
    std::optional<bool> isExecutable(VirtualAddress address) const override;
    std::optional<FileOffset> regionEnd(FileOffset offset) const override;
    std::vector<AddressRegion<VirtualAddress>> executableRanges() const override { return codeRanges; }
};

} // namespace kx
