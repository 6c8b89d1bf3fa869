#include "filesystems/ntfs/NTFSDirectory.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/DateTimeText.h"
#include "foundation/FileNameOrder.h"
#include "foundation/PageAlignedBuffer.h"
#include "foundation/ThreadScratch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <unordered_set>

namespace kx {

namespace {

constexpr std::uint32_t kIndexRootType = 0x90;
constexpr std::uint32_t kIndexAllocationType = 0xA0;
constexpr std::string_view kDirectoryIndexName = "$I30";

// Where an index node's time bytes sit relative to the fixups: absent when
// any of the 8 bytes is one a fixup replaces.
bool timeBytesCoveredByFixup(std::int64_t x, std::int64_t structureSize, std::int64_t wordCount) {
    if (wordCount < 2) return false;
    const std::int64_t stride = structureSize / (wordCount - 1);
    // Only the first sector end past x can lie within reach of its bytes.
    if (stride > 0 && x >= 0) {
        const std::int64_t i = x / stride + 1;
        return i < wordCount && stride * i - 2 < x + 8;
    }
    for (std::int64_t i = 1; i < wordCount; ++i) {
        const std::int64_t end = stride * i;
        if (x < end && end - 2 < x + 8) return true;
    }
    return false;
}

// Index entry flags, and the node header's flag that the node has subnodes.
constexpr std::uint8_t kEntryHasSubnode = 0x01;
constexpr std::uint8_t kEntryIsLast = 0x02;
constexpr std::uint8_t kNodeHasSubnodes = 0x01;
// A $FILE_NAME key: 66 bytes, then the name.
constexpr std::int64_t kFileNameKeyBytes = 66;

// A little-endian field at a place known to lie in the buffer.
template <typename T> T fieldAt(const std::uint8_t* at) {
    static_assert(std::endian::native == std::endian::little);
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The smallest entry with a name: its header, a $FILE_NAME key and one character.
constexpr std::int64_t kMinNamedEntryBytes = 16 + kFileNameKeyBytes + 2;

// Adds the node's entries and subnode VCNs to node's (which may hold others
// already) and sets where the walk met damage.
template <typename OffsetOfTime>
void walkIndexNode(ByteView buffer, std::int64_t header, OffsetOfTime offsetOfTime, NTFSIndexNodeEntries& node) {
    const std::int64_t first = header + readUInt32LE(buffer, header);
    const std::int64_t end = header + readUInt32LE(buffer, header + 4);
    const bool nodeHasSubnodes = (readUInt8(buffer, header + 12) & kNodeHasSubnodes) != 0;
    const auto skip = [&](std::int64_t f) {
        if (!node.firstSkippedEntry) node.firstSkippedEntry = f;
    };
    // Room for as many entries as the node can hold, so the list is not
    // moved as it grows; a list that already holds others grows as a vector does.
    const std::int64_t span = std::clamp<std::int64_t>(end - first, 0, static_cast<std::int64_t>(buffer.size()));
    const auto room = static_cast<std::size_t>(span / kMinNamedEntryBytes);
    if (node.entries.capacity() - node.entries.size() < room)
        node.entries.reserve(std::max(node.entries.size() + room, 2 * node.entries.capacity()));
    const std::size_t firstNew = node.entries.size();
    std::int64_t f = first;
    // Where a walk that leaves the node is named: the node header, or the
    // entry whose length led out of it.
    std::int64_t from = header;
    // Every node ends in an entry flagged last; a walk that stops before it
    // has lost what follows.
    for (;;) {
        if (!rangeFits(f, 16, buffer.size()) || f >= end) {
            node.cutAt = rangeFits(f, 16, buffer.size()) ? f : from;
            break;
        }
        // The entry's header fits: its fields are read in place.
        const std::uint8_t* at = buffer.data() + f;
        const std::int64_t length = fieldAt<std::uint16_t>(at + 8);
        if (length < 16 || !rangeFits(f, length, buffer.size()) || f + length > end) {
            node.cutAt = f;
            break;
        }
        const std::uint16_t keyLength = fieldAt<std::uint16_t>(at + 10);
        const std::uint8_t flags = at[12];
        const bool isLast = (flags & kEntryIsLast) != 0;
        const bool hasSubnode = (flags & kEntryHasSubnode) != 0;
        // Every entry of a node with subnodes points at one; an entry that
        // does not has lost the subtree left of it.
        if (nodeHasSubnodes && !hasSubnode) skip(f);
        const std::int64_t vcnBytes = hasSubnode ? 8 : 0;
        if (!isLast) {
            // The key lies in the entry, and is exactly a $FILE_NAME of its name.
            const bool keyInEntry = keyLength >= kFileNameKeyBytes && 16 + keyLength + vcnBytes <= length;
            const int nameLength = keyInEntry ? at[80] : 0;
            const bool keyFits = nameLength != 0 && kFileNameKeyBytes + 2 * nameLength == keyLength;
            // At most 255 units, decoded on the stack and kept in the entry itself when short.
            char decoded[kUTF8BytesPerUTF16Unit * 255];
            const std::size_t nameBytes =
                keyFits ? static_cast<std::size_t>(decodeUTF16LE(at + 82, nameLength, decoded) - decoded) : 0;
            if (nameBytes == 0) {
                skip(f);
            } else {
                NTFSDirectoryEntry& entry = node.entries.emplace_back();
                entry.name = std::string_view(decoded, nameBytes);
                entry.mftRecordNumber = fieldAt<std::uint32_t>(at) | std::uint64_t{fieldAt<std::uint16_t>(at + 4)} << 32;
                entry.modifiedTime = fieldAt<std::uint64_t>(at + 32);
                entry.realSize = fieldAt<std::uint64_t>(at + 64);
                entry.attributeFlags = fieldAt<std::uint32_t>(at + 72);
                entry.isDirectory = (entry.attributeFlags & 0x10000000) != 0;
                entry.nameSpace = at[81];
                entry.modifiedTimeOffset = offsetOfTime(f + 32);
            }
        }
        if (hasSubnode) {
            if (length < 16 + vcnBytes) skip(f);
            else node.childVCNs.push_back(fieldAt<std::uint64_t>(at + length - 8));
        }
        if (isLast) {
            // The end entry closes the node exactly; ending elsewhere means a
            // flag or a length is wrong and entries may lie beyond it.
            if (f + length != end) node.cutAt = f;
            break;
        }
        from = f;
        f += length;
    }
    const EntryID::Run ids = EntryID::makeRun(node.entries.size() - firstNew);
    for (std::size_t i = firstNew; i < node.entries.size(); ++i) node.entries[i].id = ids.at(i - firstNew);
}

void appendIndexAllocationEntries(ByteView block, std::int64_t nodeHeaderPosition, std::int64_t blockSize,
                                  std::int64_t wordCount, std::uint64_t blockVCN, std::uint64_t clusterByteSize,
                                  const std::vector<NTFSDataRun>& runs, std::uint64_t volumeStart,
                                  std::uint64_t vcnByteSize, NTFSIndexNodeEntries& node) {
    if (vcnByteSize == 0) vcnByteSize = clusterByteSize;
    const auto blockStart = checkedMul(blockVCN, vcnByteSize);
    // A block within one run lies on disk in one piece: its entries' disk
    // offsets follow from its own.
    const auto extent = blockStart && clusterByteSize != 0
                            ? ntfsStreamExtentAt(*blockStart, runs, clusterByteSize, volumeStart)
                            : std::nullopt;
    const bool inOnePiece = extent && blockSize > 0 && extent->length >= static_cast<std::uint64_t>(blockSize);
    walkIndexNode(block, nodeHeaderPosition, [&](std::int64_t x) -> std::optional<std::uint64_t> {
        if (timeBytesCoveredByFixup(x, blockSize, wordCount) || clusterByteSize == 0) return std::nullopt;
        if (inOnePiece && x >= 0 && x < blockSize) return extent->diskOffset + static_cast<std::uint64_t>(x);
        const auto streamOffset = blockStart ? checkedAdd(*blockStart, static_cast<std::uint64_t>(x)) : std::nullopt;
        if (!streamOffset) return std::nullopt;
        const auto cluster = ntfsByteOffsetOfVCN(*streamOffset / clusterByteSize, runs, clusterByteSize, volumeStart);
        if (!cluster) return std::nullopt;
        return checkedAdd(*cluster, *streamOffset % clusterByteSize);
    }, node);
}

} // namespace

NTFSIndexNodeEntries parseIndexRootEntries(ByteView rootValue, std::int64_t nodeHeaderPosition,
                                           std::optional<std::int64_t> valueOffsetInRecord, std::int64_t recordSize,
                                           std::int64_t wordCount, std::uint64_t recordAbsoluteOffset) {
    NTFSIndexNodeEntries node;
    walkIndexNode(rootValue, nodeHeaderPosition, [&](std::int64_t timeAt) -> std::optional<std::uint64_t> {
        if (!valueOffsetInRecord) return std::nullopt;
        const std::int64_t x = *valueOffsetInRecord + timeAt;
        if (timeBytesCoveredByFixup(x, recordSize, wordCount)) return std::nullopt;
        return checkedAdd(recordAbsoluteOffset, static_cast<std::uint64_t>(x));
    }, node);
    return node;
}

NTFSIndexNodeEntries parseIndexAllocationEntries(ByteView block, std::int64_t nodeHeaderPosition,
                                                 std::int64_t blockSize, std::int64_t wordCount, std::uint64_t blockVCN,
                                                 std::uint64_t clusterByteSize, const std::vector<NTFSDataRun>& runs,
                                                 std::uint64_t volumeStart, std::uint64_t vcnByteSize) {
    NTFSIndexNodeEntries node;
    appendIndexAllocationEntries(block, nodeHeaderPosition, blockSize, wordCount, blockVCN, clusterByteSize, runs,
                                 volumeStart, vcnByteSize, node);
    return node;
}

std::uint64_t ntfsIndexVCNByteSize(std::uint64_t clusterByteSize, std::int64_t indexBlockSize) {
    if (indexBlockSize > 0 && clusterByteSize > static_cast<std::uint64_t>(indexBlockSize)) return 512;
    return clusterByteSize;
}

NTFSDirectoryEntries deduplicateNTFSDirectoryEntries(NTFSDirectoryEntries entries) {
    constexpr std::uint8_t kDOSOnly = 2;
    // Most folders hold no name of the DOS space alone: nothing to look up.
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.nameSpace == kDOSOnly; }))
        return entries;
    std::vector<std::uint64_t> longNamed;
    longNamed.reserve(entries.size());
    for (const auto& entry : entries)
        if (entry.nameSpace != kDOSOnly) longNamed.push_back(entry.mftRecordNumber);
    std::sort(longNamed.begin(), longNamed.end());
    std::erase_if(entries, [&](const NTFSDirectoryEntry& entry) {
        return entry.nameSpace == kDOSOnly && std::binary_search(longNamed.begin(), longNamed.end(), entry.mftRecordNumber);
    });
    return entries;
}

