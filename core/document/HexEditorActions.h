#pragma once

#include <functional>

namespace kx {

// A window's Copy and Paste as the menu commands reach them.
struct HexEditorActions {
    std::function<void()> copy;
    std::function<void()> paste;
    bool canCopy = false;
    bool canPaste = false;
};

} // namespace kx
