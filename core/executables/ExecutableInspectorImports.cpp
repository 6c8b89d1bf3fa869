// PE import and export tables.
#include "executables/ExecutableInspector.h"

#include "executables/ExecutableText.h"
#include "foundation/Localizer.h"

#include <cctype>
#include <map>

namespace kx {

namespace {

constexpr std::uint64_t descriptorSize = 20;
constexpr const char* importsTable = "PE-Imports";
constexpr const char* exportsTable = "PE-Exports";

struct Row {
    const char* name;
    int offset;
    int size;
};

constexpr Row descriptorRows[] = {
    {"OriginalFirstThunk", 0, 4}, {"TimeDateStamp", 4, 4}, {"ForwarderChain", 8, 4},
    {"Name RVA", 12, 4}, {"FirstThunk", 16, 4},
};

constexpr Row exportRows[] = {
    {"Characteristics", 0, 4}, {"TimeDateStamp", 4, 4}, {"MajorVersion", 8, 2},
    {"MinorVersion", 10, 2}, {"Name", 12, 4}, {"Base", 16, 4},
    {"NumberOfFunctions", 20, 4}, {"NumberOfNames", 24, 4}, {"AddressOfFunctions", 28, 4},
    {"AddressOfNames", 32, 4}, {"AddressOfNameOrdinals", 36, 4},
};

} // namespace

std::optional<std::string> ExecutableInspector::stringAtRVA(std::uint64_t rva) const {
    if (rva == 0) return std::nullopt;
    // The text may not leave the region (headers or one section's raw data)
    // that holds its first byte.
    const auto region = result_.regionForRVA(rva);
    const auto start = region ? region->fileOffset(rva, 1) : std::nullopt;
    if (!start) return std::nullopt;
    const std::uint64_t regionRemaining = region->end - rva;
    const std::uint64_t scan = std::min<std::uint64_t>(regionRemaining, 4096);
    const auto s = static_cast<std::size_t>(*start);
    for (std::uint64_t k = 0; k < scan; ++k) {
        if (data_[s + k] == 0) return repairedUTF8(data_.subspan(s, static_cast<std::size_t>(k)));
    }
    return std::nullopt;
}

void ExecutableInspector::readImports() {
    if (directories_.size() < 2) return;
    ExecutableField importsGroup = group("PE-Imports");
    const auto [directoryRVA, directorySize] = directories_[1];
    if (directoryRVA == 0 || directorySize == 0) {
        result_.groups.push_back(std::move(importsGroup));
        return;
    }
    // Every damage is reported where it is: the descriptor's index and the
    // bytes of the descriptor, slot or name that failed.
    const auto damaged = [&](std::optional<std::int64_t> offset, std::int64_t length,
                             std::optional<std::uint64_t> index = std::nullopt) {
        report("exe_bad_import", offset, length, importsTable,
               index ? std::optional<std::int64_t>(static_cast<std::int64_t>(*index)) : std::nullopt);
    };
    if (directorySize < descriptorSize) {
        damaged(result_.fileOffsetForRVA(directoryRVA, 1), static_cast<std::int64_t>(directorySize));
        result_.groups.push_back(std::move(importsGroup));
        return;
    }
    const int width = is64_ ? 8 : 4;
    const std::uint64_t ordinalFlag = is64_ ? (1ull << 63) : 0x80000000ull;
    const std::uint64_t descriptorCount = directorySize / descriptorSize;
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
        std::uint64_t words[5];
        bool allZero = true;
        for (int k = 0; k < 5; ++k) {
            words[k] = readUnsigned(*d + 4 * k, 4).value_or(0);
            allZero = allZero && words[k] == 0;
        }
        if (allZero) {
            terminated = true;
            break;
        }
        const std::uint64_t originalFirstThunk = words[0];
        const std::uint64_t nameRVA = words[3];
        const std::uint64_t firstThunk = words[4];
        const auto dllName = stringAtRVA(nameRVA);
        if (!dllName) damaged(*d + 12, 4, i);

        ExecutableField entry = group(dllName ? *dllName : localized("exe_unresolved"));
        entry.offset = *d;
        entry.length = descriptorSize;
        for (const auto& row : descriptorRows) entry.children.push_back(numberField(row.name, *d + row.offset, row.size));

        const std::uint64_t r = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
        if (r == 0) {
            damaged(*d, descriptorSize, i);
        } else {
            for (std::uint64_t j = 0;; ++j) {
                if (importCount == maxTableEntries) {
                    report("exe_limit", std::nullopt, 0, importsTable, index);
                    break;
                }
                if (!takeBudget("exe_limit", importsTable, index)) break;
                const std::uint64_t slotRVA = r + j * width;
                const auto slot = result_.fileOffsetForRVA(slotRVA, width);
                const auto v = slot ? readUnsigned(*slot, width) : std::nullopt;
                if (!v) {
                    damaged(std::nullopt, width, i);
                    break;
                }
                if (*v == 0) break;
                ++importCount;
                ExecutableField thunk;
                std::string mapText;
                if (*v & ordinalFlag) {
                    const std::uint64_t ordinal = *v & 0xFFFF;
                    thunk.name = "Ordinal " + decimalText(ordinal);
                    std::string hex = paddedHex(ordinal, 4);
                    for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    mapText = hex;
                } else {
                    const auto h = result_.fileOffsetForRVA(*v, 3);
                    const auto name = stringAtRVA(*v + 2);
                    if (h && name) {
                        thunk.name = *name + " (Hint " + decimalText(readUnsigned(*h, 2).value_or(0)) + ")";
                        mapText = *name;
                    } else {
                        damaged(*slot, width, i);
                        thunk.name = localized("exe_unresolved");
                        mapText = thunk.name;
                    }
                }
                const std::uint64_t a = firstThunk + j * width;
                thunk.value = "IAT RVA: " + hexText(a);
                thunk.offset = *slot;
                thunk.length = width;
                if (firstThunk != 0) thunk.target = result_.fileOffsetForRVA(a, width);
                if (firstThunk != 0 && result_.imageBase && dllName)
                    result_.importsByAddress[*result_.imageBase + a] = *dllName + ":" + mapText;
                entry.children.push_back(std::move(thunk));
            }
        }
        importsGroup.children.push_back(std::move(entry));
    }
    if (!terminated && !stopped)
        damaged(result_.fileOffsetForRVA(directoryRVA + descriptorSize * (descriptorCount - 1), descriptorSize),
                descriptorSize, descriptorCount - 1);
    result_.groups.push_back(std::move(importsGroup));
}