namespace {

// Where the clusters-per-index-record byte lies in the boot sector.
constexpr std::uint64_t kBootIndexRecordSizeOffset = 0x44;
// Entries reserved at most before the walk; a larger folder's list grows.
constexpr std::uint64_t kMaxReservedEntries = 65536;

// Reads an index allocation's blocks, many at a time where they follow one
// another in the stream: a large folder's blocks mostly do, and one read of
// a stretch costs less than a read of each block. A stretch that cannot be
// read whole is read block by block, so that each unreadable block is named.
class IndexBlockReader {
public:
    IndexBlockReader(SectorSource& source, const NTFSAttributeStream& stream, std::uint64_t clusterSize,
                     std::uint64_t volumeStart, std::size_t blockBytes)
        : source_(source), stream_(stream), clusterSize_(clusterSize), volumeStart_(volumeStart), blockBytes_(blockBytes),
          batchBlocks_(batchBlocks(stream, clusterSize, blockBytes)),
          scratch_(batchBlocks_ * blockBytes + PageAlignedBuffer::kPageBytes),
          room_(scratch_.take<std::uint8_t>(batchBlocks_ * blockBytes, PageAlignedBuffer::kPageBytes)) {}
    IndexBlockReader(const IndexBlockReader&) = delete;
    IndexBlockReader& operator=(const IndexBlockReader&) = delete;

