/*
 * Builds the rows of a master boot record or, with isExtended set, of an extended boot record.
 * mbrNodes makes one group per partition entry through mbrEntryNode, which in turn uses chsNodes
 * and typeRow, and then adds the signature and, for a master record, the boot loader areas.
 * Offsets are computed from context.base() and passed down as absolute positions. Edits don't
 * touch the record: each commit parses the typed text, returns false if it is unusable, and
 * otherwise stages bytes.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "foundation/CheckedMath.h"
#include "foundation/MessageFormatter.h"
#include "partitions/PartitionTypeCatalog.h"
#include "propertygrid/FieldBuilders.h"

namespace kx {

namespace {

constexpr std::uint64_t kJumpOffset = 0;
constexpr std::size_t kJumpSize = 3;
constexpr std::uint64_t kBootCodeExcerptOffset = 224;
constexpr std::size_t kBootCodeExcerptSize = 16;
constexpr std::uint64_t kDiskSignatureOffset = 440;
constexpr std::size_t kDiskSignatureSize = 4;
constexpr std::uint64_t kMBRReservedOffset = 444;
constexpr std::size_t kReservedSize = 2;
constexpr std::size_t kExtendedLeadingSize = 48;
// This equals 440 + 4 + 2, so the range handed to the disassembler runs up to the partition table
// and includes the disk signature and the reserved bytes.
constexpr std::int64_t kMBRBootCodeSize = 446;
constexpr std::size_t kMBRSignatureSize = 2;

constexpr std::uint8_t kBootableFlag = 0x80;
constexpr std::uint16_t kMaxCylinder = 1023;
constexpr std::uint8_t kMaxSector = 63;
// The two masks split the sector byte: the low six bits hold the sector, up to 63, and the top two
// hold bits 8 and 9 of the cylinder. With the eight bits of the next byte that makes ten, hence
// the limit of 1023.
constexpr std::uint8_t kSectorBits = 0x3F;
constexpr std::uint8_t kCylinderHighBits = 0xC0;

// Entry layout.
constexpr std::uint64_t kMBRTypeOffset = 4;
constexpr std::uint64_t kFirstCHSSectorOffset = 2;
constexpr std::uint64_t kLastCHSSectorOffset = 6;
constexpr std::uint64_t kMBRStartLBAOffset = 8;
constexpr std::uint64_t kMBRSectorCountOffset = 12;

// Moves cylinder bits 8 and 9 to the top of the sector byte. Cylinder 300 is 0x12C, so 1 is
// shifted to 0x40; 1023 gives 0xC0. The cast drops anything above bit 9.
std::uint8_t cylinderHighBits(std::uint16_t cylinder) { return static_cast<std::uint8_t>((cylinder >> 8) << 6); }

// helpKey may be null, which gives an empty help text; titleKey must not be.
PropertyNodePtr hexAreaRow(const DiskPanelContext& context, const char* titleKey, const std::string& value,
                           const char* helpKey, std::size_t byteCount, std::uint64_t offset) {
    return makeHexBytesFieldNode(context.text(titleKey), value, helpKey ? context.text(helpKey) : std::string{},
                                 byteCount, context.at(offset));
}

// The CHS rows of one address; s is the absolute offset of its sector byte.
// The bits a commit does not change come from the pending edits when there
// are any, so a cylinder edit followed by a sector edit keeps both.
PropertyRows chsNodes(const DiskPanelContext& context, const CHSAddress& chs, std::uint64_t s) {
    auto actions = context.actions;
    // Runs at commit time, so it sees edits staged after the rows were built. The value passed in
    // is the fallback when there is no pending byte or no actions.
    auto sectorByte = [actions, s](std::uint8_t shown) -> std::uint8_t {
        if (actions)
            if (auto pending = actions->pendingByte(s))
                return *pending;
        return shown;
    };
    // Rebuilds the sector byte from the decoded address, as the rows are given the parsed values
    // and not the raw byte.
    const std::uint8_t builtSectorByte = static_cast<std::uint8_t>(cylinderHighBits(chs.cylinder) | chs.sector);

    auto cylinderCommit = [sectorByte, builtSectorByte, s](std::string_view text, const FieldCommitContext& commit) {
        auto cylinder = parseDecimalText<std::uint16_t>(text);
        if (!cylinder || *cylinder > kMaxCylinder)
            return false;
        // Keeps the sector bits while the cylinder changes. With sector 5, typing 300 stages 0x45
        // at s and 0x2C at s + 1.
        const std::uint8_t sector = sectorByte(builtSectorByte) & kSectorBits;
        commit.stage(s, Bytes{static_cast<std::uint8_t>(cylinderHighBits(*cylinder) | sector)}, commit.title);
        // The low eight bits go in the byte after the sector byte. Both stages are needed, since
        // either byte alone would leave a mixed cylinder number.
        commit.stage(s + 1, Bytes{static_cast<std::uint8_t>(*cylinder & 0xFF)}, commit.title);
        return true;
    };
    auto headCommit = [](std::string_view text, const FieldCommitContext& commit) {
        // Parsing as an 8-bit value is the range check: the head fills its whole byte, so 0 to 255
        // pass.
        auto head = parseDecimalText<std::uint8_t>(text);
        if (!head)
            return false;
        commit.stage(Bytes{*head});
        return true;
    };
    auto sectorCommit = [sectorByte, builtSectorByte](std::string_view text, const FieldCommitContext& commit) {
        auto sector = parseDecimalText<std::uint8_t>(text);
        if (!sector || *sector > kMaxSector)
            return false;
        // Keeps the cylinder's top bits while the sector changes. If the byte is 0x45, typing 6
        // stages 0x46, and the cylinder's low byte needs no write.
        const std::uint8_t high = sectorByte(builtSectorByte) & kCylinderHighBits;
        commit.stage(Bytes{static_cast<std::uint8_t>(high | *sector)});
        return true;
    };
    // The cylinder and sector rows share offset s because that byte holds bits of both. The head
    // is the byte before it, s - 1.
    return {
        fieldRow(context, "chs_cylinder_label", std::to_string(chs.cylinder), "chs_cylinder_help", std::nullopt, s,
                 cylinderCommit),
        fieldRow(context, "chs_head_label", std::to_string(chs.head), "chs_head_help", std::nullopt, s - 1, headCommit),
        fieldRow(context, "chs_sector_label", std::to_string(chs.sector), "chs_sector_help", std::nullopt, s,
                 sectorCommit),
    };
}

PropertyNodePtr typeRow(const DiskPanelContext& context, std::uint8_t type, std::uint64_t offset) {
    const std::string hex = hexNumberText(type);
    auto row = fieldRow(context, "partition_type_label", mbrPartitionTypeName(type) + " (" + hex + ")", {}, offset,
                        offset, hexBytesCommit(1), hex);
    if (context.isEditable) {
        std::vector<PropertyOption> options;
        // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would
        // never end.
        for (int candidate = 0; candidate <= 0xFF; ++candidate) {
            const auto byte = static_cast<std::uint8_t>(candidate);
            // Types without a known name are left out of the list; the custom entry label set
            // below stands beside these choices.
            if (!isKnownMBRPartitionType(byte))
                continue;
            const std::string value = hexNumberText(byte);
            options.push_back(PropertyOption{value, mbrPartitionTypeName(byte) + " (" + value + ")"});
        }
        row->comboOptions = std::move(options);
        row->comboCustomEntryLabel = context.text("partition_type_custom_entry_label");
    }
    return row;
}

PropertyNodePtr mbrEntryNode(const DiskPanelContext& context, const MBRPartitionEntry& entry, int index, bool isExtended) {
    // relative counts from the start of the sector and appears in the title, while e adds the base
    // and locates the fields. With the standard table at 446 and 16-byte entries, index 1 gives
    // 462, shown as 0x1CE.
    const std::uint64_t relative = MasterBootRecord::kFirstEntryOffset + MasterBootRecord::kEntrySize * index;
    const std::uint64_t e = context.base() + relative;
    // In an extended record the third and fourth entries get the empty label whatever they
    // contain. The number in the title starts at 1.
    const char* labelKey = isExtended && index > 1 ? "partition_label_empty" : "partition_label_numbered";
    const std::string title = formatMessage("0x%03X %@ %d", {relative, context.text(labelKey), index + 1});

    auto bootableCommit = [](std::string_view text, const FieldCommitContext& commit) {
        auto flag = parseBoolText(text);
        if (!flag)
            return false;
        commit.stage(Bytes{*flag ? kBootableFlag : std::uint8_t{0}});
        return true;
    };

    std::function<void()> goTo;
    // If the addition overflows, or sectorOffset finds no position for the sum, goTo stays empty
    // and the row has no jump.
    auto start = checkedAdd<std::uint64_t>(context.node.startSector, entry.startLBA);
    if (auto target = start ? context.sectorOffset(*start) : std::nullopt) {
        goTo = [actions = context.actions, offset = *target,
                screenTitle = context.format("partition_hex_title_format", {index + 1})] {
            if (actions)
                actions->openNodeOrHex(offset, screenTitle);
        };
    }
    const std::string firstLBATitle = context.text("partition_first_lba_label");
    std::function<bool(const std::string&)> firstLBACommit;
    // When editing is off, the commit stays an empty function and is passed on as such.
    if (context.isEditable)
        firstLBACommit = [commit = context.commitContext(e + kMBRStartLBAOffset, firstLBATitle)](const std::string& text) {
            return commitDecimalUInt32Field(text, commit);
        };
    auto firstLBA = buttonRow(firstLBATitle, std::to_string(entry.startLBA), PropertyNode::ActionTargetKind::structure,
                              std::move(goTo), std::move(firstLBACommit));
    // buttonRow is given no offset for the field, so it is set here.
    firstLBA->fieldOffset = e + kMBRStartLBAOffset;

    auto sectorCount = makeDecimalUInt32FieldNode(context.text("partition_sector_count_label"), entry.sectorCount, {},
                                                  context.at(e + kMBRSectorCountOffset));
    sectorCount->fieldOffset = e + kMBRSectorCountOffset;

    PropertyRows children{
        fieldRow(context, "partition_bootable_status", context.text(entry.isBootable ? "value_true" : "value_false"),
                 "partition_bootable_help", e, e, bootableCommit),
        groupRow(context, "partition_first_chs_group", chsNodes(context, entry.firstCHS, e + kFirstCHSSectorOffset)),
        typeRow(context, entry.typeByte, e + kMBRTypeOffset),
        groupRow(context, "partition_last_chs_group", chsNodes(context, entry.lastCHS, e + kLastCHSSectorOffset)),
        firstLBA,
        sectorCount,
    };
    return PropertyNode::initGroup(title, std::move(children), entry.typeByte != kMBRTypeEmpty);
}

PropertyNodePtr bootCodeButtons(const DiskPanelContext& context, const char* titleKey, std::function<void()> action) {
    return buttonRow(context.text(titleKey), "", PropertyNode::ActionTargetKind::binary, std::move(action));
}

} // namespace

// Also used for the NTFS boot record, which passes its own title key and an empty help key. The
// row shows a verdict on the signature, but an edit is committed as two raw bytes.
PropertyNodePtr bootSignatureNode(const DiskPanelContext& context, const std::string& titleKey,
                                  const std::string& helpKey, bool valid, const std::string& rawHex) {
    const std::uint64_t offset = context.base() + MasterBootRecord::kBootSignatureOffset;
    return fieldRow(context, titleKey, signatureVerdict(context, valid, "0x55AA"), helpKey, offset, offset,
                    hexBytesCommit(kMBRSignatureSize), rawHex);
}

PropertyRows mbrNodes(const DiskPanelContext& context, const MasterBootRecord& record, bool isExtended) {
    const std::uint64_t b = context.base();
    PropertyRows entries;
    for (int i = 0; i < MasterBootRecord::kEntryCount; ++i)
        entries.push_back(mbrEntryNode(context, record.entries[i], i, isExtended));
    auto table = groupRow(context, "mbr_partition_table_group", std::move(entries));
    auto signature = bootSignatureNode(context, "mbr_signature", "mbr_signature_help", record.hasValidBootSignature,
                                       record.bootSignatureHex);
    // An extended record returns early with its leading bytes, the table and the signature. The
    // loader, disk signature and reserved rows belong to the master record alone.
    if (isExtended)
        return {hexAreaRow(context, "mbr_unused_bytes", record.leadingBytesInExtendedRecord, nullptr,
                           kExtendedLeadingSize, b),
                table, signature};

    auto actions = context.actions;
    PropertyRows loader{
        hexAreaRow(context, "mbr_jump_instruction", record.jumpInstruction, nullptr, kJumpSize, b + kJumpOffset),
        hexAreaRow(context, "mbr_master_boot_code", record.masterBootCode, nullptr, kBootCodeExcerptSize,
                   b + kBootCodeExcerptOffset),
        bootCodeButtons(context, "mbr_boot_code_hex_label",
                        [actions, b, title = context.text("mbr_boot_code_hex_title")] {
                            if (actions)
                                actions->jumpToHex(b, title);
                        }),
        bootCodeButtons(context, "mbr_boot_code_disassembly_label",
                        [actions, b, title = context.text("mbr_boot_code_disassembly_title")] {
                            if (actions)
                                actions->showDisassembly(b, kMBRBootCodeSize, title);
                        }),
    };
    return {
        groupRow(context, "mbr_bootloader_group", std::move(loader)),
        hexAreaRow(context, "mbr_disk_signature", record.diskSignature, "mbr_disk_signature_help", kDiskSignatureSize,
                   b + kDiskSignatureOffset),
        hexAreaRow(context, "mbr_reserved_null", record.reservedBeforePartitionTable, nullptr, kReservedSize,
                   b + kMBRReservedOffset),
        table,
        signature,
    };
}

} // namespace kx
