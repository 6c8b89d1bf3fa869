// Mach-O entry, reading helpers, field builders, universal container and
// mach header.
#include "executables/MachOInspector.h"

#include "executables/MachOHeader.h"

#include "foundation/ByteReader.h"
#include "foundation/ByteReaders.h"
#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {

// The magic is compared as read in little-endian order, so a big-endian image matches one of the
// two BigEndian constants. readSlice relies on this to learn the byte order without a second read.
bool isThinMagic(std::uint32_t v) {
    return v == MachOMagic::image32 || v == MachOMagic::image64 || v == MachOMagic::image32BigEndian ||
           v == MachOMagic::image64BigEndian;
}

// These constants are also compared with the little-endian reading, although the container's count
// and entries are then read as big-endian.
bool isUniversalMagic(std::uint32_t v) { return v == MachOMagic::universal || v == MachOMagic::universal64; }

} // namespace

std::optional<std::uint32_t> readLittleEndianUInt32(ByteView data, std::int64_t offset) {
    if (!kx::rangeFits(offset, 4, data.size())) return std::nullopt;
    return readUInt32LE(data, offset);
}

// Looks at the first four bytes alone. A match does not promise a readable slice; validate goes
// further and follows the container's entries.
bool MachOInspector::matchesMagic(ByteView data) {
    const auto magic = readLittleEndianUInt32(data, 0);
    return magic && (isThinMagic(*magic) || isUniversalMagic(*magic));
}

bool MachOInspector::validate(ByteView data) {
    const auto magic = readLittleEndianUInt32(data, 0);
    if (!magic) return false;
    // 28 bytes is the size of the 32-bit header. readSlice applies the larger 64-bit size itself
    // once it knows the kind.
    if (isThinMagic(*magic)) return data.size() >= 28;
    if (!isUniversalMagic(*magic)) return false;
    if (data.size() < 8) return false;
    const std::uint64_t count = readUInt32BE(data, 4);
    // The upper bound keeps the loop short and the size sum below small: 64 entries of 32 bytes
    // need 8 + 2048 = 2056 bytes.
    if (count < 1 || count > 64) return false;
    // The wide entry holds 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, the narrow one five 32-bit words.
    const std::int64_t entrySize = *magic == MachOMagic::universal64 ? 32 : 20;
    if (data.size() < static_cast<std::uint64_t>(8 + static_cast<std::int64_t>(count) * entrySize)) return false;
    // One readable slice makes the container; the reader warns about the
    // others. Requiring one keeps out other formats that share the magic.
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::int64_t entry = 8 + static_cast<std::int64_t>(k) * entrySize;
        // In both layouts the offset follows cputype and cpusubtype, so it starts at byte 8 and
        // differs in width alone.
        const std::uint64_t offset = entrySize == 32 ? readUInt64BE(data, entry + 8) : readUInt32BE(data, entry + 8);
        // A larger value would turn negative in the cast below. It rules out this entry, not the
        // container, so the search goes on.
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) continue;
        const auto sliceMagic = readLittleEndianUInt32(data, static_cast<std::int64_t>(offset));
        if (sliceMagic && isThinMagic(*sliceMagic)) return true;
    }
    return false;
}

// Each call builds its own inspector, so nothing carries over from one file to the next.
ExecutableInspection MachOInspector::inspect(ByteView data) {
    MachOInspector inspector(data);
    inspector.readFile();
    return std::move(inspector.result_);
}

MachOInspector::MachOInspector(ByteView data) : ExecutableReader(data, sliceBudget) {}

// The position counts from the start of command_, so that must already describe the current
// command, and state_.bigEndian the current slice. With a cmdsize of 16, a 4-byte field at 12 is
// read and one at 16 gives nothing.
std::optional<std::uint64_t> MachOInspector::commandValue(std::int64_t position, int width) const {
    // A fixed field that reaches past cmdsize belongs to the next command.
    if (position < 0 || position + width > command_.size) return std::nullopt;
    return readUnsigned(command_.offset + position, width, state_.bigEndian);
}

