/*
 * Turns a chained fixups blob that has already been read into a tree of named fields for display.
 * fields() emits the header numbers first, then starts_in_image with its segments, then the import
 * table, and the helpers above it build the nested entries and attach constant names as notes.
 * Nothing is parsed here, so the struct must be filled before fields() is called.
 */
#include "executables/MachOChainedFixups.h"

#include "executables/ExecutableText.h"
#include "executables/MachOConstants.h"

namespace kx {

namespace {

// A format without a name gives null, which noteOf turns into a missing note.
const char* importFormatName(std::uint64_t format) {
    switch (format) {
    case MachOChainedImportFormat::plain: return "DYLD_CHAINED_IMPORT";
    case MachOChainedImportFormat::addend: return "DYLD_CHAINED_IMPORT_ADDEND";
    case MachOChainedImportFormat::addend64: return "DYLD_CHAINED_IMPORT_ADDEND64";
    default: return nullptr;
    }
}

// The format number is the index, so the order of the entries must not change: 6 gives
// DYLD_CHAINED_PTR_64_OFFSET, the same number as MachOChainedPointerFormat::ptr64Offset. Slot 0 is
// null to keep the names aligned.
const char* pointerFormatName(std::uint64_t format) {
    static constexpr const char* names[] = {
        nullptr,
        "DYLD_CHAINED_PTR_ARM64E",
        "DYLD_CHAINED_PTR_64",
        "DYLD_CHAINED_PTR_32",
        "DYLD_CHAINED_PTR_32_CACHE",
        "DYLD_CHAINED_PTR_32_FIRMWARE",
        "DYLD_CHAINED_PTR_64_OFFSET",
        "DYLD_CHAINED_PTR_ARM64E_KERNEL",
        "DYLD_CHAINED_PTR_64_KERNEL_CACHE",
        "DYLD_CHAINED_PTR_ARM64E_USERLAND",
        "DYLD_CHAINED_PTR_ARM64E_FIRMWARE",
        "DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE",
        "DYLD_CHAINED_PTR_ARM64E_USERLAND24",
    };
    // The table has 13 slots, so 12 is the last format with a name and 13 already gives null.
    return format < std::size(names) ? names[format] : nullptr;
}

ExecutableField plainField(std::string name, std::string value, std::optional<std::int64_t> offset, std::int64_t length) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    f.offset = offset;
    f.length = length;
    return f;
}

// A std::string must not be built from a null pointer, hence the test.
std::optional<std::string> noteOf(const char* name) {
    return name ? std::optional<std::string>(name) : std::nullopt;
}

ExecutableField importField(const MachOChainedFixups::Import& import, std::size_t index) {
    ExecutableField f;
    f.name = decimalText(index) + ": " + import.name;
    // An entry that is not wholly in the file gets no offset, though its length is still set.
    if (import.inFile) f.offset = import.offset;
    f.length = import.size;
    // Ordinal, weak flag and name offset are packed into one word, so these three children share
    // the same offset and width.
    f.children.push_back(plainField("lib_ordinal", std::to_string(import.ordinal), import.offset, import.firstWidth));
    f.children.push_back(plainField("weak_import", import.weak ? "true" : "false", import.offset, import.firstWidth));
    f.children.push_back(plainField("name_offset", hexText(import.nameOffset), import.offset, import.firstWidth));
    if (import.addend) f.children.push_back(numberField("addend", *import.addend));
    return f;
}

ExecutableField segmentField(const MachOChainedFixups::Segment& segment, std::size_t index) {
    ExecutableField info =
        numberField("seg_info_offset[" + decimalText(index) + "]", segment.infoOffset, std::nullopt, segment.recordTarget);
    // Without a record the segment is shown by its offset entry alone.
    if (!segment.hasRecord) return info;
    ExecutableField record;
    record.name = "starts_in_segment";
    record.offset = segment.recordOffset;
    // The fixed part takes 4 + 2 + 2 + 8 + 4 + 2 = 22 bytes, followed by 2 bytes per page start: 3
    // pages give 28. The stored page count decides, not the number of starts read.
    record.length = 22 + 2 * static_cast<std::int64_t>(segment.pageCount.valueOrZero());
    record.children.push_back(numberField("size", segment.size));
    record.children.push_back(numberField("page_size", segment.pageSize));
    record.children.push_back(
        numberField("pointer_format", segment.pointerFormat, noteOf(pointerFormatName(segment.pointerFormat.valueOrZero()))));
    record.children.push_back(numberField("segment_offset", segment.segmentOffset));
    record.children.push_back(numberField("max_valid_pointer", segment.maxValidPointer));
    record.children.push_back(numberField("page_count", segment.pageCount));
    for (std::size_t j = 0; j < segment.pageStarts.size(); ++j) {
        const auto& start = segment.pageStarts[j];
        const auto v = start.valueOrZero();
        std::optional<std::string> note;
        // This test must come first: 0xFFFF also has the 0x8000 bit and would otherwise be noted
        // as MULTI. A start such as 0x8002 gets the MULTI note, 0x0010 none.
        if (v == MachOChainedPageStart::none)
            note = "DYLD_CHAINED_PTR_START_NONE";
        else if (v & MachOChainedPageStart::multiple)
            note = "DYLD_CHAINED_PTR_START_MULTI";
        record.children.push_back(numberField("page_start[" + decimalText(j) + "]", start, note));
    }
    info.children.push_back(std::move(record));
    return info;
}

} // namespace

std::vector<ExecutableField> MachOChainedFixups::fields() const {
    std::vector<ExecutableField> out;
    out.push_back(numberField("fixups_version", version));
    out.push_back(numberField("starts_offset", startsOffset, std::nullopt, startsTarget));
    out.push_back(numberField("imports_offset", importsOffset, std::nullopt, importsTarget));
    out.push_back(numberField("symbols_offset", symbolsOffset, std::nullopt, symbolsTarget));
    out.push_back(numberField("imports_count", importsCount));
    out.push_back(numberField("imports_format", importsFormat,
                              importsFormat.value ? noteOf(importFormatName(*importsFormat.value)) : std::nullopt));
    out.push_back(numberField("symbols_format", symbolsFormat,
                              symbolsFormat.value ? std::optional<std::string>(*symbolsFormat.value == 0 ? "uncompressed" : "zlib")
                                                  : std::nullopt));

    ExecutableField startsInImage;
    startsInImage.name = "starts_in_image";
    startsInImage.offset = startsInImageOffset;
    // Covers the 4 bytes of seg_count only; the segment children carry their own positions.
    startsInImage.length = 4;
    // If starts_in_image was not read, the entry is still added, but without children.
    if (segmentCount) {
        startsInImage.children.push_back(numberField("seg_count", *segmentCount));
        for (std::size_t i = 0; i < segments.size(); ++i) startsInImage.children.push_back(segmentField(segments[i], i));
    }
    out.push_back(std::move(startsInImage));

    ExecutableField importTable;
    importTable.name = "imports";
    importTable.offset = importsTableOffset;
    importTable.length = importsTableLength;
    for (std::size_t i = 0; i < imports.size(); ++i) importTable.children.push_back(importField(imports[i], i));
    out.push_back(std::move(importTable));
    return out;
}

} // namespace kx
