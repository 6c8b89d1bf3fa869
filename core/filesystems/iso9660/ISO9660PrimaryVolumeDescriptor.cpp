/*
 * Decodes a volume descriptor into a struct, taking each field from its fixed offset. Text and hex
 * fields are first clipped to the bytes present, so short input gives shorter or empty text.
 * Numbers stored in both byte orders are read from their little-endian half.
 */
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"

#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660Format.h"

#include <algorithm>

namespace kx {

namespace {

// The bytes of [offset, offset + width) that exist.
ByteView fieldBytes(ByteView bytes, std::size_t offset, std::size_t width) {
    // Without this return, the subtraction below would wrap around for an offset past the end. A
    // 17-byte field at 813 in 820 bytes gives 7 bytes.
    if (offset >= bytes.size()) return {};
    return bytes.subspan(offset, std::min(width, bytes.size() - offset));
}

std::string identifierText(ByteView bytes, std::size_t offset, std::size_t width, bool ucs2) {
    ByteView field = fieldBytes(bytes, offset, width);
    if (field.empty()) return {};
    // UTF-16 needs whole two-byte units, so an odd width is rounded down: the 37-byte fields give
    // 36 bytes.
    std::string text = ucs2 ? readUTF16BEString(field, 0, static_cast<std::int64_t>(field.size() & ~std::size_t(1)))
                            : iso9660UTF8Text(field);
    return iso9660TrimmedText(text);
}

std::string hexText(ByteView bytes, std::size_t offset, std::size_t width) {
    ByteView field = fieldBytes(bytes, offset, width);
    return readHexString(field, 0, static_cast<std::int64_t>(field.size()));
}

} // namespace

// Type and signature are stored but not checked; the caller picks the descriptor and says how its
// names are encoded.
ISO9660PrimaryVolumeDescriptor ISO9660PrimaryVolumeDescriptor::parse(ByteView bytes, bool ucs2Texts) {
    ISO9660PrimaryVolumeDescriptor d;
    d.type = readUInt8(bytes, 0);
    d.signature = iso9660UTF8Text(fieldBytes(bytes, 1, 5));
    d.version = readUInt8(bytes, 6);
    d.null1 = hexText(bytes, 7, 1);
    d.systemIdentifier = identifierText(bytes, 8, 32, ucs2Texts);
    d.volumeIdentifier = identifierText(bytes, 40, 32, ucs2Texts);
    d.null2 = hexText(bytes, 72, 8);
    d.numberOfSectors = readUInt32LE(bytes, 80);
    d.null3 = hexText(bytes, 88, 32);
    d.sizeOfSet = readUInt16LE(bytes, 120);
    d.numberOfSequence = readUInt16LE(bytes, 124);
    d.sizeOfSector = readUInt16LE(bytes, 128);
    d.sizeOfPathtable = readUInt32LE(bytes, 132);
    d.sectorOf1PathtableLE = readUInt32LE(bytes, 140);
    d.sectorOf2PathtableLE = readUInt32LE(bytes, 144);
    d.sectorOf1PathtableBE = readUInt32BE(bytes, 148);
    d.sectorOf2PathtableBE = readUInt32BE(bytes, 152);
    // Both values come from the root directory record embedded at byte 156, at its bytes 2 and 10.
    d.rootEntryFirstDataSector = readUInt32LE(bytes, 158);
    d.rootEntrySizeOfData = readUInt32LE(bytes, 166);
    d.volumeSet = identifierText(bytes, 190, 128, ucs2Texts);
    d.vendor = identifierText(bytes, 318, 128, ucs2Texts);
    d.dataPreparer = identifierText(bytes, 446, 128, ucs2Texts);
    d.application = identifierText(bytes, 574, 128, ucs2Texts);
    d.copyright = identifierText(bytes, 702, 37, ucs2Texts);
    d.abstractFile = identifierText(bytes, 739, 37, ucs2Texts);
    d.bibliographicalFile = identifierText(bytes, 776, 37, ucs2Texts);
    // Dates are stored as digits in single bytes in Joliet descriptors too, so ucs2Texts plays no
    // part here.
    d.dateOfCreation = iso9660TrimmedText(iso9660UTF8Text(fieldBytes(bytes, 813, 17)));
    d.dateOfModification = iso9660TrimmedText(iso9660UTF8Text(fieldBytes(bytes, 830, 17)));
    d.dateOfExpire = iso9660TrimmedText(iso9660UTF8Text(fieldBytes(bytes, 847, 17)));
    d.effectiveDate = iso9660TrimmedText(iso9660UTF8Text(fieldBytes(bytes, 864, 17)));
    d.fileStructureVersion = readUInt8(bytes, 881);
    d.zero1 = hexText(bytes, 882, 1);
    d.reservedForApplications = hexText(bytes, 883, 512);
    // 1395 + 653 = 2048, the end of the descriptor.
    d.zero2 = hexText(bytes, 1395, 653);
    return d;
}

} // namespace kx
