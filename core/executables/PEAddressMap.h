#pragma once

#include "executables/ExecutableAddressMap.h"
#include "executables/ExecutableInspection.h"

namespace kx {

// A PE image, answered from the inspection's section table.
class PEAddressMap : public ExecutableAddressMap {
public:
    PEAddressMap(ExecutableInspection inspection, VirtualAddress imageBase)
        : inspection(std::move(inspection)), imageBaseAddress(imageBase) {}

    ExecutableInspection inspection;
    VirtualAddress imageBaseAddress;

    VirtualAddress imageBase() const override { return imageBaseAddress; }
    std::optional<VirtualAddress> virtualAddress(FileOffset offset) const override;
    std::optional<FileOffset> fileOffset(VirtualAddress address) const override;
    bool isMapped(VirtualAddress address) const override;
    std::optional<bool> isExecutable(VirtualAddress address) const override;
    std::optional<FileOffset> regionEnd(FileOffset offset) const override;
    // Executable sections, each clipped to its raw data in the file: callers
    // size bit sets and arrays by these ranges, and a declared virtual size
    // may be far larger than anything the file holds.
    std::vector<AddressRegion<VirtualAddress>> executableRanges() const override;

private:
    std::optional<std::uint64_t> rvaOf(VirtualAddress address) const;
};

} // namespace kx
