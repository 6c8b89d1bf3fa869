#pragma once

#include "analysis/CodeXref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The name of one address with the references that point at it.
struct CodeLabel {
    std::uint64_t address = 0;
    std::string name;
    std::vector<CodeXref> xrefs;

    friend bool operator==(const CodeLabel&, const CodeLabel&) = default;
};

} // namespace kx
