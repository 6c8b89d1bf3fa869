/*
 * Turns a parsed ISO 9660 volume descriptor into property rows, for both the primary and the
 * Joliet form. isoDescriptorNodes wraps the context and the descriptor's base offset in an
 * ISORows, whose helpers add that base to each field's relative offset. Typed text goes to a
 * commit function, which parses it, encodes it in the byte order the field needs and stages the
 * bytes. The layout argument selects the Joliet labels and read-only identifiers, and supplies
 * extra rows and the action that opens the root directory.
 */
#include "diskpanel/ISODescriptorRows.h"

#include "diskpanel/DiskPanelRows.h"
#include "filesystems/iso9660/ISO9660Format.h"
#include "foundation/CheckedMath.h"
#include "propertygrid/FieldBuilders.h"

namespace kx {

namespace {

// Byte positions from the start of the descriptor. The gaps show how numbers are stored: the
// sector count runs from 80 to 88, eight bytes for a 32-bit number kept in both byte orders, while
// the path table locations from 140 on are four bytes apart, each in a single order.
constexpr std::uint64_t kISOTypeOffset = 0;
constexpr std::uint64_t kSignatureOffset = 1;
constexpr std::size_t kISOSignatureSize = 5;
constexpr std::uint64_t kVersionOffset = 6;
constexpr std::uint64_t kNull1Offset = 7;
constexpr std::uint64_t kSystemIdentifierOffset = 8;
constexpr std::uint64_t kVolumeIdentifierOffset = 40;
constexpr std::size_t kShortIdentifierSize = 32;
constexpr std::uint64_t kNull2Offset = 72;
constexpr std::size_t kNull2Size = 8;
constexpr std::uint64_t kISOSectorCountOffset = 80;
constexpr std::uint64_t kNull3Offset = 88;
constexpr std::uint64_t kSetSizeOffset = 120;
constexpr std::uint64_t kSequenceOffset = 124;
constexpr std::uint64_t kSectorSizeOffset = 128;
constexpr std::uint64_t kPathTableSizeOffset = 132;
constexpr std::uint64_t kPathTableLEOffset = 140;
constexpr std::uint64_t kPathTable2LEOffset = 144;
constexpr std::uint64_t kPathTableBEOffset = 148;
constexpr std::uint64_t kPathTable2BEOffset = 152;
// The root directory record is embedded at byte 156. Its first sector starts 2 bytes into the
// record and its data size 10 bytes in, each stored in both byte orders.
constexpr std::uint64_t kRootExtentOffset = 158;
constexpr std::uint64_t kRootSizeOffset = 166;
constexpr std::uint64_t kFileStructureVersionOffset = 881;
constexpr std::uint64_t kZero1Offset = 882;
constexpr std::uint64_t kReservedForApplicationsOffset = 883;
constexpr std::uint64_t kZero2Offset = 1395;

// One fixed-width text field. The value is a pointer to member, so the table can name a descriptor
// string before any descriptor exists; isoDescriptorNodes applies it to the one it is given.
struct Identifier {
    const char* titleKey;
    std::uint64_t offset;
    std::size_t width;
    std::string ISO9660PrimaryVolumeDescriptor::*value;
};
constexpr std::size_t kLongIdentifierSize = 128;
constexpr std::size_t kFileIdentifierSize = 37;
// The fields lie back to back, so offset plus width gives the next offset: 190 + 128 = 318 and 702
// + 37 = 739. The last one ends at 776 + 37 = 813, where the timestamps begin. The table order is
// also the row order.
const Identifier kIdentifiers[] = {
    {"iso_volume_set_identifier_label", 190, kLongIdentifierSize, &ISO9660PrimaryVolumeDescriptor::volumeSet},
    {"iso_publisher_identifier_label", 318, kLongIdentifierSize, &ISO9660PrimaryVolumeDescriptor::vendor},
    {"iso_data_preparer_identifier_label", 446, kLongIdentifierSize, &ISO9660PrimaryVolumeDescriptor::dataPreparer},
    {"iso_application_identifier_label", 574, kLongIdentifierSize, &ISO9660PrimaryVolumeDescriptor::application},
    {"iso_copyright_identifier_label", 702, kFileIdentifierSize, &ISO9660PrimaryVolumeDescriptor::copyright},
    {"iso_abstract_file_identifier_label", 739, kFileIdentifierSize, &ISO9660PrimaryVolumeDescriptor::abstractFile},
    {"iso_bibliographic_file_identifier_label", 776, kFileIdentifierSize,
     &ISO9660PrimaryVolumeDescriptor::bibliographicalFile},
};

// Needs no width, because the timestamps share one fixed size.
struct Timestamp {
    const char* titleKey;
    std::uint64_t offset;
    std::string ISO9660PrimaryVolumeDescriptor::*value;
};
// Each timestamp takes 17 bytes, so the last ends at 864 + 17 = 881, the file structure version.
const Timestamp kTimestamps[] = {
    {"iso_creation_date_label", 813, &ISO9660PrimaryVolumeDescriptor::dateOfCreation},
    {"iso_modification_date_label", 830, &ISO9660PrimaryVolumeDescriptor::dateOfModification},
    {"iso_expiration_date_label", 847, &ISO9660PrimaryVolumeDescriptor::dateOfExpire},
    {"iso_effective_date_label", 864, &ISO9660PrimaryVolumeDescriptor::effectiveDate},
};

// Counted in hex digits, so 24 digits show the first 12 bytes.
constexpr std::size_t kShortenedHexLength = 24;

// Two overloads, so that commitBothEndian picks the encoding through its template type: a 16-bit
// value gives four bytes and a 32-bit value eight.
void appendBothEndian(std::uint16_t value, Bytes& bytes) { iso9660AppendUInt16Both(value, bytes); }
void appendBothEndian(std::uint32_t value, Bytes& bytes) { iso9660AppendUInt32Both(value, bytes); }

// A both-endian number: the little-endian half followed by the big-endian
// half, staged as one edit so the descriptor stays consistent.
template <typename T>
bool commitBothEndian(std::string_view text, const FieldCommitContext& commit) {
    // Without a parsed value the function returns false before anything is staged, so the field
    // keeps its bytes.
    auto value = parseDecimalText<T>(text);
    if (!value)
        return false;
    // For example, 2048 as a 16-bit number is 0x0800 and is staged as 00 08 08 00.
    Bytes bytes;
    appendBothEndian(*value, bytes);
    commit.stage(bytes);
    return true;
}

// For the path table locations kept only in big-endian order, where 20 is staged as 00 00 00 14. A
// little-endian commit would store the bytes reversed.
bool commitBigEndianUInt32(std::string_view text, const FieldCommitContext& commit) {
    auto value = parseDecimalText<std::uint32_t>(text);
    if (!value)
        return false;
    Bytes bytes;
    iso9660AppendUInt32BE(*value, bytes);
    commit.stage(bytes);
    return true;
}

// Text of up to 24 digits comes back whole; anything longer is cut to 24 and gets an ellipsis. The
// result is for display and can't be used to write the area back.
std::string shortenedHex(const std::string& hex) {
    return hex.size() > kShortenedHexLength ? hex.substr(0, kShortenedHexLength) + "\u2026" : hex;
}

// Spares each helper from repeating the context and the base offset. The context is held by
// reference, so it must outlive this object, and the callbacks made here capture copies instead of
// this because they run later.
struct ISORows {
    const DiskPanelContext& context;
    std::uint64_t b;

