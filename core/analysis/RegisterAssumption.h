/*
 * Names the possible register contents at function entry and converts them to and from fixed text.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kx {

// What the registers hold at a function's entry.
enum class RegisterAssumption { undefined, symbolicEntry, loader };

// The parser below searches this list, so a new enumerator must be added here, with the size, as
// well as in rawValue().
constexpr std::array<RegisterAssumption, 3> allRegisterAssumptions{
    RegisterAssumption::undefined, RegisterAssumption::symbolicEntry, RegisterAssumption::loader};

constexpr std::string_view rawValue(RegisterAssumption assumption) {
    switch (assumption) {
    case RegisterAssumption::undefined: return "undefined";
    case RegisterAssumption::symbolicEntry: return "symbolicEntry";
    case RegisterAssumption::loader: return "loader";
    }
    // Reached just for a value outside the enumerators.
    return "undefined";
}

// Exactly the raw values are accepted.
constexpr std::optional<RegisterAssumption> registerAssumptionFromRaw(std::string_view text) {
    for (RegisterAssumption a : allRegisterAssumptions)
        if (rawValue(a) == text) return a;
    return std::nullopt;
}

} // namespace kx
