// Mach-O symbol table, indirect symbols, function starts, chained fixups
// and stub names.
#include "executables/MachOInspector.h"
#include "executables/MachOChainedFixups.h"

#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

// These limits bound loops whose counts come straight from the file, so that a damaged count
// cannot keep them running. maxSymbols limits only the walk in readSymbols; symbolName still
// resolves higher indexes that the indirect table refers to.
constexpr std::uint64_t maxSymbols = 4000000;
constexpr std::uint64_t maxSectionEntries = 1000000;
constexpr std::uint64_t maxImports = 1000000;
constexpr std::uint64_t maxSegmentStarts = 1024;
constexpr std::uint64_t maxPageStarts = 1000000;
constexpr std::int64_t maxNameLength = 1024;

// Gives the last non-empty piece between colons. "libA:_puts" gives "_puts", and "a:b:" gives "b"
// because an empty piece never replaces an earlier one. A name made only of colons, or an empty
// one, comes back unchanged.
std::string lastNamePiece(const std::string& name) {
    std::string last;
    std::size_t start = 0;
    while (true) {
        const auto colon = name.find(':', start);
        const auto end = colon == std::string::npos ? name.size() : colon;
        if (end > start) last = name.substr(start, end - start);
        // Must come before the step below: npos + 1 wraps to 0 and the search would start over
        // forever.
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return last.empty() ? name : last;
}

std::uint64_t lowBits(std::uint64_t value, int width) {
    // Shifting a 64-bit value by 64 is undefined, so full width is handled apart. For example,
    // 0x1234 with width 8 gives 0x34.
    return width >= 64 ? value : value & ((1ull << width) - 1);
}

} // namespace

std::string MachOInspector::importName(const std::string& symbol, std::int64_t ordinal) const {
    // Ordinals count libraries from 1, so with two libraries ordinal 2 picks libraries[1]. Zero,
    // negative ordinals and those past the list name no library here, and the symbol is returned
    // without a prefix.
    if (ordinal >= 1 && static_cast<std::uint64_t>(ordinal) <= state_.libraries.size())
        return state_.libraries[static_cast<std::size_t>(ordinal - 1)] + ":" + symbol;
    return symbol;
}

