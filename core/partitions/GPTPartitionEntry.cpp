/*
 * Decodes a raw GPT entry array into its used entries and turns attribute bits into localized
 * labels. The caller supplies the slot size, and fields are read at fixed offsets from each slot's
 * start, so larger slots work too.
 */
#include "partitions/GPTPartitionEntry.h"

#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <utility>

namespace kx {

namespace {

constexpr std::string_view kUnusedTypeGUID = "{00000000-0000-0000-0000-000000000000}";
constexpr std::int64_t kNameOffset = 56;
// Offset 56 plus 72 bytes ends exactly at the standard entry size of 128.
constexpr std::int64_t kNameBytes = 72;

} // namespace

std::vector<GPTPartitionEntry> GPTPartitionEntry::parseTable(ByteView bytes, std::int64_t entrySize,
                                                             std::int64_t count) {
    std::vector<GPTPartitionEntry> entries;
    // Also keeps the division below from dividing by zero.
    if (entrySize < 1 || count < 1) return entries;
    // A partial last slot is dropped: 1000 bytes with 128-byte slots give 7 entries at most,
    // whatever count says.
    const std::int64_t whole = std::min(count, static_cast<std::int64_t>(bytes.size()) / entrySize);
    for (std::int64_t i = 0; i < whole; ++i) {
        const std::int64_t base = i * entrySize;
        GPTPartitionEntry entry;
        entry.typeGUID = readGUIDString(bytes, base);
        // readGUIDString answers upper case, and empty only when the bytes are missing.
        if (entry.typeGUID == kUnusedTypeGUID) continue;
        entry.id = EntryID::make();
        entry.slotIndex = i + 1;
        entry.uniqueGUID = readGUIDString(bytes, base + 16);
        entry.startLBA = readUInt64LE(bytes, base + 32);
        entry.endLBA = readUInt64LE(bytes, base + 40);
        entry.attributes = readUInt64LE(bytes, base + 48);
        entry.name = readUTF16LEString(bytes, base + kNameOffset, kNameBytes);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> GPTPartitionEntry::attributeFlagsText(const GPTPartitionEntry& entry) {
    // The table's order is the order of the labels, and set bits that it does not list are passed
    // over. Attributes 0x8000000000000001 yield the labels of bits 0 and 63.
    static const std::pair<int, const char*> kLabelKeys[] = {
        {0, "gpt_attribute_system_partition"}, {1, "gpt_attribute_hide_from_efi"},
        {2, "gpt_attribute_legacy_bios_bootable"}, {60, "gpt_attribute_read_only"},
        {62, "gpt_attribute_hidden"}, {63, "gpt_attribute_no_automount"},
    };
    std::vector<std::string> labels;
    for (const auto& [bit, key] : kLabelKeys)
        if ((entry.attributes >> bit) & 1) labels.push_back(localized(key));
    return labels;
}

} // namespace kx
