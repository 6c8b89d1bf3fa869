#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A C++ virtual call resolved at one call site: the class of the object, the
// byte offset of the called slot in its vftable and the functions it may reach.
struct VirtualCall {
    struct Candidate {
        std::uint64_t address = 0;
        std::string name;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    std::string className;
    std::int64_t slotOffset = 0;
    std::vector<Candidate> candidates;

    friend bool operator==(const VirtualCall&, const VirtualCall&) = default;
};

} // namespace kx
