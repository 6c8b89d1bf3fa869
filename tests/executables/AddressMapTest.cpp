/*
 * Checks how addresses and file offsets turn into each other for DOS and PE images, mostly at the
 * first and last valid positions. The MZ maps are made from a header size and a file size alone.
 * The PE maps start from an image that PEBuilder assembles and inspectExecutable reads back, so
 * their expected numbers follow the builder's layout as well. A conversion without an answer
 * yields nullopt, never a clamped value.
 */
#include "ExeTestSupport.h"

#include "executables/ExecutableFormat.h"
#include "executables/MZAddressMap.h"
#include "executables/PEAddressMap.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

using namespace kxtest;
using kx::FileOffset;
using kx::VirtualAddress;

TEST(Addresses, TextFormOrderAndHash) {
    EXPECT_EQ(VirtualAddress(0x100000F3Aull).text(), "100000F3A");
    EXPECT_EQ(FileOffset(4096).text(), "1000");
    EXPECT_EQ(FileOffset(0).text(), "0");
    // The order must be unsigned: read as signed, the second address would be negative and sort
    // first.
    EXPECT_LT(VirtualAddress(0x7FFFFFFFFFFFFFFFull), VirtualAddress(0x8000000000000000ull));
    // Two equal regions collapse into one only while equality and hash agree.
    std::unordered_set<kx::AddressRegion<VirtualAddress>> regions = {{VirtualAddress(1), 2}, {VirtualAddress(1), 2}};
    EXPECT_EQ(regions.size(), 1u);
}

TEST(MZAddressMap, ConversionsAroundTheHeaderAndTheEnd) {
    // A 512-byte header in a 1000-byte file leaves an image of 488 bytes, at addresses 0 to 487.
    const kx::MZAddressMap map(512, 1000);
    EXPECT_EQ(map.fileOffset(VirtualAddress(0)), FileOffset(512));
    EXPECT_EQ(map.virtualAddress(FileOffset(512)), VirtualAddress(0));
    EXPECT_EQ(map.virtualAddress(FileOffset(511)), std::nullopt);
    EXPECT_EQ(map.fileOffset(VirtualAddress(487)), FileOffset(999));
    EXPECT_EQ(map.fileOffset(VirtualAddress(488)), std::nullopt);
    // Adding the header size here would wrap to 511, an offset inside the file, so a bounds test
    // on the sum alone would accept it.
    EXPECT_EQ(map.fileOffset(VirtualAddress(~0ull)), std::nullopt);
    EXPECT_EQ(map.virtualAddress(FileOffset(1ull << 63)), std::nullopt);
    EXPECT_FALSE(map.isMapped(VirtualAddress(488)));
    // A DOS image has no permissions to consult, so the answer is unknown rather than false, while
    // executableRanges still offers the whole image.
    EXPECT_EQ(map.isExecutable(VirtualAddress(0)), std::nullopt);
    EXPECT_EQ(map.executableRanges(), (std::vector<kx::AddressRegion<VirtualAddress>>{{VirtualAddress(0), 488}}));
    EXPECT_EQ(map.regionEnd(FileOffset(600)), FileOffset(1000));
    EXPECT_EQ(map.regionEnd(FileOffset(100)), std::nullopt);

    // The header claims more than the file holds; 1000 - 2048 must end as an empty range, not as a
    // huge unsigned size.
    const kx::MZAddressMap oversized(2048, 1000);
    EXPECT_EQ(oversized.executableRanges(), (std::vector<kx::AddressRegion<VirtualAddress>>{{VirtualAddress(0), 0}}));
    EXPECT_EQ(oversized.fileOffset(VirtualAddress(0)), std::nullopt);
    EXPECT_EQ(oversized.virtualAddress(FileOffset(1500)), std::nullopt);
}

