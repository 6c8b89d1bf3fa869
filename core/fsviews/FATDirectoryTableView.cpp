/*
 * Turns the parsed slots of a FAT directory into property rows. listing() moves the view into
 * shared storage, and slotRows then builds the rows of one slot each time they are asked for. A
 * long-name slot becomes one group; an 8.3 entry becomes rows in the order of its on-disk fields,
 * with navigation rows after the start cluster. Typed text is parsed into bytes and leaves through
 * the stage callback with its absolute offset. Row callbacks hold the actions pointer and copied
 * values, so they do not need the view itself.
 */
#include "fsviews/FATDirectoryTableView.h"

#include "filesystems/DOSDateTime.h"
#include "filesystems/fat/FATVolumeLabelEntry.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewRows.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/FieldValueParsers.h"

#include <cstdio>
#include <memory>

namespace kx {

namespace {

// The raw byte is appended even when no attribute is named, so unnamed bits remain visible.
std::string attributeText(std::uint8_t attributes, const std::string& label) {
    return (label.empty() ? localized("dir_entry_attributes_none_label") : label) + " (" + fsHexText(attributes) + ")";
}

// An edit row of a DOS time or date word at offset.
PropertyNodePtr dosWordRow(const std::string& title, std::uint16_t word, bool isTime, const FieldLocation& location) {
    // Captures isTime by value because the commit format below keeps a copy of this function after
    // the row is built.
    auto text = [isTime](std::uint16_t value) { return isTime ? fatTimeText(value) : dosDateText(value); };
    if (!location.editable)
        return PropertyNode::initRow(title, fsHexText(word) + " (" + text(word) + ")", {});
    // Here the hex word alone is the editable text, and its decoded meaning moves to the suffix;
    // the read-only row above joins both in one value.
    auto node = PropertyNode::initRow(title, fsHexText(word), {});
    node->editText = fsHexText(word);
    node->valueSuffix = "(" + text(word) + ")";
    PropertyNode::DateTimeEditor editor;
    editor.mode = isTime ? PropertyNode::DateTimeMode::time : PropertyNode::DateTimeMode::date;
    // A word that does not decode to a valid time or date, such as a date with month 0, still
    // needs a starting point for the picker, so the DOS epoch is used.
    editor.initial = (isTime ? dosTimeToDate(word) : dosDateToDate(word)).value_or(dosEpoch());
    // DOS words carry no time zone. A fixed UTC keeps the clock fields from shifting between
    // decoding, picking and encoding.
    editor.timeZone = "UTC";
    DateFieldFormat<std::uint16_t> format{
        [isTime](std::chrono::sys_seconds date) { return isTime ? dosTimeEncode(date) : dosDateEncode(date); },
        [](std::uint16_t value) { return fsHexText(value); }, text};
    // The context is copied into the callback, since location need not live as long as the node.
    editor.commit = [format, context = FieldCommitContext{location.fieldOffset(), title, location.onStageEdit}](
                        std::chrono::sys_seconds picked) { return commitDateTimeUInt16Field(picked, format, context); };
    node->dateTimeEditor = std::move(editor);
    return node;
}

// The 11 name bytes from typed text: trimmed, upper-cased, ASCII only, each part cut to fit.
std::optional<Bytes> shortNameBytes(std::string_view typed) {
    std::string text(trimHorizontalWhitespace(typed));
    if (text.empty())
        return std::nullopt;
    for (char& c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
        // and pass the test.
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    // The first dot separates the parts, so "a.b.c" gives the name "A" and the extension "B.C".
    const auto dot = text.find('.');
    std::string name = text.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string{} : text.substr(dot + 1);
    // resize both pads and cuts: "readme.text" becomes "README" with two blanks, then "TEX", which
    // makes 11 bytes without the dot.
    name.resize(8, ' ');
    extension.resize(3, ' ');
    const std::string joined = name.substr(0, 8) + extension.substr(0, 3);
    return Bytes(joined.begin(), joined.end());
}

// A volume-label entry's 11 bytes from typed text: a label the format
// allows, as typed, padded with blanks; no name and extension.
std::optional<Bytes> labelNameBytes(std::string_view typed) {
    if (!isValidFATVolumeLabel(typed)) return std::nullopt;
    Bytes bytes(typed.begin(), typed.end());
    bytes.resize(11, ' ');
    return bytes;
}

} // namespace

const std::vector<PropertyOption>& fatAttributePickerOptions() {
    // Built on first use and then shared by the attribute picker of every row. The values 0 to 63
    // cover each combination of the six low attribute bits. The first text of an option is in the
    // same hex form as the picker's current value, so the two can be matched.
    static const std::vector<PropertyOption> options = [] {
        std::vector<PropertyOption> made;
        for (unsigned i = 0; i < 64; ++i)
            made.push_back({fsHexText(i), attributeText(std::uint8_t(i), fatAttributeLabel(std::uint8_t(i)))});
        return made;
    }();
    return options;
}

std::string fatTimeText(std::uint16_t word) {
    char buffer[16];
    // Hours are in bits 11 to 15, minutes in bits 5 to 10, and the low five bits count two-second
    // steps. 0x645A gives 12, 34 and 26 steps, so "12:34:52". Values are not range-checked: 0xFFFF
    // prints "31:63:62".
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", unsigned(word >> 11), unsigned((word >> 5) & 0x3F),
                  unsigned((word & 0x1F) * 2));
    return buffer;
}

// The identifier changes with the directory, with a reload and with a switch of the edit mode.
std::string FATDirectoryTableView::contentID() const {
    return fsContentID(directoryOffset, loadGeneration, isEditable);
}

std::string FATDirectoryTableView::title() const {
    switch (fsType) {
    case DiskFileSystemType::fat12: return localized("dir_table_title_fat12");
    case DiskFileSystemType::fat16: return localized("dir_table_title_fat16");
    case DiskFileSystemType::fat32: return localized("dir_table_title_fat32");
    case DiskFileSystemType::exFAT: return localized("dir_table_title_exfat");
    case DiskFileSystemType::ntfs: return localized("dir_table_title_ntfs");
    default: return localized("dir_table_title_unknown");
    }
}

// Copies the view and runs the overload below on the temporary, so the caller's view keeps its
// slots.
LazyPropertyListing FATDirectoryTableView::listing() const& { return FATDirectoryTableView(*this).listing(); }

LazyPropertyListing FATDirectoryTableView::listing() && {
    LazyPropertyListing listing;
    // Identifier, title, slot count and the empty test all have to be read before the view is
    // moved from further down.
    listing.contentID = contentID();
    listing.rootTitle = title();
    listing.itemCount = slots.size();
    listing.bareWhenEmpty = true;
    if (slots.empty())
        listing.leadingRows = {PropertyNode::initRow(listing.rootTitle, localized("dir_table_empty_sector"), {})};
    // The rows share the view, so a listing outlives the value it came from.
    listing.itemRows = [view = std::make_shared<const FATDirectoryTableView>(std::move(*this))](std::size_t i) {
        return view->slotRows(i);
    };
    return listing;
}

std::vector<PropertyNodePtr> FATDirectoryTableView::slotRows(std::size_t index) const {
    // An index past the end gives no rows instead of failing.
    if (index >= slots.size())
        return {};
    // The callbacks copy this pointer rather than capture the view, so they stay usable for as
    // long as the actions object lives.
    FileSystemViewActions* host = actions;
    StageEdit stage;
    // Stays an empty function when there are no actions.
    if (host)
        stage = [host](std::uint64_t offset, const Bytes& bytes, const std::string& title) {
            host->stageEdit(offset, bytes, title);
        };
    // Captures by reference and is therefore only for use within this call; the FieldLocation it
    // returns holds its own copy of stage.
    auto at = [&](std::uint64_t offset) { return FieldLocation{offset, 0, isEditable, stage}; };

    if (const auto* lfn = slots[index].longFileNameFragment()) {
        std::vector<PropertyNodePtr> children{
            PropertyNode::initRow(localized("vfat_lfn_label"), lfn->name, {}),
            makeHexBytesFieldNode(localized("vfat_lfn_raw_bytes_label"),
                                  readHexString(lfn->rawBytes, 0, std::int64_t(lfn->rawBytes.size())), {},
                                  lfn->rawBytes.size(), at(lfn->absoluteOffset))};
        return {PropertyNode::initGroup(localized("vfat_entry_group"), std::move(children), true)};
    }

    // The dereference relies on a slot that is not a long-name fragment holding an 8.3 entry.
    const FATDirectoryEntry& e = *slots[index].entry();
    const std::uint64_t o = e.absoluteOffset;
    const bool fat32 = fsType == DiskFileSystemType::fat32;
    std::vector<PropertyNodePtr> rows;

    // A zero first name byte marks the end of the used entries. hasNameBytes is tested first, so
    // nameBytes is not read when it is absent.
    const bool noMore = e.hasNameBytes && e.nameBytes[0] == 0;
    rows.push_back(PropertyNode::initGroup(
        localized("dir_entry_first_byte_group"),
        {PropertyNode::initRow(localized("dir_entry_no_more_entries_label"), fsTruthText(noMore), {}),
         PropertyNode::initRow(localized("dir_entry_first_byte_e5_label"), fsTruthText(e.firstByteIsEscapedE5), {}),
         PropertyNode::initRow(localized("dir_entry_dot_directory_label"), fsTruthText(e.isDotEntry), {}),
         PropertyNode::initRow(localized("dir_entry_deleted_label"), fsTruthText(e.isDeleted), {})},
        false));

    const std::string nameTitle = localized("dir_entry_name_label");
    auto nameRow = PropertyNode::initRow(nameTitle, e.shortName, {});
    nameRow->fieldOffset = o;
    if (isEditable)
        nameRow->onCommitText = [context = FieldCommitContext{o, nameTitle, stage},
                                 label = e.isVolumeLabel()](const std::string& text) {
            // The parser is chosen by the entry's kind when the row is built. A volume label uses
            // its 11 bytes as one run, while a file name is split at the dot into 8 and 3.
            return commitParsedBytes(text, label ? labelNameBytes : shortNameBytes, context);
        };
    if (e.isDeleted)
        nameRow->valueColor = PropertyColor::of(PropertyColor::Named::systemRed);
    rows.push_back(nameRow);

    const std::string attributesTitle = localized("dir_entry_attributes_label");
    if (isEditable)
        rows.push_back(PropertyNode::initPicker(
            attributesTitle, fsHexText(e.attributes), fatAttributePickerOptions(), {},
            [context = FieldCommitContext{o + 11, attributesTitle, stage}](const std::string& text) {
                // Accepts exactly one byte in hex, the form in which the picker options carry
                // their values.
                return commitParsedBytes(text, [](std::string_view t) { return parseHexBytes(t, 1); }, context);
            }));
    else
        rows.push_back(PropertyNode::initRow(attributesTitle, attributeText(e.attributes, e.attributeLabel()), {}));

    rows.push_back(fsPlaced(makeHexUInt8FieldNode(localized("dir_entry_cpm_attributes_label"), e.cpmAttributeByte, {}, at(o + 12)), o + 12));
    // One ASCII character; an empty text stores a space.
    rows.push_back(makeASCIITextFieldNode(localized("dir_entry_novell_deleted_char_label"), e.novellDeletedFirstChar,
                                          {}, 1, at(o + 13)));
    rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("dir_entry_dr_dos_date_label"), e.drDosDate, {}, at(o + 14)), o + 14));
    rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("dir_entry_flexos_date_label"), e.flexOSDate, {}, at(o + 16)), o + 16));
    rows.push_back(fsPlaced(makeHexUInt16FieldNode(localized("dir_entry_user_id_label"), e.userID, {}, at(o + 18)), o + 18));
    // The word at offset 20 is the high half of the start cluster on FAT32 only; elsewhere it is
    // labelled as a legacy permissions field.
    rows.push_back(fsPlaced(makeDecimalUInt16FieldNode(
        localized(fat32 ? "dir_entry_hiword_cluster_label" : "dir_entry_other_systems_permissions_label"),
        e.highWordOrLegacyField, {}, at(o + 20)), o + 20));
    rows.push_back(fsPlaced(dosWordRow(localized("dir_entry_modified_time_label"), e.modifiedTimeRaw, true, at(o + 22)), o + 22));
    rows.push_back(fsPlaced(dosWordRow(localized("dir_entry_modified_date_label"), e.modifiedDateRaw, false, at(o + 24)), o + 24));

    // The field at offset 26 is 16 bits wide, so on FAT32 just the low half is shown and edited.
    // Start cluster 74565 (0x12345) shows as 9029 (0x2345), with the 1 in the row for the high
    // word.
    const std::string clusterText = std::to_string(fat32 ? (e.startCluster & 0xFFFF) : e.startCluster);
    const std::string clusterTitle =
        localized(fat32 ? "dir_entry_loword_cluster_fat_label" : "dir_entry_cluster_fat1216_label");
    // Left empty for a read-only view, which gives the row its navigation without an editor.
    std::function<bool(const std::string&)> clusterCommit;
    if (isEditable)
        clusterCommit = [context = FieldCommitContext{o + 26, clusterTitle, stage}](const std::string& text) {
            return commitDecimalUInt16Field(text, context);
        };
    // Navigation uses the whole cluster number, not the low half shown in the row.
    const std::uint32_t cluster = e.startCluster;
    rows.push_back(makeGoToNode(
        clusterTitle, clusterText,
        [host, cluster] {
            if (host)
                host->openFATTable(std::int64_t(cluster),
                                   localizedFormat("fat_table_cluster_title_format", {std::uint32_t(cluster)}));
        },
        PropertyNode::ActionTargetKind::structure, std::move(clusterCommit)));

    // Without a data offset there is nowhere to jump, so both the subdirectory and the binary view
    // rows are left out.
    const auto dataOffset = e.dataByteOffset(fat);
    if (dataOffset) {
        // dataByteOffset counts from the start of the volume, while the actions take absolute
        // offsets.
        const std::uint64_t absolute = volumeStartOffset + *dataOffset;
        const std::string name = e.shortName;
        // 0x10 is the directory attribute bit.
        if (e.attributes & 0x10) {
            const std::string openTitle = localizedFormat("dir_entry_open_subdirectory_format", {name});
            // "." refers to the directory already on show, so its row stays but has nothing to
            // open.
            if (name == ".")
                rows.push_back(PropertyNode::initInactiveAction(openTitle, clusterText,
                                                                localized("action_button_empty_label"),
                                                                PropertyNode::ActionTargetKind::structure));
            else
                rows.push_back(makeGoToNode(openTitle, clusterText, [host, absolute, name] {
                    if (host)
                        host->openFATSubdirectory(absolute, name);
                }, PropertyNode::ActionTargetKind::structure));
        }
        rows.push_back(makeGoToNode(localized("dir_entry_cluster_binary_view_label"), clusterText,
                                    [host, absolute, name] {
                                        if (host)
                                            host->jumpToHex(absolute, localizedFormat("node_hex_title_format", {name}));
                                    },
                                    PropertyNode::ActionTargetKind::binary));
    }
    rows.push_back(fsPlaced(makeDecimalUInt32FieldNode(localized("dir_entry_file_size_label"), e.fileSize, {}, at(o + 28)), o + 28));
    return rows;
}

} // namespace kx
