#pragma once

#include "filesystems/apfs/APFSCatalogRecords.h"
#include "fsviews/FileSystemViewActions.h"
#include "fsviews/LazyPropertyListing.h"
#include "propertygrid/FieldCommits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The records of one APFS directory: a summary, then one group per entry
// with navigation and, where the reader located it, the modification time's
// editor.
struct APFSDirectoryView {
    std::uint64_t inode = 0;
    std::string directoryName;
    std::vector<APFSDirectoryEntry> entries;
    bool rootIsPhysicallyAddressed = false;
    bool dataVolumeIsEncrypted = false;
    bool currentVolumeIsEncrypted = false;
    bool isKnownVolumesMountPoint = false;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;
    // Where the time editor opens for a zero time; the clock by default.
    std::function<std::chrono::sys_seconds()> now;

    std::string contentID() const;
    LazyPropertyListing listing() const;
    PropertyNodePtr entryGroup(std::size_t index) const;
};

// Nanoseconds since 1970 of a picked date; nothing before 1970 or past 2^64.
std::optional<std::uint64_t> apfsNanosecondsOf(std::chrono::sys_seconds date);

// A row of an APFS nanosecond time at fieldOffset: read-only, the count with
// the date beside it; with a commit context, a date editor (opening at
// zeroOpensAt for a zero time) that stages the picked date as nanoseconds.
PropertyNodePtr apfsNanosecondTimeRow(const std::string& title, std::uint64_t value, std::uint64_t fieldOffset,
                                      const std::optional<FieldCommitContext>& commit,
                                      std::chrono::sys_seconds zeroOpensAt);

} // namespace kx
