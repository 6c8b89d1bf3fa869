/*
 * Decodes a partition table sector into its four entries, its signature and hex excerpts. Nothing
 * is rejected: an empty buffer gives entries of type 0 and no valid signature, and the caller has
 * to judge the result.
 */
#include "partitions/MasterBootRecord.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

namespace kx {

namespace {

// Head, sector and cylinder each read only when their bytes are there.
CHSAddress parseCHS(ByteView b, std::int64_t offset) {
    CHSAddress chs;
    chs.head = readUInt8(b, offset);
    const std::uint8_t sectorByte = readUInt8(b, offset + 1);
    chs.sector = sectorByte & 0x3F;
    // The sector byte's top two bits are bits 8 and 9 of the cylinder: bytes C1 FF give sector 1
    // and cylinder 0x300 | 0xFF = 1023. Without the third byte the cylinder stays 0 instead of
    // holding just its high bits.
    if (rangeFits(offset + 2, std::int64_t{1}, b.size()))
        chs.cylinder = static_cast<std::uint16_t>(((sectorByte & 0xC0) << 2) | readUInt8(b, offset + 2));
    return chs;
}

} // namespace

MasterBootRecord MasterBootRecord::parse(ByteView b) {
    MasterBootRecord record;
    for (int i = 0; i < kEntryCount; ++i) {
        const std::int64_t base = kFirstEntryOffset + kEntrySize * i;
        MBRPartitionEntry& entry = record.entries[static_cast<std::size_t>(i)];
        entry.id = EntryID::make();
        // Looks at bit 7 alone, so 0x81 counts as bootable here, though checkMBRPlausibility
        // reports it as an invalid status.
        entry.isBootable = (readUInt8(b, base) & 0x80) != 0;
        entry.firstCHS = parseCHS(b, base + 1);
        entry.typeByte = readUInt8(b, base + 4);
        entry.lastCHS = parseCHS(b, base + 5);
        entry.startLBA = readUInt32LE(b, base + 8);
        entry.sectorCount = readUInt32LE(b, base + 12);
    }
    record.hasValidBootSignature =
        readUInt8(b, kBootSignatureOffset) == 0x55 && readUInt8(b, kBootSignatureOffset + 1) == 0xAA;
    record.jumpInstruction = readHexString(b, 0, 3);
    record.masterBootCode = readHexString(b, 0xE0, 16);
    record.diskSignature = readHexString(b, 440, 4);
    record.leadingBytesInExtendedRecord = readHexString(b, 0, 48);
    record.bootSignatureHex = readHexString(b, kBootSignatureOffset, 2);
    record.reservedBeforePartitionTable = readHexString(b, 444, 2);
    return record;
}

} // namespace kx
