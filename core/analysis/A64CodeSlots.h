#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kx {

class ExecutableAddressMap;

// Every 4-byte position of the executable ranges numbered as a code slot, so that per-position
// facts live in flat arrays. Ranges keep their given order and may overlap; an address in
// several belongs to the first.
struct A64CodeSlots {
    struct Range {
        std::uint64_t lower = 0;
        std::uint64_t upper = 0;
        std::int64_t base = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::vector<Range> ranges;
    std::int64_t count = 0;
    // Set when ranges were cut to keep the slot arrays within their budget.
    bool capped = false;

    // (start, size) pairs; ranges holding no whole aligned word are dropped, and no more than
    // maxSlots slots are numbered.
    static A64CodeSlots init(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                             std::int64_t maxSlots = INT64_MAX);
    // The map's executable ranges, each cut to the bytes of the file region it starts in: bytes
    // the file does not hold cannot be decoded, so a declared size far beyond the file takes no
    // slots. At most one slot per file byte, however many ranges share the bytes.
    static A64CodeSlots forImage(const ExecutableAddressMap& map, std::uint64_t fileSize);

    std::optional<std::int64_t> slot(std::uint64_t address) const;
    // The caller passes a slot below count.
    std::uint64_t address(std::int64_t slot) const;
};

// One bit per slot.
struct A64SlotBits {
    std::vector<std::uint64_t> words;

    explicit A64SlotBits(std::int64_t count = 0) : words(static_cast<std::size_t>((count + 63) / 64), 0) {}
    bool test(std::int64_t slot) const { return (words[std::size_t(slot / 64)] >> (slot % 64)) & 1; }
    // Sets the bit; answers whether it was clear.
    bool set(std::int64_t slot) {
        std::uint64_t& word = words[std::size_t(slot / 64)];
        const std::uint64_t mask = std::uint64_t(1) << (slot % 64);
        const bool wasClear = (word & mask) == 0;
        word |= mask;
        return wasClear;
    }
};

} // namespace kx
