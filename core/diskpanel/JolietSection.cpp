/*
 * Builds a Joliet descriptor's rows through isoDescriptorNodes, with isJoliet set and jolietRows
 * left empty. The rows show the Joliet descriptor, but the root directory callback captures the
 * primary one.
 */
#include "diskpanel/DiskPanelSections.h"
#include "diskpanel/ISODescriptorRows.h"

namespace kx {

PropertyRows jolietDescriptorNodes(const DiskPanelContext& context, const ISO9660PrimaryVolumeDescriptor& joliet,
                                   const ISO9660PrimaryVolumeDescriptor& primary) {
    ISODescriptorLayout layout;
    layout.isJoliet = true;
    layout.openRootDirectory = [actions = context.actions, primary] {
        if (actions)
            actions->openISOJolietRootDirectory(primary);
    };
    return isoDescriptorNodes(context, joliet, std::move(layout));
}

} // namespace kx
