/*
 * Builds a volume's rows, starting with the name of the detected file system. The rows of each
 * parsed record that is present follow, in the order FAT, exFAT, NTFS, APFS. The tests are
 * independent, so with no record only the first row remains.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

namespace kx {

PropertyRows volumeNodes(const DiskPanelContext& context, const DiskPartitionNodeKind::Volume& volume) {
    PropertyRows rows{italicRow(context, "volume_detected_as_label", displayName(volume.fsType))};
    if (volume.fat)
        for (auto& row : fatBootRecordNodes(context, *volume.fat, volume.fsType, volume.fatLabelSlots))
            rows.push_back(std::move(row));
    if (volume.exFAT)
        for (auto& row : exFATBootRegionNodes(context, *volume.exFAT))
            rows.push_back(std::move(row));
    if (volume.ntfs)
        for (auto& row : ntfsBootRecordNodes(context, *volume.ntfs))
            rows.push_back(std::move(row));
    if (volume.apfsContainer)
        for (auto& row : apfsContainerNodes(context, *volume.apfsContainer))
            rows.push_back(std::move(row));
    return rows;
}

} // namespace kx
