// PE debug directory (with the CodeView record) and exception directory.
#include "executables/ExecutableInspector.h"

#include "executables/ExecutableText.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

const char* debugTypeName(std::uint64_t type) {
    switch (type) {
    case 0: return "Unknown";
    case 1: return "COFF";
    case 2: return "CodeView";
    case 3: return "FPO";
    case 4: return "Misc";
    case 5: return "Exception";
    case 6: return "Fixup";
    case 7: return "OMAP to source";
    case 8: return "OMAP from source";
    case 9: return "Borland";
    case 11: return "CLSID";
    case 12: return "VC feature";
    case 13: return "POGO";
    case 14: return "ILTCG";
    case 15: return "MPX";
    case 16: return "Repro";
    case 20: return "Extended DLL characteristics";
    default: return nullptr;
    }
}

struct Row {
    const char* name;
    int offset;
    int size;
};

constexpr Row debugRows[] = {
    {"Characteristics", 0, 4}, {"TimeDateStamp", 4, 4}, {"MajorVersion", 8, 2}, {"MinorVersion", 10, 2},
    {"Type", 12, 4}, {"SizeOfData", 16, 4}, {"AddressOfRawData", 20, 4}, {"PointerToRawData", 24, 4},
};

constexpr std::uint64_t maxDebugEntries = 64;
constexpr std::uint32_t rsdsSignature = 0x53445352;
constexpr std::uint8_t chainedUnwindFlag = 0x20;
constexpr const char* exceptionTable = "Exception Directory";

// Linkers write the table sorted; only a table that is not pays for the sort.
void sortByBegin(std::vector<RuntimeFunction>& functions) {
    const auto byBegin = [](const RuntimeFunction& a, const RuntimeFunction& b) { return a.begin < b.begin; };
    if (!std::is_sorted(functions.begin(), functions.end(), byBegin))
        std::stable_sort(functions.begin(), functions.end(), byBegin);
}

} // namespace

void ExecutableInspector::readDebugDirectory() {
    if (directories_.size() < 7) return;
    const auto [v, z] = directories_[6];
    if (v == 0 || z == 0) return;
    ExecutableField debugGroup;
    debugGroup.name = "PE-Debug";
    const std::uint64_t count = std::min(z / 28, maxDebugEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (!takeBudget("exe_limit", "PE-Debug", index)) break;
        const auto e = result_.fileOffsetForRVA(v + 28 * i, 28);
        if (!e) {
            report("exe_truncated", std::nullopt, 28, "PE-Debug", index);
            break;
        }
        std::vector<ExecutableField> fields;
        for (const auto& row : debugRows) fields.push_back(numberField(row.name, *e + row.offset, row.size));
        const std::uint64_t type = readUnsigned(*e + 12, 4).value_or(0);
        const char* typeName = debugTypeName(type);
        if (typeName) fields[4].value += std::string(" (") + typeName + ")";
        if (const auto raw = readUnsigned(*e + 20, 4)) fields[6].target = result_.fileOffsetForRVA(*raw, 1);
        if (const auto pointer = readUnsigned(*e + 24, 4))
            fields[7].target = targetOffset(static_cast<std::int64_t>(*pointer), 1);

        const std::uint64_t sizeOfData = readUnsigned(*e + 16, 4).value_or(0);
        const auto pointer = readUnsigned(*e + 24, 4);
        if (type == 2 && sizeOfData >= 24 && pointer) {
            const auto p = targetOffset(static_cast<std::int64_t>(*pointer), static_cast<std::int64_t>(sizeOfData));
            if (p && readUnsigned(*p, 4) == rsdsSignature) {
                CodeViewInfo info;
                for (int k = 0; k < 16; ++k)
                    info.signature[k] = static_cast<std::uint8_t>(readUnsigned(*p + 4 + k, 1).value_or(0));
                info.age = static_cast<std::uint32_t>(readUnsigned(*p + 20, 4).value_or(0));
                info.pdbPath =
                    readCString(*p + 24, *p + static_cast<std::int64_t>(sizeOfData)).value_or(std::string());

                ExecutableField signature;
                signature.name = "Signature";
                signature.value = "RSDS";
                signature.offset = *p;
                signature.length = 4;
                fields.push_back(std::move(signature));

                const ByteView guid(info.signature.data(), info.signature.size());
                ExecutableField guidField;
                guidField.name = "GUID";
                guidField.value = "{" + hexByteText(guid, 0, 4, true) + "-" + hexByteText(guid, 4, 6, true) + "-" +
                                  hexByteText(guid, 6, 8, true) + "-" + hexByteText(guid, 8, 10, false) + "-" +
                                  hexByteText(guid, 10, 16, false) + "}";
                guidField.offset = *p + 4;
                guidField.length = 16;
                fields.push_back(std::move(guidField));

                fields.push_back(numberField("Age", *p + 20, 4));

                ExecutableField path;
                path.name = "PDB Path";
                path.value = info.pdbPath;
                path.offset = *p + 24;
                path.length = static_cast<std::int64_t>(info.pdbPath.size()) + 1;
                fields.push_back(std::move(path));

                result_.codeView = std::move(info);
            }
        }

        ExecutableField entry;
        entry.name = "[" + decimalText(i) + "] " + (typeName ? std::string(typeName) : "Type " + decimalText(type));
        entry.offset = *e;
        entry.length = 28;
        entry.children = std::move(fields);
        debugGroup.children.push_back(std::move(entry));
    }
    result_.groups.push_back(std::move(debugGroup));
}

