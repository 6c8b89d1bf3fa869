#pragma once

#include <string>

namespace kx {

// A module (object file) that contributed to the image.
struct DebugModule {
    std::string name;
    std::string objectFile;

    bool operator==(const DebugModule&) const = default;
};

} // namespace kx
