// Mach-O load command walk: segments, sections and the fields of every
// other command kind.
#include "executables/MachOInspector.h"

#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint64_t maxCommands = 65536;
constexpr std::uint64_t maxSectionsPerSegment = 4096;

std::string lastPathPart(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) last = path.substr(start, end - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return last.empty() ? path : last;
}

} // namespace

void MachOInspector::readLoadCommands(std::int64_t headerSize, std::uint64_t ncmds, std::uint64_t sizeofcmds) {
    const std::int64_t start = sliceOffset_ + headerSize;
    const std::int64_t sliceEnd = sliceOffset_ + sliceSize_;
    const auto fileSize = static_cast<std::int64_t>(data_.size());
    const std::int64_t commandsEnd = start + static_cast<std::int64_t>(sizeofcmds);
    std::int64_t limit = commandsEnd;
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
        if (p + 8 > limit) {
            report("exe_truncated", p, 8, commandsTable(), index);
            break;
        }
        const auto cmd = static_cast<std::uint32_t>(readUnsigned(p, 4, state_.bigEndian).value_or(0));
        const auto cmdsize = static_cast<std::int64_t>(readUnsigned(p + 4, 4, state_.bigEndian).value_or(0));
        if (cmdsize < 8 || p + cmdsize > limit) {
            report("exe_truncated", p, 8, commandsTable(), index);
            break;
        }
        command_ = Command{p, cmdsize, index};
        const auto name = machOLoadCommandName(cmd);
        ExecutableField group;
        group.name = decimalText(i) + ": " + (name ? *name : hexText(cmd));
        group.offset = p;
        group.length = cmdsize;
        group.children.push_back(numberField("cmd", p, 4, state_.bigEndian, name));
        group.children.push_back(numberField("cmdsize", p + 4, 4, state_.bigEndian));
        if (cmd == MachOCommand::segment || cmd == MachOCommand::segment64)
            parseSegment(cmd == MachOCommand::segment64).appendFields(group);
        else
            readCommandFields(cmd, group);
        commands.push_back(std::move(group));
        p += cmdsize;
    }
    if (!commands.empty()) {
        ExecutableField group;
        group.name = state_.commandsTable;
        group.children = std::move(commands);
        result_.groups.push_back(std::move(group));
    }
    if (ncmds > maxCommands) report("exe_limit", sliceOffset_ + 16, 4, state_.label);
}

MachOSegmentCommand MachOInspector::parseSegment(bool is64Command) {
    MachOSegmentCommand c;
    c.is64 = is64Command;
    const int w = is64Command ? 8 : 4;
    const std::int64_t p = command_.offset;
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
    const bool inside = fileoff < size && filesize <= size - fileoff;
    if (!inside && !(fileoff >= size && filesize == 0)) report("exe_truncated", p, command_.size, commandsTable(), command_.index);
    segment.fileOffset = sliceOffset_ + static_cast<std::int64_t>(std::min(fileoff, size));
    segment.fileSize = inside ? filesize : 0;
    if (inside && filesize != 0) c.dataTarget = sliceOffset_ + static_cast<std::int64_t>(fileoff);

    const std::int64_t entrySize = is64Command ? 80 : 68;
    const std::int64_t end = p + command_.size;
    const std::uint64_t count = std::min(c.sectionCount.valueOrZero(), maxSectionsPerSegment);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!consumeBudget(commandsTable(), command_.index)) break;
        const std::int64_t e = p + 40 + 4 * w + static_cast<std::int64_t>(k) * entrySize;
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
        const std::int64_t o = e + 32 + 2 * w;
        r.fileOffset = read(o, 4);
        r.align = read(o + 4, 4);
        r.relocationOffset = read(o + 8, 4);
        r.relocationCount = read(o + 12, 4);
        r.flags = read(o + 16, 4);
        r.reserved1 = read(o + 20, 4);
        r.reserved2 = read(o + 24, 4);
        if (is64Command) r.reserved3 = read(o + 28, 4);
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
        if (section.hasFileData() && (offset >= size || storedSize > size - offset)) {
            report("exe_truncated", e, entrySize, commandsTable(), command_.index);
            section.size = 0;
        }
        if (section.hasFileData() && section.size != 0) r.dataTarget = section.fileOffset;
        c.sections.push_back(std::move(r));
        segment.sections.push_back(std::move(section));
    }
    state_.slice.segments.push_back(std::move(segment));
    return c;
}

