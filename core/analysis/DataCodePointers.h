#pragma once

#include <cstdint>
#include <vector>

namespace kx {

// Code addresses that data holds, for a call graph: function starts (taken
// addresses and seeds), and addresses strictly inside a function that the
// image's tables bound, which are jump targets of that function.
struct DataCodePointers {
    struct Inside {
        std::uint64_t address = 0;
        std::uint64_t function = 0;
        friend bool operator==(const Inside&, const Inside&) = default;
    };
    std::vector<std::uint64_t> starts;
    std::vector<Inside> inside;
};

} // namespace kx
