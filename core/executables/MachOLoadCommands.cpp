// Mach-O load command walk: segments, sections and the fields of every
// other command kind.
#include "executables/MachOInspector.h"
#include "executables/MachOLoadCommand.h"

#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

// Limits on counts that come from the file. The loops below also charge the slice's budget, which
// may stop them sooner.
constexpr std::uint64_t maxCommands = 65536;
constexpr std::uint64_t maxSectionsPerSegment = 4096;

} // namespace

// Steps from command to command by cmdsize. Each one is parsed into state_ for the later readers
// and turned into a display group at the same time. A defect ends the walk but keeps the commands
// before it.
void MachOInspector::readLoadCommands(std::int64_t headerSize, std::uint64_t ncmds, std::uint64_t sizeofcmds) {
    const std::int64_t start = sliceOffset_ + headerSize;
    const std::int64_t sliceEnd = sliceOffset_ + sliceSize_;
    const auto fileSize = static_cast<std::int64_t>(data_.size());
    const std::int64_t commandsEnd = start + static_cast<std::int64_t>(sizeofcmds);
    std::int64_t limit = commandsEnd;
    // The diagnostic points at byte 20 of the header, where sizeofcmds is stored. The walk still
    // goes on, up to the nearer of the file end and the slice end.
    if (commandsEnd > sliceEnd || commandsEnd > fileSize) {
        report("exe_truncated", sliceOffset_ + 20, 4, state_.label);
        limit = std::min(fileSize, sliceEnd);
    }
    std::vector<ExecutableField> commands;
    const std::uint64_t count = std::min(ncmds, maxCommands);
    std::int64_t p = start;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (!consumeBudget(commandsTable(), index)) break;
        // cmd and cmdsize take 8 bytes, so less room than that cannot hold a command.
        if (p + 8 > limit) {
            report("exe_truncated", p, 8, commandsTable(), index);
            break;
        }
        const auto cmd = static_cast<std::uint32_t>(readUnsigned(p, 4, state_.bigEndian).value_or(0));
        const auto cmdsize = static_cast<std::int64_t>(readUnsigned(p + 4, 4, state_.bigEndian).value_or(0));
        // A cmdsize below 8 would not even cover its own two words, and zero would read the same
        // bytes again. Without a usable size the next command cannot be found, so the walk ends
        // here.
        if (cmdsize < 8 || p + cmdsize > limit) {
            report("exe_truncated", p, 8, commandsTable(), index);
            break;
        }
        // Must be set before parsing, since the command helpers take positions relative to
        // command_ and stop at its size.
        command_ = Command{p, cmdsize, index};
        MachOLoadCommand command;
        command.offset = p;
        command.size = cmdsize;
        command.cmd = cmd;
        command.cmdNumber = readNumber(p, 4, state_.bigEndian);
        command.sizeNumber = readNumber(p + 4, 4, state_.bigEndian);
        if (cmd == MachOCommand::segment || cmd == MachOCommand::segment64)
            command.segment = parseSegment(cmd == MachOCommand::segment64);
        else
            parseCommandValues(command);
        commands.push_back(command.fields(static_cast<std::size_t>(i)));
        // Advances by the stored size, not by what was parsed, so unknown or longer commands are
        // skipped correctly.
        p += cmdsize;
    }
    if (!commands.empty()) {
        ExecutableField group;
        group.name = state_.commandsTable;
        group.children = std::move(commands);
        result_.groups.push_back(std::move(group));
    }
    // Byte 16 of the header holds ncmds. Commands beyond the limit are not read.
    if (ncmds > maxCommands) report("exe_limit", sliceOffset_ + 16, 4, state_.label);
}

