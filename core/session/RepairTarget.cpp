/*
 * Flattens a partition tree into the list of structures whose checksums a write may have to renew.
 * Each node adds at most one target, chosen by its kind, and the walk keeps its own stack.
 */
#include "session/RepairTarget.h"

#include "foundation/CheckedMath.h"

#include <limits>

namespace kx {

std::vector<RepairTarget> repairTargetsOf(const DiskPartitionNode& root, int sectorSize) {
    std::vector<RepairTarget> targets;
    // Pre-order without recursion: a hostile tree may be deep.
    std::vector<const DiskPartitionNode*> pending{&root};
    while (!pending.empty()) {
        const DiskPartitionNode& node = *pending.back();
        pending.pop_back();
        const std::uint64_t start = node.startByteOffset;
        if (node.kind.as<DiskPartitionNodeKind::GPTHeaderSector>()) {
            targets.push_back({RepairTarget::Kind::gpt, start, 0});
        } else if (const auto* volume = node.kind.as<DiskPartitionNodeKind::Volume>()) {
            // A sector count whose product overflows counts as length 0; an end past the 64-bit
            // range becomes the largest value. With start 1048576, 2048 sectors of 512 bytes end
            // at 2097152.
            const auto length = checkedMul<std::uint64_t>(node.sectorCount, static_cast<std::uint64_t>(sectorSize));
            const std::uint64_t end =
                checkedAdd(start, length.value_or(0)).value_or(std::numeric_limits<std::uint64_t>::max());
            switch (volume->fsType) {
            case DiskFileSystemType::fat32: targets.push_back({RepairTarget::Kind::fat32, start, end}); break;
            case DiskFileSystemType::exFAT: targets.push_back({RepairTarget::Kind::exFAT, start, end}); break;
            case DiskFileSystemType::ntfs: targets.push_back({RepairTarget::Kind::ntfs, start, end}); break;
            // Here the volume starts with the container superblock, so start is both block and
            // container.
            case DiskFileSystemType::apfs: targets.push_back(RepairTarget::apfs(start, start)); break;
            default: break;
            }
        } else if (const auto* apfsVolume = node.kind.as<DiskPartitionNodeKind::APFSVolume>()) {
            targets.push_back(RepairTarget::apfs(start, apfsVolume->containerOffset));
        }
        // Children are pushed last to first, so the first child is popped next and siblings keep
        // their order.
        if (node.children)
            for (auto child = node.children->rbegin(); child != node.children->rend(); ++child)
                pending.push_back(&*child);
    }
    return targets;
}

} // namespace kx