    // Reads the blocks at the ascending stream offsets, stretches of those
    // that follow one another at once, and hands each to use with its bytes
    // (empty when it could not be read whole).
    template <typename Use>
    void read(const std::vector<std::optional<std::uint64_t>>& offsets, const Use& use) {
        for (std::size_t i = 0; i < offsets.size();) {
            std::size_t count = 1;
            if (offsets[i])
                while (i + count < offsets.size() && count < batchBlocks_ && offsets[i + count] &&
                       *offsets[i + count] == *offsets[i] + count * blockBytes_)
                    ++count;
            const bool whole = offsets[i] && readNTFSStreamInto(source_, stream_, clusterSize_, volumeStart_, *offsets[i],
                                                                {room_, count * blockBytes_});
            for (std::size_t k = 0; k < count; ++k) {
                std::span<std::uint8_t> block(room_ + k * blockBytes_, blockBytes_);
                if (!whole) {
                    block = std::span<std::uint8_t>(room_, blockBytes_);
                    if (!offsets[i + k] ||
                        !readNTFSStreamInto(source_, stream_, clusterSize_, volumeStart_, *offsets[i + k], block))
                        block = {};
                }
                use(i + k, block);
            }
            i += count;
        }
    }

private:
    static constexpr std::uint64_t kSmallestBatched = std::uint64_t{256} << 10;
    // One huge page.
    static constexpr std::uint64_t kBatchBytes = std::uint64_t{2} << 20;

