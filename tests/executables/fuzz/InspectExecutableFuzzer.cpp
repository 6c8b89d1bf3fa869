// Feeds arbitrary bytes to the inspection entry and the address maps.
#include "executables/ExecutableFormat.h"
#include "executables/MZAddressMap.h"
#include "executables/MachOAddressMap.h"
#include "executables/PEAddressMap.h"

#include <cstddef>
#include <cstdint>

// Nothing is compared with an expected value: a run fails only by a crash, a sanitizer report or
// one of libFuzzer's limits, such as its timeout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const kx::ByteView data(bytes, size);
    // The input may have fewer than four bytes, or none, so the prefix is cut to its size.
    for (const auto& format : kx::executableFormats()) (void)format.matchesMagic(data.first(std::min<std::size_t>(4, size)));
    auto inspection = kx::inspectExecutable(data);
    if (!inspection) return 0;
    if (inspection->imageBase) {
        kx::PEAddressMap map(*inspection, kx::VirtualAddress(*inspection->imageBase));
        for (const auto& range : map.executableRanges()) {
            (void)map.fileOffset(range.base);
            (void)map.isExecutable(range.base);
        }
        // These offsets do not depend on the input, so they also probe beyond its end: 0x1000 lies
        // past a 512-byte input.
        for (std::int64_t o : {0, 1, 0x200, 0x400, 0x1000}) {
            (void)map.virtualAddress(kx::FileOffset(static_cast<std::uint64_t>(o)));
            (void)map.containsFileRange(o, 16);
        }
    }
    (void)inspection->runtimeFunctionContaining(0x1000);
    // Null when executable is empty as well as when it holds another format.
    if (const auto* macho = inspection->executable ? std::get_if<kx::MachOExecutable>(&*inspection->executable) : nullptr) {
        for (const auto& slice : macho->slices) {
            kx::MachOAddressMap map(slice, inspection->fileSize);
            for (const auto& range : map.executableRanges()) (void)map.fileOffset(range.base);
            (void)map.containsFileRange(slice.fileOffset, 64);
        }
    }
    return 0;
}
