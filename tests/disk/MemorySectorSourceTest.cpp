/*
 * Checks a disk held in memory at its edges: a read past the end comes back short or empty, while
 * a write that does not fit as a whole is refused with a reason, which the next good write clears.
 */
#include "disk/MemorySectorSource.h"

#include <gtest/gtest.h>

namespace kx {

TEST(SectorSource, SectorHelpersClampAtTheEnd) {
    Bytes bytes(1300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    MemorySectorSource source(bytes);
    EXPECT_EQ(source.readSector(1).size(), 512u);
    EXPECT_EQ(source.readSector(1)[0], static_cast<std::uint8_t>(512));
    // Two full sectors take 1024 of the 1300 bytes, which leaves 276.
    EXPECT_EQ(source.readSector(2).size(), 276u); // short tail
    EXPECT_TRUE(source.readSector(3).empty());
    EXPECT_EQ(source.readSectors(0, 3).size(), 1300u);
    EXPECT_TRUE(source.readSectors(0, 0).empty());
    EXPECT_TRUE(source.readSectors(UINT64_MAX / 2, 4).empty());  // offset does not fit
    EXPECT_TRUE(source.read(1300, 1).empty());
}

TEST(SectorSource, WritesStayInsideTheMedium) {
    MemorySectorSource source(Bytes(1024));
    const Bytes two{1, 2};
    EXPECT_TRUE(source.write(1022, two));
    EXPECT_FALSE(source.lastWriteFailureReason().has_value());
    EXPECT_FALSE(source.write(1023, two));
    EXPECT_EQ(source.lastWriteFailureReason(), "The write lies outside the medium.");
    // The end of this write, offset plus 2, would wrap round to 1 and seem to fit.
    EXPECT_FALSE(source.write(UINT64_MAX, two));
    EXPECT_TRUE(source.write(0, two));
    EXPECT_FALSE(source.lastWriteFailureReason().has_value());
    EXPECT_EQ(source.totalByteCount(), 1024u);
}

} // namespace kx
