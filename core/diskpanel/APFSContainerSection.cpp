/*
 * Builds the property group that shows an APFS container superblock. Values come from the parsed
 * record, while each field's offset is the node's base plus a fixed position in the on-disk
 * structure. The list of volumes comes from the node's children instead, one row per child with a
 * button that calls back into the session. Everything is built from a local context with editing
 * switched off.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

namespace kx {

namespace {

// Byte positions from the start of the superblock's block, its object header included; the row
// builder below adds the node's base.
constexpr std::uint64_t kChecksumOffset = 0;
constexpr std::uint64_t kTransactionOffset = 16;
constexpr std::uint64_t kBlockSizeOffset = 36;
constexpr std::uint64_t kBlockCountOffset = 40;
constexpr std::uint64_t kFeaturesOffset = 48;
constexpr std::uint64_t kReadOnlyFeaturesOffset = 56;
constexpr std::uint64_t kIncompatibleFeaturesOffset = 64;
constexpr std::uint64_t kUUIDOffset = 72;
constexpr std::uint64_t kNextObjectIDOffset = 88;
constexpr std::uint64_t kNextTransactionOffset = 96;
constexpr std::uint64_t kDescriptorBlocksOffset = 104;
constexpr std::uint64_t kDataBlocksOffset = 108;
constexpr std::uint64_t kDescriptorBaseOffset = 112;
constexpr std::uint64_t kDataBaseOffset = 120;
constexpr std::uint64_t kObjectMapOffset = 160;
// A set bit means the volume is not encrypted, so the badge test below looks for the bit being
// clear.
constexpr std::uint64_t kUnencryptedFlag = 1;

const char* const kNoRole = "\u2013";

// The separator goes in front of each id but the first, so an empty list gives an empty text and
// no comma trails.
std::string joinedOIDs(const std::vector<std::uint64_t>& oids) {
    std::string out;
    for (auto oid : oids)
        out += (out.empty() ? "" : ", ") + hexNumberText(oid);
    return out;
}

// A child that is not an APFS volume still gets a row, with the dash as its role and no badge.
PropertyNodePtr volumeListRow(const DiskPanelContext& context, const DiskPartitionNode& child) {
    std::string role = kNoRole;
    std::optional<std::string> badge;
    if (const auto* volume = child.kind.as<DiskPartitionNodeKind::APFSVolume>()) {
        role = volume->volume.roleName().value_or(kNoRole);
        // Only the lowest bit counts: flags of 0 or 2 give the badge, flags of 1 or 3 do not.
        if ((volume->volume.fsFlags & kUnencryptedFlag) == 0)
            badge = context.text("apfs_encrypted_badge");
    }
    // The button may be pressed long after this call, so its closure holds copies of the session
    // pointer, offset and title instead of references to child or context.
    auto row = PropertyNode::initAction(child.title, role, context.text("goto_button_title"),
                                        PropertyNode::ActionTargetKind::structure,
                                        [actions = context.actions, offset = child.startByteOffset, title = child.title] {
                                            if (actions)
                                                actions->openNodeOrHex(offset, title);
                                        });
    row->badge = std::move(badge);
    return row;
}

} // namespace

// The analysis shows the newest checkpoint's copy of the superblock, which
// may live elsewhere than block 0; the record does not say which block it
// came from, so its rows cannot stage edits without writing to the wrong
// copy. They stay read-only and keep their block-0 offsets for findings.
PropertyRows apfsContainerNodes(const DiskPanelContext& sourceContext, const APFSContainerSuperblock& record) {
    // The copy keeps the switch to read-only inside this section; the caller's context stays as it
    // was.
    DiskPanelContext context = sourceContext;
    context.isEditable = false;
    const std::uint64_t b = context.base();
    // Sets an absolute offset, so that a finding can be matched to its row: with a base of 1048576
    // the block size row gets 1048576 + 36 = 1048612.
    auto row = [&context, b](const char* title, const std::string& value, std::uint64_t at) {
        auto node = PropertyNode::initRow(context.text(title), value, {});
        node->fieldOffset = b + at;
        return node;
    };
    auto decimal = [&row](const char* title, std::uint64_t value, std::uint64_t at) {
        return row(title, std::to_string(value), at);
    };
    auto hex = [&row](const char* title, std::uint64_t value, std::uint64_t at) {
        return row(title, hexNumberText(value), at);
    };

    PropertyRows checkpoint{
        decimal("apfs_checkpoint_desc_blocks_label", record.checkpointDescriptorBlocks, kDescriptorBlocksOffset),
        decimal("apfs_checkpoint_data_blocks_label", record.checkpointDataBlocks, kDataBlocksOffset),
        decimal("apfs_checkpoint_desc_base_label", record.checkpointDescriptorBase, kDescriptorBaseOffset),
        decimal("apfs_checkpoint_data_base_label", record.checkpointDataBase, kDataBaseOffset),
    };
    // A node without children leaves this list empty, and the group is still shown.
    PropertyRows volumes;
    if (context.node.children)
        for (const auto& child : *context.node.children)
            volumes.push_back(volumeListRow(context, child));

    // The volume count and the id list are taken from the record's fileSystemOIDs, whereas the
    // volumes group follows the node's children, so the two need not agree in number. Neither of
    // these two rows is given a field offset.
    PropertyRows rows{
        hex("apfs_checksum_label", record.headerChecksum, kChecksumOffset),
        decimal("apfs_xid_label", record.transactionID, kTransactionOffset),
        row("apfs_block_size_label", context.format("byte_count_format", {record.blockSize}), kBlockSizeOffset),
        decimal("apfs_block_count_label", record.blockCount, kBlockCountOffset),
        hex("apfs_features_label", record.features, kFeaturesOffset),
        hex("apfs_readonly_compatible_features_label", record.readOnlyCompatibleFeatures, kReadOnlyFeaturesOffset),
        hex("apfs_incompatible_features_label", record.incompatibleFeatures, kIncompatibleFeaturesOffset),
        row("apfs_container_uuid_label", record.uuid, kUUIDOffset),
        hex("apfs_next_object_id_label", record.nextObjectID, kNextObjectIDOffset),
        decimal("apfs_next_transaction_id_label", record.nextTransactionID, kNextTransactionOffset),
        hex("apfs_object_map_oid_label", record.objectMapOID, kObjectMapOffset),
        italicRow(context, "apfs_volume_count_label", std::to_string(record.fileSystemOIDs.size())),
        PropertyNode::initRow(context.text("apfs_filesystem_oids_label"), joinedOIDs(record.fileSystemOIDs), {}),
        groupRow(context, "apfs_checkpoint_group", std::move(checkpoint), false),
        groupRow(context, "apfs_volumes_group", std::move(volumes)),
    };
    return {groupRow(context, "apfs_container_group", std::move(rows))};
}

} // namespace kx
