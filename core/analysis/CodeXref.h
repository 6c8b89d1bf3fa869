#pragma once

#include <compare>
#include <cstdint>

namespace kx {

// What kind of reference points at an address; the order is the sort order of a label's references.
enum class CodeXrefType : std::uint8_t { read, write, offset, jump, call, indirectJump, indirectCall };

// One reference to an address, from the instruction at fromAddress.
struct CodeXref {
    std::uint64_t fromAddress = 0;
    CodeXrefType type = CodeXrefType::read;

    friend bool operator==(const CodeXref&, const CodeXref&) = default;
    friend auto operator<=>(const CodeXref&, const CodeXref&) = default;
};

} // namespace kx
