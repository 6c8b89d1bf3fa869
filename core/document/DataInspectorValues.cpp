/*
 * Turns the bytes at one offset into display texts. For each width of 1, 2, 4 and 8 bytes, make()
 * checks that the bytes lie in the buffer, reads them once in the chosen byte order and formats
 * the same bits for the fields of that width. A width that does not fit fills its fields with the
 * dash, so with three bytes left only the 8-bit and 16-bit fields have values.
 */
#include "document/DataInspectorValues.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <bit>
#include <charconv>

namespace kx {

namespace {

template <typename T>
std::string integerText(T value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not checked.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

template <typename F>
std::string floatText(F value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // A point, an exponent, "inf" or "nan" already marks the text as floating-point; only bare
    // digits get the suffix. 3 becomes "3.0", while 1e+20 stays.
    if (text.find_first_of(".einf") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string shortestFloatText(float value) {
    return floatText(value);
}

std::string shortestFloatText(double value) {
    return floatText(value);
}

DataInspectorValues DataInspectorValues::make(ByteView bytes, std::int64_t offset, bool bigEndian,
                                              const InspectorTimeTexts& times) {
    DataInspectorValues v;
    const std::string dash = kMissingValueDash;
    auto fits = [&](std::int64_t k) { return rangeFits(offset, k, bytes.size()); };

    if (fits(1)) {
        const auto b = readUInt8(bytes, offset);
        v.binary.resize(8);
        // Highest bit first: 0x05 gives 00000101.
        for (int i = 0; i < 8; ++i) v.binary[i] = (b >> (7 - i)) & 1 ? '1' : '0';
        v.int8 = integerText(static_cast<std::int8_t>(b));
        v.uint8 = integerText(b);
        v.asciiChar = b >= 32 && b <= 126 ? std::string{'\'', static_cast<char>(b), '\''} : dash;
    } else {
        v.binary = v.int8 = v.uint8 = v.asciiChar = dash;
    }

    if (fits(2)) {
        const auto w = bigEndian ? readUInt16BE(bytes, offset) : readUInt16LE(bytes, offset);
        v.int16 = integerText(static_cast<std::int16_t>(w));
        v.uint16 = integerText(w);
    } else {
        v.int16 = v.uint16 = dash;
    }

    if (fits(4)) {
        const auto d = bigEndian ? readUInt32BE(bytes, offset) : readUInt32LE(bytes, offset);
        v.int32 = integerText(static_cast<std::int32_t>(d));
        v.uint32 = integerText(d);
        // The bits are reinterpreted, not converted: 0x3F800000 gives "1.0".
        v.float32 = floatText(std::bit_cast<float>(d));
        v.unixTime32 = times.unixTime32 ? times.unixTime32(d) : dash;
    } else {
        v.int32 = v.uint32 = v.float32 = v.unixTime32 = dash;
    }

    if (fits(8)) {
        const std::uint64_t q = bigEndian ? readUInt64BE(bytes, offset) : readUInt64LE(bytes, offset);
        v.int64 = integerText(static_cast<std::int64_t>(q));
        v.uint64 = integerText(q);
        v.float64 = floatText(std::bit_cast<double>(q));
        v.ntfsFileTime64 = times.ntfsFileTime ? times.ntfsFileTime(q) : dash;
        v.apfsTime64 = times.apfsTime ? times.apfsTime(q) : dash;
    } else {
        v.int64 = v.uint64 = v.float64 = v.ntfsFileTime64 = v.apfsTime64 = dash;
    }
    return v;
}

} // namespace kx
