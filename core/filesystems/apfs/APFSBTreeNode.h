#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// One B-tree node block of an APFS container (object maps, catalogs,
// snapshot metadata).
struct APFSBTreeNode {
    struct Entry {
        Bytes key;
        Bytes value;
        int valueOffsetInBlock = 0;
        std::uint64_t block = 0; // set by catalog scans: the leaf it came from
        bool operator==(const Entry&) const = default;
    };

    Bytes data;
    int blockSize = 0;
    bool isRoot = false;
    bool isLeaf = false;
    bool isFixedKV = false;
    int level = 0;
    std::int64_t keyCount = 0;
    int keysStart = 0;
    int valsStart = 0;
    int tocStart = 0;

    // Where entry i lies in data.
    struct Location {
        std::int64_t keyStart = 0;
        std::int64_t keyLength = 0;
        std::int64_t valueStart = 0;
        std::int64_t valueLength = 0;
    };

    // Nothing when the block is shorter than 56 bytes or is no node.
    static std::optional<APFSBTreeNode> parse(Bytes data, int blockSize);

    // The key and value of entry i through the table of contents. Fixed-size
    // nodes need both sizes (the value of an index entry is 8 bytes).
    std::optional<Location> locate(std::int64_t index, std::optional<int> keySize = std::nullopt,
                                   std::optional<int> valueSize = std::nullopt) const;
    std::optional<Entry> entry(std::int64_t index, std::optional<int> keySize = std::nullopt,
                               std::optional<int> valueSize = std::nullopt) const;
    // How many table-of-contents entries can lie in the block: a larger key
    // count only yields unlocatable entries.
    std::int64_t locatableCount() const;
    // Every entry that can be located, in order.
    std::vector<Entry> entries(std::optional<int> keySize = std::nullopt, std::optional<int> valueSize = std::nullopt) const;
};

} // namespace kx
