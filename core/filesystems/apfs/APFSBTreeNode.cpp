/*
 * Reads one B-tree node block: parse() checks the header and works out where the table of
 * contents, keys and values lie, and locate() turns a table slot into key and value ranges within
 * the block. There are two ways to the records. entry() takes one slot and checks only that its
 * ranges stay inside the block, while entries() goes through soundLocations(), which also demands
 * that records lie in their proper areas and share no bytes.
 */
#include "filesystems/apfs/APFSBTreeNode.h"

#include "foundation/ByteReaders.h"

#include <algorithm>

namespace kx {

std::optional<APFSBTreeNode> APFSBTreeNode::parse(Bytes data, int blockSize) {
    if (data.size() < 56) return std::nullopt;
    auto objectID = readUInt64LE(data, 8);
    auto transactionID = readUInt64LE(data, 16);
    auto type = readUInt32LE(data, 24);
    auto subtype = readUInt32LE(data, 28);
    bool allZero = objectID == 0 && transactionID == 0 && type == 0 && subtype == 0;
    // The mask ignores the lowest bit and the upper 16 bits, so types 2 and 3 both pass. A block
    // whose four header fields are all zero is accepted as well.
    if ((type & 0xFFFE) != 2 && !allZero) return std::nullopt;

    APFSBTreeNode node;
    auto flags = readUInt16LE(data, 32);
    node.blockSize = blockSize;
    node.isRoot = flags & 0x0001;
    node.isLeaf = flags & 0x0002;
    node.isFixedKV = flags & 0x0004;
    node.level = readUInt16LE(data, 34);
    node.keyCount = readUInt32LE(data, 36);
    int tocOffset = readUInt16LE(data, 40);
    int tocLength = readUInt16LE(data, 42);
    node.tocStart = 56 + tocOffset;
    node.tocLength = tocLength;
    node.freeSpaceOffset = readUInt16LE(data, 44);
    node.freeSpaceLength = readUInt16LE(data, 46);
    node.keysStart = 56 + tocOffset + tocLength;
    // Values are addressed backwards from this point. A root keeps its last 40 bytes for other
    // data, so with 4096-byte blocks it is 4056 in a root and 4096 elsewhere.
    node.valsStart = node.isRoot ? blockSize - 40 : blockSize;
    // Moved last, because the reads above still need the parameter.
    node.data = std::move(data);
    return node;
}

std::optional<APFSBTreeNode::Location> APFSBTreeNode::locate(std::int64_t index, std::optional<int> keySize,
                                                             std::optional<int> valueSize) const {
    if (index < 0 || index >= keyCount) return std::nullopt;
    std::int64_t keyStart, keyLength, valueStart, valueLength;
    if (isFixedKV) {
        // Fixed-size slots hold offsets but no lengths, so the caller must supply both sizes.
        if (!keySize || !valueSize) return std::nullopt;
        std::int64_t tocEntry = tocStart + 4 * index;
        keyStart = keysStart + readUInt16LE(data, tocEntry);
        // Key offsets count forward from keysStart, value offsets back from valsStart: offset 16
        // in a 4096-byte root puts the value at 4040.
        valueStart = valsStart - static_cast<std::int64_t>(readUInt16LE(data, tocEntry + 2));
        keyLength = *keySize;
        // Above the leaves a value is taken as 8 bytes, whatever size the caller gave.
        valueLength = isLeaf ? *valueSize : 8;
    } else {
        std::int64_t tocEntry = tocStart + 8 * index;
        auto keyOffset = readUInt16LE(data, tocEntry);
        auto valueOffset = readUInt16LE(data, tocEntry + 4);
        if (keyOffset == 0xFFFF || valueOffset == 0xFFFF) return std::nullopt;
        keyStart = keysStart + keyOffset;
        keyLength = readUInt16LE(data, tocEntry + 2);
        valueStart = valsStart - static_cast<std::int64_t>(valueOffset);
        valueLength = readUInt16LE(data, tocEntry + 6);
    }
    auto size = static_cast<std::int64_t>(data.size());
    if (keyStart < 0 || valueStart < 0 || keyLength < 0 || valueLength < 0) return std::nullopt;
    // Measured against the bytes really held, which may differ from blockSize.
    if (keyStart + keyLength > size || valueStart + valueLength > size) return std::nullopt;
    return Location{keyStart, keyLength, valueStart, valueLength};
}

APFSBTreeNode::Entry APFSBTreeNode::entryAt(const Location& at) const {
    Entry e;
    // Does no bounds check of its own: the location must come from locate() on this same node.
    e.key.assign(data.begin() + at.keyStart, data.begin() + at.keyStart + at.keyLength);
    e.value.assign(data.begin() + at.valueStart, data.begin() + at.valueStart + at.valueLength);
    e.valueOffsetInBlock = static_cast<int>(at.valueStart);
    return e;
}

std::optional<APFSBTreeNode::Entry> APFSBTreeNode::entry(std::int64_t index, std::optional<int> keySize,
                                                         std::optional<int> valueSize) const {
    auto at = locate(index, keySize, valueSize);
    if (!at) return std::nullopt;
    return entryAt(*at);
}

std::int64_t APFSBTreeNode::locatableCount() const {
    std::int64_t entrySize = isFixedKV ? 4 : 8;
    // keyCount is a 32-bit number from the block and may be far too large. Capping it by the slots
    // the data could hold limits the work: 4096 bytes with 8-byte slots give at most 513.
    return std::min<std::int64_t>(keyCount, static_cast<std::int64_t>(data.size()) / entrySize + 1);
}

std::int64_t APFSBTreeNode::tocSlotOffset(std::int64_t index) const {
    const std::int64_t slotSize = isFixedKV ? 4 : 8;
    const auto size = static_cast<std::int64_t>(data.size());
    // The index is capped before the multiplication, so a huge one cannot overflow, and the result
    // never lies past the end of the data.
    return std::min(size, tocStart + std::min(index, size) * slotSize);
}

std::vector<std::optional<APFSBTreeNode::Location>> APFSBTreeNode::soundLocations(std::optional<int> keySize,
                                                                                 std::optional<int> valueSize) const {
    const std::int64_t count = locatableCount();
    const std::int64_t slotSize = isFixedKV ? 4 : 8;
    // The free space offset counts from keysStart, so keys must end where the free space begins
    // and values must start after it.
    const std::int64_t keyAreaEnd = std::int64_t{keysStart} + freeSpaceOffset;
    const std::int64_t valueAreaStart = keyAreaEnd + freeSpaceLength;
    std::vector<std::optional<Location>> found(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t i = 0; i < count; ++i) {
        // The slot must lie wholly inside the table: a length of 16 with 8-byte slots admits slots
        // 0 and 1 only.
        if ((i + 1) * slotSize > tocLength) continue;
        auto at = locate(i, keySize, valueSize);
        if (!at || at->keyStart < keysStart || at->keyStart + at->keyLength > keyAreaEnd ||
            at->valueStart < valueAreaStart || at->valueStart + at->valueLength > valsStart)
            continue;
        // The result keeps the slot numbering, with a rejected record left as an empty element at
        // its index.
        found[static_cast<std::size_t>(i)] = at;
    }
    // Records sharing bytes: neither can be trusted.
    auto dropOverlaps = [&found](auto start, auto length) {
        std::vector<std::size_t> order;
        // Records of no length occupy no bytes and cannot overlap.
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i] && length(*found[i]) > 0) order.push_back(i);
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return start(*found[a]) < start(*found[b]); });
        std::vector<std::size_t> unsound;
        // Walking by start, reach is the furthest end so far and reacher the record that set it.
        // With ranges 100–120, 105–110 and 115–130, the second and third both start before 120, so
        // all three are dropped; comparing neighbours alone would miss the third.
        std::int64_t reach = -1;
        std::size_t reacher = 0;
        for (std::size_t i : order) {
            if (start(*found[i]) < reach) {
                unsound.push_back(i);
                unsound.push_back(reacher);
            }
            if (start(*found[i]) + length(*found[i]) > reach) {
                reach = start(*found[i]) + length(*found[i]);
                reacher = i;
            }
        }
        // Cleared only after the walk, which still reads a record's range once it is marked. An
        // index listed twice does no harm.
        for (std::size_t i : unsound) found[i].reset();
    };
    dropOverlaps([](const Location& l) { return l.keyStart; }, [](const Location& l) { return l.keyLength; });
    // Records dropped for their keys no longer count here, so a value that overlaps only theirs is
    // kept.
    dropOverlaps([](const Location& l) { return l.valueStart; }, [](const Location& l) { return l.valueLength; });
    return found;
}

std::vector<APFSBTreeNode::Entry> APFSBTreeNode::entries(std::optional<int> keySize, std::optional<int> valueSize) const {
    std::vector<Entry> result;
    // Rejected slots are skipped, so positions in the result may differ from slot numbers.
    for (const auto& at : soundLocations(keySize, valueSize))
        if (at) result.push_back(entryAt(*at));
    return result;
}

} // namespace kx
