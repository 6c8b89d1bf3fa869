/*
 * Turns one loaded APFS directory into property rows. The listing puts a summary, or the notes of
 * an empty directory, in front and passes entryGroup on as the builder of an entry's group by
 * index. That method picks its rows by entry type, then by whether a mode is present, and leaves
 * the time row to modifiedRow. Navigation and time edits go out through the FileSystemViewActions
 * pointer; the row closures copy it, so it must stay valid as long as the rows can be used. Times
 * are nanoseconds since 1970 and become whole seconds for the date editor.
 */
#include "fsviews/APFSDirectoryView.h"

#include "filesystems/apfs/APFSEntryTexts.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/FieldCommits.h"

#include <limits>
#include <memory>

namespace kx {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// Reads e.modTime without a check, so the caller must have seen that it is set. The clock is asked
// while the row is built, not when its editor opens, so a zero time opens at the moment of
// building.
PropertyNodePtr modifiedRow(const APFSDirectoryEntry& e, bool isEditable, FileSystemViewActions* host,
                            const std::function<std::chrono::sys_seconds()>& now) {
    const std::string title = localized("apfs_modified_label");
    const std::uint64_t modTime = *e.modTime;
    // Staging needs both the field's offset and the start of the block that holds it; with either
    // one absent the row falls back to the bare date text, with no offset and no editor.
    if (!e.modTimeOffset || !e.modTimeBlockStart)
        return PropertyNode::initRow(title, apfsTimestampText(modTime), {});
    const std::uint64_t blockStart = *e.modTimeBlockStart;
    StageEdit stage;
    // The block start travels inside the closure because the host needs it beside the field's
    // offset, while a StageEdit call carries just the offset, the bytes and the title.
    if (host)
        stage = [host, blockStart](std::uint64_t offset, const Bytes& bytes, const std::string& edited) {
            host->stageAPFSInodeTime(offset, bytes, blockStart, edited);
        };
    std::optional<FieldCommitContext> commit;
    if (isEditable) commit = FieldCommitContext{*e.modTimeOffset, title, stage};
    return apfsNanosecondTimeRow(title, modTime, *e.modTimeOffset, commit,
                                 now ? now() : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

} // namespace

std::optional<std::uint64_t> apfsNanosecondsOf(std::chrono::sys_seconds date) {
    const std::int64_t seconds = date.time_since_epoch().count();
    // The sign is tested first, since a negative count cast to unsigned would turn into a huge
    // one. The division then keeps the product below from wrapping: the largest accepted count is
    // 18446744073 seconds, and 18446744073000000000 still fits in 64 bits.
    if (seconds < 0 || std::uint64_t(seconds) > std::numeric_limits<std::uint64_t>::max() / kNanosecondsPerSecond)
        return std::nullopt;
    return std::uint64_t(seconds) * kNanosecondsPerSecond;
}

PropertyNodePtr apfsNanosecondTimeRow(const std::string& title, std::uint64_t value, std::uint64_t fieldOffset,
                                      const std::optional<FieldCommitContext>& commit,
                                      std::chrono::sys_seconds zeroOpensAt) {
    const std::string raw = std::to_string(value);
    const std::string suffix = "(" + apfsTimestampText(value) + ")";
    // Without a commit context the count and the date form one string. The editable row keeps them
    // apart, with the count as edit text and the date as suffix, so the date never becomes part of
    // what is edited.
    if (!commit) {
        auto node = PropertyNode::initRow(title, raw + " " + suffix, {});
        node->fieldOffset = fieldOffset;
        return node;
    }
    auto node = PropertyNode::initRow(title, raw, {});
    node->valueSuffix = suffix;
    node->editText = raw;
    node->fieldOffset = fieldOffset;
    PropertyNode::DateTimeEditor editor;
    editor.mode = PropertyNode::DateTimeMode::dateTime;
    // The division drops the part below a second: 1700000000123456789 opens at 1700000000 seconds.
    // A picked date is encoded from whole seconds by apfsNanosecondsOf, so its last nine digits
    // are zero. The quotient of any 64-bit value fits the signed cast.
    editor.initial = value == 0 ? zeroOpensAt
                                : std::chrono::sys_seconds(std::chrono::seconds(std::int64_t(value / kNanosecondsPerSecond)));
    // The pickers work in the process's zone, as the time text does.
    editor.timeZone = fsProcessTimeZoneName();
    DateFieldFormat<std::uint64_t> format{apfsNanosecondsOf, [](std::uint64_t v) { return std::to_string(v); },
                                          [](std::uint64_t v) { return apfsTimestampText(v); }};
    editor.commit = [format, context = *commit](std::chrono::sys_seconds picked) {
        return commitDateTimeUInt64Field(picked, format, context);
    };
    node->dateTimeEditor = std::move(editor);
    return node;
}

std::string APFSDirectoryView::contentID() const {
    return fsContentID(inode, loadGeneration, isEditable);
}

LazyPropertyListing APFSDirectoryView::listing() const {
    LazyPropertyListing listing;
    listing.contentID = contentID();
    listing.rootTitle = directoryName;
    listing.itemCount = entries.size();
    if (entries.empty()) {
        listing.leadingRows.push_back(
            PropertyNode::initRow(localized("apfs_directory_title"), localized("apfs_directory_empty"), {}));
        const std::string noteTitle = localized("apfs_physical_root_note_title");
        // The flags are tested independently, so an empty directory can get several notes, in this
        // order and under the same title.
        for (const auto& [flag, key] : {std::pair{rootIsPhysicallyAddressed, "apfs_physical_root_note_body"},
                                        std::pair{currentVolumeIsEncrypted, "apfs_encrypted_root_note_body"},
                                        std::pair{isKnownVolumesMountPoint, "apfs_mountpoint_note_body"}})
            if (flag)
                listing.leadingRows.push_back(PropertyNode::initRow(noteTitle, localized(key), {}));
    } else {
        // Whatever is not a directory goes into the second number, symlinks included: five entries
        // with two directories give 2 and 3.
        std::int64_t directories = 0;
        for (const auto& entry : entries)
            directories += entry.type == kAPFSTypeDirectory ? 1 : 0;
        listing.leadingRows.push_back(PropertyNode::initRow(
            localized("apfs_directory_summary_label"),
            localizedFormat("apfs_directory_summary_format", {directories, std::int64_t(entries.size()) - directories}),
            {}));
    }
    listing.itemRows = oneNodePerItem(*this, &APFSDirectoryView::entryGroup);
    return listing;
}

// An index past the entries throws from at(). The closures below copy the host pointer and the
// values they need instead of the view or the entry, so they don't depend on either one's
// lifetime.
PropertyNodePtr APFSDirectoryView::entryGroup(std::size_t index) const {
    const APFSDirectoryEntry& e = entries.at(index);
    FileSystemViewActions* host = actions;
    const std::string sizeTitle = localized("size_label");
    const std::string nameTitle = localized("name_label");
    const std::string name = e.name;
    std::vector<PropertyNodePtr> rows;
    if (e.type == kAPFSTypeSymlink) {
        rows.push_back(PropertyNode::initRow(sizeTitle, localized("apfs_entry_type_symlink"), {}));
        rows.push_back(PropertyNode::initRow(nameTitle, name, {}));
        const std::string targetTitle = localized("apfs_entry_symlink_target_label");
        if (!e.symlinkTarget) {
            // Both conditions are needed to disable the link: a target on an unencrypted data
            // volume still gets a working button.
            rows.push_back(PropertyNode::initRow(targetTitle, kFSEnDash, {}));
        } else if (e.symlinkCrossesToDataVolume && dataVolumeIsEncrypted) {
            rows.push_back(PropertyNode::initInactiveAction(
                targetTitle, localizedFormat("apfs_entry_symlink_encrypted_value_format", {*e.symlinkTarget}),
                localized("goto_button_title"), PropertyNode::ActionTargetKind::structure));
        } else {
            const std::string target = *e.symlinkTarget;
            rows.push_back(makeGoToNode(targetTitle, target, [host, target] {
                if (host)
                    host->followAPFSSymlink(target);
            }, PropertyNode::ActionTargetKind::structure));
        }
    } else if (e.type == kAPFSTypeDirectory) {
        rows.push_back(PropertyNode::initRow(sizeTitle, localized("apfs_entry_type_directory"), {}));
        const std::uint64_t fileID = e.fileID;
        rows.push_back(makeGoToNode(nameTitle, name, [host, fileID, name] {
            if (host)
                host->openAPFSSubdirectory(fileID, name);
        }, PropertyNode::ActionTargetKind::structure));
    } else if (!e.mode) {
        rows.push_back(PropertyNode::initRow(sizeTitle, localized("apfs_entry_no_inode_label"), {}));
        rows.push_back(PropertyNode::initRow(nameTitle, name, {}));
        rows.push_back(PropertyNode::initRow(localized("apfs_entry_raw_type_label"), apfsFileTypeText(e.type), {}));
        rows.push_back(PropertyNode::initRow(localized("apfs_entry_file_id_label"), fsHexText(e.fileID), {}));
    } else {
        // The formatter takes signed 64-bit numbers, so a size above 2^63 - 1 is capped there
        // instead of turning negative.
        const std::string sizeText =
            e.size ? localizedFormat("byte_count_format",
                                     {std::int64_t(std::min<std::uint64_t>(*e.size, std::numeric_limits<std::int64_t>::max()))})
                   : std::string(kFSEnDash);
        rows.push_back(PropertyNode::initRow(sizeTitle, sizeText, {}));
        rows.push_back(PropertyNode::initRow(nameTitle, name, {}));
        // The jump is offered just for a known, nonzero size of an uncompressed file. When a file
        // is both compressed and of size zero, the compressed text wins.
        if (!e.size || *e.size == 0 || e.isCompressed) {
            rows.push_back(PropertyNode::initInactiveAction(
                localized("apfs_entry_no_binary_view_label"),
                localized(e.isCompressed ? "apfs_entry_compressed_value" : "apfs_entry_empty_file_value"),
                localized("goto_button_title"), PropertyNode::ActionTargetKind::binary));
        } else {
            const std::uint64_t fileID = e.fileID;
            rows.push_back(makeGoToNode(localized("apfs_entry_binary_view_label"), "", [host, fileID, name] {
                if (host)
                    host->jumpToAPFSFile(fileID, localizedFormat("node_hex_title_format", {name}));
            }, PropertyNode::ActionTargetKind::binary));
        }
    }
    if (e.mode)
        rows.push_back(PropertyNode::initRow(localized("dir_entry_attributes_label"), apfsPermissionsText(*e.mode), {}));
    if (e.modTime)
        rows.push_back(modifiedRow(e, isEditable, host, now));
    return PropertyNode::initGroup(name, std::move(rows), true);
}

} // namespace kx
