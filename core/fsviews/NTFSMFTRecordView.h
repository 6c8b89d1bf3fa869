#pragma once

#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "fsviews/FileSystemViewActions.h"
#include "propertygrid/FieldCommits.h"
#include "propertygrid/PropertyNode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kx {

// The rows of one MFT record: its header field by field and its
// attributes. Edits are staged through the update-sequence guard, so a
// field over a sector's last two bytes lands in its array slot.
struct NTFSMFTRecordView {
    std::uint64_t mftRecordNumber = 0;
    std::optional<NTFSMFTRecord> record;
    NTFSBootRecord ntfs;
    std::uint64_t volumeStartOffset = 0;
    std::int64_t loadGeneration = 0;
    bool isEditable = false;
    FileSystemViewActions* actions = nullptr;
    // Where a time editor opens for a zero time; the clock by default.
    std::function<std::chrono::sys_seconds()> now;

    std::string contentID() const;
    std::vector<PropertyNodePtr> nodes() const;
    // The rows of a $STANDARD_INFORMATION value of at least 48 bytes whose
    // first byte lies at absolute offset valueOffset.
    std::vector<PropertyNodePtr> standardInformationRows(ByteView value, std::uint64_t valueOffset) const;
    // The group of one attribute of the record: its header, value or runs, and jumps.
    PropertyNodePtr attributeGroup(const NTFSAttribute& attribute) const;
    // Stages bytes of this record where they belong on disk.
    StageEdit recordStage() const;
};

// "R A", or the none text.
std::string ntfsFileAttributesText(std::uint32_t flags);

} // namespace kx
