#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace kx {

// What the local flow of ARM64 functions needs from the image's code flow and its analyzer.
// Called from several threads at once: every member must be safe for concurrent calls.
class A64FlowSource {
public:
    virtual ~A64FlowSource() = default;
    // The start of the function that owns the code slot at the address; nothing when the address
    // lies in no slot or the slot has no owner.
    virtual std::optional<std::uint64_t> owningFunction(std::uint64_t address) const = 0;
    // The instruction word stored in the code slot at the address.
    virtual std::optional<std::uint32_t> word(std::uint64_t address) const = 0;
    // The known function starts plus every code label that some call targets.
    virtual std::unordered_set<std::uint64_t> computeFunctionStarts() const = 0;
    virtual bool tracksStack() const = 0;
    // The outcome the user forced for the conditional branch at the address.
    virtual std::optional<bool> branchOverride(std::uint64_t address) const = 0;
    // The little-endian value of 1, 2, 4 or 8 bytes of the image at a virtual address.
    virtual std::optional<std::uint64_t> readImageInteger(std::uint64_t address, int size) const = 0;
};

} // namespace kx