    // How many blocks a read takes at most: a small stream is read a block
    // at a time into one block's room, since room for a stretch would cost
    // more fresh pages than it saves reads.
    static std::size_t batchBlocks(const NTFSAttributeStream& stream, std::uint64_t clusterSize, std::size_t blockBytes) {
        std::uint64_t streamBytes = 0;
        for (const auto& run : stream.runs)
            streamBytes = checkedAdd(streamBytes, saturatingMul(run.clusterCount, clusterSize)).value_or(UINT64_MAX);
        return streamBytes >= kSmallestBatched ? static_cast<std::size_t>(std::max<std::uint64_t>(1, kBatchBytes / blockBytes)) : 1;
    }

    SectorSource& source_;
    const NTFSAttributeStream& stream_;
    const std::uint64_t clusterSize_;
    const std::uint64_t volumeStart_;
    const std::size_t blockBytes_;
    const std::size_t batchBlocks_;
    // The room lies in the thread's working memory, which the listing's
    // sort then takes over.
    ThreadScratch scratch_;
    std::uint8_t* const room_;
};

// Room for the entries an allocation's blocks can hold, as far as the walk
// reads them, at most kMaxReservedEntries.
std::size_t entryRoom(const std::vector<NTFSDataRun>& runs, std::uint64_t clusterSize, std::int64_t blockSize) {
    const std::uint64_t most = saturatingMul(kMaxNTFSIndexBlocks, static_cast<std::uint64_t>(blockSize));
    std::uint64_t bytes = 0;
    for (const auto& run : runs) {
        bytes = checkedAdd(bytes, saturatingMul(run.clusterCount, clusterSize)).value_or(most);
        if (bytes >= most) break;
    }
    return static_cast<std::size_t>(
        std::min(std::min(bytes, most) / static_cast<std::uint64_t>(kMinNamedEntryBytes), kMaxReservedEntries));
}

} // namespace

