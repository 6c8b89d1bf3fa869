#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

enum class ByteOrder { little, big };

// Read cursor over bytes taken from a file. A read that runs past the end
// yields 0 (or an empty value), moves the cursor to the end and sets a sticky
// failed flag, so a parser can read a whole record and test the flag once.
// Integers are read in the cursor's byte order (little-endian unless told).
// The viewed bytes must outlive the reader.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(ByteView bytes, std::int64_t offset = 0, ByteOrder order = ByteOrder::little);

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::uint64_t readU64();
    std::int8_t readI8() { return static_cast<std::int8_t>(readU8()); }
    std::int16_t readI16() { return static_cast<std::int16_t>(readU16()); }
    std::int32_t readI32() { return static_cast<std::int32_t>(readU32()); }
    std::int64_t readI64() { return static_cast<std::int64_t>(readU64()); }
    Bytes readBytes(std::int64_t count);
    // Up to the first zero byte or the end; invalid UTF-8 is repaired.
    std::string readCString();
    // Exactly count bytes, cut at the first zero byte; invalid UTF-8 is repaired.
    std::string readFixedString(std::int64_t count);
    void skip(std::int64_t count);
    // Moves to an absolute offset; one outside the bytes fails the reader.
    void seek(std::int64_t offset);

    std::int64_t offset() const { return offset_; }
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t remaining() const { return size() - offset_; }
    bool failed() const { return failed_; }
    ByteView bytes() const { return bytes_; }
    ByteOrder order() const { return order_; }

private:
    // True when count more bytes are available; otherwise applies the end rule.
    bool take(std::int64_t count);
    template <typename T> T readInteger();

    ByteView bytes_;
    std::int64_t offset_ = 0;
    ByteOrder order_ = ByteOrder::little;
    bool failed_ = false;
};

} // namespace kx
