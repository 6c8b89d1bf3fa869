#pragma once

#include "diskpanel/DiskPanelContext.h"
#include "propertygrid/PropertyNode.h"

#include <string>
#include <vector>

namespace kx {

// The rows of the property grid for one partition-tree node, and the
// identity that tells the grid when to take new rows.
struct DiskPanelTree {
    std::vector<PropertyNodePtr> rows;
    std::string contentIdentity;
};

class DiskPropertyPanel {
public:
    // The header rows and the section of the node's kind, with the findings attached.
    static DiskPanelTree build(const DiskPanelContext& context);
    // Without findings attached.
    static std::vector<PropertyNodePtr> rootNodes(const DiskPanelContext& context);
    // "offset:severity" per finding, sorted as text, joined with ",".
    static std::string findingKeys(const PlausibilityFindings& findings);
};

} // namespace kx
