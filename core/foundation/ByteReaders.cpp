/*
 * Reads integers, byte runs, text and identifiers at arbitrary offsets of a byte view, holding no
 * state between calls. Every reader that takes an offset checks its range before touching the
 * data, either through fits or through readBytes. The UTF-16 decoder is the exception: it trusts
 * its pointers, so readUTF16LEString checks the range and provides the room before calling it.
 */
#include "foundation/ByteReaders.h"

#include "foundation/CheckedMath.h"

#include <bit>
#include <cstring>

namespace kx {
namespace {

bool fits(ByteView data, std::int64_t offset, std::int64_t count) { return rangeFits(offset, count, data.size()); }

template <typename T>
T readLE(ByteView data, std::int64_t offset) {
    // The check comes before the pointer is formed, since a negative or oversized offset would
    // already make the addition below invalid.
    if (!fits(data, offset, sizeof(T))) return 0;
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Copying instead of casting the pointer allows offsets that are not aligned for T.
        std::memcpy(&value, data.data() + offset, sizeof(T));
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(data[static_cast<std::size_t>(offset) + i]) << (8 * i);
    }
    return value;
}

template <typename T>
T readBE(ByteView data, std::int64_t offset) {
    if (!fits(data, offset, sizeof(T))) return 0;
    T value = 0;
    // Each step moves the earlier bytes up by eight bits: 12 34 becomes 0x12, then 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | data[static_cast<std::size_t>(offset) + i]);
    return value;
}

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendHex(std::string& out, std::uint8_t byte) {
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0xF]);
}

} // namespace

std::uint8_t readUInt8(ByteView data, std::int64_t offset) { return readLE<std::uint8_t>(data, offset); }
std::uint16_t readUInt16LE(ByteView data, std::int64_t offset) { return readLE<std::uint16_t>(data, offset); }
std::uint16_t readUInt16BE(ByteView data, std::int64_t offset) { return readBE<std::uint16_t>(data, offset); }
std::uint32_t readUInt32LE(ByteView data, std::int64_t offset) { return readLE<std::uint32_t>(data, offset); }
std::uint32_t readUInt32BE(ByteView data, std::int64_t offset) { return readBE<std::uint32_t>(data, offset); }
std::uint64_t readUInt64LE(ByteView data, std::int64_t offset) { return readLE<std::uint64_t>(data, offset); }
std::uint64_t readUInt64BE(ByteView data, std::int64_t offset) { return readBE<std::uint64_t>(data, offset); }

// Returns a copy, so the result stays usable after the viewed data is gone.
std::optional<Bytes> readBytes(ByteView data, std::int64_t offset, std::int64_t count) {
    if (count < 1 || !fits(data, offset, count)) return std::nullopt;
    auto first = data.begin() + offset;
    return Bytes(first, first + count);
}

// Four units are read as one word of the bytes as they lie.
static_assert(std::endian::native == std::endian::little);

