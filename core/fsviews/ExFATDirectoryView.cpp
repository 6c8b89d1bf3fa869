/*
 * Turns the parsed records of an exFAT directory into groups of property rows, one group per
 * record. The listing hands recordGroup on as the builder, and that method sends a record to the
 * file set, special entry or end marker path. Those paths lay out a slot's fields through
 * SlotRows, which reads each value from the slot's bytes and ties its row to the absolute offset
 * where an edit must land. Edits leave through a StageEdit closure: the plain one just stages,
 * while the one made in fileSetGroup can also ask the host to repair the set. The closures copy
 * the host pointer, which must outlive the rows.
 */
#include "fsviews/ExFATDirectoryView.h"

#include "filesystems/DOSDateTime.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "fsviews/ExFATEntrySetRepair.h"
#include "fsviews/FSViewRows.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/FieldValueParsers.h"

#include <memory>

namespace kx {

namespace {

constexpr std::uint8_t kAllocationBitmapCode = 0x01;
constexpr std::uint8_t kUpcaseTableCode = 0x02;
constexpr std::uint8_t kVolumeLabelCode = 0x03;
constexpr std::uint8_t kVolumeGUIDCode = 0x20;
constexpr std::uint8_t kTexFATPaddingCode = 0x21;
constexpr std::uint8_t kWindowsCEACLCode = 0x22;
// Tested against byte 1 of a stream extension slot.
constexpr std::uint8_t kNoFatChainFlag = 0x02;
constexpr std::uint16_t kDirectoryAttribute = 0x10;

const PropertyColor kRed = PropertyColor::of(PropertyColor::Named::systemRed);

// Builds the rows of one slot: every row sits at its field's absolute offset.
class SlotRows {
public:
    // Keeps a reference to the slot, so a SlotRows must not outlive it. The rows it makes may,
    // because their closures capture copied values and commit contexts, never this object or its
    // slot.
    SlotRows(const ExFATSlot& slot, bool editable, StageEdit stage, FileSystemViewActions* host)
        : slot_(slot), editable_(editable), stage_(std::move(stage)), host_(host) {}

    std::uint64_t at(std::uint64_t n) const { return slot_.absoluteOffset + n; }
    // Passes the slot's start and the relative offset separately, whereas context() below passes
    // their sum. For a slot at 4096 and field 24, at() gives 4120.
    FieldLocation location(std::uint64_t n) const { return FieldLocation{slot_.absoluteOffset, n, editable_, stage_}; }
    FieldCommitContext context(const std::string& title, std::uint64_t n) const { return {at(n), title, stage_}; }

    PropertyNodePtr entryType() const { return hexByte("exfat_f_entry_type", 0); }

    PropertyNodePtr hexByte(const char* key, std::uint64_t n) const {
        return placed(makeHexUInt8FieldNode(localized(key), readUInt8(slot_.bytes, std::int64_t(n)), {}, location(n)), n);
    }
    PropertyNodePtr hexWord(const char* key, std::uint64_t n) const {
        return placed(makeHexUInt16FieldNode(localized(key), readUInt16LE(slot_.bytes, std::int64_t(n)), {}, location(n)),
                      n);
    }
    // The count serves both as the number of bytes read and as the field width given to the row
    // builder, so the shown and the edited range stay the same.
    PropertyNodePtr hexBytes(const char* key, std::uint64_t n, std::size_t count) const {
        return makeHexBytesFieldNode(localized(key), readHexString(slot_.bytes, std::int64_t(n), std::int64_t(count)),
                                     {}, count, location(n));
    }
    PropertyNodePtr decimalByte(const char* key, std::uint64_t n) const {
        return textRow(key, n, std::to_string(readUInt8(slot_.bytes, std::int64_t(n))), commitDecimalUInt8Field);
    }
    PropertyNodePtr hex32(const char* key, std::uint64_t n) const {
        return textRow(key, n, fsHexText(readUInt32LE(slot_.bytes, std::int64_t(n))), commitHexUInt32Field);
    }
    PropertyNodePtr decimal64(const char* key, std::uint64_t n) const {
        return textRow(key, n, std::to_string(readUInt64LE(slot_.bytes, std::int64_t(n))), commitDecimalUInt64Field);
    }