// Builds two results from the same bytes. The returned command keeps the stored numbers for
// display, while the segment added to the slice gets absolute file offsets and sizes cut to what
// the slice holds.
MachOSegmentCommand MachOInspector::parseSegment(bool is64Command) {
    MachOSegmentCommand c;
    c.is64 = is64Command;
    // The four address and size fields are 4 or 8 bytes wide, which shifts what follows.
    // maxProtection is at 40 or 56, sectionCount at 48 or 64, and the first section at 56 or 72.
    const int w = is64Command ? 8 : 4;
    const std::int64_t p = command_.offset;
    // The offset needs the bytes to be in the file. The name is read only if cmdsize also covers
    // them, 8 + 16 = 24, so that bytes of the next command are not taken for a name.
    if (rangeFits(p + 8, 16)) {
        c.nameOffset = p + 8;
        if (command_.size >= 24) c.name = readFixedString(p + 8, 16);
    }
    c.vmAddress = commandNumber(24, w);
    c.vmSize = commandNumber(24 + w, w);
    c.fileOffset = commandNumber(24 + 2 * w, w);
    c.fileSize = commandNumber(24 + 3 * w, w);
    c.maxProtection = commandNumber(24 + 4 * w, 4);
    c.initProtection = commandNumber(28 + 4 * w, 4);
    c.sectionCount = commandNumber(32 + 4 * w, 4);
    c.flags = commandNumber(36 + 4 * w, 4);

    MachOSegment segment;
    segment.name = c.name;
    segment.vmAddress = c.vmAddress.valueOrZero();
    segment.vmSize = c.vmSize.valueOrZero();
    const std::uint64_t fileoff = c.fileOffset.valueOrZero();
    const std::uint64_t filesize = c.fileSize.valueOrZero();
    segment.maxProtection = static_cast<std::uint32_t>(c.maxProtection.valueOrZero());
    segment.initProtection = static_cast<std::uint32_t>(c.initProtection.valueOrZero());
    const auto size = static_cast<std::uint64_t>(sliceSize_);
    // Written as a subtraction so that two large 64-bit values cannot overflow in a sum.
    const bool inside = fileoff < size && filesize <= size - fileoff;
    // An empty segment whose offset lies at or past the slice end takes no file bytes, so it is
    // not reported.
    if (!inside && !(fileoff >= size && filesize == 0)) report("exe_truncated", p, command_.size, commandsTable(), command_.index);
    // The offset is held within the slice. For a slice at 4096 with 1000 bytes, a stored offset of
    // 5000 becomes 5096, and the size becomes 0.
    segment.fileOffset = sliceOffset_ + static_cast<std::int64_t>(std::min(fileoff, size));
    segment.fileSize = inside ? filesize : 0;
    if (inside && filesize != 0) c.dataTarget = sliceOffset_ + static_cast<std::int64_t>(fileoff);

    // Two 16-byte names, two fields of the address width, then 32-bit words: 32 + 16 + 8 * 4 = 80,
    // or 32 + 8 + 7 * 4 = 68.
    const std::int64_t entrySize = is64Command ? 80 : 68;
    const std::int64_t end = p + command_.size;
    const std::uint64_t count = std::min(c.sectionCount.valueOrZero(), maxSectionsPerSegment);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!consumeBudget(commandsTable(), command_.index)) break;
        // Section 1 of a 64-bit segment starts at 72 + 80 = 152 bytes into the command.
        const std::int64_t e = p + 40 + 4 * w + static_cast<std::int64_t>(k) * entrySize;
        // sectionCount may claim more entries than cmdsize has room for. The sections before this
        // one are kept.
        if (e + entrySize > end) {
            report("exe_truncated", e, entrySize, commandsTable(), command_.index);
            break;
        }
        // The entry lies inside the command, so every read succeeds.
        const auto read = [&](std::int64_t at, int width) { return readNumber(at, width, state_.bigEndian); };
        MachOSegmentCommand::Section r;
        r.offset = e;
        r.name = readFixedString(e, 16);
        r.segmentName = readFixedString(e + 16, 16);
        r.address = read(e + 32, w);
        r.size = read(e + 32 + w, w);
        // The 32-bit words start after address and size, at byte 48 of a 64-bit entry and byte 40
        // of a 32-bit one.
        const std::int64_t o = e + 32 + 2 * w;
        r.fileOffset = read(o, 4);
        r.align = read(o + 4, 4);
        r.relocationOffset = read(o + 8, 4);
        r.relocationCount = read(o + 12, 4);
        r.flags = read(o + 16, 4);
        r.reserved1 = read(o + 20, 4);
        r.reserved2 = read(o + 24, 4);
        if (is64Command) r.reserved3 = read(o + 28, 4);
        // Passes the position of relocationOffset, not its value; the helper reads the word again
        // and turns it into a file offset.
        r.relocationTarget = sliceOffsetTarget(o + 8);

        MachOSection section;
        section.name = r.name;
        section.segmentName = r.segmentName;
        section.address = r.address.valueOrZero();
        const std::uint64_t storedSize = r.size.valueOrZero();
        section.size = storedSize;
        const std::uint64_t offset = r.fileOffset.valueOrZero();
        section.flags = static_cast<std::uint32_t>(r.flags.valueOrZero());
        section.reserved1 = static_cast<std::uint32_t>(r.reserved1.valueOrZero());
        section.reserved2 = static_cast<std::uint32_t>(r.reserved2.valueOrZero());
        section.fileOffset = sliceOffset_ + static_cast<std::int64_t>(offset);
        // Sections without file data skip this check and keep their stored size. The comparison
        // uses offsets within the slice, as stored, not the absolute one set above.
        if (section.hasFileData() && (offset >= size || storedSize > size - offset)) {
            report("exe_truncated", e, entrySize, commandsTable(), command_.index);
            // Later readers then see an empty section instead of a range outside the slice. The
            // display entry still has the stored size.
            section.size = 0;
        }
        if (section.hasFileData() && section.size != 0) r.dataTarget = section.fileOffset;
        c.sections.push_back(std::move(r));
        segment.sections.push_back(std::move(section));
    }
    // Added even when its file range was reported, so the slice's segments keep the order of their
    // commands.
    state_.slice.segments.push_back(std::move(segment));
    return c;
}

