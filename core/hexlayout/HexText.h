#pragma once

#include "foundation/Bytes.h"
#include "foundation/HexByteTexts.h"

#include <array>
#include <string>

namespace kx {

// The group's bytes as hexadecimal digits without separator, in stored order
// when storedOrder is true and reversed otherwise, so that a little-endian
// group reads as its value (34 12 -> "1234").
std::string groupHexString(ByteView group, bool storedOrder);

} // namespace kx
