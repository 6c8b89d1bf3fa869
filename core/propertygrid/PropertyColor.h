#pragma once

#include <cstdint>

namespace kx {

// A colour of the grid's texts: one of the desktop's named colours, or an
// explicit RGBA value. The view maps named colours to its palette.
struct PropertyColor {
    enum class Named : uint8_t { custom, label, secondaryLabel, systemRed, systemOrange, systemBlue, systemGreen, systemPurple, systemGray };

    Named named = Named::custom;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;

    static constexpr PropertyColor of(Named n) { return PropertyColor{n}; }
    static constexpr PropertyColor rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        return PropertyColor{Named::custom, r, g, b, a};
    }

    bool operator==(const PropertyColor&) const = default;
};

} // namespace kx
