/*
 * Opens a volume's catalog tree, live or as of a snapshot, and collects the records that match a
 * key header. open() finds the root block through the object map, or directly when the tree is
 * physical, and reads the root's flags, which decide how child references are understood. scan()
 * then walks down from the root, with childBlock() turning references into block numbers and
 * readNode() supplying nodes from a cache shared by the tree's scans. Damaged nodes are reported
 * as findings and the walk goes on past them. snapshotRoot() and its helpers search the separate
 * snapshot metadata tree.
 */
#include "filesystems/apfs/APFSFileSystemTree.h"

#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSObject.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace kx {
namespace {

// Catalogs are a handful of levels deep; a deeper walk follows a loop.
constexpr int kMaximumDepth = 64;

// Incompatible volume features.
constexpr std::uint64_t kCaseInsensitive = 0x1;
constexpr std::uint64_t kNormalisationInsensitive = 0x8;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

using Kind = APFSReadDiagnostic::Kind;
using Structure = APFSReadDiagnostic::Structure;

// Lives for one scan and is shared by all its recursive calls, so visited covers the whole walk
// and not just the current path. findings may be null, which turns reporting off.
struct APFSFileSystemTree::ScanState {
    std::unordered_set<std::uint64_t> visited;
    APFSFindingList* findings = nullptr;
};

// Nodes read and child references resolved, for the life of a tree.
struct APFSFileSystemTree::Cache {
    // An empty block records that resolving failed, so a failure is remembered like a success and
    // is not tried again.
    struct Child {
        std::optional<std::uint64_t> block;
        std::vector<APFSReadDiagnostic> findings; // met while resolving it
    };
    // Child references remembered at most; past this the map starts again.
    static constexpr std::size_t kMaximumChildren = 1u << 20;

    Cache(std::shared_ptr<SectorSource> source, std::uint64_t containerOffset, int blockSize)
        : keep(std::move(source)), nodes(*keep, containerOffset, blockSize) {}

