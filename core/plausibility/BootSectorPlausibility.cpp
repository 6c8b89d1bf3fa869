/*
 * Judges the fields of a FAT or NTFS boot sector one by one and records each doubtful one at its
 * offset, graded invalid or suspicious. Both volume checks return nothing for fewer than 512
 * bytes; otherwise they build an accumulator on the volume's base, run their field checks and end
 * by comparing the sector with its backup, read from the source. A failed check does not stop the
 * later ones, so values already recorded as wrong are still used further down and need their own
 * guards against zero and overflow there.
 */
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "plausibility/PlausibilityChecks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace kx {

namespace {

constexpr std::uint16_t kNoFAT32Backup = 0xFFFF;

bool validBytesPerSector(std::uint64_t b) { return b == 512 || b == 1024 || b == 2048 || b == 4096; }
// has_single_bit(0) is false, so a count of zero fails here and dataClusters can divide by any
// value that passed.
bool validSectorsPerCluster(std::uint64_t c) { return c <= 128 && std::has_single_bit(c); }
bool validMediaDescriptor(std::uint8_t m) { return m == 0xF0 || m >= 0xF8; }
bool hasNTFSName(ByteView s) { return s.size() >= 11 && std::memcmp(s.data() + 3, "NTFS    ", 8) == 0; }

// A signed record-size byte: 1 to 64 clusters (a power of two), or 2^−v bytes for −16 to −8.
bool validRecordSize(std::int8_t v) {
    // As examples, 4 passes and 3 fails, while the byte 0xF6, read as −10, means 2^10 = 1024 bytes
    // and passes. Zero falls through to the negative range and fails there.
    if (v > 0) return v <= 64 && std::has_single_bit(static_cast<unsigned>(v));
    return v >= -16 && v <= -8;
}

// The clusters of a FAT32 data area, when the sizes leave one.
std::optional<std::uint64_t> dataClusters(ByteView s) {
    const std::uint64_t sectorsPerCluster = readUInt8(s, 13);
    const std::uint64_t total = readUInt16LE(s, 19) != 0 ? readUInt16LE(s, 19) : readUInt32LE(s, 32);
    // Reserved sectors plus every FAT copy: 32 reserved and 2 FATs of 1000 sectors give 2032. The
    // product is taken in 64 bits because 255 times a 32-bit size would overflow 32.
    const std::uint64_t metadata = readUInt16LE(s, 14) + std::uint64_t{readUInt8(s, 16)} * readUInt32LE(s, 36);
    // Must precede the last line, which would otherwise wrap on the subtraction or divide by zero.
    if (!validSectorsPerCluster(sectorsPerCluster) || metadata >= total) return std::nullopt;
    return (total - metadata) / sectorsPerCluster;
}

void checkHiddenSectors(PlausibilityAccumulator& acc, ByteView s, std::uint64_t startSector) {
    // The field has 32 bits, so a larger start sector could never match it and is not compared.
    if (startSector <= 0xFFFFFFFEu && readUInt32LE(s, 28) != startSector)
        acc.record(28, PlausibilitySeverity::suspicious, "plaus_vbr_hidden_sectors");
}

// The backup copy at an absolute offset: missing when it cannot be read in
// full or fails the signature test, different when its bytes differ.
void checkBackupBootSector(PlausibilityAccumulator& acc, SectorSource& source, std::uint64_t offset, ByteView main,
                           bool (*signatureTest)(ByteView)) {
    const Bytes backup = source.read(offset, 512);
    // The length is tested first, so the signature test and the comparison below work on a full
    // sector.
    if (backup.size() < 512 || !signatureTest(backup)) {
        // The offset is absolute already, so the finding bypasses acc.record, which takes offsets
        // within the sector.
        recordPlausibilityFinding(acc, offset, PlausibilitySeverity::invalid, "plaus_boot_backup_missing");
        return;
    }
    if (!std::equal(backup.begin(), backup.end(), main.begin()))
        recordPlausibilityFinding(acc, offset, PlausibilitySeverity::suspicious, "plaus_boot_backup_differs");
}

} // namespace

