#pragma once

#include "disk/SectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "partitions/DiskPartitionNode.h"
#include "partitions/GPTHeader.h"
#include "plausibility/PlausibilityAccumulator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Checks the structure of a partition-tree node against the rules of its
// format. Findings are keyed by absolute byte offset on the source; a
// structure that cannot be read in full gives none. Never throws.
PlausibilityFindings plausibilityFindings(const DiskPartitionNode& node, SectorSource& source);

// The checks per format, as the dispatcher calls them. base is the
// structure's byte offset on the source.
PlausibilityFindings checkMBRPlausibility(ByteView record, std::uint64_t base, bool isExtendedBootRecord,
                                          std::uint64_t diskSectorCount);
// An EBR against its chain: its logical drive inside the extended partition
// and clear of the other EBRs' drives, its link inside the disk and not into
// a drive met before, and why the walk of the chain stopped at it. The chain
// is walked again on the source, so edits of other EBRs count.
void checkExtendedBootRecordChain(PlausibilityAccumulator& accumulator, ByteView record, std::uint64_t ebrLBA,
                                  const DiskPartitionNodeKind::ExtendedBootRecordSector& ebr,
                                  std::uint64_t diskSectorCount, SectorSource& source);
// With damagedPrimaryLBA the header is a backup shown in place of that primary.
PlausibilityFindings checkGPTPlausibility(SectorSource& source, std::uint64_t base, std::uint64_t startSector,
                                          const GPTHeader& primary,
                                          std::optional<std::uint64_t> damagedPrimaryLBA = std::nullopt);
void checkGPTBackupPlausibility(PlausibilityAccumulator& accumulator, SectorSource& source, const GPTHeader& primary,
                                std::uint64_t diskSectorCount);
PlausibilityFindings checkISO9660Plausibility(ByteView descriptor, std::uint64_t base, bool isJoliet,
                                              std::uint64_t imageByteCount,
                                              std::optional<std::uint32_t> primaryVolumeSpaceSize);
PlausibilityFindings checkExFATPlausibility(ByteView bootSector, SectorSource& source, std::uint64_t base,
                                            std::uint64_t startSector, std::uint64_t volumeByteCount);
void checkExFATBackupRegion(PlausibilityAccumulator& accumulator, SectorSource& source, std::uint64_t sectorSize);
PlausibilityFindings checkAPFSContainerPlausibility(ByteView block, std::uint64_t base, std::uint64_t volumeByteCount);
PlausibilityFindings checkAPFSVolumePlausibility(ByteView block, std::uint64_t base);
PlausibilityFindings checkFATPlausibility(ByteView bootSector, SectorSource& source, std::uint64_t base,
                                          std::uint64_t startSector, DiskFileSystemType type,
                                          std::uint64_t volumeByteCount);
PlausibilityFindings checkNTFSPlausibility(ByteView bootSector, SectorSource& source, std::uint64_t base,
                                           std::uint64_t startSector, std::uint64_t volumeByteCount);
void checkBootSectorGeometry(PlausibilityAccumulator& accumulator, ByteView bootSector);

// A 17-byte ISO 9660 date field.
struct ISO9660DateClass {
    enum class Kind { unset, valid, invalid };
    Kind kind = Kind::invalid;
    std::string digits;  // the 16 digits of a valid date
};
ISO9660DateClass classifyISO9660Date(ByteView descriptor, std::int64_t offset);

// The decimal number in text[from, to), with an optional sign; −1 when the
// characters are no number.
std::int64_t parseDecimalField(std::string_view text, std::size_t from, std::size_t to);

} // namespace kx