void ExecutableInspector::readExports() {
    if (directories_.empty()) return;
    ExecutableField exportsGroup = group("PE-Exports");
    const auto [directoryRVA, directorySize] = directories_[0];
    if (directoryRVA == 0 || directorySize == 0) {
        result_.groups.push_back(std::move(exportsGroup));
        return;
    }
    const auto g = directorySize >= 40 ? result_.fileOffsetForRVA(directoryRVA, 40) : std::nullopt;
    if (!g) {
        report("exe_bad_export", result_.fileOffsetForRVA(directoryRVA, 1), static_cast<std::int64_t>(directorySize),
               exportsTable);
        result_.groups.push_back(std::move(exportsGroup));
        return;
    }
    const auto word = [&](int offset) { return readUnsigned(*g + offset, 4).value_or(0); };
    const std::uint64_t nameRVA = word(12);
    if (const auto dll = stringAtRVA(nameRVA)) {
        ExecutableField f;
        f.name = "DLL";
        f.value = *dll;
        f.target = result_.fileOffsetForRVA(nameRVA, 1);
        exportsGroup.children.push_back(std::move(f));
    }
    for (const auto& row : exportRows) exportsGroup.children.push_back(numberField(row.name, *g + row.offset, row.size));

    const std::uint64_t base = word(16);
    const std::uint64_t functionCount = word(20);
    const std::uint64_t nameCount = word(24);
    const std::uint64_t addressOfFunctions = word(28);
    const std::uint64_t addressOfNames = word(32);
    const std::uint64_t addressOfNameOrdinals = word(36);

    // Names by unbiased ordinal; only indices below functionCount get in.
    std::map<std::uint64_t, std::vector<std::string>> names;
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
            report("exe_bad_export", nameSlot ? nameSlot : ordinalSlot, nameSlot ? 4 : 2, exportsTable, index);
            break;
        }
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
        const std::uint64_t f = readUnsigned(*slot, 4).value_or(0);
        if (f == 0) continue;
        ExecutableField entry;
        const auto named = names.find(i);
        if (named != names.end()) {
            for (std::size_t n = 0; n < named->second.size(); ++n) {
                if (n > 0) entry.name += ", ";
                entry.name += named->second[n];
            }
        } else {
            entry.name = "Ordinal " + decimalText(base + i);
        }
        const bool forwarder = directoryRVA <= f && f - directoryRVA < directorySize;
        entry.value = "#" + decimalText(base + i) + " \u00B7 ";
        if (forwarder) {
            auto text = stringAtRVA(f);
            if (!text) {
                report("exe_bad_export", *slot, 4, exportsTable, index);
                text = localized("exe_unresolved");
            }
            entry.value += "\u2192 " + *text;
        } else {
            entry.value += "RVA: " + hexText(f);
        }
        entry.offset = *slot;
        entry.length = 4;
        entry.target = result_.fileOffsetForRVA(f, 1);
        if (!forwarder && result_.imageBase) result_.exportsByAddress[*result_.imageBase + f] = entry.name;
        exportsGroup.children.push_back(std::move(entry));
    }
    result_.groups.push_back(std::move(exportsGroup));
}

} // namespace kx
