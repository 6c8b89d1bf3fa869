#pragma once

#include "partitions/DiskPartitionNode.h"

#include <cstdint>
#include <vector>

namespace kx {

// A checksummed structure that a write of staged edits may have to repair.
struct RepairTarget {
    enum class Kind { apfs, gpt, exFAT, ntfs, fat32 };
    Kind kind = Kind::gpt;
    // The block (APFS), primary header (GPT) or volume start.
    std::uint64_t start = 0;
    // APFS: the container superblock. A volume: where its partition ends.
    std::uint64_t extent = 0;

    static RepairTarget apfs(std::uint64_t block, std::uint64_t containerOffset) {
        return {Kind::apfs, block, containerOffset};
    }
    bool operator==(const RepairTarget&) const = default;
};

// Every checksummed structure of the tree, a node before its children.
// Only the tree's nodes count: refreshed copies outside it do not.
std::vector<RepairTarget> repairTargetsOf(const DiskPartitionNode& root, int sectorSize);

} // namespace kx