// The name of symbol-table entry index (rules of the symbol walk); its
// entry offset is handed back for further fields.
std::optional<std::string> MachOInspector::symbolName(std::uint64_t index, std::int64_t* entryOffset) const {
    // The optional is dereferenced unchecked, so callers must first make sure that
    // state_.symbolTable is set, as readSymbols does around both of its uses.
    const auto& table = *state_.symbolTable;
    const std::int64_t entrySize = state_.slice.is64 ? 16 : 12;
    if (index >= table.symbolCount) return std::nullopt;
    const auto at = checkedAdd(table.symbolOffset, static_cast<std::int64_t>(index) * entrySize);
    if (!at || !rangeFits(*at, entrySize)) return std::nullopt;
    // Set before the name is looked at, so the caller's offset can change even when no name is
    // returned.
    if (entryOffset) *entryOffset = *at;
    const std::uint64_t strx = readUnsigned(*at, 4, state_.bigEndian).value_or(0);
    // String index 0 stands for "no name" in the symbol table. A failed read also becomes 0 and
    // leaves by the same path.
    if (strx == 0 || strx >= table.stringSize) return std::nullopt;
    const std::int64_t start = table.stringOffset + static_cast<std::int64_t>(strx);
    // The read is given the end of the string table as its limit, so a name without a terminator
    // is not meant to run on into whatever follows the table.
    auto name = readCString(start, table.stringOffset + static_cast<std::int64_t>(table.stringSize), maxNameLength);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// Fills the slice's address maps in three steps: names of defined symbols, then imports found
// through the indirect symbol table, then function start addresses. Each step is skipped when its
// load command was not found. nameStubs later relies on the names and import slots stored here.
void MachOInspector::readSymbols() {
    auto& slice = state_.slice;
    const bool big = state_.bigEndian;
    const int pointerSize = slice.is64 ? 8 : 4;
    if (state_.symbolTable) {
        const auto& table = *state_.symbolTable;
        const std::int64_t entrySize = slice.is64 ? 16 : 12;
        // Tables that leave the slice are read as far as they go, and said so.
        const auto insideSlice = [&](std::int64_t offset, std::uint64_t length) {
            // The order of the tests matters: the offset is known to be at or after the slice
            // start before the difference is cast to unsigned, and the length is compared with the
            // room left instead of being added, which could wrap. In a slice of 0x500 bytes, a
            // table starting 0x400 in may hold 0x100 bytes but not 0x101.
            return offset >= sliceOffset_ && static_cast<std::uint64_t>(offset - sliceOffset_) <= static_cast<std::uint64_t>(sliceSize_) &&
                   length <= static_cast<std::uint64_t>(sliceSize_ - (offset - sliceOffset_));
        };
        // An overflowing product gives no value and is reported like a table that is too long. The
        // report does not stop the walk below, which checks each entry for itself.
        const auto symbolBytes = checkedMul(table.symbolCount, static_cast<std::uint64_t>(entrySize));
        if (!symbolBytes || !insideSlice(table.symbolOffset, *symbolBytes) ||
            !insideSlice(table.stringOffset, table.stringSize))
            report("exe_truncated", table.command.offset, table.command.size, commandsTable(), table.command.index);
        const std::uint64_t count = std::min(table.symbolCount, maxSymbols);
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto at = checkedAdd(table.symbolOffset, static_cast<std::int64_t>(i) * entrySize);
            // Entry offsets rise with i, so the first one that does not fit ends the walk.
            if (!at || !rangeFits(*at, entrySize)) break;
            const std::uint64_t type = readUnsigned(*at + 4, 1, big).value_or(0);
            // Debug and type bits are compared in one go, so an entry passes only with no debug
            // bit set and with the type "defined in a section". The external bit is outside this
            // test and is looked at below.
            if ((type & (MachOSymbolType::debugMask | MachOSymbolType::typeMask)) != MachOSymbolType::definedInSection)
                continue;
            std::int64_t entry = 0;
            const auto name = symbolName(i, &entry);
            if (!name) continue;
            // The value starts at byte 8 in both layouts, after the 4-byte string index, two
            // single bytes and the 2-byte description; only its width differs.
            const auto value = readUnsigned(*at + 8, pointerSize, big);
            if (!value) continue;
            // emplace does not replace an existing key, so when several symbols share an address
            // the first one in the table gives it its name.
            slice.symbolNames.emplace(*value, *name);
            if (type & MachOSymbolType::external) slice.exports.emplace(*value, *name);
        }
    }

    // Pointer and stub sections carry no names of their own. Entry j of such a section belongs to
    // entry reserved1 + j of the indirect table, which in turn holds an index into the symbol
    // table.
    if (state_.symbolTable && state_.indirectSymbols) {
        const auto& indirect = *state_.indirectSymbols;
        for (const auto& segment : slice.segments) {
            for (const auto& section : segment.sections) {
                const auto type = section.flags & MachOSectionType::mask;
                if (type != MachOSectionType::nonLazySymbolPointers && type != MachOSectionType::lazySymbolPointers &&
                    type != MachOSectionType::symbolStubs && type != MachOSectionType::lazyDylibSymbolPointers)
                    continue;
                // Stubs have no fixed size, so the header keeps it in reserved2; the other section
                // types hold plain pointers.
                const std::uint64_t entrySize = type == MachOSectionType::symbolStubs ? section.reserved2 : static_cast<std::uint64_t>(pointerSize);
                // Guards the division below against zero and skips sections too small for a single
                // entry.
                if (entrySize == 0 || entrySize > section.size) continue;
                const std::uint64_t count = std::min(section.size / entrySize, maxSectionEntries);
                for (std::uint64_t j = 0; j < count; ++j) {
                    // With reserved1 = 10, the third entry (j = 2) uses indirect entry 12, which
                    // lies 48 bytes into the table.
                    const std::uint64_t index = static_cast<std::uint64_t>(section.reserved1) + j;
                    if (index >= indirect.count) continue;
                    const auto at = checkedAdd(indirect.offset, static_cast<std::int64_t>(index) * 4);
                    if (!at || !rangeFits(*at, 4)) continue;
                    const std::uint64_t symbol = readUnsigned(*at, 4, big).value_or(0);
                    // Entries with these marks do not refer to a symbol, so they must not be used
                    // as an index.
                    if (symbol & (MachOIndirectSymbol::local | MachOIndirectSymbol::absolute)) continue;
                    std::int64_t entry = 0;
                    const auto name = symbolName(symbol, &entry);
                    if (!name) continue;
                    const std::uint64_t desc = readUnsigned(entry + 6, 2, big).value_or(0);
                    // The high byte of the description is the library ordinal: 0x0200 means the
                    // second library. It is read unsigned, so the special values near 255 normally
                    // lie past the library list and leave the symbol without a prefix.
                    const std::string import = importName(*name, static_cast<std::int64_t>((desc >> 8) & 0xFF));
                    const std::uint64_t slot = section.address + j * entrySize;
                    // A stub is code and gets a name such as "_puts$stub" without its library,
                    // while a pointer slot keeps the full "libA:_puts". Unlike emplace above,
                    // these assignments replace what was stored for the address.
                    if (type == MachOSectionType::symbolStubs)
                        slice.symbolNames[slot] = lastNamePiece(import) + "$stub";
                    else
                        slice.importSlots[slot] = import;
                }
            }
        }
    }

    if (state_.functionStarts) {
        const auto& starts = *state_.functionStarts;
        // This check covers the whole table at once, which is what allows the loop below to index
        // data_ directly.
        if (starts.offset >= 0 && rangeFits(starts.offset, static_cast<std::int64_t>(starts.size))) {
            // The table stores distances, not addresses: the first counts from the image base and
            // each later one from the function before it.
            std::uint64_t address = slice.imageBase().value_or(0);
            std::int64_t p = starts.offset;
            const std::int64_t end = starts.offset + static_cast<std::int64_t>(starts.size);
            while (p < end) {
                std::uint64_t value = 0;
                int shift = 0;
                while (p < end) {
                    const std::uint8_t byte = data_[static_cast<std::size_t>(p++)];
                    // Numbers are ULEB128: seven bits per byte, lowest first, with the top bit set
                    // while more follow. Bytes 0x90 0x20 give 0x10 + (0x20 << 7) = 0x1010. Bytes
                    // beyond 64 bits are consumed but add nothing, since shifting that far would
                    // be undefined.
                    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
                    shift += 7;
                    if (!(byte & 0x80)) break;
                }
                // A zero distance marks the end of the list; the bytes after it are padding.
                if (value == 0) break;
                address += value;
                slice.functionStarts.push_back(address);
            }
        }
    }
}

