/*
 * Builds the rows of one MFT record: the header fields, warnings and buttons that depend on them,
 * and a group per attribute. nodes() is the entry point and calls attributeGroup() for each
 * attribute, which in turn uses standardInformationRows() for a fitting value. All of them take
 * their write path from recordStage(), so an edit anywhere in the record is translated for the
 * update sequence array before it reaches the actions object. An edit must not go to stageEdit()
 * directly, or that translation is skipped.
 */
#include "fsviews/NTFSMFTRecordView.h"

#include "filesystems/ntfs/NTFSDirectory.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewRows.h"
#include "fsviews/FSViewTexts.h"
#include "fsviews/NTFSFileTimeRow.h"
#include "fsviews/NTFSUpdateSequenceGuard.h"
#include "propertygrid/FieldBuilders.h"


namespace kx {

namespace {

// The long form of $STANDARD_INFORMATION; its last field is 8 bytes at 64 and so ends at byte 72.
constexpr std::size_t kLongStandardInformation = 72;
constexpr std::uint16_t kRecordInUse = 0x0001;
constexpr std::uint16_t kRecordIsDirectory = 0x0002;

std::string recordFlagsText(std::uint64_t flags) {
    return fsFlagsText(flags, {{kRecordInUse, "mft_flag_in_use"}, {kRecordIsDirectory, "mft_flag_directory"}},
                       "ntfs_attribute_flag_none");
}

} // namespace

// Never returns an empty text, so the parentheses the callers put around it have something in
// them.
std::string ntfsFileAttributesText(std::uint32_t flags) {
    const std::string letters = ntfsFileAttributeLetters(flags);
    return letters.empty() ? localized("ntfs_attribute_flag_none") : letters;
}

std::string NTFSMFTRecordView::contentID() const {
    return fsContentID(mftRecordNumber, loadGeneration);
}

// Gives an empty StageEdit without a host or a record. Otherwise the result holds its own copy of
// the record and works after the view is gone, but host has to stay valid. The copy also means
// that edits are worked out against the record as it was shown.
StageEdit NTFSMFTRecordView::recordStage() const {
    FileSystemViewActions* host = actions;
    if (!host || !record)
        return {};
    // A sector size of 0 can't divide a record into sectors, so 512 takes its place.
    const std::uint32_t sectorSize = ntfs.bytesPerSector ? ntfs.bytesPerSector : 512;
    // One edit can become several writes. On disk NTFS replaces the last two bytes of each sector
    // with a check value and keeps the true bytes in the update sequence array. With 512-byte
    // sectors, new values for bytes 510 and 511 of a record therefore belong in the array and not
    // at their apparent place.
    return [host, shown = *record, sectorSize](std::uint64_t offset, const Bytes& bytes, const std::string& title) {
        // A record whose array cannot hold the slot takes no edit there.
        if (const auto writes = ntfsRecordWrites(shown, sectorSize, offset, bytes))
            for (const auto& write : *writes)
                host->stageEdit(write.offset, write.bytes, title);
    };
}

// value must hold at least 36 bytes, as the times and the flags are read without a check here;
// attributeGroup() calls this with 48 or more. valueOffset is the disk position of the first byte
// of value, so the field at k is written at valueOffset + k.
std::vector<PropertyNodePtr> NTFSMFTRecordView::standardInformationRows(ByteView value, std::uint64_t valueOffset) const {
    const StageEdit stage = recordStage();
    auto at = [&](std::uint64_t k) { return FieldLocation{valueOffset, k, isEditable, stage}; };
    std::vector<PropertyNodePtr> rows;
    // Taken once, so that all four editors open at the same moment when their times are zero.
    const std::chrono::sys_seconds zeroInitial = now ? now() : fsNow();
    for (const auto& [k, key] : {std::pair{0, "ntfs_si_created_label"}, std::pair{8, "ntfs_si_modified_label"},
                                 std::pair{16, "ntfs_si_mft_modified_label"}, std::pair{24, "ntfs_si_accessed_label"}})
        rows.push_back(ntfsFileTimeRow(localized(key), readUInt64LE(value, k), valueOffset + std::uint64_t(k), isEditable,
                                       stage, zeroInitial));

    const std::string attributesTitle = localized("ntfs_si_file_attributes_label");
    const std::uint32_t flags = readUInt32LE(value, 32);
    // Read-only rows carry number and letters in one text. The editable row keeps them apart, so
    // that the commit parses a plain hex number.
    if (!isEditable) {
        rows.push_back(fsPlaced(PropertyNode::initRow(attributesTitle, fsHexText(flags) + " (" + ntfsFileAttributesText(flags) + ")", {}),
                              valueOffset + 32));
    } else {
        auto node = fsPlaced(PropertyNode::initEditableRow(attributesTitle, fsHexText(flags), {},
                                                         [context = FieldCommitContext{valueOffset + 32, attributesTitle, stage}](
                                                             const std::string& text) { return commitHexUInt32Field(text, context); }),
                           valueOffset + 32);
        node->editText = fsHexText(flags);
        node->valueSuffix = "(" + ntfsFileAttributesText(flags) + ")";
        // The callback is stored in the node itself. A shared_ptr captured here would make the
        // node own itself and never be freed.
        std::weak_ptr<PropertyNode> weak = node;
        node->refreshSuffix = [weak](const std::string& typed) -> std::optional<std::string> {
            const auto strong = weak.lock();
            if (!strong)
                return std::nullopt;
            // Works out the letters again from the typed text, so the suffix can follow the number
            // before it is committed.
            return refreshHexUInt32Suffix(typed, *strong, [](std::uint64_t v) { return ntfsFileAttributesText(std::uint32_t(v)); });
        };
        rows.push_back(node);
    }

    // The short form ends before the fields below. Reading them from a 48-byte value would run
    // past its end, as the owner field already starts at 48.
    if (value.size() < kLongStandardInformation)
        return rows;
    // Fields of 4 bytes from 36 to 55, followed by two of 8 bytes at 56 and 64.
    for (const auto& [k, key] : {std::pair{36, "ntfs_si_max_versions_label"}, std::pair{40, "ntfs_si_version_label"},
                                 std::pair{44, "ntfs_si_class_id_label"}, std::pair{48, "ntfs_si_owner_id_label"},
                                 std::pair{52, "ntfs_si_security_id_label"}})
        rows.push_back(fsPlaced(makeDecimalUInt32FieldNode(localized(key), readUInt32LE(value, k), {}, at(std::uint64_t(k))),
                              valueOffset + k));
    for (const auto& [k, key] : {std::pair{56, "ntfs_si_quota_charged_label"}, std::pair{64, "ntfs_si_usn_label"}})
        rows.push_back(fsFieldRow(localized(key), std::to_string(readUInt64LE(value, k)), {}, valueOffset + std::uint64_t(k),
                                  isEditable, stage, commitDecimalUInt64Field));
    return rows;
}

// Offsets in this method are relative to the record's start r. A record at 0x4000 has its flags,
// at 22, on disk at 0x4016. The helper lambdas capture locals by reference and are used just
// during this call.
std::vector<PropertyNodePtr> NTFSMFTRecordView::nodes() const {
    // Everything below reads through record, so a missing one ends here with a single row.
    if (!record)
        return {PropertyNode::initRow(localized("mft_record_title"), localized("value_invalid"), {})};
    const std::uint64_t r = record->absoluteOffset;
    const auto& h = record->header;
    const StageEdit stage = recordStage();
    auto at = [&](std::uint64_t k) { return FieldLocation{r, k, isEditable, stage}; };
    auto help = [](const char* key) { return localized(key); };
    auto decimal64 = [&](const char* key, const char* helpKey, std::uint64_t k, std::uint64_t value) {
        return fsFieldRow(localized(key), std::to_string(value), help(helpKey), r + k, isEditable, stage,
                          commitDecimalUInt64Field);
    };
    auto decimal16 = [&](const char* key, std::uint64_t k, std::uint16_t value, std::string helpText = {}) {
        return fsPlaced(makeDecimalUInt16FieldNode(localized(key), value, helpText, at(k)), r + k);
    };

    std::vector<PropertyNodePtr> rows;
    // The number and the start offset come from where the record was found, not from a field in
    // it, so these rows have no place to edit.
    rows.push_back(PropertyNode::initItalicRow(localized("mft_record_number_label"), std::to_string(mftRecordNumber), {}));
    rows.push_back(PropertyNode::initItalicRow(localized("start_offset_label"), fsHexText(r), {}));
    rows.push_back(PropertyNode::initGroup(
        localized("mft_multi_sector_header_group"),
        {fsPlaced(makeHexBytesFieldNode(localized("gpt_signature_label"), h.signatureValid ? "FILE0" : "????", {}, 4, at(0)), r),
         decimal16("mft_update_array_offset_label", 4, h.updateSequenceArrayOffset),
         decimal16("mft_update_array_size_label", 6, h.updateSequenceArraySize)},
        true));
    rows.push_back(decimal64("mft_logfile_sequence_number_label", "mft_logfile_sequence_number_help", 8, h.logFileSequenceNumber));
    rows.push_back(decimal16("mft_sequence_number_label", 16, h.sequenceNumber, help("mft_sequence_number_help")));
    rows.push_back(decimal16("mft_hard_link_count_label", 18, h.hardLinkCount, help("mft_hard_link_count_help")));
    rows.push_back(decimal16("mft_first_attribute_offset_label", 20, h.firstAttributeOffset));
    rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("mft_flags_label"), h.flags, {}, at(22), recordFlagsText), r + 22));
    rows.push_back(fsPlaced(makeDecimalUInt32FieldNode(localized("mft_bytes_in_use_label"), h.bytesInUse, {}, at(24)), r + 24));
    rows.push_back(fsPlaced(makeDecimalUInt32FieldNode(localized("mft_bytes_allocated_label"), h.bytesAllocated, {}, at(28)), r + 28));
    rows.push_back(decimal64("mft_base_record_reference_label", "mft_base_record_reference_help", 32, h.baseFileRecordReference));
    rows.push_back(decimal16("mft_next_attribute_number_label", 40, h.nextAttributeNumber));
    rows.push_back(decimal16("mft_reserved_label", 42, h.reserved));
    rows.push_back(fsPlaced(makeDecimalUInt32FieldNode(localized("mft_self_reference_record_number_label"),
                                                     h.selfReferenceRecordNumber,
                                                     help("mft_self_reference_record_number_help"), at(44)),
                          r + 44));
    // A stored number of 0 is not taken as a mismatch, since a record may simply not carry its own
    // number. Record 40 with a stored 41 gets the red row, with a stored 0 or 40 it doesn't.
    if (h.selfReferenceRecordNumber != 0 && std::uint64_t(h.selfReferenceRecordNumber) != mftRecordNumber) {
        auto mismatch = PropertyNode::initRow(localized("mft_self_reference_mismatch_label"), localized("value_yes"), {});
        mismatch->valueColor = PropertyColor::of(PropertyColor::Named::systemRed);
        rows.push_back(mismatch);
    }
    // Depends on the flag alone, not on the attributes found. The record's name isn't looked up
    // here, so the button's label also serves as the title.
    if (h.flags & kRecordIsDirectory) {
        FileSystemViewActions* host = actions;
        const std::uint64_t number = mftRecordNumber;
        rows.push_back(makeGoToNode(localized("ntfs_open_directory_label"), "", [host, number] {
            if (host)
                host->openNTFSDirectory(number, localized("ntfs_open_directory_label"));
        }, PropertyNode::ActionTargetKind::structure));
    }

    // The groups keep the order of the attributes in the record. A record without attributes still
    // gets the group, with nothing in it.
    std::vector<PropertyNodePtr> attributes;
    for (const auto& attribute : record->attributes)
        attributes.push_back(attributeGroup(attribute));
    rows.push_back(PropertyNode::initGroup(localized("ntfs_mft_record_attributes_group"), std::move(attributes), true));
    return rows;
}

} // namespace kx
