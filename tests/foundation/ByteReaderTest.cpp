/*
 * Exercises a cursor over a byte buffer that decodes numbers and text and moves on past what it
 * has read. A read, skip or seek out of range sets a failure that stays set for the reads after
 * it. A caller can therefore read a whole record and ask failed() once at the end.
 */
#include "foundation/ByteReader.h"

#include <gtest/gtest.h>

namespace kx {

TEST(ByteReader, ReadsARecordInEitherByteOrderAndFailsOnceAtTheEnd) {
    const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
    ByteReader little(b);
    EXPECT_EQ(little.readU16(), 0x0201);
    EXPECT_EQ(little.readU32(), 0x06050403u);
    EXPECT_FALSE(little.failed());
    EXPECT_EQ(little.readU32(), 0u);  // three bytes left
    EXPECT_TRUE(little.failed());
    EXPECT_EQ(little.remaining(), 0);
    EXPECT_EQ(little.readU8(), 0);    // the failure is sticky
    EXPECT_TRUE(little.failed());

    ByteReader big(b, 0, ByteOrder::big);
    EXPECT_EQ(big.readU64(), 0x0102030405060708ull);
    EXPECT_EQ(big.readI8(), -1);
    EXPECT_FALSE(big.failed());

    ByteReader signedLittle(b);
    signedLittle.seek(7);
    // Offset 7 leaves exactly two bytes, 08 FF, which give 0xFF08, or -248 as a signed value.
    EXPECT_EQ(signedLittle.readI16(), static_cast<std::int16_t>(0xFF08));
}

TEST(ByteReader, SeekSkipAndStrings) {
    const Bytes b{'A', 'B', 0, 'C', 'D', 0xC3, 'x', 0};
    ByteReader reader(b);
    EXPECT_EQ(reader.readFixedString(4), "AB");
    EXPECT_EQ(reader.offset(), 4);
    // Reading starts at offset 4. The lead byte 0xC3 has no continuation byte, so it becomes
    // U+FFFD and the 'x' after it is kept.
    EXPECT_EQ(reader.readCString(), "D\xEF\xBF\xBDx");
    EXPECT_EQ(reader.offset(), 8);
    reader.seek(3);
    EXPECT_EQ(reader.readU8(), 'C');
    EXPECT_FALSE(reader.failed());
    reader.seek(9);
    EXPECT_TRUE(reader.failed());

    ByteReader skipping(b);
    skipping.skip(-1);
    EXPECT_TRUE(skipping.failed());
    EXPECT_TRUE(ByteReader(b, 9).failed());
    EXPECT_TRUE(ByteReader(b, -1).failed());
    EXPECT_FALSE(ByteReader(b, 8).failed());
}

} // namespace kx
