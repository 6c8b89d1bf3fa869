#pragma once

#include <string>
#include <string_view>

namespace kx {

// Bytes taken from a binary file as UTF-8 text; every invalid sequence
// becomes U+FFFD so that later text handling never meets broken UTF-8.
std::string sanitizedUTF8(std::string_view bytes);

} // namespace kx
