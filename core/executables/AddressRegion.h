#pragma once

#include "executables/Address.h"

#include <cstdint>

namespace kx {

// The half-open range [base, base + size) of one address space.
template <typename A>
struct AddressRegion {
    A base{};
    std::uint64_t size = 0;

    friend constexpr bool operator==(const AddressRegion&, const AddressRegion&) = default;

    // Whether the address lies in the region; a region whose end would pass
    // 2^64 is taken as reaching the top of the space.
    constexpr bool contains(A address) const {
        return address.value >= base.value && address.value - base.value < size;
    }
};

} // namespace kx

template <typename A>
struct std::hash<kx::AddressRegion<A>> {
    std::size_t operator()(const kx::AddressRegion<A>& r) const noexcept {
        std::size_t h = std::hash<A>{}(r.base);
        return h ^ (std::hash<std::uint64_t>{}(r.size) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
    }
};