void MachOInspector::readThread(ExecutableField& group, bool unixThread) {
    const std::int64_t p = command_.offset;
    group.children.push_back(commandField("flavor", 8, 4));
    group.children.push_back(commandField("count", 12, 4));
    const auto flavor = commandValue(8, 4);
    const auto count = commandValue(12, 4);
    if (!flavor || !count) return;
    struct Register {
        MachOCPUKind kind;
        std::uint64_t flavor;
        const char* name;
        std::int64_t position;
        int width;
    };
    static constexpr Register registers[] = {
        {MachOCPUKind::i386, 1, "eip", 40, 4},
        {MachOCPUKind::x86_64, 4, "rip", 128, 8},
        {MachOCPUKind::arm64, 6, "pc", 256, 8},
    };
    const auto stateLength = static_cast<std::int64_t>(*count) * 4;
    for (const auto& r : registers) {
        if (r.kind != state_.slice.cpuKind() || r.flavor != *flavor) continue;
        if (stateLength < r.position + r.width || 16 + r.position + r.width > command_.size) break;
        ExecutableField state;
        state.name = "state";
        state.offset = p + 16;
        state.length = stateLength;
        state.children.push_back(numberField(r.name, p + 16 + r.position, r.width, state_.bigEndian));
        group.children.push_back(std::move(state));
        if (unixThread)
            if (const auto pc = readUnsigned(p + 16 + r.position, r.width, state_.bigEndian))
                state_.slice.entryPoint = MachOEntryVirtualAddress{*pc};
        return;
    }
    if (*count != 0 && 16 + stateLength <= command_.size) {
        ExecutableField state;
        state.name = "state";
        state.offset = p + 16;
        state.length = stateLength;
        group.children.push_back(std::move(state));
    }
}

