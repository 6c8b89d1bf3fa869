#pragma once

#include "propertygrid/PropertyColor.h"

#include <functional>
#include <string>

namespace kx {

// One piece of a value drawn as coloured, italic or clickable text.
struct LinkableTextSegment {
    std::string text;
    PropertyColor color = PropertyColor::of(PropertyColor::Named::label);
    // A segment without an action is plain text.
    std::function<void()> action;
    bool isItalic = false;
};

} // namespace kx