void ExecutableInspector::readExceptionDirectory() {
    if (!result_.executable || directories_.size() < 4) return;
    const auto* pe = std::get_if<PEExecutable>(&*result_.executable);
    if (!pe || !pe->is64()) return;
    if (pe->coff.machine == PEExecutable::machineARM64) {
        readARM64ExceptionDirectory();
        return;
    }
    const auto [v, z] = directories_[3];
    if (v == 0 || z < 12) return;
    const std::uint64_t count = std::min(z / 12, maxTableEntries);
    if (z / 12 > maxTableEntries) report("exe_limit", std::nullopt, 0, exceptionTable);
    std::vector<RuntimeFunction> functions;
    functions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(budget_))));
    RVARegionCache entries(result_);
    RVARegionCache unwindInfo(result_);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeBudget("exe_limit", exceptionTable, static_cast<std::int64_t>(i))) break;
        // A mapped entry lies wholly in the file, so its words can be read directly.
        const auto e = entries.fileOffset(v + 12 * i, 12);
        if (!e) continue;
        const std::uint32_t begin = readUInt32LE(data_, *e);
        const std::uint32_t end = readUInt32LE(data_, *e + 4);
        const std::uint32_t unwind = readUInt32LE(data_, *e + 8);
        if (begin == 0 || begin >= end) continue;
        if ((unwind & 1) == 0) {
            const auto u = unwindInfo.fileOffset(unwind, 1);
            if (u && (readUInt8(data_, *u) & chainedUnwindFlag)) continue; // continues another function
        }
        functions.push_back({begin, end});
    }
    sortByBegin(functions);
    result_.runtimeFunctions = std::move(functions);
}

void ExecutableInspector::readARM64ExceptionDirectory() {
    const auto [v, z] = directories_[3];
    if (v == 0 || z < 8) return;
    const std::uint64_t count = std::min(z / 8, maxTableEntries);
    if (z / 8 > maxTableEntries) report("exe_limit", std::nullopt, 0, exceptionTable);
    std::vector<RuntimeFunction> functions;
    functions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(budget_))));
    RVARegionCache entries(result_);
    RVARegionCache unwindRecords(result_);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeBudget("exe_limit", exceptionTable, static_cast<std::int64_t>(i))) break;
        const auto e = entries.fileOffset(v + 8 * i, 8);
        if (!e) continue;
        const std::uint64_t begin = readUInt32LE(data_, *e);
        const std::uint32_t w = readUInt32LE(data_, *e + 4);
        if (begin == 0) continue;
        std::uint64_t length = 0;
        if (w & 3) {
            length = w & 0x1FFC;
        } else {
            const auto x = unwindRecords.fileOffset(w, 4);
            if (!x) continue;
            const std::uint64_t record = readUInt32LE(data_, *x);
            if ((record & 0x3FFFF) == 0) continue;
            length = (record << 2) & 0xFFFFC;
        }
        if (length == 0) continue;
        // A range that would pass 2^32 cannot be represented; skip it like
        // every other unusable entry.
        if (begin + length > 0xFFFFFFFFull) continue;
        functions.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(begin + length)});
    }
    sortByBegin(functions);
    result_.runtimeFunctions = std::move(functions);
}

} // namespace kx