    // Clusters 0 and 1 name no data: a plain number row that still takes edits.
    PropertyNodePtr firstCluster(bool noFatChain, std::uint64_t dataLength) const {
        // The stream extension, allocation bitmap and up-case table slots all hold their first
        // cluster at byte 20, so one method serves the three. The chain flag and length come from
        // the caller, because where they are found, or whether there is a flag at all, depends on
        // the kind of slot.
        constexpr std::uint64_t n = 20;
        const std::string title = localized("exfat_f_first_cluster");
        const std::uint32_t cluster = readUInt32LE(slot_.bytes, n);
        if (cluster < 2)
            return placed(makeDecimalUInt32FieldNode(title, cluster, {}, location(n)), n);
        // Stays empty in a read-only view, which leaves the row with navigation alone.
        std::function<bool(const std::string&)> commit;
        if (editable_)
            commit = [context = context(title, n)](const std::string& text) {
                return commitDecimalUInt32Field(text, context);
            };
        FileSystemViewActions* host = host_;
        return makeGoToNode(title, std::to_string(cluster),
                            [host, cluster, noFatChain, dataLength] {
                                if (host)
                                    host->openExFATClusterChain(cluster, noFatChain, dataLength);
                            },
                            PropertyNode::ActionTargetKind::structure, std::move(commit));
    }

    // The volume label: its character count at 1 and up to 11 UTF-16 units
    // at 2, staged as one edit so that the two cannot part.
    PropertyNodePtr volumeLabel(const std::u16string& units) const {
        constexpr std::uint64_t countOffset = 1;
        constexpr std::uint64_t nameOffset = 2;
        constexpr std::size_t nameBytes = 22;
        const std::string title = localized("exfat_f_volume_label");
        const std::string text = utf16UnitsToUTF8(units);
        if (!editable_)
            return placed(PropertyNode::initRow(title, text.empty() ? kFSEnDash : text, {}), nameOffset);
        // The row is placed at the name, but its commit context starts one byte earlier, at the
        // count. Typing "AB" stages 23 bytes: 02, 41 00, 42 00, then zeros up to the end of the
        // name field, so no unit of a longer old label is left behind. Text that can't be
        // converted, or that needs more than 11 units, is refused and nothing is staged.
        return placed(PropertyNode::initEditableRow(title, text, {},
                                                    [context = context(title, countOffset)](const std::string& typed) {
                                                        const auto typedUnits = utf16Units(typed);
                                                        if (!typedUnits || typedUnits->size() > nameBytes / 2)
                                                            return false;
                                                        // The braces build a vector of one element, the
                                                        // count byte; parentheses would take the number as a
                                                        // length.
                                                        Bytes bytes{std::uint8_t(typedUnits->size())};
                                                        for (char16_t unit : *typedUnits) {
                                                            bytes.push_back(std::uint8_t(unit));
                                                            bytes.push_back(std::uint8_t(unit >> 8));
                                                        }
                                                        bytes.resize(1 + nameBytes, 0);
                                                        context.stage(bytes);
                                                        return true;
                                                    }),
                      nameOffset);
    }

    // UTF-16 text of fieldBytes bytes at n, `units` of them shown.
    PropertyNodePtr utf16Text(const char* key, std::uint64_t n, std::size_t fieldBytes, const std::u16string& units) const {
        const std::string title = localized(key);
        const std::string text = utf16UnitsToUTF8(units);
        if (!editable_)
            return placed(PropertyNode::initRow(title, text.empty() ? kFSEnDash : text, {}), n);
        // The commit gets the width of the whole field, not the length of the shown text, so a
        // longer text can be typed than the one now stored.
        return placed(PropertyNode::initEditableRow(title, text, {},
                                                    [context = context(title, n), fieldBytes](const std::string& typed) {
                                                        return commitUTF16LETextField(typed, fieldBytes, context);
                                                    }),
                      n);
    }

