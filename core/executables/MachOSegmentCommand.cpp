/*
 * Turns a segment command that has already been read into a tree of display fields, without
 * touching the image itself. appendFields extends the command's title, adds the segment's own
 * values to its group in header order and then hangs one child group per section below them.
 * sectionField builds each of those groups, and textField covers the fixed-width names.
 */
#include "executables/MachOSegmentCommand.h"

#include "executables/ExecutableText.h"
#include "executables/MachOConstants.h"
#include "executables/MachOInspector.h"

namespace kx {

namespace {

// The length is set even when offset is empty, so a length alone does not show that the text has a
// place in the file.
ExecutableField textField(std::string name, std::string value, std::optional<std::int64_t> offset,
                          std::int64_t length) {
    ExecutableField f;
    f.name = std::move(name);
    f.value = std::move(value);
    f.offset = offset;
    f.length = length;
    return f;
}

ExecutableField sectionField(const MachOSegmentCommand::Section& s, std::size_t index) {
    ExecutableField entry;
    // index counts from zero but the title from one, so index 0 can read "1: __TEXT,__text".
    entry.name = decimalText(index + 1) + ": " + s.segmentName + "," + s.name;
    entry.target = s.dataTarget;
    auto& out = entry.children;
    out.push_back(textField("sectname", s.name, s.offset, 16));
    // The segment name follows the 16-byte section name, hence the shift by 16.
    out.push_back(textField("segname", s.segmentName, s.offset + 16, 16));
    out.push_back(numberField("addr", s.address));
    out.push_back(numberField("size", s.size));
    out.push_back(numberField("offset", s.fileOffset, std::nullopt, s.dataTarget));
    // The header stores an exponent: a value of 4 is shown with "2^4", meaning 16-byte alignment.
    out.push_back(numberField("align", s.align, "2^" + decimalText(s.align.valueOrZero())));
    out.push_back(numberField("reloff", s.relocationOffset, std::nullopt, s.relocationTarget));
    out.push_back(numberField("nreloc", s.relocationCount));
    const auto flags = static_cast<std::uint32_t>(s.flags.valueOrZero());
    // One word holds both the section type and the attribute bits; the type becomes the note, the
    // attributes the children.
    ExecutableField flagsField = numberField("flags", s.flags, machOSectionTypeName(flags & MachOSectionType::mask));
    flagsField.children = flagFields(flags, s.flags.offset, s.flags.width, machOSectionAttributeNames());
    out.push_back(std::move(flagsField));
    out.push_back(numberField("reserved1", s.reserved1));
    out.push_back(numberField("reserved2", s.reserved2));
    if (s.reserved3) out.push_back(numberField("reserved3", *s.reserved3));
    return entry;
}

} // namespace

void MachOSegmentCommand::appendFields(ExecutableField& command) const {
    command.name += " (" + name + ")";
    auto& out = command.children;
    out.push_back(textField("segname", name, nameOffset, 16));
    out.push_back(numberField("vmaddr", vmAddress));
    out.push_back(numberField("vmsize", vmSize));
    out.push_back(numberField("fileoff", fileOffset, std::nullopt, dataTarget));
    out.push_back(numberField("filesize", fileSize));
    out.push_back(numberField("maxprot", maxProtection,
                              protectionText(static_cast<std::uint32_t>(maxProtection.valueOrZero()))));
    out.push_back(numberField("initprot", initProtection,
                              protectionText(static_cast<std::uint32_t>(initProtection.valueOrZero()))));
    out.push_back(numberField("nsects", sectionCount));
    out.push_back(numberField("flags", flags));
    // Runs over the sections actually read, whose number can differ from the nsects value shown
    // above.
    for (std::size_t i = 0; i < sections.size(); ++i) out.push_back(sectionField(sections[i], i));
}

} // namespace kx
