/*
 * Compares two boot records of the same kind by turning each into a tuple of references to its
 * fields and comparing the tuples. Overloads pick the field list that fits the record type. A
 * field added to a record must be added to its list here too, or records that differ only in that
 * field count as equal.
 */
#include "session/BootRecordEquality.h"

#include <tuple>

namespace kx {
namespace {

// The tuple refers into the record and copies nothing, so it must not outlive it. Sector counts
// are listed in their combined and their 16-bit and 32-bit forms, and a difference in one of them
// is enough.
auto fields(const FATBootRecord& r) {
    return std::tie(r.jumpInstruction, r.oemName, r.bytesPerSector, r.sectorsPerCluster, r.reservedSectors, r.numberOfFATs, r.rootDirEntries, r.totalSectors, r.totalSectors16, r.totalSectors32, r.sectorsPerFAT, r.sectorsPerFAT16, r.sectorsPerFAT32, r.mediaDescriptor, r.sectorsPerTrack, r.numberOfHeads, r.hiddenSectors, r.physicalDriveNumber, r.reserved1, r.extendedBootSignature, r.volumeLabel, r.volumeID, r.fileSystemTypeLabel, r.fat32RootDirCluster, r.fat32Flags, r.fat32FileSystemVersion, r.fat32FSInfoSector, r.fat32BackupBootSector, r.fat32Reserved, r.bootSignatureValid, r.bootSignatureHex, r.bootCodeExcerpt, r.bootErrorMessage, r.bootKernelName, r.bootSystemFileName, r.reservedBeforeSignature, r.truncated);
}

// Sizes are compared as shifts: 9 and 12, for 512 and 4096 bytes, make two records differ.
auto fields(const ExFATBootRecord& r) {
    return std::tie(r.jumpInstruction, r.fileSystemName, r.partitionOffset, r.volumeLength, r.fatOffset, r.fatLength, r.clusterHeapOffset, r.clusterCount, r.firstClusterOfRootDirectory, r.volumeSerialNumber, r.fileSystemRevision, r.volumeFlags, r.bytesPerSectorShift, r.sectorsPerClusterShift, r.numberOfFATs, r.driveSelect, r.percentInUse, r.bootSignatureValid, r.bootSignatureHex, r.mustBeZero, r.reservedAfterPercentInUse, r.bootCode);
}

// Unused and reserved fields count as well, so records that differ only there are not the same.
auto fields(const NTFSBootRecord& r) {
    return std::tie(r.jumpInstruction, r.oemName, r.bytesPerSector, r.sectorsPerCluster, r.reservedSectors, r.unusedNumberOfFATs, r.unusedRootEntryCount, r.unusedTotalSectors16, r.mediaDescriptor, r.unusedSectorsPerFAT, r.sectorsPerTrack, r.numberOfHeads, r.hiddenSectors, r.unusedTotalSectors32, r.physicalDriveNumber, r.reservedCurrentHead, r.extendedBootSignature, r.reservedBeforeExtendedFields, r.totalSectors, r.mftCluster, r.mftMirrorCluster, r.clustersPerMFTRecord, r.reservedAfterMFTRecordSize, r.clustersPerIndexRecord, r.reservedAfterIndexRecordSize, r.volumeSerialNumber, r.checksum, r.bootSignatureValid, r.bootSignatureHex);
}

} // namespace

bool sameBootRecord(const FATBootRecord& a, const FATBootRecord& b) { return fields(a) == fields(b); }
bool sameBootRecord(const ExFATBootRecord& a, const ExFATBootRecord& b) { return fields(a) == fields(b); }
bool sameBootRecord(const NTFSBootRecord& a, const NTFSBootRecord& b) { return fields(a) == fields(b); }

} // namespace kx
