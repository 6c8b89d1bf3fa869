#pragma once

#include <array>
#include <string>

namespace kx {

// "00" ... "FF", upper case; built once.
const std::array<std::string, 256>& hexByteTexts();

} // namespace kx