void checkBootSectorGeometry(PlausibilityAccumulator& acc, ByteView s) {
    using enum PlausibilitySeverity;
    const std::uint16_t sectorsPerTrack = readUInt16LE(s, 24);
    // A view too short for a field counts as a failure of that field, whatever the read returned:
    // 27 bytes hold the sectors per track but not the heads.
    if (s.size() < 26 || sectorsPerTrack < 1 || sectorsPerTrack > 63) acc.record(24, suspicious, "plaus_vbr_sectors_per_track");
    const std::uint16_t heads = readUInt16LE(s, 26);
    if (s.size() < 28 || heads < 1 || heads > 255) acc.record(26, suspicious, "plaus_vbr_heads");
}

PlausibilityFindings checkFATPlausibility(ByteView s, SectorSource& source, std::uint64_t base, std::uint64_t startSector,
                                          DiskFileSystemType type, std::uint64_t volumeBytes) {
    using enum PlausibilitySeverity;
    if (s.size() < 512) return {};
    PlausibilityAccumulator acc{{}, base};
    const std::uint8_t jump = readUInt8(s, 0);
    if (jump != 0xEB && jump != 0xE9) acc.record(0, suspicious, "plaus_vbr_jump");
    const std::uint64_t b = readUInt16LE(s, 11);
    if (!validBytesPerSector(b)) acc.record(11, invalid, "plaus_vbr_bytes_per_sector");
    if (!validSectorsPerCluster(readUInt8(s, 13))) acc.record(13, invalid, "plaus_vbr_sectors_per_cluster");
    const std::uint16_t reserved = readUInt16LE(s, 14);
    if (reserved == 0) acc.record(14, invalid, "plaus_fat_reserved_zero");
    const std::uint8_t fats = readUInt8(s, 16);
    if (fats == 0) acc.record(16, invalid, "plaus_fat_zero_fats");
    else if (fats > 2) acc.record(16, suspicious, "plaus_fat_many_fats");
    const std::uint64_t rootEntries = readUInt16LE(s, 17);
    const bool fat32 = type == DiskFileSystemType::fat32;
    if (fat32) {
        if (rootEntries != 0) acc.record(17, invalid, "plaus_fat32_root_entries");
        if (readUInt32LE(s, 36) == 0) acc.record(36, invalid, "plaus_fat_zero_fat_size");
        const std::uint32_t rootCluster = readUInt32LE(s, 44);
        // Clusters are numbered from 2, so the last one is the count plus 1: with 1000 data
        // clusters the root may be 2 to 1001. When the sizes leave no data area, only the lower
        // bound is tested.
        if (rootCluster < 2 || (dataClusters(s) && rootCluster > *dataClusters(s) + 1))
            acc.record(44, invalid, "plaus_fat32_root_cluster");
    } else {
        // A root entry takes 32 bytes: 512 entries fill exactly 32 sectors of 512 bytes, while 500
        // entries end inside a sector and are merely suspicious.
        if (rootEntries == 0) acc.record(17, invalid, "plaus_fat16_root_entries_zero");
        else if (b != 0 && (rootEntries * 32) % b != 0) acc.record(17, suspicious, "plaus_fat16_root_entries_alignment");
        if (readUInt16LE(s, 22) == 0) acc.record(22, invalid, "plaus_fat_zero_fat_size");
    }
    const std::uint16_t total16 = readUInt16LE(s, 19);
    const std::uint64_t total = total16 != 0 ? total16 : readUInt32LE(s, 32);
    if (total == 0) acc.record(19, invalid, "plaus_vbr_total_sectors_zero");
    else if (b != 0 && total * b > volumeBytes) acc.record(19, invalid, "plaus_vbr_total_beyond_partition");
    if (!validMediaDescriptor(readUInt8(s, 21))) acc.record(21, suspicious, "plaus_vbr_media_descriptor");
    checkBootSectorGeometry(acc, s);
    checkHiddenSectors(acc, s, startSector);
    if (!hasBootSignature(s)) acc.record(510, invalid, "plaus_vbr_signature");

    const std::uint16_t backup = readUInt16LE(s, 50);
    // With b at zero the backup's offset would be that of the main sector, which would then be
    // compared with itself.
    if (fat32 && backup != 0 && backup != kNoFAT32Backup && b != 0) {
        if (backup >= reserved) acc.record(50, invalid, "plaus_fat32_backup_sector");
        else checkBackupBootSector(acc, source, acc.at(backup * b), s.first(512), hasBootSignature);
    }
    return std::move(acc.findings);
}

