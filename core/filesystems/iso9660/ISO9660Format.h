#pragma once

#include "foundation/Bytes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Shared codecs of ISO 9660 volumes and their Joliet trees: dates, names,
// text fields and the both-endian number fields.

using ISO9660Date = std::chrono::sys_seconds;

inline constexpr std::uint64_t iso9660DescriptorSetStart = 0x8000;
inline constexpr std::size_t iso9660DescriptorSize = 2048;
// Sectors 16 to 47: at most 32 descriptors are looked at.
inline constexpr int iso9660MaxDescriptors = 32;
inline constexpr std::size_t iso9660MaxIdentifierBytes = 222;
// A Joliet name longer than this would not fit in one record.
inline constexpr std::size_t iso9660MaxJolietUnits = 110;
inline constexpr std::size_t iso9660MaxDCharacters = 30;

inline constexpr std::array<std::array<std::uint8_t, 3>, 3> jolietEscapeSequences{{
    {0x25, 0x2F, 0x40},
    {0x25, 0x2F, 0x43},
    {0x25, 0x2F, 0x45},
}};
// The escape sequence every descriptor this program writes carries ("%/E").
inline constexpr std::array<std::uint8_t, 3> iso9660JolietEscape{0x25, 0x2F, 0x45};

// True when bytes 88 to 90 of the descriptor are a Joliet escape sequence.
bool iso9660HasJolietEscape(ByteView descriptor);

// The 7-byte recording date at offset; nothing when month or day is out of range.
std::optional<ISO9660Date> iso9660DecodeRecordDate(ByteView data, std::int64_t offset);
// The 7 bytes of a recording date, in the current time zone.
Bytes iso9660RecordDate(ISO9660Date date);
// The 17 bytes of a volume date, in the current time zone.
Bytes iso9660VolumeDate(ISO9660Date date);
// 16 "0" digits and a zero byte.
Bytes iso9660UnsetVolumeDate();

// Upper-cased; every character outside A-Z, 0-9, "_" and "." becomes "_";
// at most 30 characters.
std::string iso9660DCharacterName(std::string_view text);

// Writes the text's first width/2 UTF-16 units big-endian into the field,
// then UCS-2 spaces; the buffer's length does not change.
void iso9660UCS2Field(Bytes& buffer, std::size_t offset, std::size_t width, std::string_view text);

void iso9660AppendUInt16Both(std::uint16_t value, Bytes& buffer);
void iso9660AppendUInt32LE(std::uint32_t value, Bytes& buffer);
void iso9660AppendUInt32BE(std::uint32_t value, Bytes& buffer);
// Both halves of a 32-bit field: little-endian, then big-endian.
void iso9660AppendUInt32Both(std::uint32_t value, Bytes& buffer);
// The 16 bytes of an extent and a data length, both-endian each.
Bytes iso9660ExtentAndLength(std::uint32_t extentLBA, std::uint32_t dataSize);
// Appends zeros until the length is a multiple of n (n > 0).
void iso9660PadToMultiple(Bytes& buffer, std::size_t n);

// Bytes as UTF-8 text, invalid sequences replaced.
std::string iso9660UTF8Text(ByteView bytes);
// UTF-8 text as UTF-16 code units (invalid sequences replaced).
std::u16string iso9660UTF16Units(std::string_view text);
// Trims spaces and NUL characters at both ends.
std::string iso9660TrimmedText(std::string_view text);

} // namespace kx
