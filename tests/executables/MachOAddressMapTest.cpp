/*
 * Checks address conversion for Mach-O slices, using segments filled in by hand instead of a
 * parsed file. Segments with file bytes become runs, which answer the conversions, while mapping
 * also covers memory beyond them. Executable ranges come from code sections when there are any,
 * and otherwise from the executable segments' runs.
 */
#include "executables/MachOAddressMap.h"

#include <gtest/gtest.h>

using kx::FileOffset;
using kx::VirtualAddress;

namespace {

// Maximum and initial protection are set alike, so these tests do not show which one the map
// reads. The bits are 1 for read, 2 for write and 4 for execute.
kx::MachOSegment segment(std::uint64_t vm, std::uint64_t vmSize, std::int64_t fileOffset, std::uint64_t fileSize,
                         std::uint32_t prot) {
    kx::MachOSegment s;
    s.vmAddress = vm;
    s.vmSize = vmSize;
    s.fileOffset = fileOffset;
    s.fileSize = fileSize;
    s.maxProtection = prot;
    s.initProtection = prot;
    return s;
}

} // namespace

TEST(MachOAddressMap, RunsAndMappedRegions) {
    kx::MachOSlice slice;
    slice.size = 0x3000;
    slice.segments = {
        segment(0, 0x100000000, 0, 0, 0),                    // page zero: no protections
        segment(0x100000000, 0x1000, 0, 0x1000, 5),          // header and code
        segment(0x100001000, 0, 0x1000, 0, 3),               // empty
        segment(0x100002000, 0x2000, 0x1000, 0x800, 3),      // file part shorter than memory
        segment(0x100004000, 0x2000, 0x2000, 0x2000, 1),     // runs past the cut file
    };
    // The slice claims 0x3000 bytes but only 0x2800 are available, and the smaller limit decides.
    const kx::MachOAddressMap map(slice, 0x2800);
    // The base is the segment that maps the header, not page zero at address 0.
    EXPECT_EQ(map.imageBase(), VirtualAddress(0x100000000));
    EXPECT_FALSE(map.isMapped(VirtualAddress(0x1000)));
    EXPECT_TRUE(map.isMapped(VirtualAddress(0x100003FFF)));
    // 0x7FF bytes into a segment stored at 0x1000 gives 0x17FF, its last byte in the file.
    EXPECT_EQ(map.fileOffset(VirtualAddress(0x1000027FF)), FileOffset(0x17FF));
    EXPECT_EQ(map.fileOffset(VirtualAddress(0x100002800)), std::nullopt); // zero-filled tail
    // Page zero and the empty segment have no file bytes and so make no run.
    ASSERT_EQ(map.runs.size(), 3u);
    EXPECT_EQ(map.runs[2].region.size, 0x800u); // ends with the file
    EXPECT_EQ(map.regionEnd(FileOffset(0x2100)), FileOffset(0x2800));
    EXPECT_EQ(map.virtualAddress(FileOffset(0x10)), VirtualAddress(0x100000010));
    EXPECT_EQ(map.virtualAddress(FileOffset(0x2800)), std::nullopt);
    // No code sections: the executable segment's run is the code range.
    EXPECT_EQ(map.executableRanges(),
              (std::vector<kx::AddressRegion<VirtualAddress>>{{VirtualAddress(0x100000000), 0x1000}}));
    EXPECT_EQ(map.isExecutable(VirtualAddress(0x100000010)), true);
    EXPECT_EQ(map.isExecutable(VirtualAddress(0x100002000)), false);
    // The first run ends at 0x1000, and 0x10 + 0xFF0 just reaches it.
    EXPECT_TRUE(map.containsFileRange(0x10, 0xFF0));
    EXPECT_FALSE(map.containsFileRange(0x10, 0xFF1));
}

TEST(MachOAddressMap, CodeSectionsAreClippedToRuns) {
    kx::MachOSlice slice;
    slice.size = 0x1000;
    auto text = segment(0x1000, 0x2000, 0, 0x1000, 5);
    kx::MachOSection code;
    code.address = 0x1800;
    code.size = 0x1000; // half of it beyond the file part
    code.flags = 0x80000400;
    kx::MachOSection zerofill;
    zerofill.address = 0x1000;
    zerofill.size = 0x100;
    // Marked as instructions but of zero-fill type: with no bytes in the file it must not become a
    // code range.
    zerofill.flags = 0x80000001;
    text.sections = {code, zerofill};
    slice.segments = {text, segment(0x1000, 0x1000, 0, 0x1000, 5)}; // overlapping run: first wins
    const kx::MachOAddressMap map(slice, 0x1000);
    // The section spans 0x1800 to 0x2800 and the runs end at 0x2000, leaving 0x800. It appears
    // twice, once for each of the two overlapping runs.
    EXPECT_EQ(map.executableRanges(),
              (std::vector<kx::AddressRegion<VirtualAddress>>{{VirtualAddress(0x1800), 0x800},
                                                              {VirtualAddress(0x1800), 0x800}}));
    EXPECT_EQ(map.fileOffset(VirtualAddress(0x1800)), FileOffset(0x800));
}
