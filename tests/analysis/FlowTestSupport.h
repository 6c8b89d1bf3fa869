/*
 * Provides a fake analysis host and small machine-code samples, so that code written against
 * X86AnalysisHost can run without a real image. Tests turn hex text into bytes, wrap them in a
 * FakeHost and then adjust its public fields, which the overrides hand back as they stand at the
 * time of the call. Address questions go to the FlatAddressMap inside the host, where one constant
 * offset links file positions to addresses. The bounds in that map are independent fields, so a
 * test that moves the code has to change base, codeStart and codeEnd together.
 */
#pragma once

#include "TrackingTestSupport.h"

#include "analysis/X86AnalysisHost.h"
#include "executables/ExecutableAddressMap.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kx::test {

// The file mapped at one base address; [codeStart, codeEnd) is executable.
// The executable ranges it reports may be declared far larger than the file.
class FlatAddressMap : public ExecutableAddressMap {
public:
    std::uint64_t base = 0x1000;
    std::uint64_t fileSize = 0;
    std::uint64_t codeStart = 0x1000;
    std::uint64_t codeEnd = 0x1000;
    // Read only by executableRanges. isExecutable keeps to codeStart and codeEnd, so a huge
    // declared size makes no further address executable.
    std::uint64_t declaredCodeSize = 0; // 0: codeEnd - codeStart
    int rangeCopies = 1;                 // the same range reported this many times

    VirtualAddress imageBase() const override { return base; }
    // The end offset itself has no address: with base 0x1000 and fileSize 0x60, offset 0x5F gives
    // 0x105F and 0x60 gives nothing.
    std::optional<VirtualAddress> virtualAddress(FileOffset offset) const override {
        if (offset.value >= fileSize) return std::nullopt;
        return base + offset.value;
    }
    std::optional<FileOffset> fileOffset(VirtualAddress address) const override {
        if (!isMapped(address)) return std::nullopt;
        return address.value - base;
    }
    // The base test must come first because the subtraction is unsigned and would wrap for a lower
    // address. Comparing the distance instead of base + fileSize avoids an overflow near the top
    // of the address space.
    bool isMapped(VirtualAddress address) const override {
        return address.value >= base && address.value - base < fileSize;
    }
    // Gives nothing for an unmapped address and false for a mapped one outside the code bounds.
    // Code bounds that reach past the file therefore add nothing here.
    std::optional<bool> isExecutable(VirtualAddress address) const override {
        if (!isMapped(address)) return std::nullopt;
        return address.value >= codeStart && address.value < codeEnd;
    }
    std::optional<FileOffset> regionEnd(FileOffset offset) const override {
        if (offset.value >= fileSize) return std::nullopt;
        return fileSize;
    }
    // A rangeCopies of 0 reports no range at all; a negative count would become a huge size_t in
    // the cast.
    std::vector<AddressRegion<VirtualAddress>> executableRanges() const override {
        return std::vector<AddressRegion<VirtualAddress>>(
            static_cast<std::size_t>(rangeCopies),
            {VirtualAddress(codeStart), declaredCodeSize ? declaredCodeSize : codeEnd - codeStart});
    }
};

// An analyzer stand-in whose answers the test sets.
class FakeHost : public X86AnalysisHost {
public:
    X86ImageKind imageKind = X86ImageKind::pe;
    X86AddressMode addressMode = X86AddressMode::long64;
    FlatAddressMap map;
    X86AnalysisSettings analysisSettings;
    std::vector<std::uint64_t> seeds;
    std::vector<std::uint64_t> knownStarts;
    std::vector<std::uint64_t> dataPointers;
    std::vector<DataCodePointers::Inside> dataInside;
    std::optional<std::uint64_t> entry;
    std::optional<CallCleanup> cleanup = CallCleanup::unknown();
    // Mutable because callCleanup is const; lets a test check how often the question was asked.
    mutable int cleanupQuestions = 0;
    std::function<bool(const X86DecodedInstruction&, const MachineState&)> terminates;

    X86ImageKind kind() const override { return imageKind; }
    X86AddressMode mode() const override { return addressMode; }
    const ExecutableAddressMap& addressMap() const override { return map; }
    const X86AnalysisSettings& settings() const override { return analysisSettings; }
    std::vector<std::uint64_t> codeSeeds() const override { return seeds; }
    std::vector<std::uint64_t> knownFunctionStarts() const override { return knownStarts; }
    DataCodePointers dataCodePointers(ByteView) const override { return {dataPointers, dataInside}; }
    std::optional<std::uint64_t> entryPoint() const override { return entry; }
    // The emptiness test keeps an unset callback from being called, which would throw
    // std::bad_function_call; unset means no instruction ends the program.
    bool isProgramTermination(const X86DecodedInstruction& instruction, const MachineState& state) const override {
        return terminates && terminates(instruction, state);
    }
    std::optional<CallCleanup> callCleanup(const X86DecodedInstruction&) const override {
        ++cleanupQuestions;
        return cleanup;
    }
};

// A host over code placed at 0x1000, all of it executable.
inline std::shared_ptr<FakeHost> hostOver(const Bytes& code, std::vector<std::uint64_t> seeds) {
    auto host = std::make_shared<FakeHost>();
    host->map.fileSize = code.size();
    host->map.codeEnd = 0x1000 + code.size();
    host->seeds = std::move(seeds);
    return host;
}

// A real-mode host over code placed at 0, executable up to 0x10.
inline std::shared_ptr<FakeHost> mzHostOver(const Bytes& code) {
    auto host = hostOver(code, {0});
    host->imageKind = X86ImageKind::mz;
    host->addressMode = X86AddressMode::real16;
    host->map.base = host->map.codeStart = 0;
    host->map.codeEnd = 0x10;
    return host;
}

inline std::shared_ptr<const Bytes> shared(const Bytes& b) { return std::make_shared<const Bytes>(b); }

// Code placed at its addresses from base on, with int3 filling the gaps.
inline Bytes placed(std::initializer_list<std::pair<std::uint64_t, std::string_view>> pieces, std::size_t size,
                    std::uint64_t base = 0x1000) {
    Bytes b(size, 0xCC);
    for (const auto& [address, hex] : pieces) {
        const Bytes code = hexBytes(hex);
        std::copy(code.begin(), code.end(), b.begin() + static_cast<std::ptrdiff_t>(address - base));
    }
    return b;
}

// 64-bit code at 1000: call 1020; lea rax,[1040]; call rax; jmp 1030.
// 1020: jmp 1050 (a thunk). 1030, 1040 and 1050: ret.
inline const Bytes& sampleCode() {
    static const Bytes code = placed({{0x1000, "E8 1B 00 00 00"},
                                      {0x1005, "48 8D 05 34 00 00 00"},
                                      {0x100C, "FF D0"},
                                      {0x100E, "E9 1D 00 00 00"},
                                      {0x1020, "E9 2B 00 00 00"},
                                      {0x1030, "C3"},
                                      {0x1040, "C3"},
                                      {0x1050, "C3"}},
                                     0x60);
    return code;
}

} // namespace kx::test
