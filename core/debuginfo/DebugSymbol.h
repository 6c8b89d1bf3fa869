#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One symbol of a PDB at an RVA of its image.
struct DebugSymbol {
    // Declaration order is also the preference order at one address.
    enum class Kind { function, thunk, data, publicFunction, publicData, label };

    static bool isCode(Kind kind) {
        return kind == Kind::function || kind == Kind::thunk || kind == Kind::publicFunction || kind == Kind::label;
    }

    static constexpr std::uint16_t noModuleStream = 0xFFFF;

    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::string name;
    Kind kind = Kind::function;
    std::optional<std::string> signature;
    std::optional<std::uint32_t> typeIndex;
    std::optional<std::vector<std::string>> parameterNames;
    std::uint16_t moduleStream = noModuleStream;
    std::uint32_t recordOffset = 0;
    std::optional<std::uint32_t> targetRVA;

    bool operator==(const DebugSymbol&) const = default;
};

} // namespace kx