// Reads the fixups blob of n bytes at file offset a: header, imports, then the chain starts of
// each segment. Imports come first because the chains refer to them by position. Only a header
// that does not fit gives nullopt; later trouble is reported and whatever was read up to then is
// returned. Offsets inside the blob are checked against n and then added to a.
std::optional<MachOChainedFixups> MachOInspector::parseChainedFixups(std::int64_t a, std::int64_t n) {
    // The header is seven 4-byte words, 28 bytes.
    if (n < 28 || !rangeFits(a, n)) {
        report("exe_truncated", a, n, fixupsTable());
        return std::nullopt;
    }
    const bool big = state_.bigEndian;
    const auto word = [&](std::int64_t at) { return readUnsigned(a + at, 4, big); };
    const auto blobTarget = [&](std::optional<std::uint64_t> v) -> std::optional<std::int64_t> {
        // Offset 0 would point back at the header and an offset of n or more leaves the blob, so
        // neither gets a target to jump to.
        if (v && *v > 0 && *v < static_cast<std::uint64_t>(n)) return a + static_cast<std::int64_t>(*v);
        return std::nullopt;
    };
    MachOChainedFixups fixups;
    fixups.offset = a;
    fixups.version = readNumber(a, 4, big);
    fixups.startsOffset = readNumber(a + 4, 4, big);
    fixups.importsOffset = readNumber(a + 8, 4, big);
    fixups.symbolsOffset = readNumber(a + 12, 4, big);
    fixups.importsCount = readNumber(a + 16, 4, big);
    fixups.importsFormat = readNumber(a + 20, 4, big);
    fixups.symbolsFormat = readNumber(a + 24, 4, big);
    fixups.startsTarget = blobTarget(fixups.startsOffset.value);
    fixups.importsTarget = blobTarget(fixups.importsOffset.value);
    fixups.symbolsTarget = blobTarget(fixups.symbolsOffset.value);

    // Imports.
    const std::uint64_t importsOffset = fixups.importsOffset.valueOrZero();
    const std::uint64_t symbolsOffset = fixups.symbolsOffset.valueOrZero();
    const std::uint64_t importsCount = fixups.importsCount.valueOrZero();
    const std::uint64_t format = fixups.importsFormat.valueOrZero();
    // Size 0 marks an unknown import format and is tested below before any entry is read.
    const std::int64_t entrySize = format == MachOChainedImportFormat::plain      ? 4
                                   : format == MachOChainedImportFormat::addend   ? 8
                                   : format == MachOChainedImportFormat::addend64 ? 16
                                                                                  : 0;
    std::vector<std::string> importNames;
    fixups.importsTableOffset = a + static_cast<std::int64_t>(importsOffset);
    fixups.importsTableLength = static_cast<std::int64_t>(importsCount) * std::max<std::int64_t>(entrySize, 0);
    // A symbols format that could not be read counts as unsupported through value_or(1). Only the
    // imports are skipped then: the chains are still walked with an empty name list, which yields
    // rebase targets but no import names.
    if (entrySize == 0 || fixups.symbolsFormat.value.value_or(1) != 0) {
        report("exe_macho_fixup_format_unsupported", a + 20, 8, fixupsTable());
    } else {
        const bool wide = format == MachOChainedImportFormat::addend64;
        // The 64-bit addend format packs ordinal, weak flag and name offset into 8 bytes, the
        // other two into 4.
        const int firstWidth = wide ? 8 : 4;
        const std::uint64_t count = std::min(importsCount, maxImports);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!consumeBudget(fixupsTable(), static_cast<std::int64_t>(i))) break;
            const std::uint64_t relative = importsOffset + i * static_cast<std::uint64_t>(entrySize);
            const std::int64_t entry = a + static_cast<std::int64_t>(relative);
            const auto first = relative + firstWidth <= static_cast<std::uint64_t>(n) ? readUnsigned(entry, firstWidth, big)
                                                                                      : std::nullopt;
            if (!first) {
                report("exe_truncated", entry, entrySize, fixupsTable(), static_cast<std::int64_t>(i));
                break;
            }
            MachOChainedFixups::Import import;
            import.offset = entry;
            import.size = entrySize;
            import.inFile = rangeFits(entry, entrySize);
            import.firstWidth = firstWidth;
            if (wide) {
                import.ordinal = static_cast<std::int64_t>(*first & 0xFFFF);
                // Special ordinals are small negative numbers stored in 16 bits: 0xFFFE becomes
                // -2, which importName treats as having no library.
                if (import.ordinal > 0xC000) import.ordinal -= 0x10000;
                import.weak = (*first >> 16) & 1;
                import.nameOffset = *first >> 32;
            } else {
                import.ordinal = static_cast<std::int64_t>(*first & 0xFF);
                // The same for 8 bits: 0xFE becomes -2. As an example of the whole word,
                // 0x00000A02 holds ordinal 2, weak 0 and name offset 5.
                if (import.ordinal > 0xC0) import.ordinal -= 0x100;
                import.weak = (*first >> 8) & 1;
                import.nameOffset = (*first >> 9) & 0x7FFFFF;
            }
            // Name offsets count from the symbols area, not from the start of the blob.
            const std::int64_t nameAt = a + static_cast<std::int64_t>(symbolsOffset + import.nameOffset);
            const auto symbol = readCString(nameAt, a + n, maxNameLength);
            import.name = importName(symbol ? *symbol : localized("exe_missing"), import.ordinal);
            // Added even when the name could not be read, since bind entries select a name by its
            // position and a gap would shift all later ones.
            importNames.push_back(import.name);
            // The addend follows the leading word, so it sits at byte 4 here and at byte 8 in the
            // wide format.
            if (format == MachOChainedImportFormat::addend) import.addend = readNumber(entry + 4, 4, big);
            if (wide) import.addend = readNumber(entry + 8, 8, big);
            fixups.imports.push_back(std::move(import));
        }
    }

    // Starts.
    const std::uint64_t s = fixups.startsOffset.valueOrZero();
    fixups.startsInImageOffset = a + static_cast<std::int64_t>(s);
    const auto segCount = s + 4 <= static_cast<std::uint64_t>(n) ? word(static_cast<std::int64_t>(s)) : std::nullopt;
    // Without a starts table the header and imports are still returned.
    if (s == 0 || !segCount) return fixups;
    fixups.segmentCount = readNumber(a + static_cast<std::int64_t>(s), 4, big);
    const std::uint64_t segments = std::min(*segCount, maxSegmentStarts);
    for (std::uint64_t i = 0; i < segments; ++i) {
        // The 4-byte offsets follow the 4-byte count, so the one for segment 2 is at s + 12.
        const std::uint64_t at = s + 4 + 4 * i;
        const auto v = at + 4 <= static_cast<std::uint64_t>(n) ? word(static_cast<std::int64_t>(at)) : std::nullopt;
        if (!v) {
            report("exe_truncated", a + static_cast<std::int64_t>(at), 4, fixupsTable(), static_cast<std::int64_t>(i));
            break;
        }
        MachOChainedFixups::Segment segment;
        segment.infoOffset = readNumber(a + static_cast<std::int64_t>(at), 4, big);
        // Zero means the segment has no fixups. An entry is stored all the same, so that a
        // position in fixups.segments stays equal to the segment's index.
        if (*v == 0) {
            fixups.segments.push_back(std::move(segment));
            continue;
        }
        // Record offsets count from the starts table, not from the blob.
        const std::uint64_t q = s + *v;
        // The fixed part of a record is 4 + 2 + 2 + 8 + 4 + 2 = 22 bytes; the 2-byte page starts
        // follow it.
        if (q + 22 > static_cast<std::uint64_t>(n)) {
            report("exe_truncated", a + static_cast<std::int64_t>(at), 4, fixupsTable(), static_cast<std::int64_t>(i));
            break;
        }
        const std::int64_t r = a + static_cast<std::int64_t>(q);
        if (q > 0 && q < static_cast<std::uint64_t>(n)) segment.recordTarget = r;
        segment.hasRecord = true;
        segment.recordOffset = r;
        segment.size = readNumber(r, 4, big);
        segment.pageSize = readNumber(r + 4, 2, big);
        segment.pointerFormat = readNumber(r + 6, 2, big);
        segment.segmentOffset = readNumber(r + 8, 8, big);
        segment.maxValidPointer = readNumber(r + 16, 4, big);
        segment.pageCount = readNumber(r + 20, 2, big);
        // A plain copy for the walk; the stored numbers in segment keep their file positions as
        // well and are moved away before the walk begins.
        std::vector<std::uint16_t> pageStarts;
        const std::uint64_t pages = std::min(segment.pageCount.valueOrZero(), maxPageStarts);
        for (std::uint64_t j = 0; j < pages; ++j) {
            if (!consumeBudget(fixupsTable(), static_cast<std::int64_t>(i))) break;
            const std::uint64_t startAt = q + 22 + 2 * j;
            if (startAt + 2 > static_cast<std::uint64_t>(n)) break;
            const StoredNumber start = readNumber(a + static_cast<std::int64_t>(startAt), 2, big);
            if (!start.value) break;
            segment.pageStarts.push_back(start);
            pageStarts.push_back(static_cast<std::uint16_t>(*start.value));
        }
        // These values have to be taken out before the move below, after which segment must not be
        // read.
        const std::uint64_t pointerFormat = segment.pointerFormat.valueOrZero();
        const std::uint64_t segmentOffset = segment.segmentOffset.valueOrZero();
        const std::uint64_t pageSize = segment.pageSize.valueOrZero();
        fixups.segments.push_back(std::move(segment));

        static constexpr PointerFormat arm64e{8, 8, 51, 11, 62, 16, true};
        static constexpr PointerFormat ptr64{8, 4, 51, 12, 63, 24, false};
        static constexpr PointerFormat ptr32{4, 4, 26, 5, 31, 20, false};
        // Differs from arm64e only in its wider import ordinal, 24 bits instead of 16.
        static constexpr PointerFormat arm64e24{8, 8, 51, 11, 62, 24, true};
        const PointerFormat* parameters = nullptr;
        switch (pointerFormat) {
        case MachOChainedPointerFormat::arm64e:
        case MachOChainedPointerFormat::arm64eUserland: parameters = &arm64e; break;
        case MachOChainedPointerFormat::ptr64:
        case MachOChainedPointerFormat::ptr64Offset: parameters = &ptr64; break;
        case MachOChainedPointerFormat::ptr32: parameters = &ptr32; break;
        case MachOChainedPointerFormat::arm64eUserland24: parameters = &arm64e24; break;
        // parameters stays null for any other format, which is then reported, and the loop goes on
        // with the next segment.
        default: break;
        }
        // The record gives the segment's distance from the image base, while the walk looks
        // segments up by address.
        if (parameters)
            walkFixupChains(*parameters, static_cast<int>(pointerFormat),
                            state_.slice.imageBase().value_or(0) + segmentOffset, pageSize, pageStarts, importNames);
        else
            report("exe_macho_fixup_format_unsupported", r + 6, 2, fixupsTable(), static_cast<std::int64_t>(i));
    }
    return fixups;
}