// The target is worked out from a 4-byte read whatever the width is, so ask for it on 4-byte
// fields alone.
MachOCommandValue MachOInspector::commandNumberValue(std::string name, std::int64_t position, int width,
                                                     MachOCommandValue::Note note, bool offsetTarget) const {
    MachOCommandValue v;
    v.name = std::move(name);
    v.number = commandNumber(position, width);
    v.note = note;
    if (offsetTarget) v.target = commandOffsetTarget(position);
    return v;
}

// Returns a value without text when the string cannot be read, which is then shown as missing. The
// caller gets a field either way.
MachOCommandValue MachOInspector::commandStringValue(std::string name, std::int64_t position) const {
    MachOCommandValue v;
    v.kind = MachOCommandValue::Kind::text;
    v.name = std::move(name);
    v.length = 1;
    const std::uint64_t stringOffset = commandValue(position, 4).value_or(0);
    // The string may not start before the field that points to it, and must start inside the
    // command. An offset that could not be read counts as 0 and fails this test, as the positions
    // used are 8 and 24.
    if (stringOffset >= static_cast<std::uint64_t>(position) &&
        stringOffset < static_cast<std::uint64_t>(command_.size)) {
        const std::int64_t start = command_.offset + static_cast<std::int64_t>(stringOffset);
        // The end of the command bounds the search for the terminator, so a string cannot run on
        // into the next command.
        if (auto text = readCString(start, command_.offset + command_.size)) {
            v.offset = start;
            // Counts the terminating zero too: "libz" covers 5 bytes.
            v.length = static_cast<std::int64_t>(text->size()) + 1;
            v.text = std::move(*text);
        }
    }
    return v;
}

