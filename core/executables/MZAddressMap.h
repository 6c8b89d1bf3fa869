/*
 * Declares the address map of a DOS program, which needs no more state than the header size and
 * the file size, as a single shift links offsets and addresses.
 */
#pragma once

#include "executables/ExecutableAddressMap.h"

namespace kx {

// A DOS program: the load image starts right behind the header at virtual
// address 0.
class MZAddressMap : public ExecutableAddressMap {
public:
    MZAddressMap(std::int64_t headerByteCount, std::int64_t fileSize)
        : headerByteCount(headerByteCount), fileSize(fileSize) {}

    // File offset of address 0, and so the constant difference between the two.
    std::int64_t headerByteCount = 0;
    std::int64_t fileSize = 0;

    VirtualAddress imageBase() const override { return VirtualAddress(0); }
    std::optional<VirtualAddress> virtualAddress(FileOffset offset) const override;
    std::optional<FileOffset> fileOffset(VirtualAddress address) const override;
    bool isMapped(VirtualAddress address) const override;
    // No address gets a yes or no here: nullopt means unknown, and callers must not take it for
    // false.
    std::optional<bool> isExecutable(VirtualAddress) const override { return std::nullopt; }
    std::optional<FileOffset> regionEnd(FileOffset offset) const override;
    std::vector<AddressRegion<VirtualAddress>> executableRanges() const override;
};

} // namespace kx
