#include "filesystems/ntfs/NTFSDirectory.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/DateTimeText.h"
#include "foundation/FileNameOrder.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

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
    for (std::int64_t i = 1; i < wordCount; ++i) {
        const std::int64_t end = stride * i;
        if (x < end && end - 2 < x + 8) return true;
    }
    return false;
}

template <typename OffsetOfTime>
NTFSIndexNodeEntries walkIndexNode(ByteView buffer, std::int64_t header, OffsetOfTime offsetOfTime) {
    NTFSIndexNodeEntries node;
    const std::int64_t first = header + readUInt32LE(buffer, header);
    const std::int64_t end = header + readUInt32LE(buffer, header + 4);
    std::int64_t f = first;
    while (rangeFits(f, 16, buffer.size()) && f < end) {
        const std::int64_t length = readUInt16LE(buffer, f + 8);
        if (length < 16) break;
        const std::uint16_t keyLength = readUInt16LE(buffer, f + 10);
        const std::uint8_t flags = static_cast<std::uint8_t>(readUInt16LE(buffer, f + 12));
        const bool isLast = (flags & 0x02) != 0;
        if (keyLength != 0 && !isLast && rangeFits(f, 81, buffer.size())) {
            const int nameLength = readUInt8(buffer, f + 80);
            if (nameLength != 0) {
                NTFSDirectoryEntry entry;
                entry.name = readUTF16LEString(buffer, f + 82, 2 * nameLength);
                if (!entry.name.empty()) {
                    entry.id = EntryID::make();
                    entry.mftRecordNumber =
                        readUInt32LE(buffer, f) | static_cast<std::uint64_t>(readUInt16LE(buffer, f + 4)) << 32;
                    entry.modifiedTime = readUInt64LE(buffer, f + 32);
                    entry.realSize = readUInt64LE(buffer, f + 64);
                    entry.attributeFlags = readUInt32LE(buffer, f + 72);
                    entry.isDirectory = (entry.attributeFlags & 0x10000000) != 0;
                    entry.nameSpace = readUInt8(buffer, f + 81);
                    entry.modifiedTimeOffset = offsetOfTime(f + 32);
                    node.entries.push_back(std::move(entry));
                }
            }
        }
        if (flags & 0x01) node.childVCNs.push_back(readUInt64LE(buffer, f + length - 8));
        if (isLast) break;
        f += length;
    }
    return node;
}

} // namespace

NTFSIndexNodeEntries parseIndexRootEntries(ByteView rootValue, std::int64_t nodeHeaderPosition,
                                           std::optional<std::int64_t> valueOffsetInRecord, std::int64_t recordSize,
                                           std::int64_t wordCount, std::uint64_t recordAbsoluteOffset) {
    return walkIndexNode(rootValue, nodeHeaderPosition, [&](std::int64_t timeAt) -> std::optional<std::uint64_t> {
        if (!valueOffsetInRecord) return std::nullopt;
        const std::int64_t x = *valueOffsetInRecord + timeAt;
        if (timeBytesCoveredByFixup(x, recordSize, wordCount)) return std::nullopt;
        return checkedAdd(recordAbsoluteOffset, static_cast<std::uint64_t>(x));
    });
}

NTFSIndexNodeEntries parseIndexAllocationEntries(ByteView block, std::int64_t nodeHeaderPosition,
                                                 std::int64_t blockSize, std::int64_t wordCount, std::uint64_t blockVCN,
                                                 std::uint64_t clusterByteSize, const std::vector<NTFSDataRun>& runs,
                                                 std::uint64_t volumeStart, std::uint64_t vcnByteSize) {
    if (vcnByteSize == 0) vcnByteSize = clusterByteSize;
    return walkIndexNode(block, nodeHeaderPosition, [&](std::int64_t x) -> std::optional<std::uint64_t> {
        if (timeBytesCoveredByFixup(x, blockSize, wordCount) || clusterByteSize == 0) return std::nullopt;
        const auto blockStart = checkedMul(blockVCN, vcnByteSize);
        const auto streamOffset = blockStart ? checkedAdd(*blockStart, static_cast<std::uint64_t>(x)) : std::nullopt;
        if (!streamOffset) return std::nullopt;
        const auto cluster = ntfsByteOffsetOfVCN(*streamOffset / clusterByteSize, runs, clusterByteSize, volumeStart);
        if (!cluster) return std::nullopt;
        return checkedAdd(*cluster, *streamOffset % clusterByteSize);
    });
}

std::uint64_t ntfsIndexVCNByteSize(std::uint64_t clusterByteSize, std::int64_t indexBlockSize) {
    if (indexBlockSize > 0 && clusterByteSize > static_cast<std::uint64_t>(indexBlockSize)) return 512;
    return clusterByteSize;
}

