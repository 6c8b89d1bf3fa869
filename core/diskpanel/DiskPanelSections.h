#pragma once

#include "diskpanel/DiskPanelContext.h"
#include "filesystems/fat/FATVolumeLabelEntry.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The rows of one structure kind, after the panel's header rows. Each
// section lives in its own file.
using PropertyRows = std::vector<PropertyNodePtr>;

PropertyRows mbrNodes(const DiskPanelContext& context, const MasterBootRecord& record, bool isExtended);
PropertyRows gptHeaderNodes(const DiskPanelContext& context, const GPTHeader& header,
                            const std::vector<GPTPartitionEntry>& entries);
PropertyRows isoPrimaryDescriptorNodes(const DiskPanelContext& context, const ISO9660PrimaryVolumeDescriptor& primary);
PropertyRows jolietDescriptorNodes(const DiskPanelContext& context, const ISO9660PrimaryVolumeDescriptor& joliet,
                                   const ISO9660PrimaryVolumeDescriptor& primary);
PropertyRows executableNodes(const DiskPanelContext& context, const ExecutableInspection& inspection);
PropertyRows volumeNodes(const DiskPanelContext& context, const DiskPartitionNodeKind::Volume& volume);
PropertyRows apfsContainerNodes(const DiskPanelContext& context, const APFSContainerSuperblock& record);
PropertyRows apfsVolumeNodes(const DiskPanelContext& context, const APFSVolumeSuperblock& record,
                             std::uint64_t containerOffset);
// One modified-by entry whose 48 bytes start at entryOffset within the volume superblock.
PropertyNodePtr apfsModifiedByNode(const DiskPanelContext& context, std::string title, const APFSModifiedByEntry& entry,
                                   std::uint64_t entryOffset);
PropertyRows ntfsBootRecordNodes(const DiskPanelContext& context, const NTFSBootRecord& record);
PropertyRows exFATBootRegionNodes(const DiskPanelContext& context, const ExFATBootRecord& record);
// labelSlots: where the root directory keeps the label, which a label edit changes too.
PropertyRows fatBootRecordNodes(const DiskPanelContext& context, const FATBootRecord& record, DiskFileSystemType type,
                                const FATRootLabelSlots& labelSlots = {});

// Rows shared by the FAT and NTFS sections; the caller sets the field offset
// of the media descriptor row.
PropertyNodePtr mediaDescriptorNode(const DiskPanelContext& context, std::uint8_t media, const std::string& described);
PropertyNodePtr bootSignatureNode(const DiskPanelContext& context, const std::string& titleKey,
                                  const std::string& helpKey, bool valid, const std::string& rawHex);

} // namespace kx
