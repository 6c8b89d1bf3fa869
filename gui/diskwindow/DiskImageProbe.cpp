/*
 * Sorts a source by its sector size first and then by the root node of its structure analysis,
 * accepting a few root kinds and refusing the rest.
 */
#include "diskwindow/DiskImageProbe.h"

#include "partitions/DiskStructureAnalysis.h"
#include "partitions/ImageSectorSize.h"

namespace kx {

bool opensAsDiskImage(SectorSource& source) {
    // A GPT made for 4096-byte sectors is not found in 512-byte ones.
    if (imageSectorSize(source) != source.sectorSize()) return true;
    const DiskPartitionNode root = analyzeDiskStructure(source);
    using Case = DiskPartitionNodeKind::Case;
    switch (root.kind.kindCase()) {
    case Case::iso9660:
    case Case::executable:
    case Case::volume:
        return true;
    case Case::masterBootRecord: {
        const auto* mbr = root.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>();
        // The signature alone is not enough: a signed record without child nodes is refused too.
        return mbr && mbr->record.hasValidBootSignature && root.children && !root.children->empty();
    }
    default:
        return false;
    }
}

} // namespace kx
