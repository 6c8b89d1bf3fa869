#pragma once

#include <cstdint>
#include <string>

namespace kx {

// A frame-relative local variable or parameter of a procedure.
struct DebugLocal {
    std::string name;
    std::uint32_t typeIndex = 0;
    std::int32_t frameOffset = 0;
    int baseRegister = 5;  // x86 encoding order: 4 stack pointer, 5 frame pointer
    bool isParameter = false;

    bool operator==(const DebugLocal&) const = default;
};

} // namespace kx