NTFSDirectoryEntries readNTFSDirectory(std::uint64_t recordNumber, SectorSource& source,
                                                  const NTFSBootRecord& boot, std::uint64_t volumeStart,
                                                  std::vector<LocatedDiagnostic>* diagnostics) {
    const auto report = [diagnostics](const char* kind, const char* structure, std::optional<std::uint64_t> index,
                                      std::optional<std::uint64_t> offset, std::uint64_t length) {
        if (!diagnostics) return;
        LocatedDiagnostic diagnostic;
        diagnostic.kind = kind;
        diagnostic.severity = LocatedDiagnostic::Severity::error;
        diagnostic.structure = structure;
        if (index)
            diagnostic.index = static_cast<std::int64_t>(std::min<std::uint64_t>(*index, std::numeric_limits<std::int64_t>::max()));
        diagnostic.offset = offset;
        diagnostic.length = length;
        diagnostic.arguments = {index.value_or(0)};
        diagnostics->push_back(std::move(diagnostic));
    };
    // A node's damage, at the disk offset of the entry where it lies.
    const auto reportNode = [&](const NTFSIndexNodeEntries& node, const char* structure, std::uint64_t index,
                                const auto& diskOffsetOf) {
        if (node.cutAt) report("ntfs_index_node_cut", structure, index, diskOffsetOf(*node.cutAt), 0);
        if (node.firstSkippedEntry)
            report("ntfs_index_entry_unreadable", structure, index, diskOffsetOf(*node.firstSkippedEntry), 0);
    };
    // A large or much-changed folder keeps its index attributes in extension
    // records that its attribute list names.
    const std::vector<NTFSMFTRecord> records = readNTFSFileRecords(recordNumber, source, boot, volumeStart, diagnostics);
    const auto root = findNTFSAttribute(records, kIndexRootType, kDirectoryIndexName);
    if (!root || !root->attribute->residentValue) {
        report("ntfs_index_root_missing", "ntfs_structure_mft_record", recordNumber,
               records.empty() ? std::nullopt : std::optional(records.front().absoluteOffset), 0);
        return {};
    }
    const NTFSMFTRecord& rootRecord = *root->record;
    const NTFSAttribute& rootAttribute = *root->attribute;
    const std::uint64_t rootAttributeAt = rootRecord.absoluteOffset + static_cast<std::uint64_t>(rootAttribute.offsetInRecord);
    NTFSIndexNodeEntries rootNode = parseIndexRootEntries(
        *rootAttribute.residentValue, 16, rootAttribute.residentValueOffsetInRecord, boot.mftRecordByteSize(),
        rootRecord.header.updateSequenceArraySize, rootRecord.absoluteOffset);
    reportNode(rootNode, "ntfs_structure_mft_record", rootRecord.header.selfReferenceRecordNumber, [&](std::int64_t at) {
        return std::optional(rootRecord.absoluteOffset +
                             static_cast<std::uint64_t>(rootAttribute.residentValueOffsetInRecord.value_or(0) + at));
    });
    if (rootRecord.tornSectorEnd)
        report("ntfs_record_torn", "ntfs_structure_mft_record", rootRecord.header.selfReferenceRecordNumber,
               rootRecord.absoluteOffset + static_cast<std::uint64_t>(*rootRecord.tornSectorEnd), 2);
    NTFSDirectoryEntries entries = std::move(rootNode.entries);

    const auto allocation = ntfsAttributeStream(records, kIndexAllocationType, kDirectoryIndexName);
    const std::uint64_t clusterSize = boot.clusterByteSize();
    const std::int64_t blockSize = boot.indexRecordByteSize();
    if (!rootNode.childVCNs.empty() && !allocation) {
        // Only the root's own entries can be listed.
        report("ntfs_index_allocation_missing", "ntfs_structure_mft_record", rootRecord.header.selfReferenceRecordNumber,
               rootAttributeAt, rootAttribute.recordLength);
    } else if (!rootNode.childVCNs.empty() && (clusterSize == 0 || blockSize < kNTFSFixupStride || blockSize > kMaxNTFSRecordBytes)) {
        report("ntfs_index_block_size_unusable", "ntfs_structure_boot_sector", std::nullopt,
               volumeStart + kBootIndexRecordSizeOffset, 1);
    } else if (const auto notPlain = rootNode.childVCNs.empty() ? std::nullopt : ntfsNotPlainStreamDiagnostic(*allocation)) {
        // Blocks stored compressed or encrypted are no index nodes as read;
        // said once, not once a block.
        if (diagnostics) diagnostics->push_back(*notPlain);
    } else if (!rootNode.childVCNs.empty()) {
        const auto& runs = allocation->runs;
        const std::uint64_t vcnSize = ntfsIndexVCNByteSize(clusterSize, blockSize);
        // The disk offset of a byte of the allocation's stream.
        const auto diskOffset = [&](std::optional<std::uint64_t> streamOffset) -> std::optional<std::uint64_t> {
            if (!streamOffset) return std::nullopt;
            const auto cluster = ntfsByteOffsetOfVCN(*streamOffset / clusterSize, runs, clusterSize, volumeStart);
            return cluster ? checkedAdd(*cluster, *streamOffset % clusterSize) : std::nullopt;
        };
        // Every node's entries go straight into one list, with room made at once.
        NTFSIndexNodeEntries node;
        node.entries = std::move(entries);
        node.entries.reserve(node.entries.size() + entryRoom(runs, clusterSize, blockSize));
        std::unordered_set<std::uint64_t> visited;
        const auto blockBytes = static_cast<std::size_t>(blockSize);
        IndexBlockReader reader(source, *allocation, clusterSize, volumeStart, blockBytes);
        // A level of the tree at a time, in the order of the blocks in the
        // stream, so that neighbouring blocks are read together.
        std::vector<std::uint64_t> level = std::move(rootNode.childVCNs);
        std::vector<std::uint64_t> nextLevel;
        std::vector<std::optional<std::uint64_t>> offsets;
        while (!level.empty()) {
            std::sort(level.begin(), level.end());
            level.erase(std::unique(level.begin(), level.end()), level.end());
            std::size_t kept = 0;
            for (const std::uint64_t vcn : level) {
                if (!visited.insert(vcn).second) continue;
                if (visited.size() > kMaxNTFSIndexBlocks) {
                    // Reported once: every block still waiting is left out for the same reason.
                    if (visited.size() == kMaxNTFSIndexBlocks + 1)
                        report("ntfs_index_capped", "ntfs_structure_index_allocation", vcn, std::nullopt, 0);
                    continue;
                }
                level[kept++] = vcn;
            }
            level.resize(kept);
            offsets.clear();
            for (const std::uint64_t vcn : level) offsets.push_back(checkedMul(vcn, vcnSize));
            reader.read(offsets, [&](std::size_t i, std::span<std::uint8_t> block) {
                const std::uint64_t vcn = level[i];
                const std::optional<std::uint64_t> streamOffset = offsets[i];
                const bool complete = !block.empty();
                const bool indexBlock = complete && block[0] == 'I' && block[1] == 'N' && block[2] == 'D' && block[3] == 'X';
                // A block is known by its own VCN; one that names another is not the node sought.
                const char* unusable = !complete                      ? "ntfs_index_block_unreadable"
                                       : !indexBlock                  ? "ntfs_index_block_not_index"
                                       : readUInt64LE(block, 16) != vcn ? "ntfs_index_block_wrong_vcn"
                                                                      : nullptr;
                if (unusable) {
                    report(unusable, "ntfs_structure_index_allocation", vcn, diskOffset(streamOffset),
                           static_cast<std::uint64_t>(blockSize));
                    return;
                }
                const std::uint16_t arrayOffset = readUInt16LE(block, 4);
                const std::uint16_t wordCount = readUInt16LE(block, 6);
                const auto atInBlock = [&](std::int64_t x) {
                    return streamOffset ? diskOffset(checkedAdd(*streamOffset, static_cast<std::uint64_t>(x))) : std::nullopt;
                };
                if (const auto torn = ntfsTornSectorEnd(block, arrayOffset, wordCount))
                    report("ntfs_index_block_torn", "ntfs_structure_index_allocation", vcn, atInBlock(*torn), 2);
                applyNTFSFixupsInPlace(block, arrayOffset, wordCount);
                node.childVCNs.clear();
                node.firstSkippedEntry.reset();
                node.cutAt.reset();
                appendIndexAllocationEntries(block, 24, blockSize, wordCount, vcn, clusterSize, runs, volumeStart,
                                             vcnSize, node);
                reportNode(node, "ntfs_structure_index_allocation", vcn, atInBlock);
                nextLevel.insert(nextLevel.end(), node.childVCNs.begin(), node.childVCNs.end());
            });
            level.swap(nextLevel);
            nextLevel.clear();
        }
        entries = std::move(node.entries);
    }
    entries = deduplicateNTFSDirectoryEntries(std::move(entries));
    sortByFileName(entries, [](const NTFSDirectoryEntry& e) { return e.name.view(); });
    return entries;
}

std::string ntfsFileTimeText(std::uint64_t fileTime) {
    if (fileTime == 0) return "\xE2\x80\x93";
    return dateTimeText(static_cast<std::int64_t>(fileTime / 10000000) - 11644473600LL);
}

std::string ntfsFileAttributeLetters(std::uint32_t flags) {
    static constexpr std::pair<std::uint32_t, const char*> letters[] = {
        {0x0001, "R"}, {0x0002, "H"}, {0x0004, "S"}, {0x0020, "A"}, {0x0800, "C"}, {0x4000, "E"}};
    std::string text;
    for (const auto& [bit, letter] : letters) {
        if ((flags & bit) == 0) continue;
        if (!text.empty()) text += ' ';
        text += letter;
    }
    return text;
}

} // namespace kx
