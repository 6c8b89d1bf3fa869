#pragma once

#include "filesystems/exfat/ExFATDirectory.h"
#include "foundation/Bytes.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"
#include "propertygrid/FieldCommits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The records of one exFAT directory as groups of rows: file entry sets
// with their stored and computed checksums, the special entries and the
// end marker. Every field is editable as staged bytes; an edit inside a
// file set also asks for the set's checksum repair.
struct ExFATDirectoryView {
    std::uint32_t firstCluster = 0;
    std::string directoryName;
    std::vector<ExFATDirectoryRecord> records;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;

    std::string contentID() const;
    LazyPropertyListing listing() const;
    PropertyNodePtr recordGroup(std::size_t index) const;

    PropertyNodePtr fileSetGroup(const ExFATFileSet& set) const;
    PropertyNodePtr specialEntryGroup(const ExFATSlot& slot) const;
    PropertyNodePtr endOfDirectoryGroup(const ExFATSlot& slot) const;
    PropertyNodePtr rawEntryGroup(const ExFATSlot& slot, const std::string& title) const;
};

// "0x1234ABCD (dd.MM.yyyy HH:mm:ss)" parts of an exFAT timestamp row.
std::string exFATTimestampRowText(std::uint32_t value);

} // namespace kx