    // Must stay declared before nodes: members are initialised in order of declaration, and nodes
    // is built from *keep. It also keeps the source alive as long as the cache.
    std::shared_ptr<SectorSource> keep;
    APFSNodeCache nodes;
    // Guards children, and is held by childBlock() while a reference is being resolved.
    std::mutex lock;
    std::unordered_map<std::uint64_t, Child> children;
};

// The reference leads to one switch for the whole process, on at first; assigning through it turns
// the output on or off.
bool& apfsDebugOutput() {
    static bool enabled = true;
    return enabled;
}

void apfsDebugLine(const std::string& line) {
    // Callers mostly test the switch themselves beforehand, which spares them building a line that
    // would be dropped here.
    if (!apfsDebugOutput()) return;
    static std::mutex lock;
    std::lock_guard guard(lock);
    // Whole lines under the lock; the stream's own buffering decides when
    // they reach the file, so a listing costs no write call per line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Joins two little-endian halves into the header: the type in the top 4 bits, the object ID in the
// 60 below. The bytes 02 00 00 00 00 00 00 90 give type 9 and ID 2. A half that the key is too
// short for counts as zero, so callers that need a whole header check the key's length.
std::uint64_t APFSFileSystemTree::keyHeader(const Bytes& key) {
    std::uint64_t low = key.size() >= 4 ? readUInt32LE(key, 0) : 0;
    std::uint64_t high = key.size() >= 8 ? readUInt32LE(key, 4) : 0;
    return (high << 32) | low;
}

// The cache takes source, containerOffset and blockSize as they are at the first call. They must
// be set before that, since later changes do not reach it.
APFSFileSystemTree::Cache& APFSFileSystemTree::cache() const {
    // Made by open(); a tree assembled by hand gets its cache on first use.
    if (!cache_) cache_ = std::make_shared<Cache>(source, containerOffset, blockSize);
    return *cache_;
}

std::shared_ptr<const APFSNodeCache::Node> APFSFileSystemTree::readNode(std::uint64_t block) const {
    // The pointer returned here is not null; callers test the node member inside it to learn
    // whether there is anything to read.
    if (!source || blockSize <= 0 || blockSize > kAPFSMaximumBlockSize) return std::make_shared<APFSNodeCache::Node>();
    return cache().nodes.node(block, 1);
}

std::optional<APFSFileSystemTree> APFSFileSystemTree::open(const APFSVolumeSuperblock& volume, std::shared_ptr<SectorSource> source,
                                                           std::uint64_t containerOffset, int blockSize,
                                                           APFSFindingList* findings) {
    if (!source || blockSize <= 0 || blockSize > kAPFSMaximumBlockSize) return std::nullopt;
    APFSFileSystemTree tree;
    tree.source = source;
    tree.containerOffset = containerOffset;
    tree.blockSize = blockSize;

    // Collected apart from the caller's list, because the same findings are also stored in the
    // tree for its later listings.
    APFSFindingList met;
    // Finds the root of the live catalog at a transaction ID. It fails when the object map cannot
    // be read or has no mapping for the root.
    auto openLive = [&](std::uint64_t transactionID) -> bool {
        tree.xid = transactionID;
        tree.catalogBaseOID = volume.rootTreeOID;
        if (apfsTreeTypeIsPhysical(volume.rootTreeType)) {
            // Without an object map, childBlock() takes references as block numbers, which suits a
            // physical tree.
            tree.objectMap.reset();
            tree.rootBlock = volume.rootTreeOID;
            return true;
        }
        auto map = APFSObjectMap::read(*source, containerOffset, blockSize, volume, &met);
        if (!map) return false;
        // Going through the tree's own node cache keeps the map nodes read here at hand for
        // resolving child references later.
        auto mapping = map->resolve(volume.rootTreeOID, transactionID, tree.cache().nodes, 1, &met);
        if (!mapping) {
            met.add({Kind::unresolvedObject, Structure::volumeObjectMap, map->treeBlock,
                     apfsBlockOffset(containerOffset, map->treeBlock, blockSize).value_or(0), volume.rootTreeOID});
            return false;
        }
        tree.objectMap = map;
        tree.rootBlock = mapping->physicalAddress;
        return true;
    };
    // Both outcomes leave through here, so the caller gets the findings of a failed attempt too.
    auto opened = [&](bool ok) -> std::optional<APFSFileSystemTree> {
        if (findings) findings->addAll(met.items());
        if (!ok) return std::nullopt;
        tree.openFindings = met.items();
        return tree;
    };

    if (volume.rootToXID != 0) {
        // The volume is to be seen as of a snapshot: take the snapshot with
        // exactly that transaction ID, else the live tree at that ID.
        if (auto snapshot = snapshotRoot(volume, *source, containerOffset, blockSize, volume.rootToXID)) {
            tree.objectMap = snapshot->objectMap;
            tree.rootBlock = snapshot->rootBlock;
            // Child references are resolved at this transaction ID, so the walk below the root
            // stays in the snapshot's state.
            tree.xid = snapshot->transactionID;
            tree.catalogBaseOID = snapshot->catalogBaseOID;
        } else if (!openLive(volume.rootToXID)) {
            return opened(false);
        }
    } else if (!openLive(volume.transactionID)) {
        // A live tree that cannot be found is an error; showing a snapshot
        // instead would present old contents as current.
        return opened(false);
    }

    // The root has to be known before this step, as it ends in a 40-byte trailer that starts with
    // the tree's flags: in a block of 4096 bytes they lie at 4056. If the root cannot be read,
    // both settings keep their defaults and open() still succeeds; the first scan then reports the
    // block.
    if (auto root = tree.readNode(tree.rootBlock); root->node && root->node->isRoot) {
        auto flags = readUInt32LE(root->node->data, blockSize - 40);
        tree.childRefsArePhysical = flags & 0x10;
        tree.isHashedTree = flags & 0x80;
    }
    // Both the case-insensitive and the normalisation-insensitive volumes
    // store hashed directory keys.
    tree.usesHashedDirectoryKeys = (volume.incompatibleFeatures & (kCaseInsensitive | kNormalisationInsensitive)) != 0;
    // This follows the case bit alone: features of 0x8 mean hashed keys with case-sensitive names,
    // 0x1 or 0x9 mean hashed keys with names that ignore case.
    tree.namesAreCaseInsensitive = (volume.incompatibleFeatures & kCaseInsensitive) != 0;
    return opened(true);
}

APFSVolumeListing listAPFSVolumeDirectory(const APFSVolumeSuperblock& volume, std::shared_ptr<SectorSource> source,
                                          std::uint64_t containerOffset, int blockSize, std::uint64_t directoryID) {
    APFSVolumeListing result;
    APFSFindingList findings;
    result.tree = APFSFileSystemTree::open(volume, std::move(source), containerOffset, blockSize, &findings);
    if (result.tree) {
        // The findings of open() are not added here, because listDirectory() begins with the
        // tree's own copy of them.
        result.listing = result.tree->listDirectory(directoryID);
    } else {
        result.listing.diagnostics = findings.items();
        result.listing.complete = false;
    }
    return result;
}

// Walks the snapshot metadata tree depth first and appends its snapshots in the order of the
// entries. Blocks that cannot be read or parsed are passed over without a finding, so the results
// may be incomplete.
void APFSFileSystemTree::collectSnapshots(std::uint64_t block, std::unordered_set<std::uint64_t>& visited,
                                          std::vector<APFSSnapshotMetadata>& results, SectorSource& source,
                                          std::uint64_t containerOffset, int blockSize) {
    // A block seen before ends this branch, which stops loops. The bound after it limits the work
    // on a tree that leads to ever new blocks.
    if (!visited.insert(block).second) return;
    if (visited.size() > 100000) return;
    auto offset = apfsBlockOffset(containerOffset, block, blockSize);
    if (!offset) return;
    auto bytes = readAPFSObjectVerified(source, *offset, blockSize, 1);
    if (!bytes) return;
    auto node = APFSBTreeNode::parse(std::move(*bytes), blockSize);
    if (!node) return;
    for (auto& e : node->entries()) {
        if (node->isLeaf) {
            if (e.key.size() < 8 || e.value.size() < 16) continue;
            auto h = keyHeader(e.key);
            // The tree holds other record types as well; the type is the header's top 4 bits, and
            // the remaining 60 are the snapshot's transaction ID.
            if ((h >> 60) != snapshotMetadata) continue;
            results.push_back({readUInt64LE(e.value, 8), h & 0x0FFFFFFFFFFFFFFFull});
        } else if (e.value.size() >= 8) {
            // The reference is used directly as a block number. That holds for physical trees,
            // which firstSnapshotSuperblock() checks before it starts the walk.
            collectSnapshots(readUInt64LE(e.value, 0), visited, results, source, containerOffset, blockSize);
        }
    }
}

std::optional<APFSVolumeSuperblock> APFSFileSystemTree::firstSnapshotSuperblock(const APFSVolumeSuperblock& volume,
                                                                                SectorSource& source,
                                                                                std::uint64_t containerOffset, int blockSize,
                                                                                std::optional<std::uint64_t> wantedXID) {
    if (volume.snapMetaTreeOID == 0 || !apfsTreeTypeIsPhysical(volume.snapMetaTreeType)) return std::nullopt;
    std::unordered_set<std::uint64_t> visited;
    std::vector<APFSSnapshotMetadata> snapshots;
    collectSnapshots(volume.snapMetaTreeOID, visited, snapshots, source, containerOffset, blockSize);
    const APFSSnapshotMetadata* chosen = nullptr;
    for (auto& s : snapshots) {
        // Without a wanted ID the first snapshot in tree order is taken; with one, nothing but an
        // exact match will do.
        if (!wantedXID || s.xid == *wantedXID) {
            chosen = &s;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    return APFSVolumeSuperblock::readAt(source, containerOffset, blockSize, chosen->sblockOID);
}

std::optional<APFSFileSystemTree::SnapshotRoot> APFSFileSystemTree::snapshotRoot(const APFSVolumeSuperblock& volume,
                                                                                 SectorSource& source,
                                                                                 std::uint64_t containerOffset, int blockSize,
                                                                                 std::optional<std::uint64_t> wantedXID) {
    auto snapshot = firstSnapshotSuperblock(volume, source, containerOffset, blockSize, wantedXID);
    if (!snapshot) return std::nullopt;
    SnapshotRoot root;
    root.transactionID = snapshot->transactionID;
    root.catalogBaseOID = snapshot->rootTreeOID;
    if (apfsTreeTypeIsPhysical(snapshot->rootTreeType)) {
        root.rootBlock = snapshot->rootTreeOID;
        return root;
    }
    // Snapshots share the live volume's object map.
    auto map = APFSObjectMap::read(source, containerOffset, blockSize, volume);
    if (!map) return std::nullopt;
    // The lookup uses the snapshot's transaction ID, not the volume's: the shared map can hold
    // several versions of the root, and the volume's ID could lead to a newer one.
    auto mapping = map->resolve(snapshot->rootTreeOID, snapshot->transactionID, source, containerOffset, blockSize, 1);
    if (!mapping) return std::nullopt;
    root.objectMap = map;
    root.rootBlock = mapping->physicalAddress;
    return root;
}

namespace {

// The two overloads let the searches below work on owned entries and on cached slots alike.
std::uint64_t headerOf(const APFSBTreeNode::Entry& e) { return APFSFileSystemTree::keyHeader(e.key); }
std::uint64_t headerOf(const APFSNodeCache::Slot& s) { return s.header; }

// The first position whose ordering key is not below the target.
template <typename Entries> int lowerBound(const Entries& entries, std::uint64_t target) {
    // Bisection needs entries in ascending order, which the callers make sure of or accept. For
    // keys 10, 20, 20, 30 a target of 20 gives 1, 25 gives 3, and 40 gives 4, one past the end.
    auto found = std::partition_point(entries.begin(), entries.end(), [&](const auto& e) {
        return APFSFileSystemTree::orderingKey(headerOf(e)) < target;
    });
    return static_cast<int>(found - entries.begin());
}

template <typename Entries> int childPosition(const Entries& entries, std::uint64_t target) {
    int low = lowerBound(entries, target);
    if (low < static_cast<int>(entries.size()) &&
        APFSFileSystemTree::orderingKey(headerOf(entries[static_cast<std::size_t>(low)])) == target)
        return low;
    // Without an exact match, the child that covers the target is the one before: for keys 10, 20,
    // 30 a target of 25 gives 1. A target below the first key gives 0, and so does an empty list,
    // so callers must rule that out before indexing.
    return low == 0 ? 0 : low - 1;
}

// The child reference as stored in an index entry's value.
std::uint64_t storedReference(ByteView value) {
    std::uint64_t low = value.size() >= 4 ? readUInt32LE(value, 0) : 0;
    std::uint64_t high = value.size() >= 8 ? readUInt32LE(value, 4) : 0;
    return (high << 32) | low;
}

} // namespace

int APFSFileSystemTree::childIndex(const std::vector<APFSBTreeNode::Entry>& entries, std::uint64_t target) {
    return childPosition(entries, target);
}

// Turns the reference in an index entry into a block number, or nothing when the object map has no
// mapping for it. Answers are remembered by reference, which works because the tree resolves them
// all at the same transaction ID.
std::optional<std::uint64_t> APFSFileSystemTree::childBlock(ByteView value, APFSFindingList* findings) const {
    std::uint64_t reference = storedReference(value);
    // Hashed trees store references relative to the catalog's base: with a base of 1000, a stored
    // 5 means object 1005.
    if (isHashedTree) reference += catalogBaseOID;
    if (childRefsArePhysical || !objectMap) return reference;
    auto& c = cache();
    // Held until return, since found points into the map and another thread's clear() or insertion
    // could invalidate it.
    std::lock_guard guard(c.lock);
    auto found = c.children.find(reference);
    if (found == c.children.end()) {
        APFSFindingList met;
        Cache::Child child;
        if (auto mapping = objectMap->resolve(reference, xid, c.nodes, 1, &met)) child.block = mapping->physicalAddress;
        child.findings = met.items();
        // Clearing comes before the insertion, so the new entry survives and found stays valid.
        if (c.children.size() >= Cache::kMaximumChildren) c.children.clear();
        found = c.children.emplace(reference, std::move(child)).first;
    }
    // The findings are repeated on cached answers too. Otherwise a second scan over the same
    // damage would look complete.
    if (findings) findings->addAll(found->second.findings);
    return found->second.block;
}

std::string APFSFileSystemTree::debugEntryLabel(int position, const APFSBTreeNode::Entry& entry, std::uint64_t scannedHeader) {
    return debugEntryLabel(position, keyHeader(entry.key), scannedHeader);
}

// Header 0x9000000000000002 at position 0 reads "0:2/9", with a star added when it is the header
// sought.
std::string APFSFileSystemTree::debugEntryLabel(int position, std::uint64_t h, std::uint64_t scannedHeader) {
    std::string label = std::to_string(position) + ":" + std::to_string(h & 0x0FFFFFFFFFFFFFFFull) + "/" + std::to_string(h >> 60);
    if (h == scannedHeader) label += "*";
    return label;
}

// Starts a scan with fresh state. False means that a leaf showed a key past the target, so the run
// of records has ended; true means that the walk ran out of nodes first. Neither tells whether
// records were found.
bool APFSFileSystemTree::scanRecords(std::uint64_t startBlock, std::uint64_t header, std::vector<APFSBTreeNode::Entry>& results,
                                     bool debugOutput, APFSFindingList* findings) const {
    ScanState state;
    state.findings = findings;
    return scanNode(startBlock, header, results, debugOutput, state, 0);
}

std::vector<APFSBTreeNode::Entry> APFSFileSystemTree::scan(std::uint64_t header, bool debugOutput,
                                                          APFSFindingList* findings) const {
    std::vector<APFSBTreeNode::Entry> results;
    scanRecords(rootBlock, header, results, debugOutput, findings);
    return results;
}

// Searches one node and, for an index node, its children from left to right, appending matches to
// results. False stops the whole walk, because a key beyond the target was seen in an ordered
// leaf. True asks the caller to go on with the next sibling, and unreadable, empty or repeated
// nodes return it so that their damage does not hide records further right.
bool APFSFileSystemTree::scanNode(std::uint64_t block, std::uint64_t header, std::vector<APFSBTreeNode::Entry>& results,
                                  bool debugOutput, ScanState& state, int depth, const ChildBounds* bounds) const {
    auto note = [&](Kind kind, std::uint64_t objectID = 0) {
        if (state.findings)
            state.findings->add({kind, Structure::catalogNode, block,
                                 apfsBlockOffset(containerOffset, block, blockSize).value_or(0), objectID});
    };
    // A sound tree never leads to one node twice in a scan.
    if (depth > kMaximumDepth || !state.visited.insert(block).second) {
        note(Kind::referenceLoop);
        return true;
    }
    auto target = orderingKey(header);
    auto cached = readNode(block);
    if (!cached->node) {
        if (debugOutput) apfsDebugLine("[APFS DEBUG] block " + std::to_string(block) + ": FAILED to read/parse node");
        note(Kind::unreadableBlock);
        return true;
    }
    if (!cached->checksumValid) note(Kind::badChecksum);
    // A record the node claims but that cannot be read soundly may be one
    // that was sought: each is located at its table-of-contents slot.
    if (state.findings) {
        const std::uint64_t blockStart = apfsBlockOffset(containerOffset, block, blockSize).value_or(0);
        // The slot offsets are relative to the block. The object ID is the one being sought, since
        // the dropped record's own key could not be read.
        for (std::int64_t slot : cached->droppedRecords)
            state.findings->add({Kind::undecodableRecord, Structure::catalogNode, block,
                                 blockStart + static_cast<std::uint64_t>(slot), header & 0x0FFFFFFFFFFFFFFFull});
    }
    if (cached->unaccountedSpace && state.findings)
        state.findings->add({Kind::unaccountedSpace, Structure::catalogNode, block,
                             apfsBlockOffset(containerOffset, block, blockSize).value_or(0) +
                                 static_cast<std::uint64_t>(*cached->unaccountedSpace),
                             0});
    // Keys out of order: bisection may land past the records sought, so the
    // node is searched record by record.
    const bool ordered = !cached->disorderedRecord;
    if (!ordered && state.findings)
        state.findings->add({Kind::keysOutOfOrder, Structure::catalogNode, block,
                             apfsBlockOffset(containerOffset, block, blockSize).value_or(0) +
                                 static_cast<std::uint64_t>(*cached->disorderedRecord),
                             0});
    // These refer into the cached node, which the local shared pointer keeps alive while the
    // children are walked.
    const auto& node = *cached->node;
    const auto& entries = cached->slots;
    if (entries.empty()) {
        if (debugOutput) apfsDebugLine("[APFS DEBUG] block " + std::to_string(block) + ": empty node (0 entries)");
        // Only the root leaf of an empty tree holds nothing; any other node
        // that does stood for records that are gone. A node whose records
        // all failed to be located is named for those already.
        if (!(node.isRoot && node.isLeaf) && cached->droppedRecords.empty()) note(Kind::emptyNode);
        return true;
    }
    // A node is what the entry that leads to it says: one level below its
    // parent, its keys from the entry's key up to the next entry's. One that
    // is not was reached through a damaged reference, or is damaged itself;
    // records the walk should have found may lie elsewhere.
    const bool levelFits = node.isLeaf == (node.level == 0);
    // Reports a node in the wrong place but still searches it. The last key may equal the upper
    // bound, because records with the same header can run on into the next sibling. Without a
    // finding list the check is skipped, as its result would go nowhere.
    if (state.findings &&
        (!levelFits || (bounds && (node.level != bounds->level ||
                                   (bounds->low && orderingKey(entries.front().header) < *bounds->low) ||
                                   (bounds->high && orderingKey(entries.back().header) > *bounds->high)))))
        state.findings->add({Kind::misplacedNode, Structure::catalogNode, block,
                             apfsBlockOffset(containerOffset, block, blockSize).value_or(0),
                             bounds ? bounds->parentBlock : block});
    // Kept as a lambda so that the text, which names all the entries, is built for debug output
    // alone.
    auto labels = [&] {
        std::string text;
        text.reserve(entries.size() * 24);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) text += ' ';
            text += debugEntryLabel(static_cast<int>(i), entries[i].header, header);
        }
        return text;
    };

    if (node.isLeaf) {
        if (debugOutput)
            apfsDebugLine("[APFS DEBUG] leaf " + std::to_string(block) + " FULL DUMP (" + std::to_string(entries.size()) +
                          " entries): " + labels());
        int n = static_cast<int>(entries.size());
        // The lower bound skips the keys below the target. In a disordered leaf it proves nothing,
        // so the search begins at the first entry.
        int start = ordered ? lowerBound(entries, target) : 0;
        std::vector<std::string> matched;
        auto summary = [&](const char* ending) {
            std::sort(matched.begin(), matched.end());
            std::vector<std::string> names;
            for (auto& m : matched) names.push_back(quoted(m));
            apfsDebugLine("[APFS DEBUG] leaf " + std::to_string(block) + ": startIndex=" + std::to_string(start) + "/" +
                          std::to_string(n) + " matched=[" + joined(names, ", ") + "]" + ending);
        };
        for (int i = start; i < n; ++i) {
            const auto& e = entries[static_cast<std::size_t>(i)];
            // In an ordered leaf the first larger key ends the scan for good. In a disordered one
            // a match may still follow, so the key is merely skipped.
            if (orderingKey(e.header) > target) {
                if (!ordered) continue;
                if (debugOutput) summary(" STOPPED (header changed)");
                return false;
            }
            // Position is judged by the ordering key, but a match needs the whole header to be
            // equal.
            if (e.header == header) {
                if (debugOutput && e.key.size() >= 8) {
                    if (auto d = decodeDirectoryRecord(e.key.subspan(8), e.value)) matched.push_back(d->name);
                }
                // The bytes are copied so that the results stay valid after the cached node is
                // released.
                APFSBTreeNode::Entry found;
                found.key.assign(e.key.begin(), e.key.end());
                found.value.assign(e.value.begin(), e.value.end());
                found.valueOffsetInBlock = e.valueOffsetInBlock;
                // inodeRecord() computes the place of the modification time on disk from this
                // block and the value's offset.
                found.block = block;
                results.push_back(std::move(found));
            }
        }
        // No key of a node out of order can be trusted to end the run: the
        // next sibling, if sound, says where it ends.
        if (debugOutput) summary(" EXHAUSTED");
        return true;
    }

    // Index keys compare by header only, so a run of records with the target
    // header can begin in the child before the first index entry that equals
    // it: the scan starts one child to the left of the lower bound.
    int c = ordered ? std::max(lowerBound(entries, target) - 1, 0) : 0;
    if (debugOutput)
        apfsDebugLine("[APFS DEBUG] index " + std::to_string(block) + ": level=" + std::to_string(node.level) + " startIndex=" +
                      std::to_string(c) + "/" + std::to_string(entries.size()) + " FULL DUMP: " + labels());
    // For index keys 10, 20, 20, 30 and a target of 20 the loop starts at child 0. Children 1 and
    // 2 follow, and child 3 too if none of them held a larger key; its first key then ends the
    // scan.
    for (std::size_t i = static_cast<std::size_t>(c); i < entries.size(); ++i) {
        auto child = childBlock(entries[i].value, state.findings);
        if (!child) {
            if (debugOutput)
                apfsDebugLine("[APFS DEBUG] index " + std::to_string(block) + ": child #" + std::to_string(i) + " oid " +
                              std::to_string(storedReference(entries[i].value)) + " FAILED to resolve");
            // The base is added as in childBlock(), so the finding names the object that was
            // looked up and not the stored number.
            note(Kind::unresolvedObject, storedReference(entries[i].value) + (isHashedTree ? catalogBaseOID : 0));
            continue;
        }
        // For keys 10, 20, 30 the middle child must keep within 20 to 30, one level below this
        // node. The first child gets no lower bound and the last no upper one, as no sibling
        // limits them there.
        ChildBounds childBounds{block, node.level - 1, std::nullopt, std::nullopt};
        if (i > 0) childBounds.low = orderingKey(entries[i].header);
        if (i + 1 < entries.size()) childBounds.high = orderingKey(entries[i + 1].header);
        // A false from below is passed straight up, so no ancestor visits further siblings.
        if (!scanNode(*child, header, results, debugOutput, state, depth + 1, &childBounds)) return false;
    }
    return true;
}

// Gives the block of the leaf that holds the header's first record. If there is no such record, it
// gives the leaf where a plain descent ends, or the last block reached when the descent cannot go
// on.
std::uint64_t APFSFileSystemTree::leafNodeBlock(std::uint64_t header) const {
    // The leaf of the first record, which may lie left of the child that a
    // plain descent chooses.
    auto records = scan(header);
    if (!records.empty()) return records.front().block;
    auto target = orderingKey(header);
    std::uint64_t block = rootBlock;
    std::unordered_set<std::uint64_t> visited;
    // The depth limit and the visited set end the descent in a damaged tree that loops; the block
    // at which it stopped is then returned.
    for (int depth = 0; depth <= kMaximumDepth && visited.insert(block).second; ++depth) {
        auto cached = readNode(block);
        // The test for empty slots has to come before childPosition(), which gives 0 for an empty
        // list and would lead to a read past its end.
        if (!cached->node || cached->node->isLeaf || cached->slots.empty()) return block;
        auto child = childBlock(cached->slots[static_cast<std::size_t>(childPosition(cached->slots, target))].value, nullptr);
        if (!child) return block;
        block = *child;
    }
    return block;
}

} // namespace kx
