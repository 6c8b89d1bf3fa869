/*
 * Reads little-endian values from a byte view, each read asking take() for room before it touches
 * the data. A failed request moves the cursor to the end and marks the reader, so later reads of
 * one byte or more fail too and a loop over broken data cannot stall on it.
 */
#include "debuginfo/ByteReader.h"

#include "debuginfo/Utf8Text.h"

#include <algorithm>
#include <string_view>

namespace kx {

ByteReader::ByteReader(ByteView bytes, std::int64_t offset)
    : bytes_(bytes), offset_(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(bytes.size()))) {}

bool ByteReader::take(std::int64_t count) {
    // Comparing with what remains, not adding to the offset, keeps a huge count from overflowing.
    // A count of zero succeeds even at the end.
    if (count < 0 || count > remaining()) {
        failed_ = true;
        offset_ = size();
        return false;
    }
    return true;
}

std::uint8_t ByteReader::readU8() {
    if (!take(1)) return 0;
    return bytes_[static_cast<size_t>(offset_++)];
}

std::uint16_t ByteReader::readU16() {
    if (!take(2)) return 0;
    const auto* p = bytes_.data() + offset_;
    offset_ += 2;
    // The low byte comes first: 34 12 reads as 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ByteReader::readU32() {
    if (!take(4)) return 0;
    const auto* p = bytes_.data() + offset_;
    offset_ += 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Bytes ByteReader::readBytes(std::int64_t count) {
    if (!take(count)) return {};
    Bytes out(bytes_.begin() + offset_, bytes_.begin() + offset_ + count);
    offset_ += count;
    return out;
}

std::string ByteReader::readCString() {
    // At least one byte must remain, as the first one is dereferenced below.
    if (remaining() <= 0) {
        failed_ = true;
        return {};
    }
    const auto begin = bytes_.begin() + offset_;
    const auto zero = std::find(begin, bytes_.end(), std::uint8_t{0});
    std::string_view raw(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(zero - begin));
    offset_ += static_cast<std::int64_t>(raw.size());
    // Steps over the terminator when there is one; text that runs to the end of the data is
    // accepted without it.
    if (zero != bytes_.end()) ++offset_;
    return sanitizedUTF8(raw);
}

void ByteReader::skip(std::int64_t count) {
    if (take(count)) offset_ += count;
}

} // namespace kx