namespace {

MachOCommandValue rangeValue(std::string name, std::int64_t offset, std::int64_t length) {
    MachOCommandValue v;
    v.kind = MachOCommandValue::Kind::range;
    v.name = std::move(name);
    v.offset = offset;
    v.length = length;
    return v;
}

MachOCommandValue textValue(std::string name, std::string text, std::optional<std::int64_t> offset,
                            std::int64_t length) {
    MachOCommandValue v;
    v.kind = MachOCommandValue::Kind::text;
    v.name = std::move(name);
    v.text = std::move(text);
    v.offset = offset;
    v.length = length;
    return v;
}

} // namespace

// Shows the flavor, the count and the register state. If the state belongs to a known CPU and
// flavor, the program counter is shown as a child and may become the slice's entry point.
void MachOInspector::readThread(MachOLoadCommand& command, bool unixThread) {
    auto& values = command.values;
    const std::int64_t p = command_.offset;
    values.push_back(commandNumberValue("flavor", 8, 4));
    values.push_back(commandNumberValue("count", 12, 4));
    const auto flavor = commandValue(8, 4);
    const auto count = commandValue(12, 4);
    if (!flavor || !count) return;
    // The position counts from the start of the state, which begins 16 bytes into the command
    // after cmd, cmdsize, flavor and count. For rip that is 16 + 128 = 144.
    struct Register {
        MachOCPUKind kind;
        std::uint64_t flavor;
        const char* name;
        std::int64_t position;
        int width;
    };
    // The flavors whose state holds the program counter.
    static constexpr Register registers[] = {
        {MachOCPUKind::i386, MachOThreadFlavor::x86State32, "eip", 40, 4},
        {MachOCPUKind::x86_64, MachOThreadFlavor::x86State64, "rip", 128, 8},
        {MachOCPUKind::arm64, MachOThreadFlavor::arm64State, "pc", 256, 8},
    };
    // count is in 32-bit words. To hold rip the state needs 128 + 8 = 136 bytes, so a count of at
    // least 34.
    const auto stateLength = static_cast<std::int64_t>(*count) * 4;
    for (const auto& r : registers) {
        // The flavor number has a meaning only together with the CPU, so both must match.
        if (r.kind != state_.slice.cpuKind() || r.flavor != *flavor) continue;
        // The register must lie inside the stated length and inside the command. Otherwise the
        // loop is left and the state may still be shown as plain bytes below.
        if (stateLength < r.position + r.width || 16 + r.position + r.width > command_.size) break;
        MachOCommandValue state = rangeValue("state", p + 16, stateLength);
        MachOCommandValue pc;
        pc.name = r.name;
        pc.number = readNumber(p + 16 + r.position, r.width, state_.bigEndian);
        state.children.push_back(pc);
        values.push_back(std::move(state));
        // The register holds a virtual address, unlike the file offset that the main command
        // gives. A plain thread command does not set an entry point.
        if (unixThread && pc.number.value) state_.slice.entryPoint = MachOEntryVirtualAddress{*pc.number.value};
        return;
    }
    // Reached for an unknown flavor or a state too short for its register. The bytes are shown if
    // they fit in the command, and a count of 0 adds nothing.
    if (*count != 0 && 16 + stateLength <= command_.size) values.push_back(rangeValue("state", p + 16, stateLength));
}

