/*
 * Drives the FAT, exFAT and NTFS parsers with bytes of unknown content and discards what they
 * return. One entry function first hands the bytes to the parsers as loose structures, then
 * detects a volume type and walks the same bytes as a volume of that type. The parsers that need a
 * disk read through a small in-memory source that clamps reads at the end of the data. Nothing is
 * checked here: a crash, a hang, a sanitizer report or an exception that escapes is the signal.
 */
#include "FileSystemFuzzing.h"

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/exfat/ExFATDirectory.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/fat/FATTable.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"

#include <algorithm>
#include <stdexcept>

namespace kx::test {

namespace {

// Reads straight from the fuzzed bytes, without copying them; refuses
// requests no reader should make, so an unbounded allocation shows up.
class ViewSectorSource final : public SectorSource {
public:
    // Keeps a view and not a copy, so the caller's bytes must outlive the source.
    explicit ViewSectorSource(ByteView data) : data_(data) {}
    std::uint64_t totalByteCount() const override { return data_.size(); }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        // Tested before the clamp below, so asking for more than 256 MiB throws even when the data
        // is tiny and the read would have been cut short.
        if (count > (std::int64_t{256} << 20)) throw std::logic_error("oversized read request");
        if (count < 1 || offset >= data_.size()) return {};
        // The offset is known to lie below the size here, so the subtraction cannot wrap. With
        // 1000 bytes, a read of 512 at 900 gives the last 100.
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), data_.size() - offset);
        return Bytes(data_.begin() + static_cast<std::ptrdiff_t>(offset),
                     data_.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    ByteView data_;
};

// Reads the folder at offset and goes down into its subfolders, depth first. The budget is passed
// by reference and counts folders over the whole walk, so wide trees and folders that point back
// at each other both come to an end.
void walkFAT(SectorSource& source, const FATBootRecord& record, DiskFileSystemType type, std::uint64_t offset,
             int depth, int& budget) {
    // The depth test comes first, so a folder refused for its depth costs no budget. Depths 0 to 4
    // are read.
    if (depth > 4 || --budget < 0) return;
    for (const auto& slot : readFATDirectory(source, offset, 0, record, type)) {
        const auto* entry = slot.entry();
        // Dot entries lead back to the folder itself or its parent and would spend the budget on
        // folders already read.
        if (!entry || entry->isDotEntry || entry->isDeleted) continue;
        if (!(entry->attributes & 0x10)) {
            (void)readFATFileClusters(source, *entry, 0, record, type, offset);
            continue;
        }
        // An entry without a usable start has no offset and is not descended into.
        if (const auto next = entry->dataByteOffset(record)) walkFAT(source, record, type, *next, depth + 1, budget);
    }
}

} // namespace

void exerciseFileSystemParsers(ByteView data) {
    // The input may be shorter than a sector, so each view is cut to what exists.
    const ByteView sector = data.first(std::min<std::size_t>(data.size(), 512));
    ViewSectorSource source(data);

    const DiskFileSystemType type = detectVolumeFileSystemType(sector, data.first(std::min<std::size_t>(data.size(), 2048)));
    // The three boot record parsers run whatever type was detected, since a wrong signature must
    // not keep them from being tried.
    const auto fat = FATBootRecord::parse(sector, type == DiskFileSystemType::fat32);
    const auto fatLayout = fat.clusterTableLayout();
    const auto exfat = ExFATBootRecord::parse(sector);
    const auto ntfs = NTFSBootRecord::parse(sector);
    (void)exfat.clusterTableLayout();
    (void)exfat.contiguousClusterRange(exfat.firstClusterOfRootDirectory, exfat.volumeLength, true);
    (void)ntfs.mftRecordByteSize();
    (void)ntfs.indexRecordByteSize();

    // Loose structures at the start of the bytes.
    (void)parseFATDirectorySlots(data, true, [](std::uint64_t i) { return i; });
    (void)readExFATDirectory(data, 4096, {0, 8192});
    (void)parseMFTRecordBytes(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 4096))), 0);
    (void)decodeNTFSDataRuns(data, 0);
    (void)parseIndexRootEntries(data, 16, 0, 1024, 3, 0);
    (void)parseIndexAllocationEntries(data, 24, 4096, 9, 1, 4096, decodeNTFSDataRuns(data, 0), 0);
    (void)readFATTable(source, fatLayout.fatAreaOffset, 0, 64, DiskFileSystemType::fat12);

    // The bytes as a volume.
    switch (type) {
    case DiskFileSystemType::fat12:
    case DiskFileSystemType::fat16:
    case DiskFileSystemType::fat32: {
        // The fixed root follows the reserved sectors and the FATs. With 512-byte sectors, 1
        // reserved and 2 FATs of 9, it starts at 512 * 19 = 9728. The 64-bit operands keep large
        // fields from overflowing.
        std::uint64_t root = std::uint64_t{fat.bytesPerSector} * (fat.reservedSectors + std::uint64_t{fat.numberOfFATs} * fat.sectorsPerFAT);
        if (type == DiskFileSystemType::fat32)
            root = fat.dataAreaByteOffset() + (std::uint64_t{fat.fat32RootDirCluster.value_or(2)} - 2) * fatLayout.clusterByteSize;
        // At most 64 folders are read in one volume.
        int budget = 64;
        walkFAT(source, fat, type, root, 0, budget);
        break;
    }
    case DiskFileSystemType::exFAT: {
        const auto chain = readExFATClusterChain(source, exfat.firstClusterOfRootDirectory, false, 0, exfat, 0);
        const auto clusterSize = exfat.validClusterByteSize().value_or(0);
        // Leaves the switch: without a valid cluster size the chain cannot be split into directory
        // records.
        if (clusterSize == 0) break;
        for (const auto& record : readExFATDirectory(chain.bytes, clusterSize, chain.clusterOffsets)) {
            const auto* set = record.fileSet();
            if (!set) continue;
            (void)exFATEntrySetChecksum(set->primary, set->secondaries);
            const auto entry = set->directoryEntry();
            if (entry && (entry->attributes & 0x10)) {
                // Subfolders are read one level down and not followed further, so a folder that
                // contains itself cannot loop.
                const auto sub = readExFATClusterChain(source, entry->firstCluster, entry->noFatChain, entry->dataLength, exfat, 0);
                (void)readExFATDirectory(sub.bytes, clusterSize, sub.clusterOffsets);
            } else if (entry) {
                (void)readExFATClusterChain(source, entry->firstCluster, entry->noFatChain, entry->dataLength, exfat, 0, ~0ull);
            }
        }
        break;
    }
    case DiskFileSystemType::ntfs:
        // Record 0 is the $MFT itself and 5 the root folder. Small inputs also get record numbers
        // past their end this way.
        for (std::uint64_t n : {0, 1, 5, 11, 64}) {
            (void)readMFTRecord(n, source, ntfs, 0);
            (void)joinedNTFSRuns(readNTFSFileRecords(n, source, ntfs, 0), 0x80, "");
        }
        (void)readNTFSDirectory(5, source, ntfs, 0);
        break;
    // Nothing to walk for other types; the loose parsers above have run already.
    default:
        break;
    }
}

} // namespace kx::test
