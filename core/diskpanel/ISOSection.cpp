/*
 * Builds the property rows of a primary volume descriptor. isoPrimaryDescriptorNodes fills an
 * ISODescriptorLayout with the Joliet rows and a callback for the root directory, then passes it
 * to isoDescriptorNodes for the shared rows. What the Joliet rows offer depends on whether the
 * node has a Joliet child and, without one, on whether the image can be edited and retrofitted.
 * The callbacks hold their own copies of the values they need and test actions when they run, not
 * when the rows are built.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"
#include "diskpanel/ISODescriptorRows.h"

namespace kx {

namespace {

// Returns the first Joliet child, or null when the node has no child list or none of that kind.
// The pointer aims into the node's own children, so it must not outlive them.
const DiskPartitionNode* jolietChild(const DiskPartitionNode& node) {
    if (!node.children)
        return nullptr;
    for (const auto& child : *node.children)
        if (child.kind.kindCase() == DiskPartitionNodeKind::Case::iso9660Joliet)
            return &child;
    return nullptr;
}

// The Joliet row and the group of tree buttons.
PropertyRows jolietRows(const DiskPanelContext& context, const ISO9660PrimaryVolumeDescriptor& primary) {
    using Kind = PropertyNode::ActionTargetKind;
    const std::string treeButton = context.text("iso_open_tree_button");
    const std::string createButton = context.text("iso_create_joliet_tree_button");
    const std::string jolietTitle = context.text("iso_joliet_label");
    const std::string openJolietTitle = context.text("iso_open_joliet_tree_label");
    auto actions = context.actions;

    PropertyNodePtr joliet;
    PropertyNodePtr openJoliet;
    if (const DiskPartitionNode* child = jolietChild(context.node)) {
        // The offset and title are copied out of the child, so the callback doesn't depend on the
        // child pointer later.
        joliet = buttonRow(jolietTitle, context.text("iso_joliet_present_value"), Kind::structure,
                           [actions, offset = child->startByteOffset, title = child->title] {
                               if (actions)
                                   actions->openNodeOrHex(offset, title);
                           });
        // The Joliet tree is opened from the primary descriptor, not from the child found above.
        openJoliet = PropertyNode::initAction(openJolietTitle, "", treeButton, Kind::structure, [actions, primary] {
            if (actions)
                actions->openISOJolietRootDirectory(primary);
        });
    } else {
        // Without a Joliet child there is nothing to open, so the row gets an empty callback.
        joliet = buttonRow(jolietTitle, context.text("iso_joliet_absent_value"), Kind::structure, {});
        // Creating the tree needs both flags. An editable image that can't be retrofitted shows
        // the unsupported layout text, and one that isn't editable shows the locked text.
        if (context.isEditable && context.canRetrofitJolietTree)
            openJoliet = PropertyNode::initAction(openJolietTitle, "", createButton, Kind::structure, [actions] {
                if (actions)
                    actions->retrofitJolietTree();
            });
        else
            openJoliet = PropertyNode::initInactiveAction(
                openJolietTitle,
                context.text(context.isEditable ? "iso_joliet_unsupported_layout_value" : "iso_joliet_locked_value"),
                createButton, Kind::structure);
    }
    auto openPrimary = PropertyNode::initAction(context.text("iso_open_primary_tree_label"), "", treeButton,
                                                Kind::structure, [actions, primary] {
                                                    if (actions)
                                                        actions->openISOPrimaryRootDirectory(primary);
                                                });
    return {joliet, groupRow(context, "iso_open_tree_group", {openPrimary, openJoliet})};
}

} // namespace

PropertyRows isoPrimaryDescriptorNodes(const DiskPanelContext& context, const ISO9660PrimaryVolumeDescriptor& primary) {
    ISODescriptorLayout layout;
    layout.jolietRows = jolietRows(context, primary);
    layout.openRootDirectory = [actions = context.actions, primary] {
        if (actions)
            actions->openISOPrimaryRootDirectory(primary);
    };
    return isoDescriptorNodes(context, primary, std::move(layout));
}

} // namespace kx
