/*
 * Checks how a master boot record is parsed from a full sector, an empty buffer and buffers cut
 * inside the partition table. The tests write bytes at the on-disk offsets, with the table at 446
 * in entries of 16 bytes, and compare the decoded fields. Texts stay empty where their bytes are
 * absent, while numbers fall back to zero.
 */
#include "partitions/MasterBootRecord.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(MasterBootRecordTest, ZeroSectorAndEmptyBufferDifferInTheirTexts) {
    const MasterBootRecord zeros = MasterBootRecord::parse(Bytes(512, 0));
    EXPECT_FALSE(zeros.hasValidBootSignature);
    EXPECT_EQ(zeros.bootSignatureHex, "0000");
    EXPECT_EQ(zeros.jumpInstruction, "000000");
    EXPECT_EQ(zeros.leadingBytesInExtendedRecord, std::string(96, '0'));

    // A read that failed is no sector of zeros: nothing is shown as read.
    const MasterBootRecord empty = MasterBootRecord::parse({});
    EXPECT_FALSE(empty.hasValidBootSignature);
    for (const std::string* text : {&empty.jumpInstruction, &empty.masterBootCode, &empty.diskSignature,
                                    &empty.leadingBytesInExtendedRecord, &empty.bootSignatureHex,
                                    &empty.reservedBeforePartitionTable})
        EXPECT_TRUE(text->empty());
    // The numeric fields are zero for both records, so they cannot tell a failed read from a blank
    // sector; the texts above can.
    for (const auto* record : {&zeros, &empty})
        for (const auto& entry : record->entries) {
            EXPECT_FALSE(entry.isBootable);
            EXPECT_EQ(entry.typeByte, 0);
            EXPECT_EQ(entry.startLBA, 0u);
            EXPECT_EQ(entry.sectorCount, 0u);
            EXPECT_EQ(entry.firstCHS, CHSAddress{});
        }
}

TEST(MasterBootRecordTest, EntryFieldsAndSignature) {
    struct Case {
        std::uint8_t status;
        std::array<std::uint8_t, 3> chs;
        bool bootable;
        CHSAddress expected;
    };
    // The three CHS bytes are head, then sector in the low six bits with cylinder bits 8 and 9 on
    // top, then the low cylinder byte. CHSAddress lists cylinder, head, sector: 01 41 02 gives
    // head 1, sector 0x41 & 0x3F = 1 and cylinder 256 + 2 = 258. The status values show that 0x81
    // counts as bootable and 0x7F does not.
    const Case cases[] = {
        {0x80, {0xFE, 0xFF, 0xFF}, true, {1023, 254, 63}},
        {0x81, {0x01, 0x41, 0x02}, true, {258, 1, 1}},
        {0x7F, {0x00, 0x02, 0x00}, false, {0, 0, 2}},
        {0x00, {0x10, 0x80, 0x01}, false, {513, 16, 0}},
    };
    for (const auto& c : cases) {
        Bytes sector(512, 0);
        const std::size_t e = 446 + 16 * 2;  // third slot
        sector[e] = c.status;
        std::copy(c.chs.begin(), c.chs.end(), sector.begin() + static_cast<std::ptrdiff_t>(e + 1));
        std::copy(c.chs.begin(), c.chs.end(), sector.begin() + static_cast<std::ptrdiff_t>(e + 5));
        sector[e + 4] = 0x83;
        for (int i = 0; i < 4; ++i) {
            // Distinct bytes expose a wrong byte order: 11 22 33 44 must read as 0x44332211. The
            // count's top byte, 0xA3, also sets the highest bit, so a signed reading would show.
            sector[e + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x11 * (i + 1));
            sector[e + 12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
        }
        sector[510] = 0x55;
        sector[511] = 0xAA;
        const MasterBootRecord record = MasterBootRecord::parse(sector);
        const MBRPartitionEntry& entry = record.entries[2];
        SCOPED_TRACE(int(c.status));
        EXPECT_EQ(entry.isBootable, c.bootable);
        EXPECT_EQ(entry.firstCHS, c.expected);
        EXPECT_EQ(entry.lastCHS, c.expected);
        EXPECT_EQ(entry.typeByte, 0x83);
        EXPECT_EQ(entry.startLBA, 0x44332211u);
        EXPECT_EQ(entry.sectorCount, 0xA3A2A1A0u);
        EXPECT_TRUE(record.hasValidBootSignature);
        // The text keeps the order on disk, 55 then AA, not that of a little-endian word.
        EXPECT_EQ(record.bootSignatureHex, "55AA");
    }
}

TEST(MasterBootRecordTest, ShortBufferReadsOnlyWholeFields) {
    Bytes sector(500, 0xFF);
    // The boot code text covers these 16 bytes from 0xE0; numbering them shows a shifted start or
    // a wrong length.
    for (std::size_t i = 0; i < 16; ++i) sector[0xE0 + i] = static_cast<std::uint8_t>(i);
    const MasterBootRecord record = MasterBootRecord::parse(sector);
    const MBRPartitionEntry& last = record.entries[3];  // at 494: status, first CHS and type fit
    EXPECT_TRUE(last.isBootable);
    EXPECT_EQ(last.firstCHS, (CHSAddress{1023, 255, 63}));
    EXPECT_EQ(last.typeByte, 0xFF);
    EXPECT_EQ(last.lastCHS, (CHSAddress{0, 255, 0}));  // only its head byte, at 499, is there
    // This field would start at 494 + 8 = 502, past the 500 bytes, so it stays zero instead of
    // picking up 0xFF bytes.
    EXPECT_EQ(last.startLBA, 0u);
    EXPECT_EQ(last.sectorCount, 0u);
    EXPECT_EQ(record.bootSignatureHex, "");
    EXPECT_FALSE(record.hasValidBootSignature);
    EXPECT_EQ(record.masterBootCode, "000102030405060708090A0B0C0D0E0F");

    // CHS bytes cut after the head: only the head is read.
    Bytes cut(446 + 2, 0);
    // The buffer ends at 448, so it holds the first entry's status at 446 and its head at 447, and
    // nothing more.
    cut[446 + 1] = 7;
    const MasterBootRecord partial = MasterBootRecord::parse(cut);
    EXPECT_EQ(partial.entries[0].firstCHS, (CHSAddress{0, 7, 0}));
}

TEST(MasterBootRecordTest, TwoParsesOfOneSectorAreNotEqual) {
    const Bytes sector(512, 0);
    // Equal bytes still give unequal records, so compare fields, not whole records, to learn
    // whether two sectors hold the same table.
    EXPECT_NE(MasterBootRecord::parse(sector), MasterBootRecord::parse(sector));
}

} // namespace
} // namespace kx
