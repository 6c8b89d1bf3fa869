/*
 * Builds the rows of an NTFS boot record. ntfsBootRecordNodes lays them out as the leading fields,
 * a BPB group, an extended BPB group, the boot signature and a button for the backup boot sector.
 * Field positions are given relative to the boot sector, and BootRecordRows carries the context
 * and the base offset b they start from. Rows for signed values go through signedRow, and the MFT
 * row is built by hand because it is both a button and an editable number.
 */
#include "diskpanel/BootRecordRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "filesystems/fat/MediaDescriptor.h"
#include "foundation/CheckedMath.h"

namespace kx {

namespace {

constexpr std::uint64_t kNTFSOEMNameOffset = 3;
constexpr std::size_t kNTFSOEMNameSize = 8;
constexpr std::uint64_t kNTFSMediaOffset = 21;
constexpr std::uint64_t kMFTClusterOffset = 48;
constexpr std::int64_t kRootDirectoryRecord = 5;

// at is relative to the boot sector; the base is added here, so callers must not add it
// themselves. The commit must match the field's width, as the value arrives widened to 64 bits.
PropertyNodePtr signedRow(const BootRecordRows& rows, const char* title, std::int64_t value, std::uint64_t at,
                          TextCommit commit, const char* helpKey = "") {
    return fieldRow(rows.context, title, std::to_string(value), helpKey, rows.b + at, rows.b + at, std::move(commit));
}

// Finds the sector that follows the volume's counted sectors and offers a jump to it. With 512
// bytes per sector, 1000 sectors and a base of 1048576, the offset is 512000 + 1048576 = 1560576.
PropertyNodePtr ntfsBootBackupNode(const DiskPanelContext& context, const NTFSBootRecord& record) {
    const std::string title = context.text("boot_backup_row_label");
    // A negative count becomes 0, since a plain cast would turn it into a huge unsigned number.
    const std::uint64_t sectors = record.totalSectors < 0 ? 0 : static_cast<std::uint64_t>(record.totalSectors);
    std::optional<std::uint64_t> x;
    // Both steps are checked. If either overflows, x stays empty, and the row is still shown but
    // with no jump and no field offset.
    if (auto bytes = checkedMul<std::uint64_t>(record.bytesPerSector, sectors))
        x = checkedAdd<std::uint64_t>(context.base(), *bytes);
    std::function<void()> jump;
    if (x)
        jump = [actions = context.actions, offset = *x, title] {
            if (actions)
                actions->jumpToHex(offset, title);
        };
    auto row = buttonRow(title, "", PropertyNode::ActionTargetKind::binary, std::move(jump));
    row->fieldOffset = x;
    return row;
}

} // namespace

PropertyRows ntfsBootRecordNodes(const DiskPanelContext& context, const NTFSBootRecord& record) {
    const BootRecordRows rows{context, context.base()};
    // The label needs an unsigned count, so a negative total is passed as 0.
    const std::uint64_t counted = record.totalSectors < 1 ? 0 : static_cast<std::uint64_t>(record.totalSectors);
    auto media = mediaDescriptorNode(context, record.mediaDescriptor,
                                     mediaDescriptorLabel(record.mediaDescriptor, counted, record.bytesPerSector));
    // The media row comes from a shared builder that isn't given this position, so its offset is
    // set here.
    media->fieldOffset = rows.b + kNTFSMediaOffset;

    // Rows follow the on-disk order, and the numbers after the values are byte offsets in the boot
    // sector. The media row, at 21, sits between the fields at 19 and 22.
    PropertyRows bpb{
        rows.dec16("fat_bytes_per_sector_label", record.bytesPerSector, 11, "ntfs_bytes_per_sector_help"),
        rows.dec8("fat_sectors_per_cluster_label", record.sectorsPerCluster, 13, "sectors_per_cluster_help"),
        rows.dec16("fat_reserved_sectors_label", record.reservedSectors, 14, "ntfs_reserved_sectors_help"),
        rows.hex("ntfs_unused_num_fats_label", record.unusedNumberOfFATs, 16, 1, "ntfs_unused_fat_field_help"),
        rows.hex("ntfs_unused_root_entry_count_label", record.unusedRootEntryCount, 17, 2, "ntfs_unused_fat_field_help"),
        rows.hex("ntfs_unused_total_sectors_16_label", record.unusedTotalSectors16, 19, 2, "ntfs_unused_fat_field_help"),
        media,
        rows.hex("ntfs_unused_sectors_per_fat_label", record.unusedSectorsPerFAT, 22, 2, "ntfs_unused_fat_field_help"),
        rows.dec16("ntfs_sectors_per_track_label", record.sectorsPerTrack, 24, "chs_geometry_help"),
        rows.dec16("ntfs_number_of_heads_label", record.numberOfHeads, 26, "chs_geometry_help_short"),
        rows.dec32("fat_hidden_sectors_label", record.hiddenSectors, 28, "ntfs_hidden_sectors_help"),
        rows.hex("ntfs_unused_total_sectors_32_label", record.unusedTotalSectors32, 32, 4, "ntfs_unused_fat_field_help"),
    };

    // The button opens MFT record 5, the root directory, whatever the field holds.
    const std::string mftTitle = context.text("ntfs_first_mft_cluster_label");
    std::function<bool(const std::string&)> mftCommit;
    // Editing and opening are independent: this commit stages a typed cluster number, while the
    // button works even when the image can't be edited.
    if (context.isEditable)
        mftCommit = [commit = context.commitContext(rows.b + kMFTClusterOffset, mftTitle)](const std::string& typed) {
            return commitDecimalInt64Field(typed, commit);
        };
    // The callback keeps its own copy of the record along with the base, so opening the directory
    // uses the values parsed when the rows were built, not edits staged since.
    auto mft = buttonRow(mftTitle, std::to_string(record.mftCluster), PropertyNode::ActionTargetKind::structure,
                         [actions = context.actions, record, b = rows.b, title = context.text("ntfs_root_directory_label")] {
                             if (actions)
                                 actions->openNTFSDirectory(kRootDirectoryRecord, record, b, title);
                         },
                         std::move(mftCommit));

    // The two cluster-size fields are signed bytes, hence the 8-bit commits. NTFS uses a negative
    // value as a power of two: -10 means 2^10 = 1024 bytes. The rows show the stored number, not
    // the resulting size.
    PropertyRows ext{
        rows.hex8("ntfs_physical_drive_id_label", record.physicalDriveNumber, 36, "ntfs_physical_drive_id_help"),
        rows.hex("ntfs_reserved_current_head_label", record.reservedCurrentHead, 37, 1),
        rows.hex8("ntfs_extended_boot_signature_label", record.extendedBootSignature, 38),
        rows.hex("ntfs_reserved_before_extended_fields_label", record.reservedBeforeExtendedFields, 39, 1),
        signedRow(rows, "ntfs_total_sectors_label", record.totalSectors, 40, commitDecimalInt64Field),
        mft,
        signedRow(rows, "ntfs_first_mft_mirror_cluster_label", record.mftMirrorCluster, 56, commitDecimalInt64Field),
        signedRow(rows, "ntfs_clusters_per_file_record_label", record.clustersPerMFTRecord, 64, commitDecimalInt8Field,
                  "ntfs_clusters_per_file_record_help"),
        rows.hex("ntfs_reserved_after_mft_record_size_label", record.reservedAfterMFTRecordSize, 65, 3),
        signedRow(rows, "ntfs_clusters_per_index_block_label", record.clustersPerIndexRecord, 68, commitDecimalInt8Field),
        rows.hex("ntfs_reserved_after_index_record_size_label", record.reservedAfterIndexRecordSize, 69, 3),
        fieldRow(context, "ntfs_volume_serial_number_label", hexNumberText(record.volumeSerialNumber), {}, rows.b + 72,
                 rows.b + 72, commitHexUInt64Field),
        rows.hex32("ntfs_checksum_label", record.checksum, 80, "ntfs_checksum_help"),
    };
    return {
        rows.hex("ntfs_jump_instruction_label", record.jumpInstruction, 0, 3),
        rows.text("ntfs_oem_name_label", record.oemName, kNTFSOEMNameOffset, kNTFSOEMNameSize),
        groupRow(context, "ntfs_bpb_group", std::move(bpb)),
        groupRow(context, "ntfs_ext_bpb_group", std::move(ext)),
        bootSignatureNode(context, "fat_boot_signature_label", {}, record.bootSignatureValid, record.bootSignatureHex),
        ntfsBootBackupNode(context, record),
    };
}

} // namespace kx
