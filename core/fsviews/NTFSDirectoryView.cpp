/*
 * Builds the rows of one NTFS directory index, one group per entry. listing() gives a view to
 * directoryListing(), which calls entryGroup() by index later on. Buttons go to the actions
 * object, and a change of the modified time is staged in two places through it. That object is
 * held by raw pointer and has to outlive the rows.
 */
#include "fsviews/NTFSDirectoryView.h"

#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewTexts.h"
#include "fsviews/NTFSFileTimeRow.h"
#include "propertygrid/FieldBuilders.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kx {

std::string NTFSDirectoryView::contentID() const {
    return fsContentID(mftRecordNumber, loadGeneration, isEditable);
}

// The copy is a temporary, so this call picks the overload below, which may move from it.
LazyPropertyListing NTFSDirectoryView::listing() const& { return NTFSDirectoryView(*this).listing(); }

LazyPropertyListing NTFSDirectoryView::listing() && {
    // Read before the move: arguments have no fixed order of evaluation, so entries could already
    // be moved out if size() were called in the argument list.
    const std::size_t count = entries.size();
    return directoryListing(std::move(*this), count, "ntfs_directory_title", "ntfs_directory_empty",
                            &NTFSDirectoryView::entryGroup);
}

PropertyNodePtr NTFSDirectoryView::entryGroup(std::size_t index) const {
    const NTFSDirectoryEntry& e = entries.at(index);
    FileSystemViewActions* host = actions;
    const std::uint64_t record = e.mftRecordNumber;
    const std::string name = e.name.str();
    std::vector<PropertyNodePtr> rows;
    if (e.isDirectory) {
        rows.push_back(PropertyNode::initRow(localized("size_label"), localized("ntfs_entry_type_directory"), {}));
        rows.push_back(makeGoToNode(localized("name_label"), name, [host, record, name] {
            if (host)
                host->openNTFSDirectory(record, name);
        }, PropertyNode::ActionTargetKind::structure));
    } else {
        // Limited to the signed range the format takes, so a huge stored size doesn't turn
        // negative.
        const auto size = std::int64_t(std::min<std::uint64_t>(e.realSize, std::numeric_limits<std::int64_t>::max()));
        rows.push_back(PropertyNode::initRow(localized("size_label"), localizedFormat("byte_count_format", {size}), {}));
        rows.push_back(makeGoToNode(localized("ntfs_entry_mft_record_label"), std::to_string(record), [host, record, name] {
            if (host)
                host->openNTFSRecord(record, name);
        }, PropertyNode::ActionTargetKind::structure));
    }
    if (const std::string letters = ntfsFileAttributeLetters(e.attributeFlags); !letters.empty())
        rows.push_back(PropertyNode::initRow(localized("dir_entry_attributes_label"), letters, {}));

    const std::string timeTitle = localized("ntfs_modified_label");
    // Without a known position in the index there is nowhere to write, so the time is plain text.
    if (!e.modifiedTimeOffset) {
        rows.push_back(PropertyNode::initRow(timeTitle, ntfsFileTimeText(e.modifiedTime), {}));
    } else {
        // Stays empty without a host.
        StageEdit stage;
        if (host)
            // The index copy first, then the record's own.
            stage = [host, record](std::uint64_t offset, const Bytes& bytes, const std::string& title) {
                // The index entry is addressed by offset, the record by number and value. The new
                // FILETIME is therefore read back from the staged bytes, which must be at least 8.
                host->stageEdit(offset, bytes, title);
                host->stageNTFSModifiedTime(record, readUInt64LE(bytes, 0), title);
            };
        rows.push_back(ntfsFileTimeRow(timeTitle, e.modifiedTime, *e.modifiedTimeOffset, isEditable, stage,
                                       now ? now() : fsNow()));
    }
    return PropertyNode::initGroup(name, std::move(rows), true);
}

} // namespace kx
