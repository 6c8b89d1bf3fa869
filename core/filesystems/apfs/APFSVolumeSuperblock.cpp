/*
 * Decodes an APFS volume superblock from its fixed byte offsets and names volume roles and
 * protection classes. Reading goes from block number to byte offset, through a read that retries
 * on a bad checksum, to the parser, after which the stored checksum is added to the result. The
 * parser checks length and magic only; checksum trouble is reported by the reading step, which
 * keeps the decoded block regardless.
 */
#include "filesystems/apfs/APFSVolumeSuperblock.h"

#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"
#include "foundation/TextDecoding.h"

namespace kx {
namespace {

// The caller must ensure that offset + length lies within the block, since subspan does not check
// it; parse() does so with its single size test.
std::string textField(ByteView b, std::size_t offset, std::size_t length) {
    return utf8LossyUntilZero(b.subspan(offset, length));
}

// One entry takes 48 bytes: 32 of text, then two 64-bit numbers at base + 32 and base + 40.
APFSModifiedByEntry modifiedBy(ByteView b, std::size_t base) {
    return {textField(b, base, 32), readUInt64LE(b, static_cast<std::int64_t>(base + 32)),
            readUInt64LE(b, static_cast<std::int64_t>(base + 40))};
}

} // namespace

std::optional<APFSVolumeSuperblock> APFSVolumeSuperblock::parse(ByteView b) {
    // The last field read starts at 1048 and takes 8 bytes, so 1056 covers every fixed offset
    // below. A field read beyond that needs this bound raised.
    if (b.size() < 1056) return std::nullopt;
    // The magic follows the 32-byte object header that APFS objects begin with.
    if (!(b[32] == 'A' && b[33] == 'P' && b[34] == 'S' && b[35] == 'B')) return std::nullopt;
    APFSVolumeSuperblock v;
    v.objectID = readUInt64LE(b, 8);
    v.transactionID = readUInt64LE(b, 16);
    v.features = readUInt64LE(b, 40);
    v.readOnlyCompatibleFeatures = readUInt64LE(b, 48);
    v.incompatibleFeatures = readUInt64LE(b, 56);
    v.unmountTime = readUInt64LE(b, 64);
    v.fsReserveBlockCount = readUInt64LE(b, 72);
    v.fsQuotaBlockCount = readUInt64LE(b, 80);
    v.fsAllocCount = readUInt64LE(b, 88);
    // Filled by position, so these reads must stay in the order in which
    // APFSWrappedMetaCryptoState declares its members.
    v.metaCrypto = {readUInt16LE(b, 96), readUInt16LE(b, 98), readUInt32LE(b, 100), readUInt32LE(b, 104),
                    readUInt32LE(b, 108), readUInt16LE(b, 112), readUInt16LE(b, 114)};
    v.objectMapOID = readUInt64LE(b, 128);
    v.rootTreeOID = readUInt64LE(b, 136);
    v.rootTreeType = readUInt32LE(b, 116);
    v.extentRefTreeType = readUInt32LE(b, 120);
    v.extentRefTreeOID = readUInt64LE(b, 144);
    v.snapMetaTreeOID = readUInt64LE(b, 152);
    v.snapMetaTreeType = readUInt32LE(b, 124);
    v.rootToXID = readUInt64LE(b, 968);
    v.revertToXID = readUInt64LE(b, 160);
    v.revertToSblockOID = readUInt64LE(b, 168);
    v.nextObjectID = readUInt64LE(b, 176);
    v.numFiles = readUInt64LE(b, 184);
    v.numDirectories = readUInt64LE(b, 192);
    v.numSymlinks = readUInt64LE(b, 200);
    v.numOtherFilesystemObjects = readUInt64LE(b, 208);
    v.numSnapshots = readUInt64LE(b, 216);
    v.totalBlocksAlloced = readUInt64LE(b, 224);
    v.totalBlocksFreed = readUInt64LE(b, 232);
    v.uuid = readUUIDString(b, 240);
    v.lastModifiedTime = readUInt64LE(b, 256);
    v.fsFlags = readUInt64LE(b, 264);
    v.formattedBy = modifiedBy(b, 272);
    // The history starts right after formattedBy (272 + 48 = 320), and its eighth entry ends at
    // 320 + 48 * 8 = 704, where the volume name begins. All eight slots are kept, blank ones
    // included, so the vector's size does not tell how many were used.
    for (std::size_t k = 0; k < 8; ++k) v.modifiedByHistory.push_back(modifiedBy(b, 320 + 48 * k));
    v.volumeName = textField(b, 704, 256);
    v.nextDocID = readUInt32LE(b, 960);
    v.role = readUInt16LE(b, 964);
    v.reserved = readUInt16LE(b, 966);
    v.erStateOID = readUInt64LE(b, 976);
    v.cloneInfoIDEpoch = readUInt64LE(b, 984);
    v.cloneInfoXID = readUInt64LE(b, 992);
    v.snapMetaExtOID = readUInt64LE(b, 1000);
    v.volumeGroupID = readUUIDString(b, 1008);
    v.integrityMetaOID = readUInt64LE(b, 1024);
    v.fextTreeOID = readUInt64LE(b, 1032);
    v.fextTreeType = readUInt32LE(b, 1040);
    v.reservedType = readUInt32LE(b, 1044);
    v.reservedOID = readUInt64LE(b, 1048);
    return v;
}

std::optional<APFSVolumeSuperblock> APFSVolumeSuperblock::readAt(SectorSource& source, std::uint64_t containerOffset,
                                                                 int blockSize, std::uint64_t block, APFSFindingList* findings) {
    auto offset = apfsBlockOffset(containerOffset, block, blockSize);
    // An offset that does not fit, a failed read and a block that does not parse all answer
    // nothing without a finding; reporting those is left to the caller.
    if (!offset) return std::nullopt;
    auto bytes = readAPFSObjectVerified(source, *offset, blockSize, 5);
    if (!bytes) return std::nullopt;
    auto superblock = parse(*bytes);
    if (!superblock) return std::nullopt;
    superblock->headerChecksum = readUInt64LE(*bytes, 0);
    // The read may have returned its last attempt unverified, so the checksum is tested once more
    // to decide whether to note it.
    if (findings && !verifyAPFSObjectChecksum(*bytes))
        findings->add({APFSReadDiagnostic::Kind::badChecksum, APFSReadDiagnostic::Structure::volumeSuperblock, block, *offset, 0});
    return superblock;
}

std::optional<std::string> APFSVolumeSuperblock::roleName() const {
    // Roles are compared as whole values, not tested bit by bit: 0x00C0 is "Update", although its
    // bits are those of "Data" (0x0040) and "Baseband" (0x0080) together. A role of 0 has no name.
    switch (role) {
    case 0x0001: return "System";
    case 0x0002: return "User";
    case 0x0004: return "Recovery";
    case 0x0008: return "VM";
    case 0x0010: return "Preboot";
    case 0x0020: return "Installer";
    case 0x0040: return "Data";
    case 0x0080: return "Baseband";
    case 0x00C0: return "Update";
    case 0x0100: return "Xart";
    case 0x0140: return "Hardware";
    case 0x0180: return "Backup";
    case 0x0240: return "Enterprise";
    case 0x02C0: return "Prelogin";
    default: return std::nullopt;
    }
}

std::optional<std::string> apfsProtectionClassName(std::uint32_t protectionClass) {
    // The numbering has gaps, so the letter cannot be computed from the number: 4 gives "D", 5
    // gives nothing and 14 gives "M". The whole value is compared, so extra bits set in it also
    // give nothing.
    switch (protectionClass) {
    case 1: return "A";
    case 2: return "B";
    case 3: return "C";
    case 4: return "D";
    case 6: return "F";
    case 14: return "M";
    default: return std::nullopt;
    }
}

} // namespace kx
