#pragma once

#include "diskpanel/DiskPanelContext.h"
#include "propertygrid/PropertyNode.h"

#include <functional>
#include <vector>

namespace kx {

// The rows a primary and a Joliet descriptor share. jolietRows go after the
// logical block size; a Joliet descriptor shows its identifiers read-only
// and its escape sequences in place of the unused bytes at 88.
struct ISODescriptorLayout {
    bool isJoliet = false;
    std::vector<PropertyNodePtr> jolietRows;
    std::function<void()> openRootDirectory;
};

std::vector<PropertyNodePtr> isoDescriptorNodes(const DiskPanelContext& context,
                                                const ISO9660PrimaryVolumeDescriptor& descriptor,
                                                ISODescriptorLayout layout);

} // namespace kx
