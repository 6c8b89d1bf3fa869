#pragma once

// A disassembler turns a byte buffer into a listing that covers every byte in
// order: one entry per instruction or per undecodable unit.

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/x86/DecodedInstruction.h"

namespace kx {

template <typename D>
concept Disassembler = requires(const D& d, ByteView bytes, std::uint64_t base) {
    typename D::Instruction;
    requires std::is_base_of_v<DecodedInstruction, typename D::Instruction>;
    { d.addressDigits() } -> std::convertible_to<int>;
    { d.disassemble(bytes, base) } -> std::same_as<std::vector<typename D::Instruction>>;
};

} // namespace kx