// Follows the pointer chains of one segment and records what they would be bound or rebased to,
// without changing the file's bytes. Binds become entries in importSlots under the address of the
// slot; rebases that lead into code are collected in rebaseCodeTargets.
void MachOInspector::walkFixupChains(const PointerFormat& format, int formatNumber, std::uint64_t segmentAddress,
                                     std::uint64_t pageSize, const std::vector<std::uint16_t>& pageStarts,
                                     const std::vector<std::string>& importNames) {
    auto& slice = state_.slice;
    const MachOSegment* segment = nullptr;
    for (const auto& s : slice.segments)
        if (s.vmAddress == segmentAddress) {
            segment = &s;
            break;
        }
    // Nothing is walked when no segment begins at exactly this address.
    if (!segment) return;
    // Sections of every segment are gathered, because pointers in one segment usually lead to code
    // in another.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> codeRanges;
    for (const auto& s : slice.segments)
        for (const auto& section : s.sections)
            if (section.flags & (MachOSectionAttribute::pureInstructions | MachOSectionAttribute::someInstructions))
                codeRanges.emplace_back(section.address, section.size);
    const auto inCode = [&](std::uint64_t target) {
        return std::any_of(codeRanges.begin(), codeRanges.end(), [&](const auto& r) {
            // Comparing the distance instead of first + second avoids a sum that could wrap
            // around.
            return target >= r.first && target - r.first < r.second;
        });
    };
    const std::uint64_t imageBase = slice.imageBase().value_or(0);
    // In these formats a plain rebase holds an offset from the image base; in the others it holds
    // the address itself.
    const bool addsBase = formatNumber == MachOChainedPointerFormat::ptr64Offset ||
                          formatNumber == MachOChainedPointerFormat::arm64eUserland ||
                          formatNumber == MachOChainedPointerFormat::arm64eUserland24;

    // Returns true when this chain has ended, for whatever reason, so the next one can be tried,
    // and false only when the budget is used up, which stops all remaining pages.
    const auto walk = [&](std::uint64_t start) -> bool {
        std::uint64_t l = start;
        while (true) {
            // The whole pointer must lie in the segment's file contents. Subtracting after the
            // first test keeps the check from wrapping when l is large.
            if (l >= segment->fileSize || segment->fileSize - l < static_cast<std::uint64_t>(format.pointerSize)) return true;
            // Every link costs a unit: page starts may lead into the same
            // long chain again and again.
            if (!consumeBudget(fixupsTable())) return false;
            const auto value =
                readUnsigned(segment->fileOffset + static_cast<std::int64_t>(l), format.pointerSize, state_.bigEndian);
            if (!value) return true;
            const std::uint64_t address = segmentAddress + l;
            if ((*value >> format.bindBit) & 1) {
                const std::uint64_t ordinal = lowBits(*value, format.ordinalWidth);
                // Ordinals past the list occur when imports were skipped or cut short; such slots
                // stay unnamed.
                if (ordinal < importNames.size()) slice.importSlots[address] = importNames[ordinal];
            } else {
                std::uint64_t target = 0;
                bool relative = addsBase;
                if (formatNumber == MachOChainedPointerFormat::ptr64 ||
                    formatNumber == MachOChainedPointerFormat::ptr64Offset) {
                    // Keeps the low 36 bits; the bits above them are not part of the offset or
                    // address.
                    target = *value & 0xFFFFFFFFFull;
                } else if (formatNumber == MachOChainedPointerFormat::ptr32) {
                    // Keeps 26 bits, since the bits from 26 up hold the link to the next pointer.
                    target = *value & 0x3FFFFFF;
                } else if ((*value >> 63) & 1) {
                    // Authenticated rebases hold an offset from the image's
                    // start in every arm64e format.
                    target = *value & 0xFFFFFFFF;
                    relative = true;
                } else {
                    // Keeps 43 bits of a plain arm64e rebase.
                    target = *value & 0x7FFFFFFFFFFull;
                }
                if (relative) target += imageBase;
                // Only targets on a 4-byte boundary inside a code section are kept. The same
                // target is added once for each slot that leads to it, so the list is unsorted and
                // may hold duplicates.
                if (target % 4 == 0 && inCode(target)) slice.rebaseCodeTargets.push_back(target);
            }
            // The link counts strides, not bytes: 2 means 16 bytes further with a stride of 8, and
            // 8 bytes with a stride of 4. Zero ends the chain. Any other value moves l forward, so
            // a chain cannot loop.
            const std::uint64_t next = lowBits(*value >> format.nextBit, format.nextWidth);
            if (next == 0) return true;
            l += next * static_cast<std::uint64_t>(format.stride);
        }
    };

    for (std::size_t p = 0; p < pageStarts.size(); ++p) {
        const std::uint16_t v = pageStarts[p];
        if (v == MachOChainedPageStart::none) continue;
        std::vector<std::uint64_t> starts;
        constexpr std::uint16_t startMask = ~MachOChainedPageStart::multiple & 0xFFFF;
        // With this bit set the page has several chains, and the remaining bits are an index into
        // the same array, where its starts are listed up to the one marked as last.
        if (v & MachOChainedPageStart::multiple) {
            for (std::size_t k = v & startMask; k < pageStarts.size(); ++k) {
                // The mark shares its word with the offset and has to be stripped before the
                // offset is used.
                starts.push_back(pageStarts[k] & startMask);
                if (pageStarts[k] & MachOChainedPageStart::last) break;
            }
        } else {
            starts.push_back(v);
        }
        // Starts are relative to their page: start 0x10 on page 2 with 0x4000-byte pages is 0x8010
        // into the segment.
        for (const auto start : starts)
            if (!walk(static_cast<std::uint64_t>(p) * pageSize + start)) return;
    }
}

