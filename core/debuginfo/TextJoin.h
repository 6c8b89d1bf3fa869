#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The texts with separator between them.
inline std::string joinedTexts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace kx
