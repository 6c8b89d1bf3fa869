#pragma once

// ARM64 listing: 4-byte little-endian words decoded and rendered, with their control flow.

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/Bytes.h"
#include "isa/BranchKind.h"
#include "isa/arm64/A64DecodedInstruction.h"
#include "isa/arm64/A64Listing.h"

namespace kx {

class A64Disassembler {
public:
    using Instruction = A64DecodedInstruction;
    using Listing = A64Listing;

    struct Flow {
        BranchKind kind = BranchKind::none;
        std::optional<std::uint64_t> target;
        bool isIndirect = false;
    };

    int addressDigits() const { return 16; }
    A64Listing disassemble(ByteView bytes, std::uint64_t base) const { return A64Listing(bytes, base); }
    // The entry for the word at a byte offset inside the buffer (offset <= size).
    A64DecodedInstruction instruction(ByteView bytes, std::size_t offset, std::uint64_t address) const;
    // The entry of one word. Whether the word renders is found by rendering it unless the
    // caller already knows.
    static A64DecodedInstruction wordInstruction(std::uint32_t word, std::uint64_t address,
                                                 std::optional<bool> renders = std::nullopt);
    // The entry of a tail shorter than a word.
    static A64DecodedInstruction tailInstruction(ByteView tail, std::uint64_t address);

    static Flow flow(std::uint32_t word, const A64Form& form, const A64Form* alias, std::uint64_t address);
    // What flow needs of a form or of an alias of it beyond the word.
    static A64FlowClass flowClass(const A64Form& form, const A64Form* alias);
    static BranchKind branchKind(std::string_view family, std::string_view baseMnemonic);
};

} // namespace kx
