#pragma once

#include "filesystems/EntryID.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A used entry of a GPT partition entry array.
struct GPTPartitionEntry {
    static constexpr std::int64_t kStandardSize = 128;

    EntryID id;
    std::int64_t slotIndex = 0;  // 1-based position in the array, unused slots counted
    std::string typeGUID;
    std::string uniqueGUID;
    std::uint64_t startLBA = 0;
    std::uint64_t endLBA = 0;  // inclusive
    std::uint64_t attributes = 0;
    std::string name;

    bool operator==(const GPTPartitionEntry&) const = default;

    // The used entries (type GUID not all zero) among the first
    // min(count, bytes / entrySize) whole entries, in array order.
    static std::vector<GPTPartitionEntry> parseTable(ByteView bytes, std::int64_t entrySize, std::int64_t count);

    // Labels of the set attribute bits 0, 1, 2, 60, 62 and 63, in that order.
    static std::vector<std::string> attributeFlagsText(const GPTPartitionEntry& entry);
};

} // namespace kx