// Stored offsets count from the start of the slice, not of the file. In a slice at 4096 a stored
// 512 gives the target 4608. Zero, or an offset at or past the slice end, gives no target.
std::optional<std::int64_t> MachOInspector::commandOffsetTarget(std::int64_t position) const {
    const auto v = commandValue(position, 4);
    if (!v || *v == 0 || static_cast<std::int64_t>(*v) >= sliceSize_) return std::nullopt;
    return sliceOffset_ + static_cast<std::int64_t>(*v);
}

// Follows the same rule as commandOffsetTarget, but takes a file position and does not check
// cmdsize. parseSegment calls it after it has checked that the section entry lies inside the
// command.
std::optional<std::int64_t> MachOInspector::sliceOffsetTarget(std::int64_t absolutePosition) const {
    const auto v = readUnsigned(absolutePosition, 4, state_.bigEndian);
    if (!v || *v == 0 || static_cast<std::int64_t>(*v) >= sliceSize_) return std::nullopt;
    return sliceOffset_ + static_cast<std::int64_t>(*v);
}

// A child is made for each table entry whether its bit is set or not, so cleared flags show as
// "false". Bits without a table entry produce no child.
std::vector<ExecutableField> flagFields(std::uint32_t flags, std::int64_t offset, std::int64_t length,
                                        std::span<const MachOFlagName> table) {
    std::vector<ExecutableField> out;
    out.reserve(table.size());
    for (const auto& entry : table) {
        ExecutableField f;
        f.name = entry.name;
        f.value = (flags & entry.mask) ? "true" : "false";
        f.offset = offset;
        f.length = length;
        out.push_back(std::move(f));
    }
    return out;
}

// A value of 5 gives "r-x". Bits above the lowest three are ignored.
std::string protectionText(std::uint32_t protection) {
    std::string out;
    out += (protection & 1) ? 'r' : '-';
    out += (protection & 2) ? 'w' : '-';
    out += (protection & 4) ? 'x' : '-';
    return out;
}

// Packed as 16, 8 and 8 bits: 0x000A0F04 gives "10.15.4". The last part is printed even when it is
// zero.
std::string packedVersionText(std::uint32_t v) {
    return decimalText(v >> 16) + "." + decimalText((v >> 8) & 0xFF) + "." + decimalText(v & 0xFF);
}

// Packed as 24 bits followed by four groups of 10. A value of (1 << 40) + (2 << 30) gives
// "1.2.0.0.0".
std::string sourceVersionText(std::uint64_t v) {
    return decimalText(v >> 40) + "." + decimalText((v >> 30) & 0x3FF) + "." + decimalText((v >> 20) & 0x3FF) + "." +
           decimalText((v >> 10) & 0x3FF) + "." + decimalText(v & 0x3FF);
}

void MachOInspector::readFile() {
    const auto magic = readLittleEndianUInt32(data_, 0);
    if (!magic) {
        // Fewer than four bytes cannot hold a magic, so the result names no format and has no
        // executable.
        result_.format.clear();
        return;
    }
    const bool universal = isUniversalMagic(*magic);
    if (universal) {
        readUniversal(*magic == MachOMagic::universal64);
    } else if (auto slice = readSlice(0, static_cast<std::int64_t>(data_.size()), std::nullopt)) {
        // The text must be taken before the next line moves the slice away.
        result_.format = slice->formatText();
        result_.executable = MachOExecutable{false, {std::move(*slice)}};
    }
    if (!result_.executable) {
        // Nothing readable, but the file still is Mach-O: say so rather than
        // keep the default text of the DOS reader.
        result_.format = universal ? "Mach-O Universal" : "Mach-O";
        return;
    }
    if (const auto* macho = std::get_if<MachOExecutable>(&*result_.executable)) {
        // Slices can use the same addresses for different things, so the file-wide address maps
        // are filled from one slice and not merged.
        if (const auto* preferred = macho->preferredSlice()) {
            result_.importsByAddress = preferred->importSlots;
            result_.exportsByAddress = preferred->exports;
        }
    }
}

