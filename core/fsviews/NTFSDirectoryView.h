#pragma once

#include "filesystems/ntfs/NTFSDirectory.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {

// The entries of one NTFS directory index; a time edit is staged in the
// index entry and in the $STANDARD_INFORMATION of the entry's record.
struct NTFSDirectoryView {
    std::uint64_t mftRecordNumber = 0;
    std::string directoryName;
    NTFSDirectoryEntries entries;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;
    // Where a time editor opens for a zero time; the clock by default.
    std::function<std::chrono::sys_seconds()> now;

    std::string contentID() const;
    // The rows keep a copy of the view; a view given up is moved into it.
    LazyPropertyListing listing() const&;
    LazyPropertyListing listing() &&;
    PropertyNodePtr entryGroup(std::size_t index) const;
};

} // namespace kx
