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
    int tocLength = 0;
    // The free space between the key area (growing up from keysStart) and
    // the value area (growing down to valsStart), relative to keysStart.
    int freeSpaceOffset = 0;
    int freeSpaceLength = 0;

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
    // Every sound entry, in order.
    std::vector<Entry> entries(std::optional<int> keySize = std::nullopt, std::optional<int> valueSize = std::nullopt) const;

    // Where each of the first locatableCount() entries lies, or nothing for
    // one that cannot be read soundly: its table-of-contents slot lies
    // outside the table space, its key outside the key area, its value
    // outside the value area, or it shares bytes with another record.
    std::vector<std::optional<Location>> soundLocations(std::optional<int> keySize = std::nullopt,
                                                        std::optional<int> valueSize = std::nullopt) const;
    // The byte in data of entry i's table-of-contents slot, at most the block's end.
    std::int64_t tocSlotOffset(std::int64_t index) const;

private:
    Entry entryAt(const Location& at) const;
};

} // namespace kx
