#pragma once

#include "foundation/Bytes.h"

#include <string>

namespace kx {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8Lossy(ByteView bytes);

// The bytes up to the first zero byte (or all of them), as utf8Lossy.
std::string utf8LossyUntilZero(ByteView bytes);

} // namespace kx
