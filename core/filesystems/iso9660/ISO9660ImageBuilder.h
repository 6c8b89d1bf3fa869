#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

enum class ISO9660PathTableOrder { typeL, typeM };

inline constexpr std::size_t iso9660EmptyImageBlocks = 25;

// The 51,200 bytes of a new image with an empty primary and Joliet tree.
Bytes makeEmptyISO9660Image(std::string_view volumeName, ISO9660Date date);

struct ISO9660VolumeDescriptorValues {
    std::uint8_t type = 1;
    std::optional<std::array<std::uint8_t, 3>> escapeSequence;
    bool ucs2Texts = false;
    std::string_view volumeName;
    std::uint32_t blockSize = 2048; // below 65536
    std::uint32_t volumeSpaceSize = 0;
    std::uint32_t pathTableSize = 10;
    std::uint32_t typeLPathTableLBA = 0;
    std::uint32_t typeMPathTableLBA = 0;
    std::uint32_t rootExtentLBA = 0;
    std::uint32_t rootDataSize = 0;
    ISO9660Date date{};
};

// One block of descriptor bytes.
Bytes makeISO9660VolumeDescriptor(const ISO9660VolumeDescriptorValues& values);
// The set terminator, one block.
Bytes makeISO9660Terminator(std::uint32_t blockSize);
// A path table that holds the root alone, padded to one block.
Bytes makeISO9660PathTable(std::uint32_t rootLBA, std::uint32_t blockSize, ISO9660PathTableOrder order);
// The 34-byte "." (0x00) or ".." (0x01) record.
Bytes iso9660DotRecord(std::uint8_t identifier, std::uint32_t extentLBA, std::uint32_t dataSize, ISO9660Date date);

} // namespace kx
