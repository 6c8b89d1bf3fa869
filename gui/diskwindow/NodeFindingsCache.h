#pragma once

#include "disk/SectorSource.h"
#include "foundation/Executor.h"
#include "partitions/DiskPartitionNode.h"
#include "propertygrid/PlausibilityFinding.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kx {

// The plausibility findings of the nodes a window has shown. Checking a node
// reads the source (a device read runs the elevated copy command), so each
// node is checked once, in the background; the node screen asks again when
// the findings are in.
class NodeFindingsCache {
public:
    explicit NodeFindingsCache(Executor& executor);
    ~NodeFindingsCache();
    NodeFindingsCache(const NodeFindingsCache&) = delete;
    NodeFindingsCache& operator=(const NodeFindingsCache&) = delete;

    // The node's findings once checked. Otherwise the check starts (once per
    // node) and onReady runs on the main thread when it has finished.
    const PlausibilityFindings* findings(const std::shared_ptr<const DiskPartitionNode>& node,
                                         const std::shared_ptr<SectorSource>& source, std::function<void()> onReady);
    // The bytes changed (edits written, another source): check again.
    void clear();

private:
    struct State;
    Executor& executor_;
    std::shared_ptr<State> state_;
};

} // namespace kx
