/*
 * Cuts paths at both kinds of slash, so that Windows paths split correctly on other systems too.
 */
#include "debuginfo/PathComponents.h"

namespace kx {

std::vector<std::string> splitPathComponents(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // i runs one past the last character so that the final piece is added too.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) parts.emplace_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string pathLastComponent(std::string_view path) {
    auto parts = splitPathComponents(path);
    return parts.empty() ? std::string(path) : parts.back();
}

} // namespace kx
