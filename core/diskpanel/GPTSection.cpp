/*
 * Builds the property rows for a GUID partition table: one group for the header fields and one for
 * the partition entries. gptHeaderNodes takes an already parsed header and entry list and pairs
 * the stored fields with their byte positions, so that typed changes can be staged in the right
 * place. Header positions count from context.base(), while entry positions are worked out in
 * gptEntryNode from the header's array start and entry size. The small row helpers share one
 * pattern: a shown text, a byte offset and a commit function that turns typed text into bytes.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "foundation/CheckedMath.h"
#include "partitions/PartitionTypeCatalog.h"
#include "propertygrid/FieldBuilders.h"

namespace kx {

namespace {

// Header field positions in bytes, counted from the start of the header. The gap to the next
// offset is the field's width, so the revision at 8 takes four bytes and the disk GUID at 56 takes
// sixteen. A wrong value would stage an edit over a neighbouring field.
constexpr std::size_t kGPTSignatureSize = 8;
constexpr std::uint64_t kRevisionOffset = 8;
constexpr std::uint64_t kHeaderSizeOffset = 12;
constexpr std::uint64_t kHeaderCRCOffset = 16;
constexpr std::uint64_t kGPTReservedOffset = 20;
constexpr std::uint64_t kCurrentLBAOffset = 24;
constexpr std::uint64_t kBackupLBAOffset = 32;
constexpr std::uint64_t kFirstUsableOffset = 40;
constexpr std::uint64_t kLastUsableOffset = 48;
constexpr std::uint64_t kDiskGUIDOffset = 56;
constexpr std::uint64_t kEntriesLBAOffset = 72;
constexpr std::uint64_t kEntryCountOffset = 80;
constexpr std::uint64_t kEntrySizeOffset = 84;
constexpr std::uint64_t kEntriesCRCOffset = 88;

// Entry layout.
constexpr std::uint64_t kUniqueGUIDOffset = 16;
// Counted from the start of one entry. The type GUID at 0 and the unique GUID at 16 fill the first
// 32 bytes.
constexpr std::uint64_t kGPTStartLBAOffset = 32;
constexpr std::uint64_t kEndLBAOffset = 40;
constexpr std::uint64_t kAttributesOffset = 48;
constexpr std::uint64_t kNameOffset = 56;
// Bytes, not characters: UTF-16 uses two bytes per code unit, so 72 bytes hold 36 units. 56 + 72 =
// 128 is the furthest end gptEntryNode needs inside an entry.
constexpr std::size_t kNameSize = 72;

// Display text only. The name row passes the real, empty name as its edit text, so the dash is not
// offered for editing.
const char* const kEmptyName = "\u2013";

// Binds the eight-byte width, because a row's commit receives only the text and the context.
bool commitSignature(std::string_view text, const FieldCommitContext& commit) {
    return commitASCIITextField(text, kGPTSignatureSize, commit);
}

// Shows readOnlyValue if there is one, but hands over the plain number as edit text, so a size
// shown with a unit can still be parsed when edited. A null helpKey becomes an empty string.
PropertyNodePtr decimal32Row(const DiskPanelContext& context, const char* titleKey, std::uint32_t value,
                             const char* helpKey, std::uint64_t offset, std::optional<std::string> readOnlyValue = {}) {
    return fieldRow(context, titleKey, readOnlyValue.value_or(std::to_string(value)), helpKey ? helpKey : "", offset,
                    offset, commitDecimalUInt32Field, std::to_string(value));
}

PropertyNodePtr decimal64Row(const DiskPanelContext& context, const char* titleKey, std::uint64_t value,
                             const char* helpKey, std::uint64_t offset) {
    return fieldRow(context, titleKey, std::to_string(value), helpKey ? helpKey : "", offset, offset,
                    commitDecimalUInt64Field);
}

// Display and commit must use the same base: with a decimal commit, a shown hex 10 would be stored
// as 10 instead of 16.
PropertyNodePtr hex32Row(const DiskPanelContext& context, const char* titleKey, std::uint32_t value,
                         std::uint64_t offset) {
    return fieldRow(context, titleKey, hexNumberText(value), {}, offset, offset, commitHexUInt32Field);
}

// An unnamed partition is titled by its type instead.
std::string displayName(const GPTPartitionEntry& entry) {
    return entry.name.empty() ? gptPartitionTypeName(entry.typeGUID) : entry.name;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Finds the entry's byte position f first and derives the field offsets and editability from it.
// With the array at byte 1024, slot 3 and an entry size of 128, f is 1024 + 2 × 128 = 1280, and
// the name lies at 1280 + 56 = 1336.
PropertyNodePtr gptEntryNode(const DiskPanelContext& context, const GPTHeader& header, const GPTPartitionEntry& entry) {
    const std::string name = displayName(entry);
    const std::string title = context.format("gpt_entry_title_format", {entry.slotIndex, name});
    // F = entry array start + (slot - 1) × entry size; a product past 64 bits
    // leaves the entry's fields without offsets and commits.
    std::optional<std::uint64_t> f;
    // Slots count from 1, so slot 0 has to be kept out before 1 is subtracted. The entry size is
    // taken from the header and not assumed to be 128.
    if (auto arrayStart = context.sectorOffset(header.partitionEntriesStartLBA); arrayStart && entry.slotIndex >= 1)
        if (auto within = checkedMul<std::uint64_t>(std::uint64_t(entry.slotIndex - 1), header.partitionEntrySize))
            f = checkedAdd<std::uint64_t>(*arrayStart, *within);
    // Checks the furthest end once. If f + 128 fits in 64 bits, the plain additions below fit too,
    // since their relative offsets are smaller.
    if (f && !checkedAdd<std::uint64_t>(*f, kNameOffset + kNameSize))
        f.reset();
    const bool editable = context.isEditable && f.has_value();
    // A copy, so that an entry without a position becomes read-only without changing the caller's
    // context or the other entries.
    DiskPanelContext entryContext = context;
    entryContext.isEditable = editable;
    // The 0 is a filler for a missing f, and editable is false in that case. A commit enabled
    // without f would aim at the first bytes instead of the entry.
    const std::uint64_t at = f.value_or(0);
    auto offset = [&f](std::uint64_t relative) -> std::optional<std::uint64_t> {
        if (f)
            return *f + relative;
        return std::nullopt;
    };

    // Stays empty if the start LBA has no byte offset. The lambda keeps its own copies because it
    // runs on a later click, when this function's locals are gone.
    std::function<void()> goTo;
    if (auto target = context.sectorOffset(entry.startLBA))
        goTo = [actions = context.actions, target = *target,
                screenTitle = context.format("node_hex_title_format", {name})] {
            if (actions)
                actions->openNodeOrHex(target, screenTitle);
        };
    const std::string startTitle = context.text("volume_gpt_start_lba_label");
    // The button hands over only the typed string, so the commit context is bound in here, and
    // only if the entry has a known position.
    std::function<bool(const std::string&)> startCommit;
    if (editable)
        startCommit = [commit = context.commitContext(at + kGPTStartLBAOffset, startTitle)](const std::string& text) {
            return commitDecimalUInt64Field(text, commit);
        };
    auto start = buttonRow(startTitle, std::to_string(entry.startLBA), PropertyNode::ActionTargetKind::structure,
                           std::move(goTo), std::move(startCommit));
    start->fieldOffset = offset(kGPTStartLBAOffset);

    // Both end sectors belong to the partition, hence the + 1: 2048 to 4095 is 2048 sectors. An
    // end before the start gives 0, because the unsigned subtraction would wrap to a huge number.
    const std::uint64_t count = entry.endLBA < entry.startLBA ? 0 : entry.endLBA - entry.startLBA + 1;
    const auto flags = GPTPartitionEntry::attributeFlagsText(entry);
    // Where the shown text differs from the stored one, the stored text is passed last for
    // editing: the type row shows name and GUID but edits the GUID alone. The sector count and the
    // flag list are derived, so they have no commit.
    PropertyRows rows{
        fieldRow(entryContext, "volume_gpt_type_guid_label", gptPartitionTypeName(entry.typeGUID) + " " + entry.typeGUID,
                 {}, offset(0), at, commitGUIDField, entry.typeGUID),
        fieldRow(entryContext, "volume_gpt_unique_guid_label", entry.uniqueGUID, {}, offset(kUniqueGUIDOffset),
                 at + kUniqueGUIDOffset, commitGUIDField),
        start,
        fieldRow(entryContext, "volume_gpt_end_lba_label", std::to_string(entry.endLBA), {}, offset(kEndLBAOffset),
                 at + kEndLBAOffset, commitDecimalUInt64Field),
        italicRow(context, "partition_sector_count_label", std::to_string(count)),
        fieldRow(entryContext, "volume_gpt_attributes_raw_label", hexNumberText(entry.attributes), {}, std::nullopt,
                 at + kAttributesOffset, commitHexUInt64Field),
        italicRow(context, "volume_gpt_attributes_label", flags.empty() ? kEmptyName : joined(flags)),
        fieldRow(entryContext, "volume_gpt_name_label", entry.name.empty() ? kEmptyName : entry.name, {}, std::nullopt,
                 at + kNameOffset,
                 [](std::string_view text, const FieldCommitContext& commit) {
                     return commitUTF16LETextField(text, kNameSize, commit);
                 },
                 entry.name),
    };
    return PropertyNode::initGroup(title, std::move(rows), true);
}

} // namespace

PropertyRows gptHeaderNodes(const DiskPanelContext& context, const GPTHeader& header,
                            const std::vector<GPTPartitionEntry>& entries) {
    const std::uint64_t b = context.base();
    // Two hex digits make one byte, so 840 digits give 420 bytes.
    const std::size_t trailingSize = header.trailingReservedHex.size() / 2;

    const std::string backupTitle = context.text("gpt_backup_header_label");
    const auto backupOffset = context.sectorOffset(header.backupLBA);
    std::function<void()> toBackup;
    if (backupOffset)
        toBackup = [actions = context.actions, target = *backupOffset, backupTitle] {
            if (actions)
                actions->jumpToHex(target, backupTitle);
        };
    auto backup = buttonRow(backupTitle, "LBA " + std::to_string(header.backupLBA), PropertyNode::ActionTargetKind::binary,
                            std::move(toBackup));
    // Points at the backup header itself, where the button leads, and not at the number's own
    // field at offset 32. The number is edited through the gpt_backup_lba_label row.
    backup->fieldOffset = backupOffset;

    // The signature row shows a verdict but edits the raw signature text. The two sizes are shown
    // as byte counts and edited as plain numbers.
    PropertyRows headerRows{
        fieldRow(context, "gpt_signature_label", signatureVerdict(context, header.signatureValid, "EFI PART"), {}, b, b,
                 commitSignature, header.signatureRaw),
        hex32Row(context, "gpt_revision_label", header.revision, b + kRevisionOffset),
        decimal32Row(context, "gpt_header_size_label", header.headerSize, nullptr, b + kHeaderSizeOffset,
                     context.format("byte_count_format", {header.headerSize})),
        hex32Row(context, "gpt_header_crc32_label", header.headerCRC32, b + kHeaderCRCOffset),
        decimal32Row(context, "gpt_reserved_label", header.reserved, "gpt_reserved_help", b + kGPTReservedOffset),
        decimal64Row(context, "gpt_current_lba_label", header.currentLBA, "gpt_current_lba_help", b + kCurrentLBAOffset),
        decimal64Row(context, "gpt_backup_lba_label", header.backupLBA, nullptr, b + kBackupLBAOffset),
        decimal64Row(context, "gpt_first_usable_lba_label", header.firstUsableLBA, "gpt_first_usable_lba_help",
                     b + kFirstUsableOffset),
        decimal64Row(context, "gpt_last_usable_lba_label", header.lastUsableLBA, "gpt_last_usable_lba_help",
                     b + kLastUsableOffset),
        fieldRow(context, "gpt_disk_guid_label", header.diskGUID, "gpt_disk_guid_help", b + kDiskGUIDOffset,
                 b + kDiskGUIDOffset, commitGUIDField),
        decimal64Row(context, "gpt_partition_table_start_lba_label", header.partitionEntriesStartLBA, nullptr,
                     b + kEntriesLBAOffset),
        decimal32Row(context, "gpt_entry_count_label", header.numberOfPartitionEntries, "gpt_entry_count_help",
                     b + kEntryCountOffset),
        decimal32Row(context, "gpt_entry_size_label", header.partitionEntrySize, "gpt_entry_size_help",
                     b + kEntrySizeOffset, context.format("byte_count_format", {header.partitionEntrySize})),
        hex32Row(context, "gpt_partition_table_crc32_label", header.partitionEntriesCRC32, b + kEntriesCRCOffset),
        makeHexBytesFieldNode(context.text("gpt_trailing_reserved_raw_label"), header.trailingReservedHex, {},
                              trailingSize, context.at(b + GPTHeader::kTrailingReservedOffset)),
        italicRow(context, "gpt_trailing_reserved_label",
                  context.text(header.trailingReservedIsZero ? "value_yes" : "value_no"), "gpt_trailing_reserved_help"),
        backup,
    };
    PropertyRows entryRows;
    // Entries are placed by their slotIndex and not by their index in the vector, so a list that
    // skips slots still gets the right offsets.
    for (const auto& entry : entries)
        entryRows.push_back(gptEntryNode(context, header, entry));
    return {groupRow(context, "gpt_primary_header_group", std::move(headerRows)),
            groupRow(context, "gpt_partition_entries_group", std::move(entryRows))};
}

} // namespace kx
