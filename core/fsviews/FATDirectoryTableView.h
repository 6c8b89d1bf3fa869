#pragma once

#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <vector>

namespace kx {

// The rows of one FAT12/16/32 directory: long-name runs as small groups and
// every field of each 8.3 entry. Edits and navigation leave through actions,
// which must outlive the rows.
struct FATDirectoryTableView {
    std::vector<FATDirectorySlot> slots;
    FATBootRecord fat;
    DiskFileSystemType fsType = DiskFileSystemType::fat16;
    std::uint64_t volumeStartOffset = 0;
    std::uint64_t directoryOffset = 0;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;

    std::string contentID() const;
    std::string title() const;
    // One item per slot; an 8.3 entry gives several top-level rows. The
    // rows keep a copy of the view; a view given up is moved into it.
    LazyPropertyListing listing() const&;
    LazyPropertyListing listing() &&;
    std::vector<PropertyNodePtr> slotRows(std::size_t index) const;
};

// The 64 options of the attribute pop-up, built once.
const std::vector<PropertyOption>& fatAttributePickerOptions();
// "12:00:00" from a DOS time word.
std::string fatTimeText(std::uint16_t word);

} // namespace kx