// Names stubs from their machine code: it works out which pointer slot a stub jumps through and
// takes the import stored for that slot. importSlots must therefore be filled before this runs, by
// readSymbols or walkFixupChains. Only arm64 and x86_64 stubs are decoded.
void MachOInspector::nameStubs() {
    auto& slice = state_.slice;
    const auto kind = slice.cpuKind();
    if (kind != MachOCPUKind::arm64 && kind != MachOCPUKind::x86_64) return;
    for (const auto& segment : slice.segments) {
        for (const auto& section : segment.sections) {
            if ((section.flags & MachOSectionType::mask) != MachOSectionType::symbolStubs) continue;
            const std::uint64_t stubSize = section.reserved2;
            if (section.size == 0 || stubSize == 0 || section.size < stubSize) continue;
            const std::uint64_t count = std::min(section.size / stubSize, maxSectionEntries);
            for (std::uint64_t j = 0; j < count; ++j) {
                const std::uint64_t address = section.address + j * stubSize;
                const std::int64_t at = section.fileOffset + static_cast<std::int64_t>(j * stubSize);
                if (!rangeFits(at, static_cast<std::int64_t>(stubSize))) continue;
                std::optional<std::uint64_t> slot;
                // Three 4-byte instructions are the least expected; the first two form the slot's
                // address.
                if (kind == MachOCPUKind::arm64 && stubSize >= 12) {
                    // Instructions are read as little-endian whatever the byte order of the file's
                    // headers.
                    const std::uint64_t adrp = readUnsigned(at, 4, false).value_or(0);
                    const std::uint64_t second = readUnsigned(at + 4, 4, false).value_or(0);
                    // The mask leaves out the register and the immediate, so any ADRP matches.
                    if ((adrp & 0x9F000000) != 0x90000000) continue;
                    // ADRP splits its 21-bit page count: the low two bits are at bit 29, the other
                    // 19 at bit 5.
                    std::uint64_t imm = ((adrp >> 29) & 0x3) | (((adrp >> 5) & 0x7FFFF) << 2);
                    std::int64_t pages = static_cast<std::int64_t>(imm << 43) >> 43; // sign-extend 21 bits
                    // Counts 4096-byte pages from the page of the stub: a stub at 0x100003F50 with
                    // a count of 1 gives 0x100004000.
                    const std::uint64_t page = (address & ~0xFFFull) + static_cast<std::uint64_t>(pages) * 4096;
                    const std::uint64_t imm12 = (second >> 10) & 0xFFF;
                    // A 64-bit load scales its offset by 8, so an immediate of 2 adds 16 bytes.
                    // The other accepted form is an ADD, whose immediate counts bytes, or units of
                    // 4096 when its shift bit is set.
                    if ((second & 0xFFC00000) == 0xF9400000)
                        slot = page + imm12 * 8;
                    else if ((second & 0xFF800000) == 0x91000000)
                        slot = page + ((second & 0x400000) ? imm12 << 12 : imm12);
                } else if (kind == MachOCPUKind::x86_64 && stubSize == 6) {
                    // FF 25 is an indirect jump through a pointer stored relative to the next
                    // instruction.
                    if (readUnsigned(at, 1, false) != 0xFF || readUnsigned(at + 1, 1, false) != 0x25) continue;
                    // Signed, because the slot may also lie before the stub.
                    const auto displacement = static_cast<std::int32_t>(readUnsigned(at + 2, 4, false).value_or(0));
                    // The distance counts from the end of the 6-byte jump: a stub at 0x1000 with
                    // 0x20 uses the slot at 0x1026.
                    slot = address + 6 + static_cast<std::uint64_t>(static_cast<std::int64_t>(displacement));
                }
                // Names already present, such as those from the indirect table, take precedence.
                if (!slot || slice.symbolNames.count(address)) continue;
                const auto import = slice.importSlots.find(*slot);
                if (import != slice.importSlots.end())
                    slice.symbolNames[address] = lastNamePiece(import->second) + "$stub";
            }
        }
    }
}

} // namespace kx