// The stored count is not capped here. The loop ends early when the budget runs out or an entry
// does not fit in the file, and the entries read so far are kept.
std::vector<MachOFatArch> MachOInspector::parseUniversal(bool entries64, const std::string& table) {
    std::vector<MachOFatArch> entries;
    const std::uint64_t count = readUnsigned(4, 4, true).value_or(0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (!takeBudget("exe_macho_limit", table, index)) break;
        MachOFatArch arch;
        arch.is64 = entries64;
        // The table starts after the two 32-bit words magic and nfat_arch, hence the 8.
        arch.entryOffset = 8 + index * arch.entrySize();
        ByteReader reader(data_, arch.entryOffset, ByteOrder::big);
        arch.cpuType = reader.readI32();
        arch.cpuSubtype = reader.readU32();
        arch.offset = entries64 ? reader.readU64() : reader.readU32();
        arch.size = entries64 ? reader.readU64() : reader.readU32();
        arch.align = reader.readU32();
        if (entries64) arch.reserved = reader.readU32();
        // One check covers all reads of the entry, so a cut-off entry is dropped whole. Later
        // entries would lie even further out, so the walk ends.
        if (reader.failed()) {
            report("exe_truncated", arch.entryOffset, arch.entrySize(), table, index);
            break;
        }
        entries.push_back(arch);
    }
    return entries;
}

ExecutableField MachOInspector::fatArchField(const MachOFatArch& arch, std::size_t index) const {
    const std::string processor = cpuTypeName(arch.cpuType, arch.cpuSubtype);
    const auto fileSize = static_cast<std::uint64_t>(data_.size());
    // A target is given only when the slice starts inside the file, which also keeps the cast to a
    // signed offset in range.
    const std::optional<std::int64_t> target =
        arch.offset < fileSize ? std::optional<std::int64_t>(static_cast<std::int64_t>(arch.offset)) : std::nullopt;
    const int wide = arch.is64 ? 8 : 4;
    const auto field = [&](std::string name, std::int64_t at, int width, std::uint64_t value, std::string note = {}) {
        ExecutableField f = textField(std::move(name), hexText(value), arch.entryOffset + at, width);
        if (!note.empty()) f.value += " (" + note + ")";
        return f;
    };
    ExecutableField group;
    group.name = decimalText(index) + ": " + processor;
    group.target = target;
    group.children.push_back(field("cputype", 0, 4, static_cast<std::uint32_t>(arch.cpuType), cpuTypeConstantName(arch.cpuType)));
    group.children.push_back(field("cpusubtype", 4, 4, arch.cpuSubtype, processor));
    group.children.push_back(field("offset", 8, wide, arch.offset));
    group.children.back().target = target;
    // The width moves the later fields: size is at 12 and align at 16 in a narrow entry, at 16 and
    // 24 in a wide one.
    group.children.push_back(field("size", 8 + wide, wide, arch.size));
    // align is stored as an exponent, so a value of 14 gets the note "2^14".
    group.children.push_back(field("align", 8 + 2 * wide, 4, arch.align, "2^" + decimalText(arch.align)));
    if (arch.is64) group.children.push_back(field("reserved", 28, 4, arch.reserved));
    return group;
}

void MachOInspector::readUniversal(bool entries64) {
    ExecutableField container;
    container.name = entries64 ? "Universal (fat_arch_64)" : "Universal (fat_arch)";
    container.children.push_back(numberField("magic", 0, 4, true));
    container.children.push_back(numberField("nfat_arch", 4, 4, true));
    const auto entries = parseUniversal(entries64, container.name);
    for (std::size_t i = 0; i < entries.size(); ++i) container.children.push_back(fatArchField(entries[i], i));
    // The name is copied because the container is moved away next, while the diagnostics below
    // still need it. Pushing the container now puts its group ahead of the slices' groups.
    const std::string table = container.name;
    result_.groups.push_back(std::move(container));

    const auto fileSize = static_cast<std::uint64_t>(data_.size());
    std::vector<MachOSlice> slices;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& arch = entries[i];
        // Comparing with the remaining bytes avoids the sum offset + size, which could overflow
        // with 64-bit fields. The first test keeps the subtraction from going below zero.
        if (arch.offset >= fileSize || arch.size > fileSize - arch.offset) {
            report("exe_truncated", arch.entryOffset, arch.entrySize(), table, static_cast<std::int64_t>(i));
            continue;
        }
        if (auto slice = readSlice(static_cast<std::int64_t>(arch.offset), static_cast<std::int64_t>(arch.size),
                                   "Mach-O " + cpuTypeName(arch.cpuType, arch.cpuSubtype)))
            slices.push_back(std::move(*slice));
    }
    // Leaving the executable empty makes readFile fall back to the plain format text.
    if (slices.empty()) return;
    std::string names;
    for (const auto& s : slices) {
        if (!names.empty()) names += ", ";
        // The names come from the slices that were read and from their own headers, not from the
        // container's table.
        names += cpuTypeName(s.cpuType, s.cpuSubtype);
    }
    result_.format = "Mach-O Universal (" + names + ")";
    result_.executable = MachOExecutable{true, std::move(slices)};
}

