#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The read-only rows of one ISO 9660 (or Joliet) directory: a group per
// entry with its size, extent, recording date and a go-to button.
struct ISODirectoryTableView {
    std::uint32_t extentLBA = 0;
    std::string directoryName;
    std::vector<ISO9660DirectoryEntry> entries;
    std::int64_t loadGeneration = 0;
    FileSystemViewActions* actions = nullptr;

    std::string contentID() const;
    LazyPropertyListing listing() const;
    PropertyNodePtr entryGroup(std::size_t index) const;
};

} // namespace kx
