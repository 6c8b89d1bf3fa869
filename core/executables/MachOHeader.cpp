/*
 * Turns a Mach-O header that was read earlier into a display group, with one child per stored
 * field in file order. A value that could not be read counts as zero when its name is looked up,
 * so the lookups need no separate missing case.
 */
#include "executables/MachOHeader.h"

#include "executables/MachOConstants.h"
#include "executables/MachOInspector.h"

namespace kx {

ExecutableField MachOHeader::fields() const {
    const auto cpu = static_cast<std::int32_t>(cpuType.valueOrZero());
    const auto subtype = static_cast<std::uint32_t>(cpuSubtype.valueOrZero());
    ExecutableField header;
    header.name = label + " Header";
    header.children.push_back(
        numberField("magic", magic, bigEndian ? std::optional<std::string>("big-endian") : std::nullopt));
    header.children.push_back(numberField("cputype", cpuType, cpuTypeConstantName(cpu)));
    header.children.push_back(numberField("cpusubtype", cpuSubtype, cpuTypeName(cpu, subtype)));
    header.children.push_back(
        numberField("filetype", fileType, machOFileTypeName(static_cast<std::uint32_t>(fileType.valueOrZero()))));
    header.children.push_back(numberField("ncmds", commandCount));
    header.children.push_back(numberField("sizeofcmds", commandsSize));
    ExecutableField flagsField = numberField("flags", flags);
    // The flag children share the byte range of the whole flags word, since a single bit has no
    // range of its own to point at.
    flagsField.children = flagFields(static_cast<std::uint32_t>(flags.valueOrZero()), flags.offset, flags.width,
                                     machOHeaderFlagNames());
    header.children.push_back(std::move(flagsField));
    // Pushed last because this word follows flags in the file, at byte 28.
    if (reserved) header.children.push_back(numberField("reserved", *reserved));
    return header;
}

} // namespace kx
