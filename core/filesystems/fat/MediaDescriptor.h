#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One row of the BPB media descriptor table.
struct MediaDescriptorOption {
    std::uint8_t byte = 0;
    std::string label;
    std::optional<std::uint64_t> minimumKB;

    bool operator==(const MediaDescriptorOption&) const = default;
};

// Built once, on first use; labels are localized at that moment.
const std::vector<MediaDescriptorOption>& mediaDescriptorOptions();

// The text shown beside a media descriptor byte, e.g. "… (F8)".
std::string mediaDescriptorLabel(std::uint8_t media, std::uint64_t sectorCount, std::uint64_t sectorSize);

} // namespace kx