// The range test must not add offset and count: a huge count used to wrap
// the sum around and pass.
TEST(AddressMap, ContainsFileRangeCannotWrap) {
    const kx::MZAddressMap map(0, 1000);
    // 10 + 990 ends exactly at the region's end, 1000, which is still inside; one byte more is
    // not.
    EXPECT_TRUE(map.containsFileRange(10, 990));
    EXPECT_FALSE(map.containsFileRange(10, 991));
    EXPECT_FALSE(map.containsFileRange(10, std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(map.containsFileRange(999, std::numeric_limits<std::int64_t>::max() - 500));
    EXPECT_FALSE(map.containsFileRange(10, -1));
    EXPECT_FALSE(map.containsFileRange(-1, 1));
    EXPECT_TRUE(map.containsFileRange(5000, 1)); // outside every region: not restricted
}

namespace {

// The raw data of .text lies at 0x200 to 0x600 and that of .data at 0x600 to 0x800. Passing 0 for
// textVirtualSize makes the builder use the data size instead.
kx::ExecutableInspection smallImage(std::uint32_t textVirtualSize) {
    PEBuilder pe;
    PEBuilder::Section text;
    text.name = ".text";
    text.rva = 0x1000;
    text.virtualSize = textVirtualSize;
    text.data = kx::Bytes(0x400, 0x90);
    pe.sections.push_back(text);
    PEBuilder::Section data;
    data.name = ".data";
    data.rva = 0x3000;
    // Initialized data, readable and writable but not executable; .text keeps the builder's
    // default, which is executable code.
    data.characteristics = 0xC0000040;
    data.data = kx::Bytes(0x200, 0);
    pe.sections.push_back(data);
    return *kx::inspectExecutable(pe.build());
}

} // namespace

TEST(PEAddressMap, MappedExecutableAndRegions) {
    const auto inspection = smallImage(0x10);
    const kx::PEAddressMap map(inspection, VirtualAddress(0x140000000));
    EXPECT_EQ(map.imageBase(), VirtualAddress(0x140000000));
    EXPECT_FALSE(map.isMapped(VirtualAddress(0x13FFFFFFF)));
    EXPECT_EQ(map.isExecutable(VirtualAddress(0x13FFFFFFF)), false);
    // The headers are mapped at the image base, yet they are not executable.
    EXPECT_TRUE(map.isMapped(VirtualAddress(0x140000010)));
    EXPECT_EQ(map.isExecutable(VirtualAddress(0x140000010)), false);
    // virtualSize 0x10 < rawSize 0x400: the section still covers its raw size.
    EXPECT_EQ(map.isExecutable(VirtualAddress(0x1400013FF)), true);
    EXPECT_FALSE(map.isMapped(VirtualAddress(0x140001400)));
    // 0x1010 lies 0x10 into .text, whose raw data starts at 0x200, giving 0x210. The next line
    // goes the other way through .data: 0x610 - 0x600 + 0x3000 = 0x3010.
    EXPECT_EQ(map.fileOffset(VirtualAddress(0x140001010)), FileOffset(0x210));
    EXPECT_EQ(map.virtualAddress(FileOffset(0x610)), VirtualAddress(0x140003010));
    EXPECT_EQ(map.regionEnd(FileOffset(0x300)), FileOffset(0x600));
    // The headers form a region of their own, ending at SizeOfHeaders, 0x200.
    EXPECT_EQ(map.regionEnd(FileOffset(0x10)), FileOffset(0x200));
    EXPECT_EQ(map.regionEnd(FileOffset(0x10000)), std::nullopt);
    EXPECT_TRUE(map.containsFileRange(0x200, 0x400));
    EXPECT_FALSE(map.containsFileRange(0x200, 0x401));
    // Cut to 32 bits, this distance from the base would become 0 and hit the mapped headers.
    EXPECT_FALSE(map.isMapped(VirtualAddress(0x140000000 + (1ull << 32))));

    // Without an image base the map has no region at offset 0x300, so the range test has nothing
    // to restrict.
    kx::ExecutableInspection noOptionalHeader = inspection;
    noOptionalHeader.imageBase.reset();
    const kx::PEAddressMap bare(noOptionalHeader, VirtualAddress(0));
    EXPECT_EQ(bare.regionEnd(FileOffset(0x300)), std::nullopt);
    EXPECT_TRUE(bare.containsFileRange(0x300, 0x10000));
}

// A code section may declare a virtual size far beyond the file; analyzers
// size bit sets by these ranges, so they end where the file's bytes end.
TEST(PEAddressMap, ExecutableRangesAreClippedToTheFile) {
    // 0x1000 + 0xFFFFF000 is exactly 2^32, so a 32-bit end address would wrap to 0.
    const auto huge = smallImage(0xFFFFF000);
    const kx::PEAddressMap map(huge, VirtualAddress(0x140000000));
    ASSERT_EQ(map.executableRanges().size(), 1u);
    EXPECT_EQ(map.executableRanges()[0].base, VirtualAddress(0x140001000));
    EXPECT_EQ(map.executableRanges()[0].size, 0x400u);
    // Only the executable ranges are clipped; the address stays mapped although no file byte backs
    // it.
    EXPECT_TRUE(map.isMapped(VirtualAddress(0x140001000 + 0x100000)));

    // Raw data that runs past the end of a cut file is clipped too.
    PEBuilder pe;
    PEBuilder::Section text;
    text.name = ".text";
    text.rva = 0x1000;
    text.data = kx::Bytes(0x1000, 0x90);
    pe.sections.push_back(text);
    auto bytes = pe.build();
    // The raw data starts at 0x200, so a cut at 0x300 leaves 0x100 of its 0x1000 bytes.
    bytes.resize(0x300);
    const auto cut = *kx::inspectExecutable(bytes);
    const kx::PEAddressMap cutMap(cut, VirtualAddress(0x140000000));
    ASSERT_EQ(cutMap.executableRanges().size(), 1u);
    EXPECT_EQ(cutMap.executableRanges()[0].size, 0x100u);
}