std::vector<NTFSDirectoryEntry> deduplicateNTFSDirectoryEntries(std::vector<NTFSDirectoryEntry> entries) {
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

std::vector<NTFSDirectoryEntry> readNTFSDirectory(std::uint64_t recordNumber, SectorSource& source,
                                                  const NTFSBootRecord& boot, std::uint64_t volumeStart,
                                                  std::vector<LocatedDiagnostic>* diagnostics) {
    const auto report = [diagnostics](const char* kind, const char* structure, std::uint64_t index,
                                      std::optional<std::uint64_t> offset, std::uint64_t length) {
        if (!diagnostics) return;
        LocatedDiagnostic diagnostic;
        diagnostic.kind = kind;
        diagnostic.severity = LocatedDiagnostic::Severity::error;
        diagnostic.structure = structure;
        diagnostic.index = static_cast<std::int64_t>(std::min<std::uint64_t>(index, std::numeric_limits<std::int64_t>::max()));
        diagnostic.offset = offset;
        diagnostic.length = length;
        diagnostic.arguments = {index};
        diagnostics->push_back(std::move(diagnostic));
    };
    // A large or much-changed folder keeps its index attributes in extension
    // records that its attribute list names.
    const std::vector<NTFSMFTRecord> records = readNTFSFileRecords(recordNumber, source, boot, volumeStart);
    const auto root = findNTFSAttribute(records, kIndexRootType, kDirectoryIndexName);
    if (!root || !root->attribute->residentValue) {
        report("ntfs_index_root_missing", "ntfs_structure_mft_record", recordNumber,
               records.empty() ? std::nullopt : std::optional(records.front().absoluteOffset), 0);
        return {};
    }
    NTFSIndexNodeEntries rootNode = parseIndexRootEntries(
        *root->attribute->residentValue, 16, root->attribute->residentValueOffsetInRecord, boot.mftRecordByteSize(),
        root->record->header.updateSequenceArraySize, root->record->absoluteOffset);
    std::vector<NTFSDirectoryEntry> entries = std::move(rootNode.entries);

    const auto allocation = ntfsAttributeStream(records, kIndexAllocationType, kDirectoryIndexName);
    if (!rootNode.childVCNs.empty() && allocation) {
        const auto& runs = allocation->runs;
        const std::uint64_t clusterSize = boot.clusterByteSize();
        const std::int64_t blockSize = boot.indexRecordByteSize();
        const std::uint64_t vcnSize = ntfsIndexVCNByteSize(clusterSize, blockSize);
        std::vector<std::uint64_t> stack = std::move(rootNode.childVCNs);
        std::set<std::uint64_t> visited;
        while (!stack.empty()) {
            const std::uint64_t vcn = stack.back();
            stack.pop_back();
            if (!visited.insert(vcn).second) continue;
            if (clusterSize == 0 || blockSize <= 0 || blockSize > kMaxNTFSRecordBytes) continue;
            if (visited.size() > kMaxNTFSIndexBlocks) {
                // Reported once: every block still waiting is left out for the same reason.
                if (visited.size() == kMaxNTFSIndexBlocks + 1)
                    report("ntfs_index_capped", "ntfs_structure_index_allocation", vcn, std::nullopt, 0);
                continue;
            }
            const auto streamOffset = checkedMul(vcn, vcnSize);
            auto read = streamOffset
                            ? readNTFSStream(source, *allocation, clusterSize, volumeStart, *streamOffset, blockSize)
                            : NTFSStreamRead{};
            Bytes block = std::move(read.bytes);
            block.resize(static_cast<std::size_t>(blockSize), 0);
            // A damaged boot record can give index blocks of a few bytes.
            const bool indexBlock = block.size() >= 4 && block[0] == 'I' && block[1] == 'N' && block[2] == 'D' && block[3] == 'X';
            if (!read.complete || !indexBlock) {
                const auto cluster = streamOffset ? ntfsByteOffsetOfVCN(*streamOffset / clusterSize, runs,
                                                                        clusterSize, volumeStart)
                                                  : std::nullopt;
                const auto at = cluster ? checkedAdd(*cluster, *streamOffset % clusterSize) : std::nullopt;
                report(read.complete ? "ntfs_index_block_not_index" : "ntfs_index_block_unreadable",
                       "ntfs_structure_index_allocation", vcn, at, static_cast<std::uint64_t>(blockSize));
                continue;
            }
            const std::uint16_t arrayOffset = readUInt16LE(block, 4);
            const std::uint16_t wordCount = readUInt16LE(block, 6);
            block = applyNTFSFixups(std::move(block), arrayOffset, wordCount);
            NTFSIndexNodeEntries node =
                parseIndexAllocationEntries(block, 24, blockSize, wordCount, vcn, clusterSize, runs, volumeStart, vcnSize);
            entries.insert(entries.end(), std::make_move_iterator(node.entries.begin()),
                           std::make_move_iterator(node.entries.end()));
            for (std::uint64_t child : node.childVCNs) stack.push_back(child);
        }
    }
    entries = deduplicateNTFSDirectoryEntries(std::move(entries));
    sortByFileName(entries, [](const NTFSDirectoryEntry& e) -> std::string_view { return e.name; });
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