    PropertyNodePtr timestamp(const char* key, std::uint64_t n) const {
        const std::string title = localized(key);
        const std::uint32_t value = readUInt32LE(slot_.bytes, std::int64_t(n));
        if (!editable_)
            return placed(PropertyNode::initRow(title, exFATTimestampRowText(value), {}), n);
        auto node = placed(PropertyNode::initRow(title, fsHexText(value), {}), n);
        node->editText = fsHexText(value);
        node->valueSuffix = "(" + exFATTimestampText(value) + ")";
        PropertyNode::DateTimeEditor editor;
        editor.mode = PropertyNode::DateTimeMode::dateTime;
        // A stored value that doesn't decode to a date, such as one with month 0, still gets an
        // editor, which opens at the DOS epoch.
        editor.initial = exFATTimestampToDate(value).value_or(dosEpoch());
        // The slot's UTC offset bytes are rows of their own and play no part in this conversion;
        // the editor takes the stored date and time as they are.
        editor.timeZone = "UTC";
        DateFieldFormat<std::uint32_t> format{
            [](std::chrono::sys_seconds date) -> std::optional<std::uint32_t> {
                const auto day = dosDateEncode(date);
                const auto time = dosTimeEncode(date);
                // A date that either half can't encode yields no value at all, so a half-converted
                // timestamp can't be produced.
                if (!day || !time)
                    return std::nullopt;
                // The date fills the upper 16 bits and the time the lower: day 0x5A21 and time
                // 0x6000 make 0x5A216000. In the little-endian field the time therefore comes
                // first.
                return std::uint32_t(*day) << 16 | *time;
            },
            [](std::uint32_t v) { return fsHexText(v); }, [](std::uint32_t v) { return exFATTimestampText(v); }};
        editor.commit = [format, context = context(title, n)](std::chrono::sys_seconds picked) {
            return commitDateTimeUInt32Field(picked, format, context);
        };
        node->dateTimeEditor = std::move(editor);
        return node;
    }

private:
    PropertyNodePtr placed(PropertyNodePtr node, std::uint64_t n) const { return fsPlaced(std::move(node), at(n)); }

    PropertyNodePtr textRow(const char* key, std::uint64_t n, const std::string& value, FieldCommit commit) const {
        return fsFieldRow(localized(key), value, {}, at(n), editable_, stage_, commit);
    }

    const ExFATSlot& slot_;
    bool editable_;
    StageEdit stage_;
    FileSystemViewActions* host_;
};

// Reads little-endian units and keeps zeros, leaving it to the caller whether they end the text.
// Unit i lies at offset + 2 * i, so offset 2 with 15 units covers bytes 2 to 31.
std::u16string unitsOf(const ExFATSlot& slot, std::int64_t offset, std::size_t count) {
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i)
        units.push_back(char16_t(readUInt16LE(slot.bytes, offset + std::int64_t(2 * i))));
    return units;
}

// Stages an edit and asks for nothing more. It serves slots outside file sets and, inside one, the
// stored checksum row. With no host the returned function is empty.
StageEdit plainStage(FileSystemViewActions* host) {
    if (!host)
        return {};
    return [host](std::uint64_t offset, const Bytes& bytes, const std::string& title) {
        host->stageEdit(offset, bytes, title);
    };
}

} // namespace

std::string exFATTimestampRowText(std::uint32_t value) {
    return fsHexText(value) + " (" + exFATTimestampText(value) + ")";
}

std::string ExFATDirectoryView::contentID() const {
    return fsContentID(firstCluster, loadGeneration, isEditable);
}

LazyPropertyListing ExFATDirectoryView::listing() const {
    return directoryListing(*this, records.size(), "exfat_directory_title", "exfat_directory_empty", &ExFATDirectoryView::recordGroup);
}

