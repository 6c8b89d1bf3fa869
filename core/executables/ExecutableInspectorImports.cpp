// PE import and export tables.
#include "executables/ExecutableInspector.h"

#include "executables/PEConstants.h"
#include "executables/ExecutableText.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <map>

namespace kx {

namespace {

constexpr std::uint64_t descriptorSize = 20;
constexpr const char* importsTable = "PE-Imports";
constexpr const char* exportsTable = "PE-Exports";
constexpr std::int64_t exportDirectorySize = 40;

// DLL and function names are printable ASCII. A name with other bytes
// means the walk reads something that is no import table.
bool plausibleImportName(const std::string& name) {
    if (name.empty()) return false;
    // Bytes from 0x80 up fail whether char is signed or not: they are negative, and so below 0x20,
    // or else above 0x7E.
    for (const char c : name)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

} // namespace

std::optional<std::string> ExecutableInspector::stringAtRVA(std::uint64_t rva) const {
    if (rva == 0) return std::nullopt;
    // The text may not leave the region (headers or one section's raw data)
    // that holds its first byte.
    const auto region = result_.regionForRVA(rva);
    const auto start = region ? region->fileOffset(rva, 1) : std::nullopt;
    if (!start) return std::nullopt;
    // The limit is the distance to the region's end: in a region that ends at 0x2200, text at
    // 0x21F0 can use at most 16 bytes.
    return readCString(*start, *start + static_cast<std::int64_t>(region->end - rva));
}

void ExecutableInspector::readImports() {
    if (directories_.size() <= PEDirectory::imports) return;
    const PEImportTable table = parseImports();
    result_.groups.push_back(table.fields());
    // The map is keyed by full address, which needs the image base. Without one the imports still
    // appear in the group added above.
    if (result_.imageBase) table.addNamesByAddress(*result_.imageBase, result_.importsByAddress);
}

// Walks the descriptors and, for each, its array of thunk slots. Whatever was read before damage
// or a limit is returned, so a partial table is a normal result.
PEImportTable ExecutableInspector::parseImports() {
    PEImportTable table;
    // Set before the early returns, so that an empty table carries the right width too.
    table.slotWidth = is64_ ? 8 : 4;
    const auto [directoryRVA, directorySize] = directories_[PEDirectory::imports];
    if (directoryRVA == 0 || directorySize == 0) return table;
    // Every damage is reported where it is: the descriptor's index and the
    // bytes of the descriptor, slot or name that failed.
    const auto damaged = [&](std::optional<std::int64_t> offset, std::int64_t length,
                             std::optional<std::uint64_t> index = std::nullopt) {
        report("exe_bad_import", offset, length, importsTable,
               index ? std::optional<std::int64_t>(static_cast<std::int64_t>(*index)) : std::nullopt);
    };
    if (directorySize < descriptorSize) {
        damaged(result_.fileOffsetForRVA(directoryRVA, 1), static_cast<std::int64_t>(directorySize));
        return table;
    }
    const int width = table.slotWidth;
    // The top bit of a slot says import by ordinal; the slot width decides where that bit is.
    const std::uint64_t ordinalFlag = is64_ ? (1ull << 63) : 0x80000000ull;
    const std::uint64_t descriptorCount = directorySize / descriptorSize;
    // The two flags tell the endings apart: terminated means the all-zero descriptor was found,
    // stopped means damage or a limit ended the walk. With neither set, the directory ran out
    // without a terminator, which is reported after the loop.
    bool terminated = false;
    bool stopped = false;
    std::uint64_t importCount = 0;
    for (std::uint64_t i = 0; i < descriptorCount; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (i == maxTableEntries) report("exe_limit", std::nullopt, 0, importsTable, index);
        if (i == maxTableEntries || !takeBudget("exe_limit", importsTable, index)) {
            damaged(std::nullopt, 0, i);
            stopped = true;
            break;
        }
        const auto d = result_.fileOffsetForRVA(directoryRVA + descriptorSize * i, descriptorSize);
        if (!d) {
            report("exe_truncated", std::nullopt, descriptorSize, importsTable, index);
            damaged(std::nullopt, descriptorSize, i);
            stopped = true;
            break;
        }
        PEImportTable::Descriptor descriptor;
        descriptor.offset = *d;
        bool allZero = true;
        for (std::size_t k = 0; k < descriptor.words.size(); ++k) {
            descriptor.words[k] = readUInt32LE(data_, *d + 4 * static_cast<std::int64_t>(k));
            allZero = allZero && descriptor.words[k] == 0;
        }
        if (allZero) {
            terminated = true;
            break;
        }
        const std::uint64_t originalFirstThunk = descriptor.words[0];
        const std::uint64_t nameRVA = descriptor.words[3];
        const std::uint64_t firstThunk = descriptor.firstThunk();
        // A descriptor whose name or thunk array is not where it points, or
        // whose name is no name, says the directory is misplaced (a wrong
        // PointerToRawData): what follows is other data read as descriptors,
        // so the walk ends here, reported once at the faulty field.
        descriptor.dllName = stringAtRVA(nameRVA);
        // The name field lies 12 bytes into the descriptor, which is where the damage is reported.
        // The descriptor is still listed, with its unusable name cleared.
        if (!descriptor.dllName || !plausibleImportName(*descriptor.dllName)) {
            descriptor.dllName.reset();
            damaged(*d + 12, 4, i);
            table.descriptors.push_back(std::move(descriptor));
            stopped = true;
            break;
        }
        // The first array is preferred because in a bound image the slots at firstThunk may
        // already hold addresses instead of name references. thunkField remembers which field was
        // followed, at offset 0 or 16, so later damage is reported there.
        const std::uint64_t r = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        const std::int64_t thunkField = *d + (originalFirstThunk != 0 ? 0 : 16);
        // With neither array given there is nothing to walk. The descriptor is reported and listed
        // without imports, and the walk goes on to the next one.
        if (r == 0) damaged(*d, descriptorSize, i);
        if (r != 0 && !result_.fileOffsetForRVA(r, width)) {
            damaged(thunkField, 4, i);
            table.descriptors.push_back(std::move(descriptor));
            stopped = true;
            break;
        }
        // The array states no length. A zero slot ends it, and the import limit, the budget or an
        // unreadable slot can end it sooner.
        for (std::uint64_t j = 0; r != 0; ++j) {
            if (importCount == maxTableEntries) {
                report("exe_limit", std::nullopt, 0, importsTable, index);
                break;
            }
            if (!takeBudget("exe_limit", importsTable, index)) break;
            const auto slot = result_.fileOffsetForRVA(r + j * width, width);
            const auto v = slot ? readUnsigned(*slot, width) : std::nullopt;
            if (!v) {
                damaged(thunkField, 4, i);
                stopped = true;
                break;
            }
            if (*v == 0) break;
            // Counts over all descriptors together, so many short arrays meet the same limit as
            // one long array.
            ++importCount;
            // The two arrays run in parallel: the import read from slot j belongs to address slot
            // j at firstThunk. With firstThunk 0x2000 and width 8, import 3 gets 0x2018, even when
            // its name came from the other array.
            PEImportTable::Import import;
            import.slotOffset = *slot;
            import.iatRVA = firstThunk + j * width;
            if (firstThunk != 0) import.iatOffset = result_.fileOffsetForRVA(import.iatRVA, width);
            // An ordinal import keeps just the low 16 bits: 0x80000010 in a 32-bit image is
            // ordinal 16.
            if (*v & ordinalFlag) {
                import.ordinal = static_cast<std::uint16_t>(*v & 0xFFFF);
            } else {
                // Otherwise the slot holds the RVA of a 2-byte hint followed by the name. Asking
                // for 3 bytes covers the hint and the first name byte in one region.
                const auto h = result_.fileOffsetForRVA(*v, 3);
                import.name = stringAtRVA(*v + 2);
                if (h && import.name && plausibleImportName(*import.name)) {
                    import.hint = readUInt16LE(data_, *h);
                } else {
                    import.name.reset();
                    damaged(*slot, width, i);
                    stopped = true;
                }
            }
            // Added even when its name failed, so the faulty slot is listed; the walk stops right
            // after. The descriptor below is kept in the same way.
            descriptor.imports.push_back(std::move(import));
            if (stopped) break;
        }
        table.descriptors.push_back(std::move(descriptor));
        if (stopped) break;
    }
    // Points at the last whole descriptor, where the terminator could have stood: a size of 40
    // gives count 2 and reports index 1 at RVA + 20. The size check at the top guarantees a count
    // of at least 1, so the subtraction cannot wrap.
    if (!terminated && !stopped)
        damaged(result_.fileOffsetForRVA(directoryRVA + descriptorSize * (descriptorCount - 1), descriptorSize),
                descriptorSize, descriptorCount - 1);
    return table;
}

void ExecutableInspector::readExports() {
    // Exports are the first directory of a PE image, so a list that is not empty has the entry.
    if (directories_.empty()) return;
    const PEExportTable table = parseExports();
    result_.groups.push_back(table.fields());
    if (result_.imageBase) table.addNamesByAddress(*result_.imageBase, result_.exportsByAddress);
}

// Reads the names before the functions, so that each function can look up its names as it is
// built. A fault in the name arrays ends just that loop, and the functions are still listed.
PEExportTable ExecutableInspector::parseExports() {
    PEExportTable table;
    const auto [directoryRVA, directorySize] = directories_[PEDirectory::exports];
    if (directoryRVA == 0 || directorySize == 0) return table;
    // The fixed part takes 40 bytes and must map as a whole, because the words at offsets up to 36
    // are then read without further checks.
    const auto g = directorySize >= exportDirectorySize ? result_.fileOffsetForRVA(directoryRVA, exportDirectorySize)
                                                        : std::nullopt;
    if (!g) {
        report("exe_bad_export", result_.fileOffsetForRVA(directoryRVA, 1), static_cast<std::int64_t>(directorySize),
               exportsTable);
        return table;
    }
    table.directoryOffset = *g;
    for (const auto& field : PEExportTable::directoryFields)
        table.directoryWords.push_back(field.size == 2 ? readUInt16LE(data_, *g + field.offset)
                                                       : readUInt32LE(data_, *g + field.offset));
    const auto word = [&](int offset) { return readUInt32LE(data_, *g + offset); };
    const std::uint64_t nameRVA = word(12);
    table.dllName = stringAtRVA(nameRVA);
    if (table.dllName) table.dllNameOffset = result_.fileOffsetForRVA(nameRVA, 1);

    const std::uint64_t base = word(16);
    const std::uint64_t functionCount = word(20);
    const std::uint64_t nameCount = word(24);
    const std::uint64_t addressOfFunctions = word(28);
    const std::uint64_t addressOfNames = word(32);
    const std::uint64_t addressOfNameOrdinals = word(36);

    // Names by unbiased ordinal; only indices below functionCount get in.
    std::map<std::uint64_t, std::vector<std::string>> names;
    // Entry k of two parallel arrays forms a pair: a 4-byte name RVA and a 2-byte index into the
    // function array. That index does not include the base: with base 5, an index of 2 names
    // function slot 2, which is shown as ordinal 7.
    for (std::uint64_t k = 0; k < nameCount; ++k) {
        const auto index = static_cast<std::int64_t>(k);
        if (k == maxTableEntries) report("exe_limit", std::nullopt, 0, exportsTable, index);
        if (k == maxTableEntries || !takeBudget("exe_limit", exportsTable, index)) break;
        const auto nameSlot =
            addressOfNames != 0 ? result_.fileOffsetForRVA(addressOfNames + 4 * k, 4) : std::nullopt;
        const auto ordinalSlot =
            addressOfNameOrdinals != 0 ? result_.fileOffsetForRVA(addressOfNameOrdinals + 2 * k, 2) : std::nullopt;
        const auto entryNameRVA = nameSlot ? readUnsigned(*nameSlot, 4) : std::nullopt;
        const auto name = entryNameRVA && *entryNameRVA != 0 ? stringAtRVA(*entryNameRVA) : std::nullopt;
        const auto ordinal = ordinalSlot ? readUnsigned(*ordinalSlot, 2) : std::nullopt;
        if (!nameSlot || !ordinalSlot || !name || !ordinal || *ordinal >= functionCount) {
            // The report prefers the name slot and falls back to the ordinal slot, with the length
            // to match. If neither maps, the index alone locates the fault.
            report("exe_bad_export", nameSlot ? nameSlot : ordinalSlot, nameSlot ? 4 : 2, exportsTable, index);
            break;
        }
        // Several names may share one function; they are kept in table order and joined with
        // commas below.
        names[*ordinal].push_back(*name);
    }

    for (std::uint64_t i = 0; i < functionCount; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (i == maxTableEntries) report("exe_limit", std::nullopt, 0, exportsTable, index);
        if (i == maxTableEntries || !takeBudget("exe_limit", exportsTable, index)) break;
        const auto slot =
            addressOfFunctions != 0 ? result_.fileOffsetForRVA(addressOfFunctions + 4 * i, 4) : std::nullopt;
        if (!slot) {
            report("exe_bad_export", std::nullopt, 4, exportsTable, index);
            break;
        }
        PEExportTable::Export e;
        e.rva = readUInt32LE(data_, *slot);
        // A zero address is a gap in the ordinal range. Skipping it does not shift later ordinals,
        // since they come from i: with base 1, slot 3 is ordinal 4 whatever precedes it.
        if (e.rva == 0) continue;
        e.ordinal = base + i;
        e.slotOffset = *slot;
        // Stays empty when the address has no bytes in the file, as with zero-filled data; the
        // export is listed all the same.
        e.target = result_.fileOffsetForRVA(e.rva, 1);
        if (const auto named = names.find(i); named != names.end()) {
            for (std::size_t n = 0; n < named->second.size(); ++n) {
                if (n > 0) e.name += ", ";
                e.name += named->second[n];
            }
        } else {
            e.name = "Ordinal " + decimalText(e.ordinal);
        }
        // An address inside the export directory itself points to forwarder text, not to code or
        // data. For a directory at 0x5000 of size 0x200, 0x5100 is a forwarder and 0x5200 is not.
        // The lower bound is tested first so that the subtraction cannot wrap.
        if (directoryRVA <= e.rva && e.rva - directoryRVA < directorySize) {
            e.forwarder = stringAtRVA(e.rva);
            // The export keeps a placeholder text, so it still counts as forwarded although its
            // target could not be read.
            if (!e.forwarder) {
                report("exe_bad_export", *slot, 4, exportsTable, index);
                e.forwarder = localized("exe_unresolved");
            }
        }
        table.exports.push_back(std::move(e));
    }
    return table;
}

} // namespace kx
