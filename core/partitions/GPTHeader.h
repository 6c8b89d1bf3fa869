#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx {

// A GPT header sector as read; no CRC is checked here.
struct GPTHeader {
    static constexpr std::int64_t kTrailingReservedOffset = 92;

    bool signatureValid = false;
    std::string signatureRaw;
    std::uint32_t revision = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t headerCRC32 = 0;
    std::uint32_t reserved = 0;
    std::uint64_t currentLBA = 0;
    std::uint64_t backupLBA = 0;
    std::uint64_t firstUsableLBA = 0;
    std::uint64_t lastUsableLBA = 0;
    std::string diskGUID;
    std::uint64_t partitionEntriesStartLBA = 0;
    std::uint32_t numberOfPartitionEntries = 0;
    std::uint32_t partitionEntrySize = 0;
    std::uint32_t partitionEntriesCRC32 = 0;
    bool trailingReservedIsZero = true;
    std::string trailingReservedHex;  // bytes 92 to the end of the sector

    bool operator==(const GPTHeader&) const = default;

    // Never fails: a short buffer gives zero numbers and empty texts.
    static GPTHeader parse(ByteView sector);
};

} // namespace kx
