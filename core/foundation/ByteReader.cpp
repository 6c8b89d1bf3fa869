/*
 * Moves a cursor through a byte view and turns what it passes into integers, byte copies and text.
 * Nearly every read asks take first, which either approves the count or applies the failure rule,
 * and the caller then advances the cursor itself. The failed flag is set in several places and
 * cleared in none.
 */
#include "foundation/ByteReader.h"

#include "foundation/TextDecoding.h"

#include <algorithm>
#include <string_view>

namespace kx {

// Clamping keeps the cursor within 0 and size even for a bad start, so remaining is never
// negative. A start equal to size is valid and leaves nothing to read.
ByteReader::ByteReader(ByteView bytes, std::int64_t offset, ByteOrder order)
    : bytes_(bytes), offset_(std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(bytes.size()))), order_(order) {
    if (offset < 0 || offset > size()) failed_ = true;
}

// Leaves the cursor in place on success; each caller advances it after using the old position.
bool ByteReader::take(std::int64_t count) {
    if (count < 0 || count > remaining()) {
        failed_ = true;
        offset_ = size();
        return false;
    }
    return true;
}

template <typename T>
T ByteReader::readInteger() {
    if (!take(sizeof(T))) return 0;
    const auto* p = bytes_.data() + offset_;
    offset_ += static_cast<std::int64_t>(sizeof(T));
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // The bytes 12 34 give 0x3412 in little order and 0x1234 in big order, where the first
        // byte gets the larger shift.
        const std::size_t shift = order_ == ByteOrder::little ? i : sizeof(T) - 1 - i;
        value |= static_cast<T>(static_cast<T>(p[i]) << (8 * shift));
    }
    return value;
}

std::uint8_t ByteReader::readU8() { return readInteger<std::uint8_t>(); }
std::uint16_t ByteReader::readU16() { return readInteger<std::uint16_t>(); }
std::uint32_t ByteReader::readU32() { return readInteger<std::uint32_t>(); }
std::uint64_t ByteReader::readU64() { return readInteger<std::uint64_t>(); }

Bytes ByteReader::readBytes(std::int64_t count) {
    if (!take(count)) return {};
    Bytes out(bytes_.begin() + offset_, bytes_.begin() + offset_ + count);
    offset_ += count;
    return out;
}

std::string ByteReader::readCString() {
    // Also guards the dereference of begin below, which needs at least one byte.
    if (remaining() <= 0) {
        failed_ = true;
        return {};
    }
    const auto begin = bytes_.begin() + offset_;
    const auto zero = std::find(begin, bytes_.end(), std::uint8_t{0});
    std::string_view raw(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(zero - begin));
    offset_ += static_cast<std::int64_t>(raw.size());
    // Steps over the terminator; without one the text runs to the end and the reader does not
    // fail.
    if (zero != bytes_.end()) ++offset_;
    return utf8Lossy(raw);
}

std::string ByteReader::readFixedString(std::int64_t count) {
    if (!take(count)) return {};
    const ByteView field = bytes_.subspan(static_cast<std::size_t>(offset_), static_cast<std::size_t>(count));
    offset_ += count;
    return utf8LossyUntilZero(field);
}

void ByteReader::skip(std::int64_t count) {
    if (take(count)) offset_ += count;
}

void ByteReader::seek(std::int64_t offset) {
    if (offset < 0 || offset > size()) {
        failed_ = true;
        offset_ = size();
        return;
    }
    offset_ = offset;
}

} // namespace kx
