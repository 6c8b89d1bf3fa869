#pragma once

// A disassembler turns a byte buffer into a listing that covers every byte in
// order: one entry per instruction or per undecodable unit. A listing keeps
// its entries compact and hands out the decoded instruction of an entry on
// request.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/Bytes.h"
#include "isa/DecodedInstruction.h"

namespace kx {

template <typename L, typename I>
concept InstructionListing = requires(const L& listing, std::size_t index) {
    { listing.size() } -> std::convertible_to<std::size_t>;
    { listing.address(index) } -> std::same_as<std::uint64_t>;
    { listing.length(index) } -> std::convertible_to<std::size_t>;
    { listing[index] } -> std::same_as<I>;
};

template <typename D>
concept Disassembler = requires(const D& d, ByteView bytes, std::uint64_t base) {
    typename D::Instruction;
    typename D::Listing;
    requires std::is_base_of_v<DecodedInstruction, typename D::Instruction>;
    requires InstructionListing<typename D::Listing, typename D::Instruction>;
    { d.addressDigits() } -> std::convertible_to<int>;
    { d.disassemble(bytes, base) } -> std::same_as<typename D::Listing>;
};

} // namespace kx
