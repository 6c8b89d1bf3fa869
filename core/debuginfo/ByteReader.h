#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// Little-endian read cursor over PDB and CodeView data. A read that runs
// past the end yields 0 (or an empty value), moves the cursor to the end and
// sets a sticky failed flag, so a parser can read a whole record and test
// the flag once. The viewed bytes must outlive the reader.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(ByteView bytes, std::int64_t offset = 0);

    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    Bytes readBytes(std::int64_t count);
    // Up to the first zero byte or the end; invalid UTF-8 is repaired.
    std::string readCString();
    void skip(std::int64_t count);

    std::int64_t offset() const { return offset_; }
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t remaining() const { return size() - offset_; }
    bool failed() const { return failed_; }
    ByteView bytes() const { return bytes_; }

private:
    // True when count more bytes are available; otherwise applies the end rule.
    bool take(std::int64_t count);

    ByteView bytes_;
    std::int64_t offset_ = 0;
    bool failed_ = false;
};

} // namespace kx
