#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// Symbolic names of well-known Windows API argument values, by the kind
// that a Win32Parameter names.
class Win32Constants {
public:
    struct ConstantSet {
        bool isFlags = false;
        // Walked in this order: the first exact match wins, and flags are
        // taken in this order.
        std::vector<std::pair<std::uint32_t, std::string>> entries;
    };

    // The value as its constant, or as flags joined by " | " with any bits
    // left over in hexadecimal; nothing for an unknown kind or when no name
    // applies.
    static std::optional<std::string> render(std::uint32_t value, std::string_view kind);
    static const std::map<std::string, ConstantSet, std::less<>>& sets();
};

} // namespace kx
