#pragma once

#include "executables/Address.h"
#include "executables/AddressRegion.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// Converts between the virtual addresses and the file offsets of one image.
class ExecutableAddressMap {
public:
    virtual ~ExecutableAddressMap() = default;

    virtual VirtualAddress imageBase() const = 0;
    virtual std::optional<VirtualAddress> virtualAddress(FileOffset offset) const = 0;
    virtual std::optional<FileOffset> fileOffset(VirtualAddress address) const = 0;
    virtual bool isMapped(VirtualAddress address) const = 0;
    // Nothing when the format cannot tell.
    virtual std::optional<bool> isExecutable(VirtualAddress address) const = 0;
    // End (exclusive) of the file region that holds the offset.
    virtual std::optional<FileOffset> regionEnd(FileOffset offset) const = 0;
    virtual std::vector<AddressRegion<VirtualAddress>> executableRanges() const = 0;

    // Whether count bytes from offset stay inside the file region that holds
    // the offset; an offset outside every region is not restricted.
    bool containsFileRange(std::int64_t offset, std::int64_t count) const;
};

} // namespace kx
