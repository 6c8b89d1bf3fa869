/*
 * Turns one attribute of an MFT record into a property group: the common header fields, the
 * resident or non-resident fields, the decoded data runs and a button that jumps to the content. A
 * header field's disk offset is the sum of the record's start, the attribute's offset in the
 * record and the field's own offset. Edits go through the StageEdit from recordStage(), while
 * buttons call the actions object. A resident $STANDARD_INFORMATION value also gets decoded rows
 * from standardInformationRows(), which relies on the length check made here.
 */
#include "fsviews/NTFSMFTRecordView.h"

#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewRows.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldBuilders.h"

#include <limits>

namespace kx {

namespace {

constexpr std::uint32_t kStandardInformationType = 0x10;
// The short form of $STANDARD_INFORMATION. The rows always read from it end at byte 36 (four
// 8-byte times and 4 bytes of flags), so this minimum keeps those reads inside the value.
constexpr std::size_t kShortStandardInformation = 48;
constexpr std::uint16_t kSparseFlag = 0x8000;
constexpr std::uint16_t kEncryptedFlag = 0x4000;

std::string attributeFlagsText(std::uint64_t flags) {
    return fsFlagsText(flags,
                       {{kNTFSCompressionMask, "ntfs_attribute_flag_compressed"}, {kSparseFlag, "ntfs_attribute_flag_sparse"},
                        {kEncryptedFlag, "ntfs_attribute_flag_encrypted"}},
                       "ntfs_attribute_flag_none");
}

} // namespace

// The nodes outlive this call, so their callbacks capture host, offsets, titles and stage by
// value. The helper lambdas below capture by reference and must not be stored in a node. host is a
// raw pointer and has to stay valid as long as a button can be pressed.
PropertyNodePtr NTFSMFTRecordView::attributeGroup(const NTFSAttribute& a) const {
    const std::uint64_t r = record ? record->absoluteOffset : 0;
    // A record at 0x4000 with an attribute at offset 56 gives b = 0x4038, so the flags at 12 lie
    // at 0x4044. Without a record r is 0 and the offsets count from the record's start.
    const std::uint64_t b = r + std::uint64_t(a.offsetInRecord);
    const StageEdit stage = recordStage();
    FileSystemViewActions* host = actions;
    // FieldLocation takes the base and the field offset separately, whereas fsFieldRow and
    // fsPlaced take the sum b + k.
    auto at = [&](std::uint64_t k) { return FieldLocation{b, k, isEditable, stage}; };
    auto text = [&](const char* key, std::uint64_t k, const std::string& value, FieldCommit commit, const char* helpKey = nullptr) {
        return fsFieldRow(localized(key), value, helpKey ? localized(helpKey) : std::string{}, b + k, isEditable, stage, commit);
    };
    auto decimal32 = [&](const char* key, std::uint64_t k, std::uint32_t value) {
        return fsPlaced(makeDecimalUInt32FieldNode(localized(key), value, {}, at(k)), b + k);
    };
    auto decimal16 = [&](const char* key, std::uint64_t k, std::uint16_t value) {
        return fsPlaced(makeDecimalUInt16FieldNode(localized(key), value, {}, at(k)), b + k);
    };

    const std::string displayName = a.typeName() + (a.name.empty() ? "" : " (" + a.name + ")");
    // These fields, like the name, flags and instance rows below, have the same offsets in both
    // forms. From byte 16 on the layout depends on the form.
    std::vector<PropertyNodePtr> rows{
        text("ntfs_attribute_type_raw_label", 0, fsHexText(a.type), commitHexUInt32Field),
        decimal32("ntfs_attribute_record_length_label", 4, a.recordLength),
        fsPlaced(makeHexUInt8FieldNode(localized("ntfs_attribute_non_resident_flag_label"), a.nonResidentFlagRaw, {}, at(8)), b + 8),
        text("ntfs_attribute_name_length_label", 9, std::to_string(a.nameLength), commitDecimalUInt8Field)};
    // Length 0 means an unnamed attribute, so the name offset and the name get no rows.
    if (a.nameLength >= 1) {
        rows.push_back(text("ntfs_attribute_name_offset_label", 10, std::to_string(a.nameOffset), commitDecimalUInt16Field));
        const std::string nameTitle = localized("ntfs_attribute_name_value_label");
        const std::uint64_t nameAt = b + std::uint64_t(a.nameOffset);
        // nameLength counts UTF-16 code units, so a length of 4 is a field of 8 bytes.
        const std::size_t fieldBytes = std::size_t(a.nameLength) * 2;
        // The decoded name can be empty although its length is not 0. The read-only row then shows
        // a dash, but the editable row keeps the empty text, because a dash there would be
        // editable as part of the name.
        if (!isEditable)
            rows.push_back(fsPlaced(PropertyNode::initRow(nameTitle, a.name.empty() ? kFSEnDash : a.name, {}), nameAt));
        else
            rows.push_back(fsPlaced(PropertyNode::initEditableRow(nameTitle, a.name, {},
                                                                [context = FieldCommitContext{nameAt, nameTitle, stage}, fieldBytes](
                                                                    const std::string& typed) {
                                                                    return commitUTF16LETextField(typed, fieldBytes, context);
                                                                }),
                                  nameAt));
    }
    rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("ntfs_attribute_flags_label"), a.flags, {}, at(12), attributeFlagsText),
                          b + 12));
    rows.push_back(decimal16("ntfs_attribute_instance_label", 14, a.instance));

    if (a.isResident) {
        // The resident form keeps this size in 4 bytes at 16, the non-resident form in 8 bytes at
        // 48.
        rows.push_back(decimal32("ntfs_attribute_real_size_label", 16, std::uint32_t(a.realSize)));
        // The value rows are placed by this offset, so without it the offset, padding and value
        // rows are all left out.
        if (a.residentValueOffsetInAttribute) {
            const std::uint64_t valueAt = b + std::uint64_t(*a.residentValueOffsetInAttribute);
            rows.push_back(text("ntfs_attribute_value_offset_label", 20, std::to_string(*a.residentValueOffsetInAttribute),
                                commitDecimalUInt16Field));
            if (a.residentPaddingRaw)
                rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("ntfs_attribute_resident_padding_label"),
                                                             *a.residentPaddingRaw, {}, at(22)),
                                      b + 22));
            if (a.type == kStandardInformationType && a.residentValue && a.residentValue->size() >= kShortStandardInformation) {
                const auto si = standardInformationRows(*a.residentValue, valueAt);
                rows.insert(rows.end(), si.begin(), si.end());
            }
            // The raw bytes are shown in addition to the decoded rows, so the bytes of a
            // $STANDARD_INFORMATION value can be reached through two rows.
            if (a.residentValue && !a.residentValue->empty())
                rows.push_back(fsPlaced(makeHexBytesFieldNode(localized("ntfs_attribute_raw_value_label"),
                                                            readHexString(*a.residentValue, 0, std::int64_t(a.residentValue->size())),
                                                            {}, a.residentValue->size(), FieldLocation{valueAt, 0, isEditable, stage}),
                                      valueAt));
        }
    } else {
        // Adds a row just for a value that is present. It appends to rows directly, so the order
        // of the calls is the order on screen.
        auto optional64 = [&](const char* key, std::uint64_t k, const std::optional<std::uint64_t>& value, const char* helpKey = nullptr) {
            if (value)
                rows.push_back(text(key, k, std::to_string(*value), commitDecimalUInt64Field, helpKey));
        };
        optional64("ntfs_attribute_lowest_vcn_label", 16, a.lowestVCN);
        optional64("ntfs_attribute_highest_vcn_label", 24, a.highestVCN);
        if (a.runArrayOffset)
            rows.push_back(text("ntfs_attribute_run_array_offset_label", 32, std::to_string(*a.runArrayOffset), commitDecimalUInt16Field));
        if (a.compressionUnitSize)
            rows.push_back(decimal16("ntfs_attribute_compression_unit_label", 34, *a.compressionUnitSize));
        if (a.nonResidentPaddingRaw)
            rows.push_back(text("ntfs_attribute_non_resident_padding_label", 36, fsHexText(*a.nonResidentPaddingRaw), commitHexUInt32Field));
        rows.push_back(text("ntfs_attribute_allocated_size_label", 40, std::to_string(a.allocatedSize), commitDecimalUInt64Field));
        rows.push_back(text("ntfs_attribute_real_size_label", 48, std::to_string(a.realSize), commitDecimalUInt64Field));
        optional64("ntfs_attribute_valid_data_length_label", 56, a.validDataLength, "ntfs_attribute_valid_data_length_help");
        // Bytes 64 to 71 hold this field in the longer header of compressed or sparse attributes.
        // In the 64-byte header the name or the run list can begin there, so the row depends on
        // the optional value.
        optional64("ntfs_attribute_total_allocated_label", 64, a.totalAllocated, "ntfs_attribute_total_allocated_help");
    }

    // Decoded runs are plain rows: on disk a run is packed into a variable number of bytes, so its
    // count and LCN have no fixed field to edit. A run without an LCN is sparse and occupies no
    // clusters.
    if (a.nonResidentRuns && !a.nonResidentRuns->empty()) {
        std::vector<PropertyNodePtr> runs;
        for (std::size_t i = 0; i < a.nonResidentRuns->size(); ++i) {
            const auto& run = (*a.nonResidentRuns)[i];
            runs.push_back(PropertyNode::initGroup(
                localizedFormat("ntfs_data_run_title_format", {std::int64_t(i)}),
                {PropertyNode::initRow(localized("ntfs_data_run_cluster_count_label"), std::to_string(run.clusterCount), {}),
                 PropertyNode::initRow(localized("ntfs_data_run_lcn_label"),
                                       run.lcn ? std::to_string(*run.lcn) : localized("ntfs_data_run_sparse_value"), {})},
                true));
        }
        rows.push_back(PropertyNode::initGroup(localized("ntfs_attribute_data_runs_group"), std::move(runs), true));
        // The subtraction is signed, so an offset past the end of the attribute gives a negative
        // number and no button. With a record length of 72 and an offset of 64 the button covers 8
        // bytes, which can include padding after the end of the list.
        if (a.runArrayOffset && std::int64_t(a.recordLength) - *a.runArrayOffset >= 1) {
            const std::uint64_t runsAt = b + std::uint64_t(*a.runArrayOffset);
            const std::uint64_t length = a.recordLength - std::uint64_t(*a.runArrayOffset);
            const std::string runListTitle = localized("ntfs_attribute_raw_run_list_label");
            rows.push_back(makeGoToNode(localized("ntfs_entry_binary_view_label") + " (" + runListTitle + ")", "",
                                        [host, runsAt, length, runListTitle] {
                                            if (host)
                                                host->jumpToNTFSAttributeBytes(runsAt, length, runListTitle);
                                        },
                                        PropertyNode::ActionTargetKind::binary));
        }
    }

    // Resident content lies inside the record itself. Otherwise the jump goes to where the runs
    // place VCN 0, using the cluster size in bytes (512 * 8 = 4096, for example) and the start of
    // the volume. If no position results, the button is left out.
    std::optional<std::uint64_t> position;
    if (a.isResident && a.residentValueOffsetInRecord)
        position = r + std::uint64_t(*a.residentValueOffsetInRecord);
    else if (a.nonResidentRuns)
        position = ntfsByteOffsetOfVCN(0, *a.nonResidentRuns, std::uint64_t(ntfs.bytesPerSector) * ntfs.sectorsPerCluster,
                                       volumeStartOffset);
    if (position) {
        const std::uint64_t where = *position;
        const std::optional<std::uint64_t> count = a.firstExtentByteLength(ntfs);
        // Compressed units are not decoded: the jump shows them as what they are.
        const bool compressed = !a.isResident && (a.flags & kNTFSCompressionMask) != 0;
        const std::string title =
            localizedFormat(compressed ? "ntfs_attribute_compressed_hex_title_format" : "node_hex_title_format", {displayName});
        const char* label = compressed ? "ntfs_entry_compressed_binary_view_label" : "ntfs_entry_binary_view_label";
        rows.push_back(makeGoToNode(localized(label), "", [host, where, count, title] {
            if (host)
                host->jumpToNTFSAttributeBytes(where, count, title);
        }, PropertyNode::ActionTargetKind::binary));
    }

    // The size is unsigned but the format takes a signed number; without the limit, 2^64 - 1 would
    // show as -1.
    const std::int64_t size = std::int64_t(std::min<std::uint64_t>(a.realSize, std::numeric_limits<std::int64_t>::max()));
    return PropertyNode::initGroup(displayName + " \u2014 " +
                                       localized(a.isResident ? "ntfs_attribute_resident_label" : "ntfs_attribute_non_resident_label") +
                                       ", " + localizedFormat("byte_count_format", {size}),
                                   std::move(rows), true);
}

} // namespace kx
