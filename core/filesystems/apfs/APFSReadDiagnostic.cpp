/*
 * Collects what the APFS readers stumbled over and turns it into diagnostics for display. Readers
 * add findings to a list that drops repeats but keeps the order of first meeting; each finding is
 * later converted into text identifiers, a severity, an offset and arguments. Severity and the
 * list's verdict on completeness follow different rules, so a new kind has to be considered in
 * both.
 */
#include "filesystems/apfs/APFSReadDiagnostic.h"

#include <algorithm>

namespace kx {

namespace {

// Without a default case, compilers can warn when a new kind has no text here. The return after
// the switch serves values outside the enumeration.
const char* apfsDiagnosticKind(APFSReadDiagnostic::Kind kind) {
    using enum APFSReadDiagnostic::Kind;
    switch (kind) {
    case badChecksum: return "apfs_diagnostic_bad_checksum";
    case unreadableBlock: return "apfs_diagnostic_unreadable_block";
    case unresolvedObject: return "apfs_diagnostic_unresolved_object";
    case missingInode: return "apfs_diagnostic_missing_inode";
    case undecodableRecord: return "apfs_diagnostic_undecodable_record";
    case areaCapped: return "apfs_diagnostic_area_capped";
    case keysOutOfOrder: return "apfs_diagnostic_keys_out_of_order";
    case emptyNode: return "apfs_diagnostic_empty_node";
    case referenceLoop: return "apfs_diagnostic_reference_loop";
    case unaccountedSpace: return "apfs_diagnostic_unaccounted_space";
    case misplacedNode: return "apfs_diagnostic_misplaced_node";
    }
    return "apfs_diagnostic_unreadable_block";
}

const char* apfsDiagnosticStructure(APFSReadDiagnostic::Structure structure) {
    using enum APFSReadDiagnostic::Structure;
    switch (structure) {
    case containerSuperblock: return "apfs_structure_container_superblock";
    case checkpointDescriptorArea: return "apfs_structure_checkpoint_descriptor_area";
    case containerObjectMap: return "apfs_structure_container_object_map";
    case volumeSuperblock: return "apfs_structure_volume_superblock";
    case volumeObjectMap: return "apfs_structure_volume_object_map";
    case catalogNode: return "apfs_structure_catalog_node";
    case directoryRecord: return "apfs_structure_directory_record";
    case inode: return "apfs_structure_inode";
    }
    return "apfs_structure_catalog_node";
}

} // namespace

LocatedDiagnostic locatedDiagnostic(const APFSReadDiagnostic& diagnostic) {
    using enum APFSReadDiagnostic::Kind;
    // A wrong checksum, a capped area and keys out of order were read past;
    // the rest left something out.
    const bool readPast = diagnostic.kind == badChecksum || diagnostic.kind == areaCapped ||
                          diagnostic.kind == keysOutOfOrder;
    LocatedDiagnostic located;
    located.kind = apfsDiagnosticKind(diagnostic.kind);
    located.severity = readPast ? LocatedDiagnostic::Severity::warning : LocatedDiagnostic::Severity::error;
    located.structure = apfsDiagnosticStructure(diagnostic.structure);
    located.offset = diagnostic.byteOffset;
    // The arguments are positional: the block comes first and the object second, whether or not
    // the kind concerns an object.
    located.arguments = {diagnostic.block, diagnostic.objectID};
    return located;
}

void APFSFindingList::add(const APFSReadDiagnostic& finding) {
    using enum APFSReadDiagnostic::Kind;
    // Only these texts name the object; for the rest it is merely what the
    // walk was looking for when it met the fault.
    const bool namesObject = finding.kind == unresolvedObject || finding.kind == missingInode;
    // The object is zeroed in the key for kinds that do not name it. A bad checksum in one block
    // met while seeking objects 7 and 9 is kept once, with object 7; missing inodes 7 and 9 at the
    // same place stay two findings.
    auto key = std::tuple{static_cast<int>(finding.kind), static_cast<int>(finding.structure), finding.block,
                          finding.byteOffset, namesObject ? finding.objectID : 0};
    // The set only decides whether a finding is new; the vector preserves the order, which the
    // sorted set would lose.
    if (seen_.insert(key).second) items_.push_back(finding);
}

void APFSFindingList::addAll(const std::vector<APFSReadDiagnostic>& findings) {
    for (const auto& finding : findings) add(finding);
}

// Stricter than the severities: a capped area or keys out of order are mere warnings, yet make
// this false, since records may have been missed. An empty list gives true.
bool APFSFindingList::everythingRead() const {
    return std::all_of(items_.begin(), items_.end(),
                       [](const APFSReadDiagnostic& d) { return d.kind == APFSReadDiagnostic::Kind::badChecksum; });
}

} // namespace kx