// Pushes the fields of one command in display order and records what later steps need in state_.
// Positions count from the start of the command, so 8 is the first byte after cmd and cmdsize.
// Number fields that a short command lacks are still listed, without a value.
void MachOInspector::parseCommandValues(MachOLoadCommand& command) {
    using Note = MachOCommandValue::Note;
    using Title = MachOLoadCommand::Title;
    auto& values = command.values;
    const std::uint32_t cmd = command.cmd;
    const std::int64_t p = command_.offset;
    const auto sliceOffset = [&](std::uint64_t v) { return sliceOffset_ + static_cast<std::int64_t>(v); };
    const auto number = [&](std::string name, std::int64_t position, int width, Note note = Note::none) {
        return commandNumberValue(std::move(name), position, width, note);
    };
    // For 4-byte offsets from the slice start, which also get a target to jump to.
    const auto offsetNumber = [&](std::string name, std::int64_t position) {
        return commandNumberValue(std::move(name), position, 4, Note::none, true);
    };
    switch (cmd) {
    case MachOCommand::symtab: {
        values.push_back(offsetNumber("symoff", 8));
        values.push_back(number("nsyms", 12, 4));
        values.push_back(offsetNumber("stroff", 16));
        values.push_back(number("strsize", 20, 4));
        // Stores absolute offsets, with values that could not be read as 0. The ranges are not
        // compared with the slice here, so the reader of the table has to do that. A second symtab
        // command replaces the first.
        state_.symbolTable = SymbolTableLocation{sliceOffset(commandValue(8, 4).value_or(0)),
                                                 commandValue(12, 4).value_or(0),
                                                 sliceOffset(commandValue(16, 4).value_or(0)),
                                                 commandValue(20, 4).value_or(0), command_};
        return;
    }
    case MachOCommand::thread:
    case MachOCommand::unixthread:
        readThread(command, cmd == MachOCommand::unixthread);
        return;
    case MachOCommand::dysymtab: {
        struct Row {
            const char* name;
            bool isOffset;
        };
        // The rows are in file order, since the index gives the position: row 12, indirectsymoff,
        // is at 8 + 4 * 12 = 56 and its count is at 60. Adding or moving a row would shift the
        // ones after it.
        static constexpr Row rows[] = {
            {"ilocalsym", false},    {"nlocalsym", false},   {"iextdefsym", false},     {"nextdefsym", false},
            {"iundefsym", false},    {"nundefsym", false},   {"tocoff", true},          {"ntoc", false},
            {"modtaboff", true},     {"nmodtab", false},     {"extrefsymoff", true},    {"nextrefsyms", false},
            {"indirectsymoff", true}, {"nindirectsyms", false}, {"extreloff", true},    {"nextrel", false},
            {"locreloff", true},     {"nlocrel", false}};
        for (std::size_t k = 0; k < std::size(rows); ++k) {
            const auto at = static_cast<std::int64_t>(8 + 4 * k);
            values.push_back(rows[k].isOffset ? offsetNumber(rows[k].name, at) : number(rows[k].name, at, 4));
        }
        const std::uint64_t count = commandValue(60, 4).value_or(0);
        // A count of 0 leaves the location unset, so no indirect table counts as present.
        if (count != 0) state_.indirectSymbols = IndirectTableLocation{sliceOffset(commandValue(56, 4).value_or(0)), count};
        return;
    }
    case MachOCommand::loadDylib:
    case MachOCommand::idDylib:
    case MachOCommand::lazyLoadDylib:
    case MachOCommand::loadWeakDylib:
    case MachOCommand::reexportDylib:
    case MachOCommand::loadUpwardDylib: {
        command.title = Title::lastPathPart;
        MachOCommandValue name = commandStringValue("name", 8);
        // Symbols refer to libraries by their place among the load commands. The image's own id is
        // therefore left out, and an unreadable name still takes a place so that the later ones do
        // not shift. This must run before the name is moved below.
        if (cmd != MachOCommand::idDylib)
            state_.libraries.push_back(lastPathPart(name.text.value_or(localized("exe_missing"))));
        values.push_back(std::move(name));
        values.push_back(number("timestamp", 12, 4));
        values.push_back(number("current_version", 16, 4, Note::packedVersion));
        values.push_back(number("compatibility_version", 20, 4, Note::packedVersion));
        return;
    }
    case MachOCommand::loadDylinker:
    case MachOCommand::idDylinker:
    case MachOCommand::subFramework:
    case MachOCommand::subUmbrella:
    case MachOCommand::subClient:
    case MachOCommand::subLibrary:
    case MachOCommand::dyldEnvironment:
    case MachOCommand::rpath:
        // These names are shown whole in the title, not cut to the last path part.
        command.title = Title::text;
        values.push_back(commandStringValue(cmd == MachOCommand::rpath ? "path" : "name", 8));
        return;
    case MachOCommand::routines:
    case MachOCommand::routines64: {
        const int w = cmd == MachOCommand::routines64 ? 8 : 4;
        values.push_back(number("init_address", 8, w));
        values.push_back(number("init_module", 8 + w, w));
        // Six reserved words of the same width follow the two fields, shown as one range: 48 bytes
        // in the 64-bit form, 24 in the other.
        values.push_back(rangeValue("reserved", p + 8 + 2 * w, 6 * w));
        return;
    }
    case MachOCommand::uuid: {
        std::uint8_t bytes[16];
        // Bytes past the end of a short command become 0, so the text keeps its full length.
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(commandValue(8 + i, 1).value_or(0));
        const ByteView b(bytes, 16);
        // The groups cover 4, 2, 2, 2 and 6 bytes, the usual UUID form.
        values.push_back(textValue("uuid",
                                   hexByteText(b, 0, 4, false) + "-" + hexByteText(b, 4, 6, false) + "-" +
                                       hexByteText(b, 6, 8, false) + "-" + hexByteText(b, 8, 10, false) + "-" +
                                       hexByteText(b, 10, 16, false),
                                   p + 8, 16));
        return;
    }
    case MachOCommand::codeSignature:
    case MachOCommand::segmentSplitInfo:
    case MachOCommand::functionStarts:
    case MachOCommand::dataInCode:
    case MachOCommand::dylibCodeSignDrs:
    case MachOCommand::linkerOptimizationHint:
    case MachOCommand::dyldExportsTrie:
    case MachOCommand::dyldChainedFixups: {
        values.push_back(offsetNumber("dataoff", 8));
        values.push_back(number("datasize", 12, 4));
        const auto dataoff = commandValue(8, 4);
        const auto datasize = commandValue(12, 4);
        // The fields are listed even if one is missing, but a location needs both.
        if (!dataoff || !datasize) return;
        if (cmd == MachOCommand::functionStarts) state_.functionStarts = DataLocation{sliceOffset(*dataoff), *datasize};
        if (cmd == MachOCommand::dyldChainedFixups) {
            const auto size = static_cast<std::uint64_t>(sliceSize_);
            // parseChainedFixups is thus given a blob that lies wholly inside the slice. If it
            // does not, the location stays unset and readSlice skips the fixups. The size test
            // relies on the offset test before it, which keeps the subtraction from wrapping.
            if (*dataoff < size && *datasize <= size - *dataoff)
                state_.chainedFixups = DataLocation{sliceOffset(*dataoff), *datasize};
        }
        return;
    }
    case MachOCommand::encryptionInfo:
    case MachOCommand::encryptionInfo64:
        values.push_back(offsetNumber("cryptoff", 8));
        values.push_back(number("cryptsize", 12, 4));
        values.push_back(number("cryptid", 16, 4));
        if (cmd == MachOCommand::encryptionInfo64) values.push_back(number("pad", 20, 4));
        return;
    case MachOCommand::dyldInfo:
    case MachOCommand::dyldInfoOnly: {
        // Pairs of an offset and a size.
        static constexpr const char* names[] = {"rebase_off",    "rebase_size",    "bind_off",       "bind_size",
                                                "weak_bind_off", "weak_bind_size", "lazy_bind_off", "lazy_bind_size",
                                                "export_off",    "export_size"};
        // Even places are offsets and get a target, odd places are sizes. bind_off is entry 2, at
        // 8 + 4 * 2 = 16.
        for (std::size_t k = 0; k < std::size(names); ++k) {
            const auto at = static_cast<std::int64_t>(8 + 4 * k);
            values.push_back(k % 2 == 0 ? offsetNumber(names[k], at) : number(names[k], at, 4));
        }
        return;
    }
    case MachOCommand::versionMinMacosx:
    case MachOCommand::versionMinIphoneos:
    case MachOCommand::versionMinTvos:
    case MachOCommand::versionMinWatchos:
        values.push_back(number("version", 8, 4, Note::packedVersion));
        values.push_back(number("sdk", 12, 4, Note::packedVersion));
        return;
    case MachOCommand::sourceVersion:
        values.push_back(number("version", 8, 8, Note::sourceVersion));
        return;
    case MachOCommand::note:
        // The 16-byte name ends at byte 24 of the command. With a smaller cmdsize the text is
        // empty, and not shown as missing.
        values.push_back(textValue("data_owner", command_.size >= 24 ? readFixedString(p + 8, 16) : std::string(),
                                   rangeFits(p + 8, 16) ? std::optional<std::int64_t>(p + 8) : std::nullopt, 16));
        // This offset has 8 bytes, so offsetNumber, which reads 4, does not fit and no target is
        // given.
        values.push_back(number("offset", 24, 8));
        values.push_back(number("size", 32, 8));
        return;
    case MachOCommand::buildVersion: {
        values.push_back(number("platform", 8, 4, Note::platform));
        values.push_back(number("minos", 12, 4, Note::packedVersion));
        values.push_back(number("sdk", 16, 4, Note::packedVersion));
        values.push_back(number("ntools", 20, 4));
        const std::uint64_t ntools = commandValue(20, 4).value_or(0);
        // Takes the smaller of the stated count and what fits after the 24 fixed bytes. With a
        // cmdsize of 40 that is (40 - 24) / 8 = 2, even if ntools says 5. The test for 32 also
        // keeps a size below 24 from turning into a huge unsigned count.
        const std::uint64_t tools =
            command_.size < 32 ? 0 : std::min(static_cast<std::uint64_t>((command_.size - 24) / 8), ntools);
        for (std::uint64_t j = 0; j < tools; ++j) {
            const auto at = static_cast<std::int64_t>(24 + 8 * j);
            MachOCommandValue tool;
            // Used as a plain heading for its two children, so it gets no byte range of its own.
            tool.kind = MachOCommandValue::Kind::range;
            tool.name = "tool " + decimalText(j);
            tool.children.push_back(number("tool", at, 4, Note::tool));
            tool.children.push_back(number("version", at + 4, 4, Note::packedVersion));
            values.push_back(std::move(tool));
        }
        return;
    }
    case MachOCommand::main: {
        const auto entryoff = commandValue(8, 8);
        // A missing entryoff, or one past the slice end, is still listed but gets no target and
        // leaves the entry point as it was.
        const bool inside = entryoff && *entryoff < static_cast<std::uint64_t>(sliceSize_);
        MachOCommandValue entry = number("entryoff", 8, 8);
        if (inside) {
            entry.target = sliceOffset(*entryoff);
            // Kept as a file offset, in a different type from the virtual address that a thread
            // command gives, so the two cannot be confused.
            state_.slice.entryPoint = MachOEntryFileOffset{sliceOffset(*entryoff)};
        }
        values.push_back(std::move(entry));
        values.push_back(number("stacksize", 16, 8));
        return;
    }
    case MachOCommand::filesetEntry:
        values.push_back(number("vmaddr", 8, 8));
        values.push_back(number("fileoff", 16, 8));
        values.push_back(commandStringValue("entry_id", 24));
        values.push_back(number("reserved", 28, 4));
        return;
    default:
        // An unknown command shows whatever follows cmd and cmdsize as raw bytes. With a cmdsize
        // of exactly 8 there is nothing to show.
        if (command_.size > 8) values.push_back(rangeValue("data", p + 8, command_.size - 8));
        return;
    }
}

} // namespace kx
