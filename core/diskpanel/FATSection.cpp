/*
 * Presents a FAT12, FAT16 or FAT32 boot sector as nested groups of rows, with buttons to the
 * cluster table, the root directory, the data area and the backup boot sector. fatBootRecordNodes
 * assembles the sector from top to bottom and leaves the part that differs between the FAT types
 * to extendedRows. Field positions are relative to the volume and BootRecordRows carries its
 * start, while targets that cannot be computed give a dash or a button without an action. An edit
 * of the volume label may stage two places, the boot sector and the root directory.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/BootRecordRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "filesystems/fat/MediaDescriptor.h"
#include "foundation/CheckedMath.h"
#include "propertygrid/FieldBuilders.h"

namespace kx {

namespace {

// Byte positions from the start of the boot sector. Up to kHiddenSectorsOffset they hold for all
// FAT types; from 36 on the layout depends on the type.
constexpr std::uint64_t kFATOEMNameOffset = 3;
constexpr std::size_t kFATOEMNameSize = 8;
constexpr std::uint64_t kBytesPerSectorOffset = 11;
constexpr std::uint64_t kSectorsPerClusterOffset = 13;
constexpr std::uint64_t kReservedSectorsOffset = 14;
constexpr std::uint64_t kNumberOfFATsOffset = 16;
constexpr std::uint64_t kRootEntriesOffset = 17;
constexpr std::uint64_t kFATMediaOffset = 21;
constexpr std::uint64_t kSectorsPerFAT16Offset = 22;
constexpr std::uint64_t kSectorsPerTrackOffset = 24;
constexpr std::uint64_t kHeadsOffset = 26;
constexpr std::uint64_t kHiddenSectorsOffset = 28;
// The FAT32 fields sit between the common block and the extended one. The last of them, 12
// reserved bytes at 52, ends at 64, just where kFAT32ExtendedOffset begins.
constexpr std::uint64_t kSectorsPerFAT32Offset = 36;
constexpr std::uint64_t kFSVersionOffset = 42;
constexpr std::uint64_t kFATRootClusterOffset = 44;
constexpr std::uint64_t kFSInfoOffset = 48;
constexpr std::uint64_t kBackupBootOffset = 50;
constexpr std::uint64_t kFAT32ReservedOffset = 52;
constexpr std::size_t kFAT32ReservedSize = 12;
// The extended block has the same inner layout in both cases and differs only in where it starts.
// The volume label, 7 bytes into it, is therefore at 71 on FAT32 and at 43 on FAT12 and FAT16.
constexpr std::uint64_t kFAT32ExtendedOffset = 64;
constexpr std::uint64_t kFAT1216ExtendedOffset = 36;
// Position 90 is the first byte after the FAT32 extended block, since 64 + 18 + 8 is 90. The row
// covers 16 bytes from there as an excerpt, not the whole boot code.
constexpr std::uint64_t kBootCodeOffset = 90;
constexpr std::size_t kFATBootCodeSize = 16;
// From here the areas adjoin up to the signature: 414 + 72 is 486, 486 + 11 is 497, 497 + 11 is
// 508, and the two reserved bytes end at 510.
constexpr std::uint64_t kErrorMessageOffset = 414;
constexpr std::size_t kErrorMessageSize = 72;
constexpr std::uint64_t kKernelNameOffset = 486;
constexpr std::uint64_t kSystemFileNameOffset = 497;
constexpr std::size_t kBootFileNameSize = 11;
constexpr std::uint64_t kReservedBeforeSignatureOffset = 508;
constexpr std::size_t kReservedBeforeSignatureSize = 2;
// Like 0, this sector number means that there is no backup boot sector.
constexpr std::uint16_t kNoBackupSector = 0xFFFF;
// Cluster numbers of the data area start at 2; the first two table entries do not describe data
// clusters.
constexpr std::int64_t kFirstDataCluster = 2;

// Positions within the extended BPB, from its start.
constexpr std::uint64_t kExtReservedOffset = 1;
constexpr std::uint64_t kExtSignatureOffset = 2;
constexpr std::uint64_t kExtVolumeIDOffset = 3;
constexpr std::uint64_t kExtVolumeLabelOffset = 7;
constexpr std::size_t kVolumeLabelSize = 11;
constexpr std::uint64_t kExtFileSystemIDOffset = 18;
constexpr std::size_t kFileSystemIDSize = 8;

const char* const kEmptyText = "\u2013";

std::function<void()> directoryAction(const DiskPanelContext& context, std::optional<std::uint64_t> offset,
                                      const char* titleKey, const FATBootRecord& record, DiskFileSystemType type) {
    // An empty function tells buttonRow to show the button disabled.
    if (!offset)
        return {};
    // Everything the jump needs is copied, the record included, because the button is pressed long
    // after the caller's references are gone.
    return [actions = context.actions, offset = *offset, title = context.text(titleKey), record, type,
            volume = context.base()] {
        if (actions)
            actions->showDirectory(offset, title, record, type, volume);
    };
}

// The label is kept twice, in the boot sector and in the root directory's
// volume-label entry: an edit stages both, so that the two keep agreeing. A
// root without the entry gets one in a free slot; one without a free slot
// leaves the label to the boot sector alone, and the row says so. A label
// the format forbids is refused with a note in the row, since fsck.fat
// would drop it.
PropertyNodePtr volumeLabelRow(const BootRecordRows& rows, const char* title, const std::string& label,
                               std::uint64_t at, const FATRootLabelSlots& slots) {
    const DiskPanelContext& context = rows.context;
    auto row = rows.text(title, label, at, kVolumeLabelSize, "volume_label_help");
    // A row without a commit cannot be edited, so there is nothing to extend.
    if (!row->onCommitText) return row;
    // Set before the commit below is built, because that captures this suffix in order to restore
    // it later.
    if (!slots.labelEntry && !slots.freeSlot) row->valueSuffix = context.text("fat_volume_label_boot_record_only");
    // The commit is stored in the row itself. A shared pointer to the row inside it would form a
    // cycle, and the row would never be freed.
    std::weak_ptr<PropertyNode> weakRow = row;
    // Wraps the commit that rows.text installed: the capture copies it before the assignment
    // replaces it. The new commit checks the label, lets the old one handle the boot sector, and
    // then stages the copy in the root directory.
    row->onCommitText = [bootSector = row->onCommitText, stage = context.stageEdit(), slots, weakRow,
                         refusal = context.text("fat_volume_label_invalid"), suffix = row->valueSuffix,
                         title = context.text(title)](const std::string& typed) {
        const auto shown = weakRow.lock();
        // Checked before anything is staged, so a refused label changes neither copy.
        if (!isValidFATVolumeLabel(typed)) {
            if (shown) shown->valueSuffix = refusal;
            return false;
        }
        // An accepted label takes away the refusal note of an earlier attempt and brings back the
        // original suffix, which may be the note about the boot sector.
        if (shown) shown->valueSuffix = suffix;
        // The boot sector takes only ASCII that fits, padded with blanks.
        if (!bootSector(typed)) return false;
        // Reached only after the boot sector accepted the text, which therefore fits in 11
        // characters, and the resize can only pad. "DATA" becomes four letters followed by seven
        // blanks.
        if (slots.labelEntry) {
            Bytes bytes(typed.begin(), typed.end());
            bytes.resize(kVolumeLabelSize, ' ');
            // An existing entry has just its label bytes replaced; the rest of the entry stays as
            // it is.
            stage(*slots.labelEntry, bytes, title);
        } else if (slots.freeSlot) {
            // A free slot holds no usable entry, so a complete volume-label entry is staged
            // instead of the name alone.
            stage(*slots.freeSlot, fatVolumeLabelEntryBytes(typed), title);
        }
        return true;
    };
    return row;
}

PropertyRows extendedRows(const BootRecordRows& rows, const FATBootRecord& record, DiskFileSystemType type,
                          const FATRootLabelSlots& labelSlots) {
    const DiskPanelContext& context = rows.context;
    // The type decides where the extended block starts, while the set of rows below depends on
    // whether the record has a FAT32 root cluster.
    const std::uint64_t ext = type == DiskFileSystemType::fat32 ? kFAT32ExtendedOffset : kFAT1216ExtendedOffset;
    if (!record.fat32RootDirCluster)
        return {
            rows.dec8("fat1216_physical_drive_number_label", record.physicalDriveNumber, ext, "physical_drive_number_help"),
            rows.hex8("fat_reserved1_label", record.reserved1, ext + kExtReservedOffset),
            rows.hex8("fat1216_extended_boot_signature_label", record.extendedBootSignature, ext + kExtSignatureOffset),
            rows.hex32("fat1216_volume_id_label", record.volumeID, ext + kExtVolumeIDOffset, "volume_id_help"),
            volumeLabelRow(rows, "fat1216_volume_label_label", record.volumeLabel, ext + kExtVolumeLabelOffset,
                           labelSlots),
            rows.text("fat1216_filesystem_id_label", record.fileSystemTypeLabel, ext + kExtFileSystemIDOffset,
                      kFileSystemIDSize, "filesystem_id_help"),
        };

    PropertyRows out{rows.dec32("fat32_sectors_per_fat_label", record.sectorsPerFAT32, kSectorsPerFAT32Offset)};
    // One 16-bit word is split into bits 8 to 15, bit 7, bits 4 to 6 and bits 0 to 3. A value of
    // 0x0081 gives 0, 1, 0 and 1. These rows take no edits and have no offset, since none of them
    // stands for a whole stored field.
    if (const auto flags = record.fat32Flags) {
        out.push_back(PropertyNode::initRow(context.text("fat32_reserved_high_byte_label"), std::to_string(*flags >> 8), {}));
        out.push_back(PropertyNode::initRow(context.text("fat32_mirroring_label"), std::to_string((*flags >> 7) & 1), {}));
        out.push_back(
            PropertyNode::initRow(context.text("fat32_reserved_mid_bits_label"), std::to_string((*flags >> 4) & 7), {}));
        out.push_back(PropertyNode::initRow(context.text("fat32_active_fat_label"), std::to_string(*flags & 0xF), {}));
    }
    out.push_back(rows.hex16("fat32_filesystem_version_label", record.fat32FileSystemVersion.value_or(0), kFSVersionOffset));

    // The button opens the first cluster of the data area, whatever the field says.
    std::optional<std::uint64_t> dataArea;
    // With a sector size of 0, or a sum beyond 64 bits, dataArea stays empty and the button is
    // disabled. The cluster number can still be edited, because its commit does not depend on the
    // target.
    if (record.bytesPerSector != 0)
        dataArea = checkedAdd<std::uint64_t>(rows.b, record.dataAreaByteOffset());
    const std::string rootTitle = context.text("fat32_root_dir_cluster_label");
    std::function<bool(const std::string&)> rootCommit;
    // The commit stays empty in a read-only panel. Otherwise it writes the number as 32 bits at
    // position 44 of the volume, independently of where the button leads.
    if (context.isEditable)
        rootCommit = [commit = context.commitContext(rows.b + kFATRootClusterOffset, rootTitle)](const std::string& typed) {
            return commitDecimalUInt32Field(typed, commit);
        };
    out.push_back(buttonRow(rootTitle, std::to_string(record.fat32RootDirCluster.value_or(0)),
                            PropertyNode::ActionTargetKind::structure,
                            directoryAction(context, dataArea, "fat_root_directory_label", record, DiskFileSystemType::fat32),
                            std::move(rootCommit)));

    out.push_back(rows.dec16("fat32_fsinfo_sector_label", record.fat32FSInfoSector.value_or(0), kFSInfoOffset,
                             "fat32_fsinfo_sector_help"));
    out.push_back(rows.dec16("fat32_backup_boot_sector_label", record.fat32BackupBootSector.value_or(0), kBackupBootOffset));
    out.push_back(rows.hex("fat32_reserved_label", record.fat32Reserved.value_or(""), kFAT32ReservedOffset, kFAT32ReservedSize));
    // From here on the rows use ext, as in the FAT12 and FAT16 list above, so a change to the
    // shared block concerns both lists.
    out.push_back(rows.hex8("fat32_physical_drive_number_label", record.physicalDriveNumber, ext, "physical_drive_number_help"));
    out.push_back(rows.hex8("fat_reserved1_label", record.reserved1, ext + kExtReservedOffset));
    out.push_back(rows.hex8("fat32_extended_boot_signature_label", record.extendedBootSignature, ext + kExtSignatureOffset));
    out.push_back(rows.hex32("fat32_volume_id_label", record.volumeID, ext + kExtVolumeIDOffset, "volume_id_help"));
    out.push_back(
        volumeLabelRow(rows, "fat32_volume_label_label", record.volumeLabel, ext + kExtVolumeLabelOffset, labelSlots));
    out.push_back(rows.text("fat32_filesystem_id_label", record.fileSystemTypeLabel, ext + kExtFileSystemIDOffset,
                            kFileSystemIDSize, "filesystem_id_help"));
    return out;
}

PropertyNodePtr fatBootBackupNode(const DiskPanelContext& context, const FATBootRecord& record) {
    const std::string title = context.text("boot_backup_row_label");
    const auto sector = record.fat32BackupBootSector;
    std::optional<std::uint64_t> backup;
    // A backup has to lie in the reserved area, before the first cluster table. Sector 6 with 32
    // reserved sectors of 512 bytes gives the volume start plus 3072, whereas sector 32 would
    // already belong to the table and is refused.
    if (sector && *sector != 0 && *sector != kNoBackupSector && *sector < record.reservedSectors)
        backup = checkedAdd<std::uint64_t>(context.base(), std::uint64_t(record.bytesPerSector) * *sector);
    if (backup) {
        const std::uint64_t x = *backup;
        auto row = buttonRow(title, "", PropertyNode::ActionTargetKind::binary, [actions = context.actions, x, title] {
            if (actions)
                actions->jumpToHex(x, title);
        });
        // The offset is that of the backup sector itself; the field with its number has its own
        // row in the extended group.
        row->fieldOffset = x;
        return row;
    }
    // No usable backup: the row stays, with a dash in place of the button, so the panel keeps its
    // layout.
    return PropertyNode::initItalicRow(title, kEmptyText, {});
}

// The cluster table, root directory and data area rows. Everything derived
// from bytesPerSector shows "–" without a button when it is 0, which a
// forced file-system type can bring.
PropertyNodePtr fileSystemGroup(const BootRecordRows& rows, const FATBootRecord& record, DiskFileSystemType type) {
    const DiskPanelContext& context = rows.context;
    const std::uint64_t b = rows.b;
    const std::uint64_t bps = record.bytesPerSector;
    // Widened to 64 bits before multiplying. The cluster tables follow the reserved sectors, and
    // the root directory of FAT12 and FAT16 follows the tables: 2 tables of 9 sectors after 1
    // reserved sector put it at sector 19.
    const std::uint64_t fatSectors = std::uint64_t(record.numberOfFATs) * record.sectorsPerFAT;
    const std::uint64_t rootSector = fatSectors + record.reservedSectors;

    std::optional<std::uint64_t> rootOffset;
    std::optional<std::uint64_t> dataOffset;
    std::string dataValue = kEmptyText;
    // Guards the division below as well as the offsets. The sector numbers of the table and the
    // root directory need no sector size and are shown in either case.
    if (bps != 0) {
        // Both steps are checked, so a product or sum beyond 64 bits leaves the root directory
        // button without an action. Sector 19 with 512-byte sectors gives the volume start plus
        // 9728.
        if (auto bytes = checkedMul<std::uint64_t>(bps, rootSector))
            rootOffset = checkedAdd<std::uint64_t>(b, *bytes);
        dataOffset = checkedAdd<std::uint64_t>(b, record.dataAreaByteOffset());
        // Converts the byte offset back to a sector number counted from the start of the volume,
        // like the other numbers in this group.
        dataValue = std::to_string(record.dataAreaByteOffset() / bps);
    }

    std::function<void()> toTable = [actions = context.actions, title = context.text("fat_table_cluster2_title"), record,
                                     type, b] {
        if (actions)
            actions->openFATTable(kFirstDataCluster, title, record, type, b);
    };
    std::function<void()> toData;
    // Without an offset toData remains empty, which marks the target as unreachable.
    if (dataOffset)
        toData = [actions = context.actions, offset = *dataOffset, title = context.text("fat_data_cluster_hex_title")] {
            if (actions)
                actions->jumpToHex(offset, title);
        };
    using Kind = PropertyNode::ActionTargetKind;
    // The last two rows show the same sector and lead to the same offset, one as raw bytes and the
    // other read as a directory.
    return groupRow(
        context, "fat_filesystem_group",
        {rows.goTo("fat_table_label", std::to_string(record.reservedSectors), Kind::structure, std::move(toTable)),
         rows.goTo("fat_root_directory_label", std::to_string(rootSector), Kind::structure,
                   directoryAction(context, rootOffset, "fat_root_directory_label", record, type)),
         rows.goTo("fat_data_cluster_label", dataValue, Kind::binary, std::move(toData)),
         rows.goTo("fat_data_cluster_as_directory_label", dataValue, Kind::structure,
                   directoryAction(context, dataOffset, "fat_data_cluster_directory_title", record, type))});
}

} // namespace

PropertyNodePtr mediaDescriptorNode(const DiskPanelContext& context, std::uint8_t media, const std::string& described) {
    const std::string title = context.text("fat_media_descriptor_label");
    const std::string help = context.text("media_descriptor_help");
    // A read-only panel shows the description made by the caller; the editable one shows the byte
    // in a picker whose options bring their own labels.
    if (!context.isEditable)
        return PropertyNode::initRow(title, described, help);
    std::vector<PropertyOption> options;
    for (const auto& option : mediaDescriptorOptions())
        options.push_back(PropertyOption{hexNumberText(option.byte), option.label});
    // The current byte and the options are all spelled by hexNumberText, so equal bytes have equal
    // text. The chosen text is then parsed back as exactly one hex byte.
    return PropertyNode::initPicker(
        title, hexNumberText(media), std::move(options), help,
        [commit = context.commitContext(context.base() + kFATMediaOffset, title)](const std::string& typed) {
            return commitHexBytesField(typed, 1, commit);
        });
}

PropertyRows fatBootRecordNodes(const DiskPanelContext& context, const FATBootRecord& record, DiskFileSystemType type,
                                const FATRootLabelSlots& labelSlots) {
    const BootRecordRows rows{context, context.base()};
    // A root cluster in the record marks it as FAT32. This picks the group title here, and
    // extendedRows tests the same field to choose its rows.
    const bool isFAT32Record = record.fat32RootDirCluster.has_value();

    // The label depends on the volume's size as well as on the byte, so the sector count and
    // sector size go along.
    auto media = mediaDescriptorNode(context, record.mediaDescriptor,
                                     mediaDescriptorLabel(record.mediaDescriptor, record.totalSectors, record.bytesPerSector));
    media->fieldOffset = rows.b + kFATMediaOffset;
    // Built first because it is moved into the group inside bpb. It holds the geometry fields at
    // 24 and 26, the hidden sectors at 28 and the 32-bit sector count.
    PropertyRows bpb331{
        rows.dec16("fat_sectors_per_track_label", record.sectorsPerTrack, kSectorsPerTrackOffset, "chs_geometry_help"),
        rows.dec16("fat_number_of_heads_label", record.numberOfHeads, kHeadsOffset, "chs_geometry_help_short"),
        rows.dec32("fat_hidden_sectors_label", record.hiddenSectors, kHiddenSectorsOffset, "hidden_sectors_help"),
        rows.total("fat_total_sectors_label", record.totalSectors32, "total_sectors_help_16bit"),
    };
    // The 16-bit sector count belongs here and the 32-bit one to the nested 3.31 group, so the
    // panel has two rows with the same label but different fields.
    PropertyRows bpb{
        rows.dec16("fat_bytes_per_sector_label", record.bytesPerSector, kBytesPerSectorOffset, "bytes_per_sector_help"),
        rows.dec8("fat_sectors_per_cluster_label", record.sectorsPerCluster, kSectorsPerClusterOffset,
                  "sectors_per_cluster_help"),
        rows.dec16("fat_reserved_sectors_label", record.reservedSectors, kReservedSectorsOffset, "reserved_sectors_help"),
        rows.dec8("fat_number_of_fats_label", record.numberOfFATs, kNumberOfFATsOffset, "number_of_fats_help"),
        rows.dec16("fat_root_dir_entries_label", record.rootDirEntries, kRootEntriesOffset, "root_dir_entries_help"),
        rows.total("fat_total_sectors_label", record.totalSectors16, "total_sectors_help_32bit"),
        media,
        rows.dec16("fat_sectors_per_fat_label", record.sectorsPerFAT16, kSectorsPerFAT16Offset, "sectors_per_fat_help"),
        groupRow(context, "fat_bpb_331_group", std::move(bpb331)),
        groupRow(context, isFAT32Record ? "fat32_ext_bpb_group" : "fat1216_ext_bpb_group",
                 extendedRows(rows, record, type, labelSlots)),
    };
    // The stored areas come in the order of their positions in the sector, down to the signature.
    // The backup and file-system rows stand last because they lead to places outside this sector.
    return {
        rows.hex("fat_jump_instruction_label", record.jumpInstruction, 0, 3),
        rows.text("fat_oem_name_label", record.oemName, kFATOEMNameOffset, kFATOEMNameSize),
        groupRow(context, "fat_bpb_group", std::move(bpb)),
        rows.hex("fat_boot_code_label", record.bootCodeExcerpt, kBootCodeOffset, kFATBootCodeSize),
        rows.bootText("fat_boot_error_message_label", record.bootErrorMessage, kErrorMessageOffset, kErrorMessageSize, {}),
        rows.bootText("fat_boot_kernel_name_label", record.bootKernelName, kKernelNameOffset, kBootFileNameSize, "IO SYS"),
        rows.bootText("fat_boot_system_file_name_label", record.bootSystemFileName, kSystemFileNameOffset,
                      kBootFileNameSize, "MSDOS SYS"),
        rows.hex("fat_reserved_before_signature_label", record.reservedBeforeSignature, kReservedBeforeSignatureOffset,
                 kReservedBeforeSignatureSize, nullptr, "0x00 0x00"),
        bootSignatureNode(context, "fat_boot_signature_label", {}, record.bootSignatureValid, record.bootSignatureHex),
        fatBootBackupNode(context, record),
        fileSystemGroup(rows, record, type),
    };
}

} // namespace kx
