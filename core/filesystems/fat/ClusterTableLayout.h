#pragma once

#include <cstdint>
#include <vector>

namespace kx {

// Where a FAT or exFAT volume keeps its tables and cluster heap; all byte
// offsets from the volume start.
struct ClusterTableLayout {
    std::uint64_t fatAreaOffset = 0;      // the active table
    std::uint64_t clusterHeapOffset = 0;  // where cluster 2 begins
    std::uint64_t clusterByteSize = 0;
    std::vector<std::uint64_t> mirrorFATOffsets;
    std::uint64_t clusterCount = 0;

    bool operator==(const ClusterTableLayout&) const = default;
};

// A boot record that can describe its cluster table.
class ClusterTableLayoutProviding {
public:
    virtual ~ClusterTableLayoutProviding() = default;
    // No state of its own, so records deriving from it compare by their fields.
    bool operator==(const ClusterTableLayoutProviding&) const = default;
    virtual ClusterTableLayout clusterTableLayout() const = 0;

protected:
    ClusterTableLayoutProviding() = default;
    ClusterTableLayoutProviding(const ClusterTableLayoutProviding&) = default;
    ClusterTableLayoutProviding& operator=(const ClusterTableLayoutProviding&) = default;
};

} // namespace kx
