// PE debug directory (with the CodeView record) and exception directory.
#include "executables/ExecutableInspector.h"

#include "executables/PEConstants.h"
#include "executables/ExecutableText.h"
#include "foundation/ByteReader.h"
#include "foundation/ByteReaders.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint64_t maxDebugEntries = 64;
// The letters RSDS in file order, read as one little-endian word.
constexpr std::uint32_t rsdsSignature = 0x53445352;
// The first byte of x64 unwind info holds the version in its low three bits and the flags above
// them, so the chain flag 4 appears here as 4 << 3 = 0x20.
constexpr std::uint8_t chainedUnwindFlag = 0x20;
constexpr const char* exceptionTable = "Exception Directory";

} // namespace

void ExecutableInspector::readDebugDirectory() {
    // The header may list fewer directories than the format defines. parseDebugDirectory indexes
    // the list without a check of its own and relies on this one.
    if (directories_.size() <= PEDirectory::debug) return;
    const auto [v, z] = directories_[PEDirectory::debug];
    if (v == 0 || z == 0) return;
    const PEDebugDirectory directory = parseDebugDirectory();
    result_.groups.push_back(directory.fields());
    if (auto codeView = directory.codeView()) result_.codeView = std::move(codeView);
}

PEDebugDirectory ExecutableInspector::parseDebugDirectory() {
    PEDebugDirectory directory;
    const auto [v, z] = directories_[PEDirectory::debug];
    // The division drops a partial entry at the end: with 28-byte entries, a size of 60 gives 2.
    const std::uint64_t count = std::min(z / PEDebugEntry::size, maxDebugEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        if (!takeBudget("exe_limit", "PE-Debug", index)) break;
        const auto e = result_.fileOffsetForRVA(v + PEDebugEntry::size * i, PEDebugEntry::size);
        // An entry that does not map to file bytes has no offset to report, so the diagnostic
        // carries its index instead. The walk ends, and the entries before it stay.
        if (!e) {
            report("exe_truncated", std::nullopt, PEDebugEntry::size, "PE-Debug", index);
            break;
        }
        // The entry lies wholly in the file.
        PEDebugDirectory::Entry entry;
        entry.offset = *e;
        ByteReader reader(data_, *e);
        for (std::size_t k = 0; k < entry.values.size(); ++k)
            entry.values[k] = k == 2 || k == 3 ? reader.readU16() : reader.readU32();
        const std::uint32_t sizeOfData = entry.values[5];
        const std::uint32_t pointer = entry.values[7];
        // An entry locates its data twice, by RVA and by file offset. Both targets are kept for
        // display, but the CodeView record below is read through the file offset.
        entry.rawDataTarget = result_.fileOffsetForRVA(entry.values[6], 1);
        entry.pointerTarget = targetOffset(pointer, 1);

        // The fixed part takes 24 bytes: a 4-byte signature, a 16-byte identifier and a 4-byte
        // age. The path fills the rest, so a 60-byte record leaves at most 36 bytes for it.
        // Testing p before the read keeps the signature check inside the file.
        const auto p = targetOffset(pointer, sizeOfData);
        if (entry.type() == PEDebugDirectory::codeViewType && sizeOfData >= 24 && p &&
            readUInt32LE(data_, *p) == rsdsSignature) {
            // The whole record (at least 24 bytes) lies in the file.
            CodeViewInfo info;
            std::copy_n(data_.begin() + *p + 4, info.signature.size(), info.signature.begin());
            info.age = readUInt32LE(data_, *p + 20);
            info.pdbPath = readCString(*p + 24, *p + sizeOfData).value_or(std::string());
            entry.codeViewOffset = *p;
            entry.codeView = std::move(info);
        }
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

// Needs the PE model in result_.executable, because the machine type decides the entry layout: 12
// bytes here, 8 bytes for ARM64. Without a 64-bit PE model the function table stays as it was.
void ExecutableInspector::readExceptionDirectory() {
    if (!result_.executable || directories_.size() <= PEDirectory::exceptions) return;
    const auto* pe = std::get_if<PEExecutable>(&*result_.executable);
    if (!pe || !pe->is64()) return;
    if (pe->coff.machine == PEExecutable::machineARM64) {
        readARM64ExceptionDirectory();
        return;
    }
    const auto [v, z] = directories_[PEDirectory::exceptions];
    if (v == 0 || z < 12) return;
    const std::uint64_t count = std::min(z / 12, maxTableEntries);
    if (z / 12 > maxTableEntries) report("exe_limit", std::nullopt, 0, exceptionTable);
    RuntimeFunctionTable::Builder functions;
    functions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(budget_))));
    // Entries and unwind data usually lie in different sections. With a cache for each, switching
    // between them does not force a new region search at each step.
    RVARegionCache entries(result_);
    RVARegionCache unwindInfo(result_);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeBudget("exe_limit", exceptionTable, static_cast<std::int64_t>(i))) break;
        // A mapped entry lies wholly in the file, so its words can be read directly.
        const auto e = entries.fileOffset(v + 12 * i, 12);
        // One unmapped entry is skipped and the walk goes on, since each entry stands by itself.
        if (!e) continue;
        const std::uint32_t begin = readUInt32LE(data_, *e);
        const std::uint32_t end = readUInt32LE(data_, *e + 4);
        const std::uint32_t unwind = readUInt32LE(data_, *e + 8);
        if (begin == 0 || begin >= end) continue;
        // Unwind info is aligned to 4 bytes, so a set low bit means the word is not its plain RVA
        // and no flags byte may be read through it. Such an entry is kept, as is one whose unwind
        // info is not in the file.
        if ((unwind & 1) == 0) {
            const auto u = unwindInfo.fileOffset(unwind, 1);
            if (u && (readUInt8(data_, *u) & chainedUnwindFlag)) continue; // continues another function
        }
        functions.add({begin, end});
    }
    result_.runtimeFunctions = std::move(functions).finish();
}

