#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// Text helpers shared by the FAT, exFAT and NTFS readers. All are bounds
// checked: a range outside the buffer reads as the empty text.

// The range decoded as UTF-8 with replacement, spaces and NULs removed from both ends.
std::string trimmedText(ByteView data, std::int64_t offset, std::int64_t count);
// The range up to the first zero byte, decoded as UTF-8 with replacement.
std::string zeroEndedText(ByteView data, std::int64_t offset, std::int64_t count);
// The range decoded as UTF-8 with replacement, as it stands.
std::string rawText(ByteView data, std::int64_t offset, std::int64_t count);
// "0x" and upper-case hex digits without leading zeros.
std::string hexNumberText(std::uint64_t value);

} // namespace kx
