#pragma once

#include "propertygrid/PropertyColor.h"

namespace kx {

// The fixed colour meanings of the code views. The grid has no teal or
// tertiary label of its own, so those are given as values.
struct CodeViewColors {
    static constexpr PropertyColor codeLink = PropertyColor::of(PropertyColor::Named::systemBlue);
    static constexpr PropertyColor dataLink = PropertyColor::of(PropertyColor::Named::systemOrange);
    static constexpr PropertyColor userName = PropertyColor::of(PropertyColor::Named::systemPurple);
    static constexpr PropertyColor banner = PropertyColor::rgb(48, 176, 199);
    static constexpr PropertyColor comment = PropertyColor::of(PropertyColor::Named::systemGray);
    static constexpr PropertyColor instruction = PropertyColor::of(PropertyColor::Named::secondaryLabel);
    static constexpr PropertyColor stringPreview = PropertyColor::of(PropertyColor::Named::systemGreen);
    // Green blended 40 % towards the secondary label grey.
    static constexpr PropertyColor sourceLine = PropertyColor::rgb(55, 143, 80);
};

} // namespace kx
