#pragma once

#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace kx {

// Something the APFS readers met and went on past: a block whose checksum is
// wrong, a node or record that could not be read. Located so that the user
// can go and look at it. Its kinds are what the walks dedupe on; it is shown
// as the LocatedDiagnostic that locatedDiagnostic() makes of it.
struct APFSReadDiagnostic {
    enum class Kind : std::uint8_t {
        badChecksum,       // read and used, but its object checksum is wrong
        unreadableBlock,   // nothing or no node could be read there
        unresolvedObject,  // the object map holds no mapping of objectID
        missingInode,      // a directory entry whose inode record is missing
        undecodableRecord, // a record too short or malformed to decode
        areaCapped,        // an area larger than the reader's bound was read in part
        keysOutOfOrder,    // a node whose keys do not ascend: a search in it may miss records
        emptyNode,         // a node below the root that holds no records: what it stood for is missing
        referenceLoop,     // a node reached again, or deeper than any sound tree, in one walk
        unaccountedSpace,  // a node whose records do not fill the space it says is used: its key count may leave some out
        misplacedNode,     // a node whose level or keys do not fit the index entry that leads to it (objectID: that entry's block)
    };
    enum class Structure : std::uint8_t {
        containerSuperblock,
        checkpointDescriptorArea,
        containerObjectMap,
        volumeSuperblock,
        volumeObjectMap,
        catalogNode,
        directoryRecord,
        inode,
    };

    Kind kind = Kind::badChecksum;
    Structure structure = Structure::catalogNode;
    std::uint64_t block = 0;      // container block number, when located in one
    std::uint64_t byteOffset = 0; // byte offset in the source
    std::uint64_t objectID = 0;   // the object that was sought, when there is one

    bool operator==(const APFSReadDiagnostic&) const = default;
};

LocatedDiagnostic locatedDiagnostic(const APFSReadDiagnostic& diagnostic);

// Diagnostics in the order met, each reported once however often a walk
// meets it again: once per kind, structure, block and offset, and per object
// only where the text names the object. The lookups of one listing pass the
// same damaged node for many objects; each would otherwise repeat it.
class APFSFindingList {
public:
    void add(const APFSReadDiagnostic& finding);
    void addAll(const std::vector<APFSReadDiagnostic>& findings);
    const std::vector<APFSReadDiagnostic>& items() const { return items_; }
    // False once anything could not be read; bad checksums alone keep it true.
    bool everythingRead() const;

private:
    std::vector<APFSReadDiagnostic> items_;
    std::set<std::tuple<int, int, std::uint64_t, std::uint64_t, std::uint64_t>> seen_;
};

} // namespace kx