    // std::to_string promotes the 8-bit value to int, so a 1 is shown as a digit and not as a
    // control character.
    PropertyNodePtr dec8(const char* title, std::uint8_t value, std::uint64_t at, const char* help = "") const {
        return fieldRow(context, title, std::to_string(value), help, b + at, b + at, commitDecimalUInt8Field);
    }
    // The field is four bytes wide although the value has 16 bits. The commit has to write both
    // halves, or the two copies would disagree.
    PropertyNodePtr bothEndian16(const char* title, std::uint16_t value, std::uint64_t at) const {
        return fieldRow(context, title, std::to_string(value), {}, b + at, b + at, commitBothEndian<std::uint16_t>);
    }
    // byteCount: the read-only value is a byte count.
    PropertyNodePtr bothEndian32(const char* title, std::uint32_t value, std::uint64_t at, bool byteCount = false) const {
        // Only the shown text gets the byte-count format. The plain number is passed separately as
        // edit text, since the commit parses decimal digits.
        const std::string shown = byteCount ? context.format("byte_count_format", {value}) : std::to_string(value);
        return fieldRow(context, title, shown, {}, b + at, b + at, commitBothEndian<std::uint32_t>, std::to_string(value));
    }
    PropertyNodePtr bigEndian32(const char* title, std::uint32_t value, std::uint64_t at) const {
        return fieldRow(context, title, std::to_string(value), {}, b + at, b + at, commitBigEndianUInt32);
    }
    PropertyNodePtr text(const char* title, const std::string& value, std::uint64_t at, std::size_t width,
                         bool readOnly) const {
        // Used for Joliet identifiers, which take two bytes per character, so a single-byte ASCII
        // edit would not fit their encoding. The row keeps its offset but gets no commit.
        if (readOnly) {
            auto row = PropertyNode::initRow(context.text(title), value, {});
            row->fieldOffset = b + at;
            return row;
        }
        return makeASCIITextFieldNode(context.text(title), value, {}, width, context.at(b + at));
    }
    // The width is in bytes, while the value holds two hex digits for each byte.
    PropertyNodePtr hex(const char* title, const std::string& value, std::uint64_t at, std::size_t width) const {
        return makeHexBytesFieldNode(context.text(title), value, {}, width, context.at(b + at));
    }
    PropertyNodePtr area(const char* title, const char* help, const std::string& value, std::uint64_t at,
                         const char* hexTitleKey) const {
        // An area too long to edit in a row becomes a button that opens the hex view at its first
        // byte. No commit is passed.
        auto row = buttonRow(context.text(title), shortenedHex(value), PropertyNode::ActionTargetKind::binary,
                             [actions = context.actions, offset = b + at, hexTitle = context.text(hexTitleKey)] {
                                 if (actions)
                                     actions->jumpToHex(offset, hexTitle);
                             });
        if (help)
            row->help = context.text(help);
        row->fieldOffset = b + at;
        return row;
    }
    // A go-to row whose number is also editable through commit.
    PropertyNodePtr goTo(const char* title, std::uint32_t value, std::uint64_t at, PropertyNode::ActionTargetKind kind,
                         std::function<void()> action, TextCommit commit) const {
        const std::string resolved = context.text(title);
        // Stays empty in a read-only context, which leaves the row with its action alone.
        // Otherwise it binds the commit context, since the button supplies only the typed string.
        // The commit is moved into the lambda and must not be used after this.
        std::function<bool(const std::string&)> onCommit;
        if (context.isEditable)
            onCommit = [commit = std::move(commit), commitContext = context.commitContext(b + at, resolved)](
                           const std::string& typed) { return commit(typed, commitContext); };
        auto row = buttonRow(resolved, std::to_string(value), kind, std::move(action), std::move(onCommit));
        row->fieldOffset = b + at;
        return row;
    }
};

} // namespace

// The layout is taken by value because its root directory action and its extra rows are moved out
// below, so each can be used only once.
std::vector<PropertyNodePtr> isoDescriptorNodes(const DiskPanelContext& context,
                                                const ISO9660PrimaryVolumeDescriptor& d, ISODescriptorLayout layout) {
    const ISORows rows{context, context.base()};
    const bool joliet = layout.isJoliet;

    std::function<void()> toPathTable;
    // The table's location is a sector number, so it is multiplied by the descriptor's own sector
    // size: sector 20 with 2048-byte sectors gives byte 40960. The base is not added, because
    // sectors count from the start of the volume. If the multiplication yields no value, the
    // button gets no action.
    if (auto offset = checkedMul<std::uint64_t>(d.sectorOf1PathtableLE, d.sizeOfSector))
        toPathTable = [actions = context.actions, offset = *offset, title = context.text("iso_path_table_hex_title")] {
            if (actions)
                actions->jumpToHex(offset, title);
        };
    using Kind = PropertyNode::ActionTargetKind;
    // Each commit has to match how its field is stored: one little-endian number for the first two
    // path table locations, one big-endian number for the next two, and both orders for the root
    // directory's sector and size.
    std::vector<PropertyNodePtr> pathAndRoot{
        rows.goTo("iso_path_table_le_label", d.sectorOf1PathtableLE, kPathTableLEOffset, Kind::binary,
                  std::move(toPathTable), commitDecimalUInt32Field),
        fieldRow(context, "iso_path_table_2_le_label", std::to_string(d.sectorOf2PathtableLE), {},
                 rows.b + kPathTable2LEOffset, rows.b + kPathTable2LEOffset, commitDecimalUInt32Field),
        rows.bigEndian32("iso_path_table_be_label", d.sectorOf1PathtableBE, kPathTableBEOffset),
        rows.bigEndian32("iso_path_table_2_be_label", d.sectorOf2PathtableBE, kPathTable2BEOffset),
        rows.goTo("iso_root_first_sector_label", d.rootEntryFirstDataSector, kRootExtentOffset, Kind::structure,
                  std::move(layout.openRootDirectory), commitBothEndian<std::uint32_t>),
        rows.bothEndian32("iso_root_size_label", d.rootEntrySizeOfData, kRootSizeOffset, true),
    };
    std::vector<PropertyNodePtr> identifiers;
    // The expression d.*identifier.value reads identifier.value first and then applies that member
    // pointer to d. Passing joliet as the last argument makes these rows read-only for a Joliet
    // descriptor.
    for (const auto& identifier : kIdentifiers)
        identifiers.push_back(rows.text(identifier.titleKey, d.*identifier.value, identifier.offset, identifier.width, joliet));
    std::vector<PropertyNodePtr> timestamps;
    for (const auto& timestamp : kTimestamps) {
        auto row = makeISODateTimeFieldNode(context.text(timestamp.titleKey), d.*timestamp.value,
                                            context.at(rows.b + timestamp.offset));
        // Set for every timestamp row, so that it carries its position like the rows built by
        // ISORows.
        row->fieldOffset = rows.b + timestamp.offset;
        timestamps.push_back(std::move(row));
    }

    // These rows follow the byte order of the descriptor up to the sector size at 128. The 32
    // bytes from 88 to 120 are unused in a primary descriptor but hold the escape sequences in a
    // Joliet one, so the same bytes get a different label and help text.
    std::vector<PropertyNodePtr> out{
        rows.dec8("iso_type_label", d.type, kISOTypeOffset, "iso_type_help"),
        rows.text("iso_signature_label", d.signature, kSignatureOffset, kISOSignatureSize, false),
        rows.dec8("iso_version_label", d.version, kVersionOffset, "iso_file_structure_version_help"),
        rows.hex("iso_null1_label", d.null1, kNull1Offset, 1),
        rows.text("iso_system_identifier_label", d.systemIdentifier, kSystemIdentifierOffset, kShortIdentifierSize, joliet),
        rows.text("iso_volume_identifier_label", d.volumeIdentifier, kVolumeIdentifierOffset, kShortIdentifierSize, joliet),
        rows.hex("iso_null2_label", d.null2, kNull2Offset, kNull2Size),
        rows.bothEndian32("iso_sector_count_label", d.numberOfSectors, kISOSectorCountOffset),
        joliet ? rows.area("iso_joliet_escape_sequence_label", "iso_joliet_escape_sequence_help", d.null3, kNull3Offset,
                           "iso_null3_hex_title")
               : rows.area("iso_null3_label", nullptr, d.null3, kNull3Offset, "iso_null3_hex_title"),
        rows.bothEndian16("iso_set_size_label", d.sizeOfSet, kSetSizeOffset),
        rows.bothEndian16("iso_sequence_number_label", d.numberOfSequence, kSequenceOffset),
        rows.bothEndian16("iso_sector_size_label", d.sizeOfSector, kSectorSizeOffset),
    };
    // The extra rows go right after the sector size, which is why the remaining rows are kept in a
    // second vector. An empty list adds nothing.
    for (auto& row : layout.jolietRows)
        out.push_back(std::move(row));
    // The groups come last, whatever their fields' offsets. Their row vectors are moved in here
    // and must not be used afterwards.
    const std::vector<PropertyNodePtr> rest{
        rows.bothEndian32("iso_path_table_size_label", d.sizeOfPathtable, kPathTableSizeOffset, true),
        rows.dec8("iso_file_structure_version_label", d.fileStructureVersion, kFileStructureVersionOffset,
                  "iso_file_structure_version_help"),
        rows.hex("iso_zero1_label", d.zero1, kZero1Offset, 1),
        rows.area("iso_reserved_for_applications_label", "iso_reserved_for_applications_help", d.reservedForApplications,
                  kReservedForApplicationsOffset, "iso_reserved_for_applications_hex_title"),
        rows.area("iso_zero2_label", nullptr, d.zero2, kZero2Offset, "iso_zero2_hex_title"),
        groupRow(context, "iso_path_table_root_group", std::move(pathAndRoot)),
        groupRow(context, "iso_identifiers_group", std::move(identifiers)),
        groupRow(context, "iso_timestamps_group", std::move(timestamps)),
    };
    // rest is const, so this copies the pointers and not the nodes behind them.
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace kx