PlausibilityFindings checkNTFSPlausibility(ByteView s, SectorSource& source, std::uint64_t base,
                                           std::uint64_t startSector, std::uint64_t volumeBytes) {
    using enum PlausibilitySeverity;
    if (s.size() < 512) return {};
    PlausibilityAccumulator acc{{}, base};
    if (!hasNTFSName(s)) acc.record(3, invalid, "plaus_ntfs_oem");
    const std::uint64_t b = readUInt16LE(s, 11);
    if (!validBytesPerSector(b)) acc.record(11, invalid, "plaus_vbr_bytes_per_sector");
    const std::uint64_t sectorsPerCluster = readUInt8(s, 13);
    const bool clusterKnown = validSectorsPerCluster(sectorsPerCluster);
    if (!clusterKnown) acc.record(13, invalid, "plaus_vbr_sectors_per_cluster");
    if (readUInt16LE(s, 14) != 0) acc.record(14, suspicious, "plaus_ntfs_reserved_not_zero");
    if (!validMediaDescriptor(readUInt8(s, 21))) acc.record(21, suspicious, "plaus_vbr_media_descriptor");
    checkBootSectorGeometry(acc, s);
    checkHiddenSectors(acc, s, startSector);

    const std::uint64_t total = readUInt64LE(s, 40);
    // (T + 1) × b: the volume and the backup sector behind it.
    std::optional<std::uint64_t> withBackup;
    // If either step overflows, withBackup stays empty, which counts below as reaching beyond the
    // partition.
    if (auto next = checkedAdd<std::uint64_t>(total, 1)) withBackup = checkedMul<std::uint64_t>(*next, std::max<std::uint64_t>(b, 1));
    // One sector of slack is allowed, so the count may cover the whole partition. In 1048576 bytes
    // with 512-byte sectors, 2047 leaves room for the backup, 2048 still passes, and 2049 is
    // invalid.
    if (total == 0) acc.record(40, invalid, "plaus_vbr_total_sectors_zero");
    else if (!withBackup || *withBackup > checkedAdd(volumeBytes, b).value_or(~0ULL))
        acc.record(40, invalid, "plaus_vbr_total_beyond_partition");

    const std::uint64_t clusterBytes = sectorsPerCluster * b;
    auto checkCluster = [&](std::uint64_t offset, std::uint64_t cluster) {
        if (cluster == 0) {
            acc.record(offset, invalid, "plaus_ntfs_mft_zero");
            return false;
        }
        if (clusterKnown) {
            const auto bytes = checkedMul(cluster, clusterBytes);
            if (!bytes || *bytes >= volumeBytes) {
                acc.record(offset, invalid, "plaus_ntfs_mft_beyond");
                return false;
            }
        }
        return true;
    };
    const std::uint64_t mft = readUInt64LE(s, 48);
    const std::uint64_t mirror = readUInt64LE(s, 56);
    checkCluster(48, mft);
    // The mirror's own check runs first, so a mirror of zero or beyond the volume is not reported
    // as equal to the MFT as well.
    if (checkCluster(56, mirror) && mirror == mft) acc.record(56, invalid, "plaus_ntfs_mirror_equals_mft");
    if (!validRecordSize(static_cast<std::int8_t>(readUInt8(s, 64)))) acc.record(64, invalid, "plaus_ntfs_record_size");
    if (!validRecordSize(static_cast<std::int8_t>(readUInt8(s, 68)))) acc.record(68, invalid, "plaus_ntfs_index_size");
    if (readUInt64LE(s, 72) == 0) acc.record(72, suspicious, "plaus_ntfs_serial_zero");
    if (!hasBootSignature(s)) acc.record(510, invalid, "plaus_vbr_signature");

    // Stricter than the test of the count: the backup is read only when it lies wholly inside the
    // volume, so a count that used the slack gets no comparison.
    if (total != 0 && b != 0 && withBackup && *withBackup <= volumeBytes)
        checkBackupBootSector(acc, source, acc.at(total * b), s.first(512), hasNTFSName);
    return std::move(acc.findings);
}

} // namespace kx