void MachOInspector::readCommandFields(std::uint32_t cmd, ExecutableField& group) {
    auto& fields = group.children;
    const std::int64_t p = command_.offset;
    const auto sliceOffset = [&](std::uint64_t v) { return sliceOffset_ + static_cast<std::int64_t>(v); };
    switch (cmd) {
    case MachOCommand::symtab: {
        fields.push_back(commandField("symoff", 8, 4, commandOffsetTarget(8)));
        fields.push_back(commandField("nsyms", 12, 4));
        fields.push_back(commandField("stroff", 16, 4, commandOffsetTarget(16)));
        fields.push_back(commandField("strsize", 20, 4));
        state_.symbolTable = SymbolTableLocation{sliceOffset(commandValue(8, 4).value_or(0)),
                                                 commandValue(12, 4).value_or(0),
                                                 sliceOffset(commandValue(16, 4).value_or(0)),
                                                 commandValue(20, 4).value_or(0), command_};
        return;
    }
    case MachOCommand::thread:
    case MachOCommand::unixthread:
        readThread(group, cmd == MachOCommand::unixthread);
        return;
    case MachOCommand::dysymtab: {
        static constexpr const char* names[] = {
            "ilocalsym", "nlocalsym", "iextdefsym", "nextdefsym", "iundefsym", "nundefsym",
            "tocoff", "ntoc", "modtaboff", "nmodtab", "extrefsymoff", "nextrefsyms",
            "indirectsymoff", "nindirectsyms", "extreloff", "nextrel", "locreloff", "nlocrel"};
        for (int k = 0; k < 18; ++k) {
            const std::string name = names[k];
            const bool isOffset = name == "tocoff" || name == "modtaboff" || name == "extrefsymoff" ||
                                  name == "indirectsymoff" || name == "extreloff" || name == "locreloff";
            fields.push_back(commandField(name, 8 + 4 * k, 4, isOffset ? commandOffsetTarget(8 + 4 * k) : std::nullopt));
        }
        const std::uint64_t count = commandValue(60, 4).value_or(0);
        if (count != 0) state_.indirectSymbols = IndirectTableLocation{sliceOffset(commandValue(56, 4).value_or(0)), count};
        return;
    }
    case MachOCommand::loadDylib:
    case MachOCommand::idDylib:
    case MachOCommand::lazyLoadDylib:
    case MachOCommand::loadWeakDylib:
    case MachOCommand::reexportDylib:
    case MachOCommand::loadUpwardDylib: {
        ExecutableField name = commandStringField("name", 8);
        const std::string last = lastPathPart(name.value);
        group.name += " (" + last + ")";
        fields.push_back(std::move(name));
        fields.push_back(commandField("timestamp", 12, 4));
        fields.push_back(commandField("current_version", 16, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(16, 4).value_or(0)))));
        fields.push_back(commandField("compatibility_version", 20, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(20, 4).value_or(0)))));
        if (cmd != MachOCommand::idDylib) state_.libraries.push_back(last);
        return;
    }
    case MachOCommand::loadDylinker:
    case MachOCommand::idDylinker:
    case MachOCommand::subFramework:
    case MachOCommand::subUmbrella:
    case MachOCommand::subClient:
    case MachOCommand::subLibrary:
    case MachOCommand::dyldEnvironment:
    case MachOCommand::rpath: {
        ExecutableField text = commandStringField(cmd == MachOCommand::rpath ? "path" : "name", 8);
        group.name += " (" + text.value + ")";
        fields.push_back(std::move(text));
        return;
    }
    case MachOCommand::routines:
    case MachOCommand::routines64: {
        const int w = cmd == MachOCommand::routines64 ? 8 : 4;
        fields.push_back(commandField("init_address", 8, w));
        fields.push_back(commandField("init_module", 8 + w, w));
        ExecutableField reserved;
        reserved.name = "reserved";
        reserved.offset = p + 8 + 2 * w;
        reserved.length = 6 * w;
        fields.push_back(std::move(reserved));
        return;
    }
    case MachOCommand::uuid: {
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(commandValue(8 + i, 1).value_or(0));
        const ByteView b(bytes, 16);
        ExecutableField uuid;
        uuid.name = "uuid";
        uuid.value = hexByteText(b, 0, 4, false) + "-" + hexByteText(b, 4, 6, false) + "-" + hexByteText(b, 6, 8, false) +
                     "-" + hexByteText(b, 8, 10, false) + "-" + hexByteText(b, 10, 16, false);
        uuid.offset = p + 8;
        uuid.length = 16;
        fields.push_back(std::move(uuid));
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
        fields.push_back(commandField("dataoff", 8, 4, commandOffsetTarget(8)));
        fields.push_back(commandField("datasize", 12, 4));
        const auto dataoff = commandValue(8, 4);
        const auto datasize = commandValue(12, 4);
        if (!dataoff || !datasize) return;
        if (cmd == MachOCommand::functionStarts) state_.functionStarts = DataLocation{sliceOffset(*dataoff), *datasize};
        if (cmd == MachOCommand::dyldChainedFixups) {
            const auto size = static_cast<std::uint64_t>(sliceSize_);
            if (*dataoff < size && *datasize <= size - *dataoff)
                state_.chainedFixups = DataLocation{sliceOffset(*dataoff), *datasize};
        }
        return;
    }
    case MachOCommand::encryptionInfo:
    case MachOCommand::encryptionInfo64:
        fields.push_back(commandField("cryptoff", 8, 4, commandOffsetTarget(8)));
        fields.push_back(commandField("cryptsize", 12, 4));
        fields.push_back(commandField("cryptid", 16, 4));
        if (cmd == MachOCommand::encryptionInfo64) fields.push_back(commandField("pad", 20, 4));
        return;
    case MachOCommand::dyldInfo:
    case MachOCommand::dyldInfoOnly: {
        static constexpr const char* names[] = {"rebase_off",    "rebase_size",    "bind_off",       "bind_size",
                                                "weak_bind_off", "weak_bind_size", "lazy_bind_off", "lazy_bind_size",
                                                "export_off",    "export_size"};
        for (int k = 0; k < 10; ++k)
            fields.push_back(commandField(names[k], 8 + 4 * k, 4, k % 2 == 0 ? commandOffsetTarget(8 + 4 * k) : std::nullopt));
        return;
    }
    case MachOCommand::versionMinMacosx:
    case MachOCommand::versionMinIphoneos:
    case MachOCommand::versionMinTvos:
    case MachOCommand::versionMinWatchos:
        fields.push_back(commandField("version", 8, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(8, 4).value_or(0)))));
        fields.push_back(commandField("sdk", 12, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(12, 4).value_or(0)))));
        return;
    case MachOCommand::sourceVersion:
        fields.push_back(commandField("version", 8, 8, std::nullopt, sourceVersionText(commandValue(8, 8).value_or(0))));
        return;
    case MachOCommand::note:
        fields.push_back(textField("data_owner", command_.size >= 24 ? readFixedString(p + 8, 16) : std::string(), p + 8, 16));
        fields.push_back(commandField("offset", 24, 8));
        fields.push_back(commandField("size", 32, 8));
        return;
    case MachOCommand::buildVersion: {
        fields.push_back(commandField("platform", 8, 4, std::nullopt, machOPlatformName(commandValue(8, 4).value_or(0))));
        fields.push_back(commandField("minos", 12, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(12, 4).value_or(0)))));
        fields.push_back(commandField("sdk", 16, 4, std::nullopt,
                                      packedVersionText(static_cast<std::uint32_t>(commandValue(16, 4).value_or(0)))));
        fields.push_back(commandField("ntools", 20, 4));
        const std::uint64_t ntools = commandValue(20, 4).value_or(0);
        const std::uint64_t tools =
            command_.size < 32 ? 0 : std::min(static_cast<std::uint64_t>((command_.size - 24) / 8), ntools);
        for (std::uint64_t j = 0; j < tools; ++j) {
            const auto at = static_cast<std::int64_t>(24 + 8 * j);
            ExecutableField tool;
            tool.name = "tool " + decimalText(j);
            tool.children.push_back(commandField("tool", at, 4, std::nullopt, machOToolName(commandValue(at, 4).value_or(0))));
            tool.children.push_back(commandField(
                "version", at + 4, 4, std::nullopt,
                packedVersionText(static_cast<std::uint32_t>(commandValue(at + 4, 4).value_or(0)))));
            fields.push_back(std::move(tool));
        }
        return;
    }
    case MachOCommand::main: {
        const auto entryoff = commandValue(8, 8);
        const bool inside = entryoff && *entryoff < static_cast<std::uint64_t>(sliceSize_);
        fields.push_back(commandField("entryoff", 8, 8, inside ? std::optional<std::int64_t>(sliceOffset(*entryoff)) : std::nullopt));
        fields.push_back(commandField("stacksize", 16, 8));
        if (inside) state_.slice.entryPoint = MachOEntryFileOffset{sliceOffset(*entryoff)};
        return;
    }
    case MachOCommand::filesetEntry:
        fields.push_back(commandField("vmaddr", 8, 8));
        fields.push_back(commandField("fileoff", 16, 8));
        fields.push_back(commandStringField("entry_id", 24));
        fields.push_back(commandField("reserved", 28, 4));
        return;
    default:
        if (command_.size > 8) {
            ExecutableField data;
            data.name = "data";
            data.offset = p + 8;
            data.length = command_.size - 8;
            fields.push_back(std::move(data));
        }
        return;
    }
}

} // namespace kx