// Follows the x64 walk, but an ARM64 entry holds no end address: the length comes from the second
// word itself or from the record it points to.
void ExecutableInspector::readARM64ExceptionDirectory() {
    const auto [v, z] = directories_[PEDirectory::exceptions];
    if (v == 0 || z < 8) return;
    const std::uint64_t count = std::min(z / 8, maxTableEntries);
    if (z / 8 > maxTableEntries) report("exe_limit", std::nullopt, 0, exceptionTable);
    RuntimeFunctionTable::Builder functions;
    functions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(budget_))));
    RVARegionCache entries(result_);
    RVARegionCache unwindRecords(result_);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!takeBudget("exe_limit", exceptionTable, static_cast<std::int64_t>(i))) break;
        const auto e = entries.fileOffset(v + 8 * i, 8);
        if (!e) continue;
        // Held in 64 bits so that adding the length cannot wrap before the range check: 0xFFFFFFF0
        // + 0x40 gives 0x100000030, which is caught below.
        const std::uint64_t begin = readUInt32LE(data_, *e);
        const std::uint32_t w = readUInt32LE(data_, *e + 4);
        if (begin == 0) continue;
        std::uint64_t length = 0;
        if (w & 3) {
            // Packed form: bits 2 to 12 count 4-byte instructions. Masked in place they already
            // give bytes, so 0x41 yields 0x40, or 16 instructions.
            length = w & 0x1FFC;
        } else {
            const auto x = unwindRecords.fileOffset(w, 4);
            if (!x) continue;
            const std::uint64_t record = readUInt32LE(data_, *x);
            if ((record & 0x3FFFF) == 0) continue;
            // The low 18 bits of the record count 4-byte units, so the shift turns 0x10 into 0x40
            // bytes and the mask drops the fields above them.
            length = (record << 2) & 0xFFFFC;
        }
        if (length == 0) continue;
        // A range that would pass 2^32 cannot be represented; skip it like
        // every other unusable entry.
        if (begin + length > 0xFFFFFFFFull) continue;
        functions.add({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(begin + length)});
    }
    result_.runtimeFunctions = std::move(functions).finish();
}

} // namespace kx
