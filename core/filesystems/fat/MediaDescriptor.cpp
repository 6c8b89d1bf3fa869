/*
 * Turns a media descriptor byte into the text shown for it. Several table rows can share one byte,
 * so mediaDescriptorLabel uses the volume's size to choose among them. It walks the table in
 * order, which makes the order of the rows part of the rule.
 */
#include "filesystems/fat/MediaDescriptor.h"

#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"
#include "foundation/MessageFormatter.h"

#include <limits>

namespace kx {

const std::vector<MediaDescriptorOption>& mediaDescriptorOptions() {
    static const std::vector<MediaDescriptorOption> options = [] {
        struct Row {
            std::uint8_t byte;
            const char* key;
            std::optional<std::uint64_t> minimumKB;
        };
        // Rows with the same byte run from the highest minimum down to none. A row with a lower
        // minimum placed first would win for larger volumes too.
        const Row rows[] = {
            {0xF0, "media_f0_288", 2880}, {0xF0, "media_f0_144", std::nullopt},
            {0xF9, "media_f9_12", 1200},  {0xF9, "media_f9_720", std::nullopt},
            {0xFD, "media_fd_500", 500},  {0xFD, "media_fd_360", std::nullopt},
            {0xFF, "media_ff_320", std::nullopt}, {0xFC, "media_fc_180", std::nullopt},
            {0xFE, "media_fe_12", 1200},  {0xFE, "media_fe_250", 250},
            {0xFE, "media_fe_160", std::nullopt}, {0xF8, "media_f8_hard_disk", std::nullopt},
        };
        std::vector<MediaDescriptorOption> built;
        for (const Row& row : rows) built.push_back({row.byte, localized(row.key), row.minimumKB});
        return built;
    }();
    return options;
}

std::string mediaDescriptorLabel(std::uint8_t media, std::uint64_t sectorCount, std::uint64_t sectorSize) {
    // A size that overflows counts as the largest one, so it meets every minimum.
    const std::uint64_t kb =
        checkedMul(sectorCount, sectorSize).value_or(std::numeric_limits<std::uint64_t>::max()) / 1024;
    const std::string hex = formatMessage("%02X", {static_cast<unsigned>(media)});
    const MediaDescriptorOption* chosen = nullptr;
    const MediaDescriptorOption* last = nullptr;
    for (const auto& option : mediaDescriptorOptions()) {
        if (option.byte != media) continue;
        last = &option;
        // For F9, 2400 sectors of 512 bytes are 1200 KB and take the first row; 1440 sectors are
        // 720 KB, meet no minimum and fall back to the last F9 row.
        if (!chosen && option.minimumKB && *option.minimumKB <= kb) chosen = &option;
    }
    if (!chosen) chosen = last;
    if (!chosen) return localizedFormat("media_type_unknown_format", {hex});
    return chosen->label + " (" + hex + ")";
}

} // namespace kx
