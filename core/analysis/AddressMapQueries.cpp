/*
 * Answers address, file offset and decoding questions for a flat x86 image by converting plain
 * integers to the address map's types and back. The map and the code flow are held by reference
 * and pointer, so both must outlive this object.
 */
#include "analysis/AddressMapQueries.h"

#include "isa/x86/X86InstructionDecoder.h"

#include <limits>

namespace kx {

namespace {

constexpr std::uint64_t largestOffset = std::numeric_limits<std::int64_t>::max();

// An offset above the signed maximum would turn negative in the cast; 2^63 becomes 2^63 - 1
// instead.
std::int64_t clampedOffset(std::uint64_t offset) { return static_cast<std::int64_t>(std::min(offset, largestOffset)); }

} // namespace

bool AddressMapQueries::isMapped(std::uint64_t address) const { return map_.isMapped(VirtualAddress(address)); }

bool AddressMapQueries::isExecutableAddress(std::uint64_t address) const {
    // An address for which the map has no answer counts as not executable.
    return map_.isExecutable(VirtualAddress(address)).value_or(false);
}

std::optional<std::int64_t> AddressMapQueries::fileOffset(std::uint64_t address) const {
    const auto offset = map_.fileOffset(VirtualAddress(address));
    if (!offset) return std::nullopt;
    return clampedOffset(offset->value);
}

std::optional<std::uint64_t> AddressMapQueries::virtualAddress(std::int64_t fileOffset) const {
    // Without this check, -1 would be cast to the huge unsigned offset 2^64 - 1.
    if (fileOffset < 0) return std::nullopt;
    const auto address = map_.virtualAddress(FileOffset(static_cast<std::uint64_t>(fileOffset)));
    if (!address) return std::nullopt;
    return address->value;
}

std::optional<std::int64_t> AddressMapQueries::regionEnd(std::int64_t fileOffset) const {
    if (fileOffset < 0) return std::nullopt;
    const auto end = map_.regionEnd(FileOffset(static_cast<std::uint64_t>(fileOffset)));
    if (!end) return std::nullopt;
    return clampedOffset(end->value);
}

std::unique_ptr<DecodedInstruction> AddressMapQueries::firstInstruction(std::uint64_t address, ByteView bytes) const {
    return decodeFirst(address, bytes, mode_);
}

std::unique_ptr<DecodedInstruction> AddressMapQueries::decodeFirst(std::uint64_t address, ByteView bytes,
                                                                   X86AddressMode mode,
                                                                   std::optional<std::uint64_t> codeSegment) {
    auto instruction = X86InstructionDecoder(bytes, 0, address, mode, codeSegment).decode();
    // Bytes that do not decode give null, so callers must test the result before using it.
    if (!instruction) return nullptr;
    return std::make_unique<X86DecodedInstruction>(std::move(*instruction));
}

} // namespace kx
