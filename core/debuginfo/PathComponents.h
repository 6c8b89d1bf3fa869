#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Splits at every "\" and "/", dropping empty pieces.
std::vector<std::string> splitPathComponents(std::string_view path);
// The last component; the text itself when it has none.
std::string pathLastComponent(std::string_view path);

} // namespace kx
