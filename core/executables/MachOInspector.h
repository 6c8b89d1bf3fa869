#pragma once

#include "executables/ExecutableInspection.h"
#include "executables/ExecutableReader.h"
#include "executables/MachOChainedFixups.h"
#include "executables/MachOConstants.h"
#include "executables/MachOExecutable.h"
#include "executables/MachOLoadCommand.h"
#include "executables/MachOSegmentCommand.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kx {

// Reader of thin and universal Mach-O files. Never fails: defects become
// located diagnostics, missing-value fields or an early end of a walk.
class MachOInspector : private ExecutableReader {
public:
    static constexpr std::int64_t sliceBudget = 1000000;

    static bool matchesMagic(ByteView data);
    static bool validate(ByteView data);
    static ExecutableInspection inspect(ByteView data);

private:
    explicit MachOInspector(ByteView data);

    // The command being read: fixed fields stop at its end.
    struct Command {
        std::int64_t offset = 0;
        std::int64_t size = 0;
        std::int64_t index = 0;
    };
    struct SymbolTableLocation {
        std::int64_t symbolOffset = 0;
        std::uint64_t symbolCount = 0;
        std::int64_t stringOffset = 0;
        std::uint64_t stringSize = 0;
        Command command; // the LC_SYMTAB that gave it
    };
    struct IndirectTableLocation {
        std::int64_t offset = 0;
        std::uint64_t count = 0;
    };
    struct DataLocation {
        std::int64_t offset = 0;
        std::uint64_t size = 0;
    };
    // What the load commands of one slice record for the readers that follow.
    struct SliceState {
        MachOSlice slice;
        bool bigEndian = false;
        std::string label;
        std::string commandsTable; // names of the groups: label + " Load Commands"
        std::string fixupsTable;   // label + " Chained Fixups"
        std::optional<SymbolTableLocation> symbolTable;
        std::optional<IndirectTableLocation> indirectSymbols;
        std::optional<DataLocation> functionStarts;
        std::optional<DataLocation> chainedFixups;
        std::vector<std::string> libraries;
    };
    struct PointerFormat {
        int pointerSize;
        int stride;
        int nextBit;
        int nextWidth;
        int bindBit;
        int ordinalWidth;
        bool arm64e;
    };

    // Reading helpers.
    // Diagnostics name the slice's header group, its load commands (with the
    // command index) or its chained fixups (with the segment index).
    const std::string& commandsTable() const { return state_.commandsTable; }
    const std::string& fixupsTable() const { return state_.fixupsTable; }
    bool consumeBudget(std::string_view table, std::optional<std::int64_t> index = std::nullopt) {
        return takeBudget("exe_macho_limit", table, index);
    }

    // Fields of the current command; bytes past its cmdsize count as missing.
    std::optional<std::uint64_t> commandValue(std::int64_t position, int width) const;
    StoredNumber commandNumber(std::int64_t position, int width) const {
        return {command_.offset + position, width, commandValue(position, width)};
    }
    MachOCommandValue commandNumberValue(std::string name, std::int64_t position, int width,
                                         MachOCommandValue::Note note = MachOCommandValue::Note::none,
                                         bool offsetTarget = false) const;
    // The string whose offset from the command's start is stored at position.
    MachOCommandValue commandStringValue(std::string name, std::int64_t position) const;
    std::optional<std::int64_t> commandOffsetTarget(std::int64_t position) const;
    std::optional<std::int64_t> sliceOffsetTarget(std::int64_t absolutePosition) const;

    // Container and slices.
    void readFile();
    void readUniversal(bool entries64);
    // The container's entries as read, then each shown as its group.
    std::vector<MachOFatArch> parseUniversal(bool entries64, const std::string& table);
    ExecutableField fatArchField(const MachOFatArch& arch, std::size_t index) const;
    std::optional<MachOSlice> readSlice(std::int64_t offset, std::int64_t size, std::optional<std::string> label);
    void readLoadCommands(std::int64_t headerSize, std::uint64_t ncmds, std::uint64_t sizeofcmds);
    MachOSegmentCommand parseSegment(bool is64Command);
    void parseCommandValues(MachOLoadCommand& command);
    void readThread(MachOLoadCommand& command, bool unixThread);

    // Symbols, stubs and chained fixups.
    void readSymbols();
    std::optional<std::string> symbolName(std::uint64_t index, std::int64_t* entryOffset = nullptr) const;
    std::string importName(const std::string& symbol, std::int64_t ordinal) const;
    // The blob as read; chains are walked as each segment's starts are read.
    std::optional<MachOChainedFixups> parseChainedFixups(std::int64_t offset, std::int64_t size);
    void walkFixupChains(const PointerFormat& format, int formatNumber, std::uint64_t segmentAddress,
                         std::uint64_t pageSize, const std::vector<std::uint16_t>& pageStarts,
                         const std::vector<std::string>& importNames);
    void nameStubs();

    SliceState state_;
    Command command_;
    std::int64_t sliceOffset_ = 0;
    std::int64_t sliceSize_ = 0;
};

// Texts of Mach-O values.
std::vector<ExecutableField> flagFields(std::uint32_t flags, std::int64_t offset, std::int64_t length,
                                        std::span<const MachOFlagName> table);
std::string protectionText(std::uint32_t protection);
std::string packedVersionText(std::uint32_t version);
std::string sourceVersionText(std::uint64_t version);
// The little-endian 32-bit value at offset; nothing when it does not fit.
std::optional<std::uint32_t> readLittleEndianUInt32(ByteView data, std::int64_t offset);

} // namespace kx
