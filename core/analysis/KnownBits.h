#pragma once

#include <cstdint>
#include <string>

namespace kx {

// A 64-bit quantity of which only some bits are determined. A bit of value
// means something only where known has a 1; shared by the x86 and ARM64
// value tracking.
struct KnownBits {
    std::uint64_t value = 0;
    std::uint64_t known = 0;

    static constexpr KnownBits unknown() { return {}; }
    static constexpr KnownBits exact(std::uint64_t v) { return {v, ~std::uint64_t(0)}; }

    // The low width bits set; all 64 for a width of 64 or more, none for 0 or less.
    static constexpr std::uint64_t widthMask(int width) {
        if (width >= 64) return ~std::uint64_t(0);
        if (width <= 0) return 0;
        return (std::uint64_t(1) << width) - 1;
    }

    // What holds on both sides: the bits known and equal in both.
    static constexpr KnownBits join(KnownBits a, KnownBits b) {
        const std::uint64_t k = a.known & b.known & ~(a.value ^ b.value);
        return {a.value & k, k};
    }

    // Both fields cut to the low width bits; unchanged for 64 or more.
    constexpr KnownBits truncated(int width) const {
        if (width >= 64) return *this;
        const std::uint64_t m = widthMask(width);
        return {value & m, known & m};
    }

    constexpr bool isFullyKnown(int width) const {
        const std::uint64_t m = widthMask(width);
        return (known & m) == m;
    }

    // count bytes, most significant first, "%02X" for a fully known byte and
    // "??" otherwise; bytes beyond the eighth are "??".
    std::string byteText(int count) const;

    friend constexpr bool operator==(KnownBits, KnownBits) = default;
};

} // namespace kx