// A record holds one of three things, and the end marker is what remains after the first two
// tests; std::get would throw for anything else. Free special slots are coloured here but get
// their title suffix in specialEntryGroup, while fileSetGroup does both for itself.
PropertyNodePtr ExFATDirectoryView::recordGroup(std::size_t index) const {
    const ExFATDirectoryRecord& record = records.at(index);
    if (const auto* set = record.fileSet())
        return fileSetGroup(*set);
    if (const auto* slot = record.special()) {
        auto group = specialEntryGroup(*slot);
        if (slot->isFree())
            group->titleColor = kRed;
        return group;
    }
    return endOfDirectoryGroup(std::get<ExFATEndMarker>(record.content).slot);
}

PropertyNodePtr ExFATDirectoryView::fileSetGroup(const ExFATFileSet& set) const {
    FileSystemViewActions* host = actions;
    // Lists the slots by absolute offset, the primary first and then the secondaries in their
    // stored order. The closures copy it, since they run after this method has returned.
    ExFATEntrySetRepair repair;
    repair.slotOffsets.push_back(set.primary.absoluteOffset);
    for (const auto& slot : set.secondaries)
        repair.slotOffsets.push_back(slot.absoluteOffset);
    // Any edit inside the set breaks its checksum, so each one asks for the
    // repair; a written checksum itself is the user's and asks for none.
    auto setStage = [host, repair](bool nameEdit) -> StageEdit {
        if (!host)
            return {};
        return [host, repair, nameEdit](std::uint64_t offset, const Bytes& bytes, const std::string& title) {
            // The edit is staged before the repair is asked for, so the host already has the new
            // bytes when the request arrives.
            host->stageEdit(offset, bytes, title);
            if (exFATRepairChecksumWritten(repair, offset, bytes.size()))
                return;
            ExFATEntrySetRepair asked = repair;
            // Set for each row of a file name slot, its type and flags included, because the stage
            // is chosen per slot and not per field.
            asked.updatesName = nameEdit;
            host->addExFATSetRepair(asked);
        };
    };

    std::vector<PropertyNodePtr> children;
    // A set that yields no directory entry gets no navigation row, but its slots are still listed
    // below. The entry is copied because the button closures keep it.
    if (const auto entry = set.directoryEntry()) {
        const ExFATDirectoryEntry e = *entry;
        if (e.attributes & kDirectoryAttribute)
            children.push_back(makeGoToNode(localized("name_label"), e.name, [host, e] {
                if (host)
                    host->openExFATSubdirectory(e.firstCluster, e.name, e.noFatChain, e.dataLength);
            }, PropertyNode::ActionTargetKind::structure));
        else
            children.push_back(makeGoToNode(localized("exfat_entry_binary_view_label"), "", [host, e] {
                if (host)
                    host->jumpToExFATFile(e.firstCluster, e.dataLength,
                                          localizedFormat("node_hex_title_format", {e.name}));
            }, PropertyNode::ActionTargetKind::binary));
    }

    const ExFATSlot& p = set.primary;
    SlotRows primary(p, isEditable, setStage(false), host);
    // Computed from the slots as they were loaded, then compared with the little-endian word at
    // bytes 2 and 3 of the primary slot. The result only picks the mark in the italic row and
    // changes nothing stored.
    const std::uint16_t computed = exFATEntrySetChecksum(p, set.secondaries);
    const bool matches = computed == readUInt16LE(p.bytes, 2);
    // The rows cover the 32 bytes of the slot in order, the last one taking 7 bytes from 25. The
    // checksum row is built on the plain stage, unlike its neighbours, so a value typed there is
    // staged without a repair request.
    std::vector<PropertyNodePtr> fileRows{
        primary.entryType(),
        primary.decimalByte("exfat_f_secondary_count", 1),
        SlotRows(p, isEditable, plainStage(host), host).hexWord("exfat_f_set_checksum", 2),
        PropertyNode::initItalicRow(localized("exfat_f_set_checksum_computed"),
                                    fsHexText(computed) + (matches ? " \u2713" : " \u2717"), {}),
        primary.hexWord("exfat_f_file_attributes", 4),
        primary.hexWord("exfat_f_reserved1", 6),
        primary.timestamp("exfat_f_create_timestamp", 8),
        primary.timestamp("exfat_f_modified_timestamp", 12),
        primary.timestamp("exfat_f_accessed_timestamp", 16),
        primary.decimalByte("exfat_f_create_10ms", 20),
        primary.decimalByte("exfat_f_modified_10ms", 21),
        primary.hexByte("exfat_f_create_utc_offset", 22),
        primary.hexByte("exfat_f_modified_utc_offset", 23),
        primary.hexByte("exfat_f_accessed_utc_offset", 24),
        primary.hexBytes("exfat_f_reserved2", 25, 7)};
    children.push_back(PropertyNode::initGroup(localized("exfat_g_file_entry"), std::move(fileRows), true));

    int nameNumber = 0;
    for (const ExFATSlot& slot : set.secondaries) {
        const std::uint8_t code = slot.typeCode();
        // The empty test keeps slots without bytes away from the field layouts below. Codes other
        // than the two known ones are shown raw, in their place among the secondaries.
        if (slot.bytes.empty() || (code != kExFATStreamExtensionCode && code != kExFATFileNameCode)) {
            children.push_back(rawEntryGroup(slot, localized("exfat_g_secondary_entry")));
        } else if (code == kExFATStreamExtensionCode) {
            SlotRows x(slot, isEditable, setStage(false), host);
            // Flags of 0x03 have this bit set and 0x01 does not. The result goes with the data
            // length from byte 24 into the cluster button, so the host knows how to follow the
            // clusters and how far.
            const bool noFatChain = (readUInt8(slot.bytes, 1) & kNoFatChainFlag) != 0;
            children.push_back(PropertyNode::initGroup(
                localized("exfat_g_stream_extension"),
                {x.entryType(), x.hexByte("exfat_f_general_secondary_flags", 1), x.hexByte("exfat_f_reserved1", 2),
                 x.decimalByte("exfat_f_name_length", 3), x.hexWord("exfat_f_name_hash", 4),
                 x.hexWord("exfat_f_reserved2", 6), x.decimal64("exfat_f_valid_data_length", 8),
                 x.hex32("exfat_f_reserved3", 16), x.firstCluster(noFatChain, readUInt64LE(slot.bytes, 24)),
                 x.decimal64("exfat_f_data_length", 24)},
                true));
        } else {
            SlotRows name(slot, isEditable, setStage(true), host);
            // One slot carries 15 units, 30 bytes from byte 2, so a longer name runs over several
            // slots and each gets its own numbered group.
            std::u16string units = unitsOf(slot, 2, 15);
            // Only zeros at the end are dropped: a slot holding "a.txt" shrinks from 15 units to
            // 5, while a zero between other units stays.
            while (!units.empty() && units.back() == 0)
                units.pop_back();
            children.push_back(PropertyNode::initGroup(
                localizedFormat("exfat_g_file_name_format", {++nameNumber}),
                {name.entryType(), name.hexByte("exfat_f_general_secondary_flags", 1),
                 name.utf16Text("exfat_f_file_name", 2, 30, units)},
                false));
        }
    }

    const std::string name = set.name();
    std::string title = name.empty() ? localized("exfat_unnamed") : name;
    if (p.isFree())
        title += localized("exfat_deleted_suffix");
    auto group = PropertyNode::initGroup(title, std::move(children), true);
    if (p.isFree())
        group->titleColor = kRed;
    return group;
}

