/*
 * Lays out the main boot sector of an exFAT volume as one group of rows. Stored fields come with
 * their position in the sector, to which the volume's start is added, while rows decoded from
 * another field carry no position and take no edits. Two fields double as buttons that open the
 * cluster table and the root directory. Jumps to the boot checksum and the backup region follow at
 * the end if the sector size is usable.
 */
#include "diskpanel/BootRecordRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "foundation/CheckedMath.h"

#include <cstdio>

namespace kx {

namespace {

constexpr std::uint64_t kFileSystemNameOffset = 3;
constexpr std::size_t kFileSystemNameSize = 8;
constexpr std::uint64_t kFATOffsetOffset = 80;
constexpr std::uint64_t kRootClusterOffset = 96;
// This value stands for an unknown percentage and is shown as a dash, not as "255%".
constexpr std::uint8_t kPercentUnknown = 255;
// Masks into volumeFlags. A value of 3 reads as active FAT 1, volume dirty yes and media failure
// no.
constexpr std::uint16_t kActiveFATFlag = 1;
constexpr std::uint16_t kVolumeDirtyFlag = 2;
constexpr std::uint16_t kMediaFailureFlag = 4;
constexpr std::uint64_t kChecksumSector = 11;
constexpr std::uint64_t kBackupRegionSector = 12;
// Bounds of the sector size within which the checksum and backup rows are offered.
constexpr std::uint64_t kSmallestSector = 512;
constexpr std::uint64_t kLargestSector = 4096;
constexpr std::uint32_t kFirstCluster = 2;

std::string revisionText(std::uint16_t revision) {
    char buffer[16];
    // The high byte is the major number and the low byte the minor one, padded to two digits:
    // 0x0100 prints as "1.00". The longest result, "255.255", fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%d.%02d", revision >> 8, revision & 0xFF);
    return buffer;
}

PropertyNodePtr regionRow(const DiskPanelContext& context, const char* titleKey, std::uint64_t offset) {
    const std::string title = context.text(titleKey);
    auto row = buttonRow(title, "", PropertyNode::ActionTargetKind::binary, [actions = context.actions, offset, title] {
        if (actions)
            actions->jumpToHex(offset, title);
    });
    // This is the start of the region the button leads to, not the place of a field in the boot
    // sector.
    row->fieldOffset = offset;
    return row;
}

} // namespace

PropertyRows exFATBootRegionNodes(const DiskPanelContext& context, const ExFATBootRecord& record) {
    const BootRecordRows rows{context, context.base()};
    const std::uint64_t b = rows.b;
    // Makes a row that is both a button and, in an editable panel, a number field at sector
    // position at. It may hold the context by reference since it is called only while this
    // function runs; the commit inside it outlives the call and so keeps its own commit context.
    auto goTo = [&context, b](const char* titleKey, std::uint32_t value, std::uint64_t at, std::function<void()> action) {
        const std::string title = context.text(titleKey);
        std::function<bool(const std::string&)> commit;
        if (context.isEditable)
            commit = [commitContext = context.commitContext(b + at, title)](const std::string& typed) {
                return commitDecimalUInt32Field(typed, commitContext);
            };
        auto row = buttonRow(title, std::to_string(value), PropertyNode::ActionTargetKind::structure, std::move(action),
                             std::move(commit));
        row->fieldOffset = b + at;
        return row;
    };
    auto yesNo = [&context](bool set) { return context.text(set ? "value_yes" : "value_no"); };
    // For values decoded from a field that has its own row. They get neither an offset nor a
    // commit, so a change has to be made in the source field.
    auto derived = [&context](const char* titleKey, std::string value) {
        return PropertyNode::initRow(context.text(titleKey), std::move(value), {});
    };
    auto computed = [&context](const char* titleKey, std::uint64_t value) {
        return italicRow(context, titleKey, std::to_string(value));
    };

    // Only the display differs for 255. The editor below is given the plain number, without the
    // percent sign or the dash, because the commit parses a decimal number.
    const std::string percentShown =
        record.percentInUse == kPercentUnknown ? "\u2013" : std::to_string(record.percentInUse) + "%";
    // The stored fields follow one another without a gap from 0 to 510, where the boot signature
    // begins: 11 + 53 is 64, 113 + 7 is 120 and 120 + 390 is 510. A changed position or size must
    // keep its neighbours in step.
    PropertyRows group{
        rows.hex("exfat_jump_instruction_label", record.jumpInstruction, 0, 3),
        rows.text("exfat_filesystem_name_label", record.fileSystemName, kFileSystemNameOffset, kFileSystemNameSize),
        rows.hex("exfat_f_must_be_zero", record.mustBeZero, 11, 53),
        rows.decimal("exfat_partition_offset_label", record.partitionOffset, 64, commitDecimalUInt64Field),
        rows.decimal("exfat_volume_length_label", record.volumeLength, 72, commitDecimalUInt64Field),
        goTo("exfat_fat_offset_label", record.fatOffset, kFATOffsetOffset,
             [actions = context.actions, record, b, title = context.text("fat_table_cluster2_title")] {
                 // Opens the table at cluster 2, the lowest number a data cluster can have. The
                 // record was copied into the action, so the button does not depend on the
                 // caller's record.
                 if (actions)
                     actions->openExFATTable(kFirstCluster, record, b, title);
             }),
        rows.dec32("exfat_fat_length_label", record.fatLength, 84),
        rows.dec32("exfat_cluster_heap_offset_label", record.clusterHeapOffset, 88),
        rows.dec32("exfat_cluster_count_label", record.clusterCount, 92),
        goTo("exfat_first_cluster_root_dir_label", record.firstClusterOfRootDirectory, kRootClusterOffset,
             [actions = context.actions, record, b, title = context.text("exfat_root_directory_title")] {
                 // Uses the cluster number from the copied record, so text typed into the row does
                 // not redirect this button.
                 if (actions)
                     actions->openExFATRootDirectory(record.firstClusterOfRootDirectory, record, b, title);
             }),
        rows.hex32("exfat_volume_serial_number_label", record.volumeSerialNumber, 100, ""),
        rows.hex16("exfat_filesystem_revision_raw_label", record.fileSystemRevision, 104),
        italicRow(context, "exfat_filesystem_revision_label", revisionText(record.fileSystemRevision)),
        rows.hex16("exfat_volume_flags_label", record.volumeFlags, 106),
        derived("exfat_volume_dirty_label", yesNo(record.volumeFlags & kVolumeDirtyFlag)),
        derived("exfat_media_failure_label", yesNo(record.volumeFlags & kMediaFailureFlag)),
        derived("exfat_active_fat_label", std::to_string(record.volumeFlags & kActiveFATFlag)),
        rows.dec8("exfat_bytes_per_sector_shift_label", record.bytesPerSectorShift, 108),
        computed("exfat_bytes_per_sector_label", record.bytesPerSector()),
        rows.dec8("exfat_sectors_per_cluster_shift_label", record.sectorsPerClusterShift, 109),
        computed("exfat_sectors_per_cluster_label", record.sectorsPerCluster()),
        rows.dec8("exfat_number_of_fats_label", record.numberOfFATs, 110),
        rows.hex8("exfat_drive_select_label", record.driveSelect, 111, "physical_drive_number_help"),
        fieldRow(context, "exfat_percent_in_use_label", percentShown, {}, b + 112, b + 112, commitDecimalUInt8Field,
                 std::to_string(record.percentInUse)),
        rows.hex("exfat_f_reserved", record.reservedAfterPercentInUse, 113, 7),
        rows.hex("exfat_f_boot_code", record.bootCode, 120, 390),
        bootSignatureNode(context, "fat_boot_signature_label", {}, record.bootSignatureValid, record.bootSignatureHex),
    };
    // The size is derived from a stored shift, so a damaged field can give a useless one, and the
    // two rows are then left out. With 512-byte sectors the checksum lies 5632 bytes into the
    // volume and the backup region 6144; with 4096-byte sectors they lie at 45056 and 49152.
    const std::uint64_t sector = record.bytesPerSector();
    if (sector >= kSmallestSector && sector <= kLargestSector) {
        group.push_back(regionRow(context, "exfat_boot_checksum_row_label", b + kChecksumSector * sector));
        group.push_back(regionRow(context, "exfat_backup_region_row_label", b + kBackupRegionSector * sector));
    }
    return {groupRow(context, "exfat_main_boot_sector_group", std::move(group))};
}

} // namespace kx
