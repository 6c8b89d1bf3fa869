/*
 * Turns a parsed APFS volume superblock into property rows, ending with a button that opens the
 * root directory. Most rows pair a value from the record with its absolute offset, the node's base
 * plus a fixed position, and with a commit function that takes typed text when editing is allowed.
 * Readings worked out from a raw field, such as the role name or a tree's storage kind, stand
 * beside it as plain rows that cannot be edited. The shared boot record builders are reused
 * because they merely add a base to a field position.
 */
#include "diskpanel/BootRecordRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "filesystems/apfs/APFSEntryTexts.h"
#include "fsviews/APFSDirectoryView.h"
#include "fsviews/FSViewTexts.h"

#include <string>

namespace kx {

namespace {

// The inode number that APFS gives a volume's root directory; the button at the end of the section
// opens it.
constexpr std::uint64_t kRootDirectoryInode = 2;
// A set bit means not encrypted, so the encrypted row answers no when it is set and yes when it is
// clear.
constexpr std::uint64_t kVolumeUnencryptedFlag = 1;
// The name field fills the space up to the next field: 704 + 256 = 960, where the next document id
// starts. A larger width would let an edit of the name run into that id.
constexpr std::size_t kVolumeNameSize = 256;

// Positions count from the first byte of the volume superblock, object header included. They are
// never absolute; the node's base has to be added exactly once, by the row builders.
constexpr std::uint64_t kVolumeChecksumOffset = 0;
constexpr std::uint64_t kObjectIDOffset = 8;
constexpr std::uint64_t kVolumeTransactionOffset = 16;
constexpr std::uint64_t kVolumeFeaturesOffset = 40;
constexpr std::uint64_t kVolumeReadOnlyFeaturesOffset = 48;
constexpr std::uint64_t kVolumeIncompatibleFeaturesOffset = 56;
constexpr std::uint64_t kUnmountTimeOffset = 64;
constexpr std::uint64_t kReserveBlocksOffset = 72;
constexpr std::uint64_t kQuotaBlocksOffset = 80;
constexpr std::uint64_t kAllocCountOffset = 88;
constexpr std::uint64_t kMetaCryptoOffset = 96;
constexpr std::uint64_t kRootTreeTypeOffset = 116;
constexpr std::uint64_t kExtentRefTreeTypeOffset = 120;
constexpr std::uint64_t kSnapMetaTreeTypeOffset = 124;
constexpr std::uint64_t kVolumeObjectMapOffset = 128;
constexpr std::uint64_t kRootTreeOffset = 136;
constexpr std::uint64_t kExtentRefTreeOffset = 144;
constexpr std::uint64_t kSnapMetaTreeOffset = 152;
constexpr std::uint64_t kRevertToXIDOffset = 160;
constexpr std::uint64_t kRevertToSuperblockOffset = 168;
constexpr std::uint64_t kVolumeNextObjectIDOffset = 176;
constexpr std::uint64_t kNumFilesOffset = 184;
constexpr std::uint64_t kNumDirectoriesOffset = 192;
constexpr std::uint64_t kNumSymlinksOffset = 200;
constexpr std::uint64_t kNumOtherObjectsOffset = 208;
constexpr std::uint64_t kNumSnapshotsOffset = 216;
constexpr std::uint64_t kBlocksAllocedOffset = 224;
constexpr std::uint64_t kBlocksFreedOffset = 232;
constexpr std::uint64_t kVolumeUUIDOffset = 240;
constexpr std::uint64_t kLastModifiedOffset = 256;
constexpr std::uint64_t kFSFlagsOffset = 264;
constexpr std::uint64_t kFormattedByOffset = 272;
constexpr std::uint64_t kModifiedByOffset = 320;
// The formatted-by entry has the same size as a history entry: 272 + 48 = 320, which is where the
// history begins.
constexpr std::uint64_t kModifiedByEntrySize = 48;
// Counted from the start of one entry, not from the superblock.
constexpr std::uint64_t kModifiedByTimestampOffset = 32;
constexpr std::uint64_t kVolumeNameOffset = 704;
constexpr std::uint64_t kNextDocIDOffset = 960;
constexpr std::uint64_t kRoleOffset = 964;
constexpr std::uint64_t kVolumeReservedOffset = 966;
constexpr std::uint64_t kRootToXIDOffset = 968;
constexpr std::uint64_t kERStateOffset = 976;
constexpr std::uint64_t kCloneInfoEpochOffset = 984;
constexpr std::uint64_t kCloneInfoXIDOffset = 992;
constexpr std::uint64_t kSnapMetaExtOffset = 1000;
constexpr std::uint64_t kVolumeGroupIDOffset = 1008;
constexpr std::uint64_t kIntegrityMetaOffset = 1024;
constexpr std::uint64_t kFextTreeOffset = 1032;
constexpr std::uint64_t kFextTreeTypeOffset = 1040;
constexpr std::uint64_t kReservedTypeOffset = 1044;
constexpr std::uint64_t kReservedOIDOffset = 1048;

// Shown where a text is empty or a code has no known name, so that the row does not look blank.
const char* const kNone = "\u2013";

// A nanosecond time: the raw count with the date beside it; unlocked, the
// date is chosen in an editor and typed text is not taken.
PropertyNodePtr timeRow(const DiskPanelContext& context, const std::string& title, std::uint64_t value,
                        std::uint64_t fieldOffset) {
    // Stays empty while the panel is locked, which leaves the time row without a place to stage an
    // edit.
    std::optional<FieldCommitContext> commit;
    if (context.isEditable) commit = context.commitContext(fieldOffset, title);
    return apfsNanosecondTimeRow(title, value, fieldOffset, commit,
                                 std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// A row with neither offset nor commit function. It suits text that interprets another field,
// since typing into it could not be mapped back to bytes.
PropertyNodePtr derivedRow(const DiskPanelContext& context, const char* titleKey, std::string value) {
    return PropertyNode::initRow(context.text(titleKey), std::move(value), {});
}

} // namespace

// Takes entryOffset relative to the superblock and adds the base itself, so callers must not add
// it. The second history entry starts at 320 + 48 = 368, which puts its timestamp at 368 + 32 =
// 400 from the base. Of the three rows only the timestamp gets an offset and can be edited; the id
// and the last transaction are for display.
PropertyNodePtr apfsModifiedByNode(const DiskPanelContext& context, std::string title, const APFSModifiedByEntry& entry,
                                   std::uint64_t entryOffset) {
    PropertyRows rows{
        derivedRow(context, "apfs_modified_by_id_label", entry.id.empty() ? kNone : entry.id),
        timeRow(context, context.text("apfs_modified_by_timestamp_label"), entry.timestamp,
                context.base() + entryOffset + kModifiedByTimestampOffset),
        derivedRow(context, "apfs_modified_by_last_xid_label", std::to_string(entry.lastTransactionID)),
    };
    return PropertyNode::initGroup(std::move(title), std::move(rows), true);
}

// The node's start is the very block the record was parsed from (the
// container's object map resolved it before the read), so, unlike the
// container's checkpoint copy, these rows may stage edits there.
PropertyRows apfsVolumeNodes(const DiskPanelContext& context, const APFSVolumeSuperblock& record,
                             std::uint64_t containerOffset) {
    // This holds a reference to the context, and the helper lambdas below hold references to both.
    // That works because they are called only inside this function; whatever a row keeps for later
    // has to be captured by value.
    const BootRecordRows rows{context, context.base()};
    const std::uint64_t b = rows.b;
    // These helpers tie a field's width and notation to the matching commit function. A field
    // given to the wrong helper would still display well but be written back with the wrong size
    // or format.
    auto hex64 = [&context, b](const char* title, std::uint64_t value, std::uint64_t at) {
        return fieldRow(context, title, hexNumberText(value), {}, b + at, b + at, commitHexUInt64Field);
    };
    // The help key is optional, and null means no help; the root-to transaction row is the one
    // that passes a key.
    auto dec64 = [&rows](const char* title, std::uint64_t value, std::uint64_t at, const char* helpKey = nullptr) {
        return rows.decimal(title, value, at, commitDecimalUInt64Field, helpKey);
    };
    auto hex32 = [&rows](const char* title, std::uint32_t value, std::uint64_t at) {
        return rows.hex32(title, value, at, "");
    };
    auto uuid = [&context, b](const char* title, const std::string& value, std::uint64_t at) {
        return fieldRow(context, title, value, {}, b + at, b + at, commitUUIDField);
    };
    auto time = [&context, b](const char* title, std::uint64_t value, std::uint64_t at) {
        return timeRow(context, context.text(title), value, b + at);
    };
    // Reads the storage kind out of the raw type word. The editable form of the same word is the
    // hex row placed just before it.
    auto storage = [&context](const char* title, std::uint32_t type) {
        return derivedRow(context, title, context.text(apfsTreeTypeIsPhysical(type) ? "apfs_physical_value"
                                                                                     : "apfs_virtual_value"));
    };

    const APFSWrappedMetaCryptoState& crypto = record.metaCrypto;
    // Start of the nested crypto state, whose fields sit at m plus their own position. The last
    // one, 2 bytes at m + 18 = 114, ends at 116, exactly where the root tree type begins.
    const std::uint64_t m = kMetaCryptoOffset;
    // The persistent class appears twice: as the raw editable word, and as its name or a dash when
    // the value has none.
    PropertyRows metaCrypto{
        rows.dec16("apfs_meta_crypto_major_version_label", crypto.majorVersion, m),
        rows.dec16("apfs_meta_crypto_minor_version_label", crypto.minorVersion, m + 2),
        hex32("apfs_meta_crypto_flags_label", crypto.cpFlags, m + 4),
        hex32("apfs_meta_crypto_persistent_class_raw_label", crypto.persistentClass, m + 8),
        derivedRow(context, "apfs_meta_crypto_persistent_class_label",
                   apfsProtectionClassName(crypto.persistentClass).value_or(kNone)),
        hex32("apfs_meta_crypto_key_os_version_label", crypto.keyOSVersion, m + 12),
        rows.dec16("apfs_meta_crypto_key_revision_label", crypto.keyRevision, m + 16),
        rows.dec16("apfs_meta_crypto_unused_label", crypto.unused, m + 18),
    };
    // The offset is passed without the base, which apfsModifiedByNode adds.
    const PropertyNodePtr formattedBy = apfsModifiedByNode(context, context.text("apfs_formatted_by_group"),
                                                           record.formattedBy, kFormattedByOffset);
    PropertyRows history;
    // The position in the vector decides both the title and the disk offset: entry 2 is titled "2"
    // and lies at 320 + 48 × 2 = 416. The vector must therefore keep the on-disk order without
    // gaps, or an edited timestamp would land in another entry.
    for (std::size_t i = 0; i < record.modifiedByHistory.size(); ++i)
        history.push_back(apfsModifiedByNode(context, std::to_string(i), record.modifiedByHistory[i],
                                             kModifiedByOffset + kModifiedByEntrySize * i));

    // Serves twice, as the button's title and as the title handed to the directory screen.
    const std::string rootTitle = context.text("apfs_root_directory_label");
    // The record is captured by value because the button can be pressed after the caller's record
    // is gone. The session pointer is checked at the press, so a panel without a session simply
    // does nothing.
    auto openRoot = [actions = context.actions, record, containerOffset, rootTitle] {
        if (actions)
            actions->openAPFSDirectory(kRootDirectoryInode, record, containerOffset, rootTitle);
    };

    // The order here is the order on screen, not on disk: the role at 964 comes before the flags
    // at 264. Each row carries its own offset, so rows can be moved without touching the
    // constants. The groups built above are moved in, and each may be used only once.
    return {
        hex64("apfs_checksum_label", record.headerChecksum, kVolumeChecksumOffset),
        rows.bootText("apfs_volume_name_label", record.volumeName, kVolumeNameOffset, kVolumeNameSize, {}),
        uuid("apfs_volume_uuid_label", record.uuid, kVolumeUUIDOffset),
        hex64("apfs_volume_object_id_label", record.objectID, kObjectIDOffset),
        dec64("apfs_xid_label", record.transactionID, kVolumeTransactionOffset),
        hex64("apfs_features_label", record.features, kVolumeFeaturesOffset),
        hex64("apfs_readonly_compatible_features_label", record.readOnlyCompatibleFeatures, kVolumeReadOnlyFeaturesOffset),
        hex64("apfs_incompatible_features_label", record.incompatibleFeatures, kVolumeIncompatibleFeaturesOffset),
        dec64("apfs_fs_reserve_block_count_label", record.fsReserveBlockCount, kReserveBlocksOffset),
        dec64("apfs_fs_quota_block_count_label", record.fsQuotaBlockCount, kQuotaBlocksOffset),
        rows.hex16("apfs_volume_role_raw_label", record.role, kRoleOffset),
        derivedRow(context, "apfs_volume_role_label", record.roleName().value_or(kNone)),
        hex64("apfs_fs_flags_raw_label", record.fsFlags, kFSFlagsOffset),
        derivedRow(context, "apfs_encrypted_label",
                   context.text((record.fsFlags & kVolumeUnencryptedFlag) != 0 ? "value_no" : "value_yes")),
        groupRow(context, "apfs_meta_crypto_group", std::move(metaCrypto)),
        dec64("apfs_num_files_label", record.numFiles, kNumFilesOffset),
        dec64("apfs_num_directories_label", record.numDirectories, kNumDirectoriesOffset),
        dec64("apfs_num_symlinks_label", record.numSymlinks, kNumSymlinksOffset),
        dec64("apfs_num_other_objects_label", record.numOtherFilesystemObjects, kNumOtherObjectsOffset),
        dec64("apfs_num_snapshots_label", record.numSnapshots, kNumSnapshotsOffset),
        dec64("apfs_fs_alloc_count_label", record.fsAllocCount, kAllocCountOffset),
        dec64("apfs_total_blocks_alloced_label", record.totalBlocksAlloced, kBlocksAllocedOffset),
        dec64("apfs_total_blocks_freed_label", record.totalBlocksFreed, kBlocksFreedOffset),
        time("apfs_last_modified_label", record.lastModifiedTime, kLastModifiedOffset),
        time("apfs_unmount_time_label", record.unmountTime, kUnmountTimeOffset),
        formattedBy,
        groupRow(context, "apfs_modified_by_history_group", std::move(history)),
        hex32("apfs_next_doc_id_label", record.nextDocID, kNextDocIDOffset),
        rows.dec16("apfs_reserved_label", record.reserved, kVolumeReservedOffset),
        hex64("apfs_object_map_oid_label", record.objectMapOID, kVolumeObjectMapOffset),
        hex64("apfs_root_tree_oid_label", record.rootTreeOID, kRootTreeOffset),
        hex32("apfs_root_tree_type_label", record.rootTreeType, kRootTreeTypeOffset),
        storage("apfs_root_tree_storage_label", record.rootTreeType),
        hex64("apfs_extentref_tree_oid_label", record.extentRefTreeOID, kExtentRefTreeOffset),
        hex32("apfs_extentref_tree_type_label", record.extentRefTreeType, kExtentRefTreeTypeOffset),
        storage("apfs_extentref_tree_storage_label", record.extentRefTreeType),
        hex64("apfs_snap_meta_tree_oid_label", record.snapMetaTreeOID, kSnapMetaTreeOffset),
        hex32("apfs_snap_meta_tree_type_label", record.snapMetaTreeType, kSnapMetaTreeTypeOffset),
        storage("apfs_snap_meta_tree_storage_label", record.snapMetaTreeType),
        hex64("apfs_snap_meta_ext_oid_label", record.snapMetaExtOID, kSnapMetaExtOffset),
        dec64("apfs_root_to_xid_label", record.rootToXID, kRootToXIDOffset, "apfs_root_to_xid_help"),
        dec64("apfs_revert_to_xid_label", record.revertToXID, kRevertToXIDOffset),
        hex64("apfs_revert_to_sblock_oid_label", record.revertToSblockOID, kRevertToSuperblockOffset),
        hex64("apfs_er_state_oid_label", record.erStateOID, kERStateOffset),
        dec64("apfs_cloneinfo_id_epoch_label", record.cloneInfoIDEpoch, kCloneInfoEpochOffset),
        dec64("apfs_cloneinfo_xid_label", record.cloneInfoXID, kCloneInfoXIDOffset),
        uuid("apfs_volume_group_id_label", record.volumeGroupID, kVolumeGroupIDOffset),
        hex64("apfs_integrity_meta_oid_label", record.integrityMetaOID, kIntegrityMetaOffset),
        hex64("apfs_fext_tree_oid_label", record.fextTreeOID, kFextTreeOffset),
        hex32("apfs_fext_tree_type_label", record.fextTreeType, kFextTreeTypeOffset),
        storage("apfs_fext_tree_storage_label", record.fextTreeType),
        hex32("apfs_reserved_type_label", record.reservedType, kReservedTypeOffset),
        hex64("apfs_reserved_oid_label", record.reservedOID, kReservedOIDOffset),
        hex64("apfs_next_object_id_label", record.nextObjectID, kVolumeNextObjectIDOffset),
        buttonRow(rootTitle, "", PropertyNode::ActionTargetKind::structure, std::move(openRoot)),
    };
}

} // namespace kx
