/*
 * Decodes a GPT header sector by reading little-endian fields at fixed offsets into a GPTHeader. A
 * wrong signature does not stop the parse, so callers must look at signatureValid before they use
 * the numbers.
 */
#include "partitions/GPTHeader.h"

#include "foundation/ByteReaders.h"
#include "foundation/TextDecoding.h"

namespace kx {

namespace {

constexpr std::string_view kGPTSignature = "EFI PART";

// Two 32-bit halves, each 0 when it does not fit.
std::uint64_t readSplitUInt64LE(ByteView b, std::int64_t offset) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Bytes 01 00 00 00 02 00 00 00 give 0x200000001.
    return static_cast<std::uint64_t>(readUInt32LE(b, offset)) |
           static_cast<std::uint64_t>(readUInt32LE(b, offset + 4)) << 32;
}

} // namespace

GPTHeader GPTHeader::parse(ByteView b) {
    GPTHeader header;
    // first() requires that many bytes; a shorter buffer leaves the text empty and so the
    // signature invalid.
    if (b.size() >= kGPTSignature.size()) header.signatureRaw = utf8Lossy(b.first(kGPTSignature.size()));
    header.signatureValid = header.signatureRaw == kGPTSignature;
    header.revision = readUInt32LE(b, 8);
    header.headerSize = readUInt32LE(b, 12);
    header.headerCRC32 = readUInt32LE(b, 16);
    header.reserved = readUInt32LE(b, 20);
    header.currentLBA = readSplitUInt64LE(b, 24);
    header.backupLBA = readSplitUInt64LE(b, 32);
    header.firstUsableLBA = readSplitUInt64LE(b, 40);
    header.lastUsableLBA = readSplitUInt64LE(b, 48);
    header.diskGUID = readGUIDString(b, 56);
    header.partitionEntriesStartLBA = readSplitUInt64LE(b, 72);
    header.numberOfPartitionEntries = readUInt32LE(b, 80);
    header.partitionEntrySize = readUInt32LE(b, 84);
    header.partitionEntriesCRC32 = readUInt32LE(b, 88);
    // A 512-byte sector leaves 420 bytes here. With 92 bytes or fewer the tail counts as zero and
    // its hex text stays empty.
    if (b.size() > static_cast<std::size_t>(kTrailingReservedOffset)) {
        const ByteView trailing = b.subspan(static_cast<std::size_t>(kTrailingReservedOffset));
        for (std::uint8_t byte : trailing)
            if (byte != 0) header.trailingReservedIsZero = false;
        header.trailingReservedHex =
            readHexString(trailing, 0, static_cast<std::int64_t>(trailing.size()));
    }
    return header;
}

} // namespace kx