std::optional<MachOSlice> MachOInspector::readSlice(std::int64_t offset, std::int64_t size,
                                                    std::optional<std::string> label) {
    // The budget starts afresh for each slice, so a large slice cannot use up what the next one
    // needs.
    budget_ = sliceBudget;
    const auto magic = readLittleEndianUInt32(data_, offset);
    bool is64 = false;
    bool bigEndian = false;
    // Little-endian 32-bit is what the defaults above describe, so nothing is set. A magic that
    // could not be read equals none of these constants and ends in the last branch.
    if (magic == MachOMagic::image32) {
    } else if (magic == MachOMagic::image64) {
        is64 = true;
    } else if (magic == MachOMagic::image32BigEndian) {
        bigEndian = true;
    } else if (magic == MachOMagic::image64BigEndian) {
        is64 = true;
        bigEndian = true;
    } else {
        report("exe_truncated", offset, 4, label.value_or("Mach-O"));
        return std::nullopt;
    }
    MachOHeader header;
    header.label = label.value_or("Mach-O");
    header.is64 = is64;
    header.bigEndian = bigEndian;
    const std::int64_t headerSize = header.size();
    // The header must fit both in the size given for the slice and in the file.
    if (size < headerSize || !rangeFits(offset, headerSize)) {
        report("exe_truncated", offset, headerSize, header.label);
        return std::nullopt;
    }
    const auto word = [&](std::int64_t at) { return readNumber(offset + at, 4, bigEndian); };
    header.magic = word(0);
    header.cpuType = word(4);
    header.cpuSubtype = word(8);
    header.fileType = word(12);
    header.commandCount = word(16);
    header.commandsSize = word(20);
    header.flags = word(24);
    if (is64) header.reserved = word(28);

    // Symbol tables, fixups and libraries of an earlier slice must not leak into this one, so the
    // state is reset before the commands are read.
    state_ = SliceState{};
    state_.bigEndian = bigEndian;
    state_.label = header.label;
    state_.commandsTable = state_.label + " Load Commands";
    state_.fixupsTable = state_.label + " Chained Fixups";
    sliceOffset_ = offset;
    sliceSize_ = size;
    // A reference, so what is set here and what the load commands add end up in the same object.
    MachOSlice& slice = state_.slice;
    slice.fileOffset = offset;
    slice.size = size;
    slice.is64 = is64;
    slice.isBigEndian = bigEndian;
    slice.cpuType = static_cast<std::int32_t>(header.cpuType.valueOrZero());
    slice.cpuSubtype = static_cast<std::uint32_t>(header.cpuSubtype.valueOrZero());
    slice.fileType = static_cast<std::uint32_t>(header.fileType.valueOrZero());
    slice.flags = static_cast<std::uint32_t>(header.flags.valueOrZero());
    const std::uint64_t ncmds = header.commandCount.valueOrZero();
    const std::uint64_t sizeofcmds = header.commandsSize.valueOrZero();
    result_.groups.push_back(header.fields());

    readLoadCommands(headerSize, ncmds, sizeofcmds);

    // The load commands record where the symbols and chained fixups lie, so both steps must come
    // after them.
    readSymbols();
    if (state_.chainedFixups) {
        if (const auto fixups = parseChainedFixups(state_.chainedFixups->offset,
                                                   static_cast<std::int64_t>(state_.chainedFixups->size))) {
            ExecutableField group;
            group.name = state_.fixupsTable;
            group.children = fixups->fields();
            result_.groups.push_back(std::move(group));
        }
    }
    nameStubs();
    // Moving the slice out leaves state_ unusable until the next call resets it.
    return std::move(state_.slice);
}

} // namespace kx
