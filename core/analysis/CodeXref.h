#pragma once

#include <cstdint>

namespace kx {

// What kind of reference points at an address; the order is the sort order of a label's references.
enum class CodeXrefType : std::uint8_t { read, write, offset, jump, call, indirectJump, indirectCall };

// One reference to an address, from the instruction at fromAddress.
struct CodeXref {
    std::uint64_t fromAddress = 0;
    CodeXrefType type = CodeXrefType::read;

    friend bool operator==(const CodeXref&, const CodeXref&) = default;
    // By address, then kind. Written out rather than a defaulted <=>, which
    // would need <compare> in every header that includes this one.
    friend bool operator<(const CodeXref& a, const CodeXref& b) {
        return a.fromAddress != b.fromAddress ? a.fromAddress < b.fromAddress : a.type < b.type;
    }
};

} // namespace kx