// The caller must provide three output bytes per unit. No terminator is written, so the length is
// the returned pointer minus out.
char* decodeUTF16LE(const std::uint8_t* bytes, std::size_t units, char* out) {
    auto unitAt = [bytes](std::size_t i) {
        std::uint16_t unit;
        std::memcpy(&unit, bytes + 2 * i, 2);
        return static_cast<char32_t>(unit);
    };
    std::size_t i = 0;
    while (i < units) {
        const char32_t unit = unitAt(i);
        if (unit < 0x80) {
            if (unit == 0) break;
            // Four units at a time while they are ASCII and not zero.
            if (i + 4 <= units) {
                std::uint64_t four;
                std::memcpy(&four, bytes + 2 * i, 8);
                // Each unit's low seven bits plus 0x7F carry into bit 7 unless they are zero.
                const std::uint64_t nonZero =
                    ((four & 0x007F007F007F007Full) + 0x007F007F007F007Full) & 0x0080008000800080ull;
                // The first test rejects any unit of 0x80 or more, the second any zero unit. A
                // block that fails falls back to one unit, so a zero inside it is still found at
                // its own position.
                if ((four & 0xFF80FF80FF80FF80ull) == 0 && nonZero == 0x0080008000800080ull) {
                    // Drops the empty high byte of each unit: the low bytes at bits 0, 16, 32 and
                    // 48 move to bits 0, 8, 16 and 24.
                    const auto packed = static_cast<std::uint32_t>((four & 0xFF) | ((four >> 8) & 0xFF00) |
                                                                   ((four >> 16) & 0xFF0000) | ((four >> 24) & 0xFF000000));
                    std::memcpy(out, &packed, 4);
                    out += 4;
                    i += 4;
                    continue;
                }
            }
            *out++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            // A run of two-byte characters (a word of Greek, Cyrillic or
            // Arabic) stays in this loop.
            char32_t u = unit;
            do {
                // The lead byte sits in the low half so that it is stored first: U+00E9 makes
                // 0xA9C3, which lands in memory as C3 A9.
                const auto pair = static_cast<std::uint16_t>((0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8));
                std::memcpy(out, &pair, 2);
                out += 2;
                ++i;
            } while (i < units && (u = unitAt(i)) >= 0x80 && u < 0x800);
            continue;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            // A run of three-byte characters (CJK) likewise.
            char32_t u = unit;
            do {
                out[0] = static_cast<char>(0xE0 | (u >> 12));
                out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (u & 0x3F));
                out += 3;
                ++i;
            } while (i < units && (u = unitAt(i)) >= 0x800 && (u < 0xD800 || u > 0xDFFF));
            continue;
        } else if (unit <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The pair's second unit is
            // skipped by the extra step below, the first by the one at the loop's end.
            out = writeUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else {
            out = writeUTF8(out, unit);  // an unpaired surrogate becomes U+FFFD
        }
        ++i;
    }
    return out;
}

// Decoded where the bytes lie, without copies: directory listings read
// thousands of names this way.
std::string readUTF16LEString(ByteView data, std::int64_t offset, std::int64_t count) {
    if (count < 1 || !fits(data, offset, count)) return {};
    const std::uint8_t* bytes = data.data() + offset;
    const auto units = static_cast<std::size_t>(count) / 2;
    // Most texts are short names: decoded on the stack, the text is
    // allocated at its own size, or not at all when it fits in the string.
    constexpr std::size_t kStackUnits = 256;
    // 256 units need at most 768 bytes, the size of the buffer.
    if (units <= kStackUnits) {
        char buffer[kUTF8BytesPerUTF16Unit * kStackUnits];
        return std::string(buffer, decodeUTF16LE(bytes, units, buffer));
    }
    // Sized for the worst case first, then cut to what was written; the decoder cannot grow the
    // string itself.
    std::string text(kUTF8BytesPerUTF16Unit * units, '\0');
    text.resize(static_cast<std::size_t>(decodeUTF16LE(bytes, units, text.data()) - text.data()));
    return text;
}

std::string readUTF16BEString(ByteView data, std::int64_t offset, std::int64_t count) {
    auto bytes = readBytes(data, offset, count);
    if (!bytes) return {};
    std::u16string units;
    // Stopping at i + 1 drops an odd last byte: five bytes give two units.
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) units.push_back(static_cast<char16_t>(((*bytes)[i] << 8) | (*bytes)[i + 1]));
    return utf16UnitsToUTF8(units);
}

std::string readHexString(ByteView data, std::int64_t offset, std::int64_t count) {
    auto bytes = readBytes(data, offset, count);
    if (!bytes) return {};
    std::string out;
    out.reserve(bytes->size() * 2);
    for (auto b : *bytes) appendHex(out, b);
    return out;
}

std::string readUUIDString(ByteView data, std::int64_t offset) {
    auto bytes = readBytes(data, offset, 16);
    if (!bytes) return {};
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, making 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        appendHex(out, (*bytes)[static_cast<std::size_t>(i)]);
    }
    return out;
}

std::string readGUIDString(ByteView data, std::int64_t offset) {
    auto bytes = readBytes(data, offset, 16);
    if (!bytes) return {};
    // Stored positions in output order, with -1 for a hyphen. The first group reads bytes 3, 2, 1,
    // 0 because it is a little-endian number, while bytes 8 to 15 keep their order. With the
    // braces the text has 38 characters.
    static constexpr int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    std::string out = "{";
    for (int index : order) {
        if (index < 0) out.push_back('-');
        else appendHex(out, (*bytes)[static_cast<std::size_t>(index)]);
    }
    out.push_back('}');
    return out;
}

} // namespace kx