// One type byte and 31 raw bytes make up the whole 32-byte slot, so each byte stays visible and
// editable even when the layout is not known.
PropertyNodePtr ExFATDirectoryView::rawEntryGroup(const ExFATSlot& slot, const std::string& title) const {
    SlotRows rows(slot, isEditable, plainStage(actions), actions);
    return PropertyNode::initGroup(title, {rows.entryType(), rows.hexBytes("exfat_f_raw_bytes", 1, 31)}, false);
}

// Has the same split as a raw entry, but names the remaining 31 bytes as reserved.
PropertyNodePtr ExFATDirectoryView::endOfDirectoryGroup(const ExFATSlot& slot) const {
    SlotRows rows(slot, isEditable, plainStage(actions), actions);
    return PropertyNode::initGroup(localized("exfat_g_end_of_directory"),
                                   {rows.entryType(), rows.hexBytes("exfat_f_reserved", 1, 31)}, false);
}

PropertyNodePtr ExFATDirectoryView::specialEntryGroup(const ExFATSlot& slot) const {
    // A free slot goes through the same switch as one in use and keeps its field layout; the
    // suffix is what marks its title.
    const std::string suffix = slot.isFree() ? localized("exfat_deleted_suffix") : std::string{};
    SlotRows r(slot, isEditable, plainStage(actions), actions);
    auto group = [&](const char* key, std::vector<PropertyNodePtr> rows) {
        return PropertyNode::initGroup(localized(key) + suffix, std::move(rows), true);
    };
    // Read before the kind is known, but used just by the bitmap and up-case table cases, where
    // bytes 24 to 31 hold a length. In the other layouts those bytes mean something else.
    const std::uint64_t dataLength = readUInt64LE(slot.bytes, 24);
    switch (slot.typeCode()) {
    case kAllocationBitmapCode:
        // This slot's layout has no row for a chain flag, so the cluster button gets false; the
        // up-case table below does the same.
        return group("exfat_g_allocation_bitmap",
                     {r.entryType(), r.hexByte("exfat_f_bitmap_flags", 1), r.hexBytes("exfat_f_reserved", 2, 18),
                      r.firstCluster(false, dataLength), r.decimal64("exfat_f_data_length", 24)});
    case kUpcaseTableCode:
        return group("exfat_g_upcase_table",
                     {r.entryType(), r.hexBytes("exfat_f_reserved1", 1, 3), r.hex32("exfat_f_table_checksum", 4),
                      r.hexBytes("exfat_f_reserved2", 8, 12), r.firstCluster(false, dataLength),
                      r.decimal64("exfat_f_data_length", 24)});
    case kVolumeLabelCode: {
        // Zero units inside the count stay: the label is what the count says.
        const std::size_t count = std::min<std::size_t>(readUInt8(slot.bytes, 1), 11);
        // A count byte of 200 is read as 11 units. These take 22 bytes from byte 2 and end at byte
        // 23, which is why the reserved bytes start at 24. The raw count still shows in its own
        // row.
        return group("exfat_g_volume_label",
                     {r.entryType(), r.decimalByte("exfat_f_character_count", 1),
                      r.volumeLabel(unitsOf(slot, 2, count)),
                      r.hexBytes("exfat_f_reserved", 24, 8)});
    }
    case kVolumeGUIDCode:
        // The fields follow each other without gaps: the identifier takes 16 bytes from 6, and the
        // 10 reserved bytes from 22 end the slot.
        return group("exfat_g_volume_guid",
                     {r.entryType(), r.decimalByte("exfat_f_secondary_count", 1), r.hexWord("exfat_f_set_checksum", 2),
                      r.hexWord("exfat_f_general_primary_flags", 4), r.hexBytes("exfat_f_volume_guid", 6, 16),
                      r.hexBytes("exfat_f_reserved", 22, 10)});
    case kTexFATPaddingCode: return rawEntryGroup(slot, localized("exfat_g_texfat_padding") + suffix);
    case kWindowsCEACLCode: return rawEntryGroup(slot, localized("exfat_g_windows_ce_acl") + suffix);
    // Codes not listed above still give a group, so each special slot of the directory appears in
    // the view.
    default: return rawEntryGroup(slot, localized("exfat_g_unknown_entry") + suffix);
    }
}

} // namespace kx
