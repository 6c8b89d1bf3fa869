/*
 * Builds analysis hosts from the bytes of real PE and Mach-O images. Each constructor inspects the
 * bytes once, picks out the format's own structure and creates an address map from it; the
 * overrides then answer from those stored results. Seeds, entry points and known starts are all
 * given as virtual addresses, so the PE host adds the image base to relative ones and the Mach-O
 * host translates a file offset through its map. Both hosts need an image of their own format.
 */
#pragma once

// Stand-ins for the PE and Mach-O analyzers over real images, built from the
// public inspection and address maps.
#include "analysis/PEFormatAnalyzer.h"
#include "analysis/X86AnalysisHost.h"
#include "executables/ExecutableFormat.h"
#include "executables/MachOAddressMap.h"
#include "executables/PEAddressMap.h"
#include "foundation/ByteReaders.h"

#include <algorithm>
#include <memory>
#include <variant>

namespace kx::test {

// A PE analyzer as the builders see it: entry and exports as seeds, the
// exception table's function starts, code pointers found in data sections.
class PEHost : public X86AnalysisHost {
public:
    // The bytes must inspect as a PE file; std::get throws std::bad_variant_access for another
    // format. Members are initialised in declaration order, so inspection has to stay declared
    // before pe, and both before map.
    explicit PEHost(const Bytes& bytes)
        : inspection(*inspectExecutable(bytes)), pe(std::get<PEExecutable>(*inspection.executable)),
          map(inspection, VirtualAddress(pe.imageBase())) {}

    ExecutableInspection inspection;
    PEExecutable pe;
    PEAddressMap map;
    X86AnalysisSettings analysisSettings;

    X86ImageKind kind() const override { return X86ImageKind::pe; }
    X86AddressMode mode() const override { return pe.is64() ? X86AddressMode::long64 : X86AddressMode::protected32; }
    const ExecutableAddressMap& addressMap() const override { return map; }
    const X86AnalysisSettings& settings() const override { return analysisSettings; }
    std::optional<std::uint64_t> entryPoint() const override { return pe.imageBase() + pe.entryPointRVA(); }
    // The entry point comes first, followed by the export addresses. Nothing removes duplicates,
    // so an exported entry point appears twice.
    std::vector<std::uint64_t> codeSeeds() const override {
        std::vector<std::uint64_t> seeds{*entryPoint()};
        for (const auto& entry : inspection.exportsByAddress) seeds.push_back(entry.first);
        return seeds;
    }
    std::vector<std::uint64_t> knownFunctionStarts() const override {
        std::vector<std::uint64_t> starts;
        for (const RuntimeFunction& f : inspection.runtimeFunctions) starts.push_back(pe.imageBase() + f.begin);
        return starts;
    }
    // Scans the raw bytes of the eligible sections for pointer-sized values that land in
    // executable memory. Only starts is filled.
    DataCodePointers dataCodePointers(ByteView bytes) const override {
        DataCodePointers found;
        const int width = pe.is64() ? 8 : 4;
        for (const ExecutableSection& section : inspection.sections) {
            if (!PEFormatRules::mayHoldCodePointers(section)) continue;
            // A section may claim more raw data than the file holds, so the end is cut to the
            // bytes at hand.
            const std::uint64_t end = std::min<std::uint64_t>(section.rawOffset + section.rawSize, bytes.size());
            // Rounds the start up to a multiple of the pointer width in the file: with width 8, a
            // raw offset of 0x402 starts at 0x408. The condition at + width <= end keeps the last
            // read whole.
            for (std::uint64_t at = (section.rawOffset + width - 1) / width * width; at + width <= end; at += width) {
                const std::uint64_t value = width == 8 ? readUInt64LE(bytes, static_cast<std::size_t>(at))
                                                       : readUInt32LE(bytes, static_cast<std::size_t>(at));
                // isExecutable returns an optional, and comparing it with true rejects both a
                // mapped non-executable address and an unmapped one.
                if (value >= pe.imageBase() && map.isExecutable(VirtualAddress(value)) == true) found.starts.push_back(value);
            }
        }
        return found;
    }
    // The imports are copied into a local map first, so moving that map leaves the inspection
    // intact for later calls.
    std::optional<ImageMemory> imageMemory(const std::shared_ptr<const Bytes>& bytes) const override {
        std::unordered_map<std::uint64_t, std::string> imports(inspection.importsByAddress.begin(),
                                                               inspection.importsByAddress.end());
        return ImageMemory(bytes, pe.imageBase(), inspection.sections, inspection.sizeOfHeaders, std::move(imports));
    }
};

// An x86-64 Mach-O slice: entry, exports and the function-starts table as seeds.
class MachOHost : public X86AnalysisHost {
public:
    // The slice is copied out of the inspection before the map is built from it, which again
    // relies on the declaration order of the members. The image must be Mach-O and have a
    // preferred slice.
    explicit MachOHost(const Bytes& bytes)
        : inspection(*inspectExecutable(bytes)),
          slice(*std::get<MachOExecutable>(*inspection.executable).preferredSlice()),
          map(slice, static_cast<std::int64_t>(bytes.size())) {}

    ExecutableInspection inspection;
    MachOSlice slice;
    MachOAddressMap map;
    X86AnalysisSettings analysisSettings;

    X86ImageKind kind() const override { return X86ImageKind::machO; }
    X86AddressMode mode() const override { return X86AddressMode::long64; }
    const ExecutableAddressMap& addressMap() const override { return map; }
    const X86AnalysisSettings& settings() const override { return analysisSettings; }
    // The entry may be stored as a file offset or as a virtual address. An offset goes through the
    // map and yields no entry if it is unmapped; an address is returned unchanged.
    std::optional<std::uint64_t> entryPoint() const override {
        if (!slice.entryPoint) return std::nullopt;
        if (const auto* offset = std::get_if<MachOEntryFileOffset>(&*slice.entryPoint)) {
            const auto address = map.virtualAddress(FileOffset(static_cast<std::uint64_t>(offset->value)));
            if (!address) return std::nullopt;
            return address->value;
        }
        return std::get<MachOEntryVirtualAddress>(*slice.entryPoint).value;
    }
    std::vector<std::uint64_t> codeSeeds() const override {
        std::vector<std::uint64_t> seeds;
        if (const auto entry = entryPoint()) seeds.push_back(*entry);
        for (const auto& entry : inspection.exportsByAddress) seeds.push_back(entry.first);
        // Only function starts in executable memory become seeds, while the entry and the exports
        // are added without that test.
        for (const std::uint64_t start : slice.functionStarts)
            if (map.isExecutable(VirtualAddress(start)) == true) seeds.push_back(start);
        return seeds;
    }
};

} // namespace kx::test
