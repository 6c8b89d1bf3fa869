#pragma once

#include "filesystems/fat/ClusterTableLayout.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATClusterValue.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kx {

// One row per cluster-table entry of a window of the table, with the chain's
// next cluster, the cluster's bytes and an entry editor.
struct FATTableView {
    std::vector<std::pair<std::int64_t, FATClusterValue>> entries;
    ClusterTableLayout layout;
    DiskFileSystemType fsType = DiskFileSystemType::fat16;
    std::uint64_t volumeStartOffset = 0;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;

    std::string contentID() const;
    LazyPropertyListing listing() const;
    PropertyNodePtr clusterRow(std::size_t index) const;
};

// The longest of the value prefixes, then " 0xFFFFFFFF": the width the value cell keeps.
std::string fatTableValueWidthSample();

} // namespace kx
