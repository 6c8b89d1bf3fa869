#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// A 64-bit position in one address space. The tag keeps virtual addresses
// and file offsets apart so that the two are never mixed up.
template <typename Tag>
struct AddressValue {
    std::uint64_t value = 0;

    constexpr AddressValue() = default;
    constexpr AddressValue(std::uint64_t v) : value(v) {}

    friend constexpr bool operator==(AddressValue a, AddressValue b) { return a.value == b.value; }
    friend constexpr auto operator<=>(AddressValue a, AddressValue b) { return a.value <=> b.value; }

    // Upper-case hexadecimal digits, no prefix, no leading zeros.
    std::string text() const {
        static constexpr char digits[] = "0123456789ABCDEF";
        char buffer[16];
        int n = 0;
        std::uint64_t v = value;
        do {
            buffer[n++] = digits[v & 0xF];
            v >>= 4;
        } while (v != 0);
        std::string out;
        while (n > 0) out.push_back(buffer[--n]);
        return out;
    }
};

struct VirtualAddressTag {};
struct FileOffsetTag {};

// An address in the image's virtual address space.
using VirtualAddress = AddressValue<VirtualAddressTag>;
// A byte position in the inspected file, counted from its first byte.
using FileOffset = AddressValue<FileOffsetTag>;

} // namespace kx

template <typename Tag>
struct std::hash<kx::AddressValue<Tag>> {
    std::size_t operator()(kx::AddressValue<Tag> a) const noexcept { return std::hash<std::uint64_t>{}(a.value); }
};
