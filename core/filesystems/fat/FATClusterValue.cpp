/*
 * Translates between raw cluster-table entries, their kinds and text. decode cuts an entry to its
 * table's width and sorts it by comparing it with the bad-cluster marker; displayText words the
 * result, and parse turns typed text back into a raw entry. Both use the same localized strings
 * for free, bad and end of chain, so those words can be read back as shown.
 */
#include "filesystems/fat/FATClusterValue.h"

#include "filesystems/BootRecordText.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace kx {

namespace {

struct TypeValues {
    std::uint32_t mask;
    std::uint32_t bad;
};

std::optional<TypeValues> tableValues(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return TypeValues{0xFFF, 0xFF7};
    case DiskFileSystemType::fat16: return TypeValues{0xFFFF, 0xFFF7};
    // FAT32 uses 28 bits of an entry, so the top four are masked off: 0xF0000003 decodes as a link
    // to cluster 3.
    case DiskFileSystemType::fat32: return TypeValues{0x0FFFFFFF, 0x0FFFFFF7};
    case DiskFileSystemType::exFAT: return TypeValues{0xFFFFFFFF, 0xFFFFFFF7};
    default: return std::nullopt;
    }
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::uint32_t fatEndOfChainValue(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return 0xFFF;
    case DiskFileSystemType::fat16: return 0xFFFF;
    case DiskFileSystemType::fat32: return 0x0FFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

std::uint32_t fatBadClusterValue(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return 0xFF7;
    case DiskFileSystemType::fat16: return 0xFFF7;
    case DiskFileSystemType::fat32: return 0x0FFFFFF7;
    default: return 0xFFFFFFF7;
    }
}

FATClusterValue FATClusterValue::decode(std::uint32_t raw, std::int64_t cluster, DiskFileSystemType type) {
    const auto values = tableValues(type);
    // Entries 0 and 1 belong to no cluster, so they keep their raw value unmasked, as does an
    // entry of a type without a cluster table.
    if (cluster < 2 || !values) return reserved(raw);
    const std::uint32_t value = raw & values->mask;
    if (value == 0) return free();
    if (value == values->bad) return badCluster();
    // With 0 and the bad marker already taken out, what lies below the marker is a link and what
    // lies above it ends the chain. On FAT16, 0xFFF6 is a link, 0xFFF7 bad and 0xFFF8 to 0xFFFF
    // the end. A value of 1 also comes out as a link, so code that follows links must refuse
    // payloads below 2.
    if (value < values->bad) return next(value);
    return endOfChain();
}

std::string FATClusterValue::displayText() const {
    switch (kind_) {
    case Kind::reserved: return localizedFormat("fat_cluster_reserved_format", {hexNumberText(payload_.value_or(0))});
    case Kind::next: return localizedFormat("fat_cluster_next_format", {payload_.value_or(0)});
    case Kind::implicit:
        if (payload_) return localizedFormat("fat_cluster_implicit_next_format", {*payload_});
        return localized("fat_cluster_implicit_end");
    case Kind::free: return localized("fat_cluster_free");
    case Kind::badCluster: return localized("fat_cluster_bad");
    case Kind::endOfChain: return localized("fat_cluster_end_of_chain");
    }
    return {};
}

std::optional<std::uint32_t> FATClusterValue::parse(std::string_view text, DiskFileSystemType type) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    const std::string lower = lowered(std::string(text));
    // Serves both as the entry for the end-of-chain words and as the largest number accepted
    // below.
    const std::uint32_t end = fatEndOfChainValue(type);
    if (lower == lowered(localized("fat_cluster_free"))) return 0;
    if (lower == lowered(localized("fat_cluster_end_of_chain"))) return end;
    if (lower == lowered(localized("fat_cluster_bad"))) return fatBadClusterValue(type);

    std::vector<std::string> words;
    std::string current;
    for (char c : lower) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is emptied before the next word.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    if (words.empty()) return std::nullopt;
    // Only the last word is read as the number, so words may stand before it: "next 0x1F" gives
    // 31.
    std::string_view word = words.back();

    int base = 10;
    if (word.size() >= 2 && word[0] == '0' && word[1] == 'x') {
        word.remove_prefix(2);
        base = 16;
    } else if (!word.empty() && word[0] == '+') {
        // from_chars takes no plus sign, so it is removed first.
        word.remove_prefix(1);
    }
    if (word.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // from_chars stops quietly at the first character that is no digit; without the pointer check
    // "12ab" would pass as 12.
    if (result.ec != std::errc() || result.ptr != word.data() + word.size()) return std::nullopt;
    if (value > end) return std::nullopt;
    return value;
}

} // namespace kx
