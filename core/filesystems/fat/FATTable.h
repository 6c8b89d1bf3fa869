#pragma once

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATClusterValue.h"
#include "disk/PendingEditOverlay.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// One row of a cluster table as read and shown.
struct FATTableRow {
    std::int64_t cluster = 0;
    FATClusterValue value = FATClusterValue::free();

    bool operator==(const FATTableRow&) const = default;
};

// The entries of count clusters from firstCluster, with one read of the
// source; entries the read did not return are left out.
std::vector<FATTableRow> readFATTable(SectorSource& source, std::uint64_t tableOffset, std::int64_t firstCluster,
                                      std::int64_t count, DiskFileSystemType type);

// One entry, read through the overlay of staged edits when one is given.
// Nothing when the read comes back short or the type has no cluster table.
std::optional<FATClusterValue> readFATClusterValue(std::uint32_t cluster, std::uint64_t tableOffset,
                                                   DiskFileSystemType type, SectorSource& source,
                                                   const PendingEditOverlay* overlay = nullptr);

// count bytes of value, least significant first, zero beyond the fourth.
Bytes fatEntryBytes(std::uint32_t value, int byteCount);

// Rows of a file stored as one run without table entries.
std::vector<FATTableRow> fatTablePageRows(std::int64_t pageStart, std::int64_t runFirst, std::int64_t runLast,
                                          std::int64_t pageSize);

} // namespace kx
