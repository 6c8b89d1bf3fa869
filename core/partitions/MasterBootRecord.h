#pragma once

#include "filesystems/EntryID.h"
#include "foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <string>

namespace kx {

struct CHSAddress {
    std::uint16_t cylinder = 0;  // 0 to 1023
    std::uint8_t head = 0;
    std::uint8_t sector = 0;     // 0 to 63

    bool operator==(const CHSAddress&) const = default;
};

// One of the four 16-byte entries of an MBR or EBR partition table.
struct MBRPartitionEntry {
    EntryID id;
    bool isBootable = false;
    CHSAddress firstCHS;
    std::uint8_t typeByte = 0;
    CHSAddress lastCHS;
    std::uint32_t startLBA = 0;
    std::uint32_t sectorCount = 0;

    bool operator==(const MBRPartitionEntry&) const = default;
};

inline constexpr std::uint8_t kMBRTypeEmpty = 0x00;
inline constexpr std::uint8_t kMBRTypeExtended = 0x05;
inline constexpr std::uint8_t kMBRTypeExtendedLBA = 0x0F;
inline constexpr std::uint8_t kMBRTypeGPTProtective = 0xEE;

// Only 0x05 and 0x0F start an extended-partition chain.
constexpr bool isExtendedPartitionType(std::uint8_t type) {
    return type == kMBRTypeExtended || type == kMBRTypeExtendedLBA;
}

// A master boot record or extended boot record sector. The hex texts are
// empty when the buffer does not hold their whole range.
struct MasterBootRecord {
    static constexpr int kEntryCount = 4;
    static constexpr std::int64_t kFirstEntryOffset = 446;
    static constexpr std::int64_t kEntrySize = 16;
    static constexpr std::int64_t kBootSignatureOffset = 510;

    std::string jumpInstruction;
    std::string masterBootCode;  // an excerpt of 16 bytes at 0xE0
    std::string diskSignature;
    std::string leadingBytesInExtendedRecord;
    std::array<MBRPartitionEntry, kEntryCount> entries;
    bool hasValidBootSignature = false;
    std::string bootSignatureHex;
    std::string reservedBeforePartitionTable;

    bool operator==(const MasterBootRecord&) const = default;

    // Never fails and never reads past the buffer: missing fields read as 0.
    static MasterBootRecord parse(ByteView sector);
};

} // namespace kx
