#pragma once

#include "platform/UiText.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// A byte count in steps of 1024 with one decimal, independent of the locale:
// "512 bytes", "1.5 KB", "28.7 GB".
std::string binaryByteCountText(std::uint64_t byteCount);

} // namespace kx
