/*
 * Parses partition-tree nodes again after bytes on the disk changed, and returns replacements by
 * node identifier while the tree itself stays as it is. Rereader does the parsing for one node,
 * keeping from the old node what the bytes read do not tell. WrittenNodes walks the tree and picks
 * the nodes whose bytes a write touched; its isWritten() has to cover the same bytes that Rereader
 * reads, or a change goes unnoticed. Partitions of a GPT get a second step, because their entry
 * and name come from the header's table and not from their own sector.
 */
#include "session/NodeStructureRefresh.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "partitions/GPTPartitionTree.h"
#include "partitions/PartitionVolumeNodes.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

// ISO 9660 volume descriptors and APFS superblocks are read in this size.
constexpr std::int64_t kDescriptorReadBytes = 2048;

// Applied with std::visit to the kind a node holds, one overload per kind, so a kind added later
// needs its overload here. It only refers to the source and the node, and must not outlive them.
struct Rereader {
    SectorSource& source;
    const DiskPartitionNode& node;

    using Result = std::optional<DiskPartitionNodeKind>;

    Bytes firstSector() const { return source.readSector(node.startSector); }
    Bytes descriptorBytes() const { return source.read(node.startByteOffset, kDescriptorReadBytes); }

    Result operator()(const DiskPartitionNodeKind::MasterBootRecordSector&) const {
        return DiskPartitionNodeKind{DiskPartitionNodeKind::MasterBootRecordSector{MasterBootRecord::parse(firstSector())}};
    }
    Result operator()(const DiskPartitionNodeKind::ExtendedBootRecordSector& old) const {
        // Only the record is in this sector; the node's other fields are carried over.
        DiskPartitionNodeKind::ExtendedBootRecordSector fresh = old;
        fresh.record = MasterBootRecord::parse(firstSector());
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::GPTHeaderSector& old) const {
        DiskPartitionNodeKind::GPTHeaderSector fresh;
        // The sector does not tell this value, so it comes from the old node.
        fresh.damagedPrimaryLBA = old.damagedPrimaryLBA;
        fresh.header = GPTHeader::parse(firstSector());
        // Count and size come from the disk: capped like the first analysis,
        // so a hostile header cannot make us read gigabytes.
        const std::int64_t entrySize =
            fresh.header.partitionEntrySize == 0 ? GPTPartitionEntry::kStandardSize : fresh.header.partitionEntrySize;
        const std::int64_t count = gptReadableEntryCount(fresh.header);
        // Keeps the division below from dividing by zero when the source reports no sector size.
        const std::int64_t sectorSize = std::max(1, source.sectorSize());
        // Rounds up to whole sectors: 5 entries of 128 bytes are 640 bytes, and (640 + 511) / 512
        // gives 2 sectors. A count of zero still reads one.
        const std::int64_t sectors = std::max<std::int64_t>(1, (count * entrySize + sectorSize - 1) / sectorSize);
        // The header just parsed says where the table is, so a table that was moved by the write
        // is found at its new place.
        const Bytes array = source.readSectors(fresh.header.partitionEntriesStartLBA, sectors);
        fresh.entries = GPTPartitionEntry::parseTable(array, entrySize, count);
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::ISO9660&) const {
        return DiskPartitionNodeKind{
            DiskPartitionNodeKind::ISO9660{ISO9660PrimaryVolumeDescriptor::parse(descriptorBytes(), false)}};
    }
    Result operator()(const DiskPartitionNodeKind::ISO9660Joliet& old) const {
        // The primary descriptor it carries changes with the image as well.
        return DiskPartitionNodeKind{DiskPartitionNodeKind::ISO9660Joliet{
            ISO9660PrimaryVolumeDescriptor::parse(descriptorBytes(), true),
            readISO9660PrimaryVolumeDescriptor(source).value_or(old.primary)}};
    }
    Result operator()(const DiskPartitionNodeKind::Executable&) const { return std::nullopt; }
    Result operator()(const DiskPartitionNodeKind::Volume& old) const {
        DiskPartitionNodeKind::Volume fresh = old;
        // The type from the earlier analysis picks the parser; the file system is not detected
        // again, even if the write replaced it by another.
        switch (old.fsType) {
        case DiskFileSystemType::fat12:
        case DiskFileSystemType::fat16:
        case DiskFileSystemType::fat32:
            fresh.fat = FATBootRecord::parse(firstSector(), old.fsType == DiskFileSystemType::fat32);
            break;
        case DiskFileSystemType::exFAT:
            fresh.exFAT = ExFATBootRecord::parse(firstSector());
            break;
        case DiskFileSystemType::ntfs:
            fresh.ntfs = NTFSBootRecord::parse(firstSector());
            break;
        case DiskFileSystemType::apfs: {
            const Bytes block = descriptorBytes();
            // A container block that does not parse leaves the former superblock in the copy, and
            // the node is still returned.
            if (auto container = APFSContainerSuperblock::parse(block)) {
                // An APFS object begins with its checksum, so it is taken from the first eight
                // bytes of the same block.
                container->headerChecksum = readUInt64LE(block, 0);
                fresh.apfsContainer = std::move(container);
            }
            break;
        }
        default:
            return std::nullopt;
        }
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::APFSVolume& old) const {
        const Bytes block = descriptorBytes();
        auto volume = APFSVolumeSuperblock::parse(block);
        if (!volume) return std::nullopt;
        volume->headerChecksum = readUInt64LE(block, 0);
        // The container's offset is not part of the volume superblock and is carried over.
        return DiskPartitionNodeKind{DiskPartitionNodeKind::APFSVolume{std::move(*volume), old.containerOffset}};
    }
};

// Finds the tree's nodes that a write changed, and reads them again.
struct WrittenNodes {
    SectorSource& source;
    const std::vector<ChecksumRepair::EditRange>& written;
    std::int64_t sectorSize;
    // Appending may move the elements, so a pointer from reread() holds only until the next
    // append.
    std::vector<RereadNode> found;

    bool touches(std::optional<std::uint64_t> begin, std::uint64_t length) const {
        if (!begin || length == 0) return false;
        // An end past the 64-bit range becomes the largest value. If it wrapped to a small number,
        // a write inside the structure could be missed.
        const std::uint64_t end = checkedAdd(*begin, length).value_or(std::numeric_limits<std::uint64_t>::max());
        return std::any_of(written.begin(), written.end(),
                           [&](const ChecksumRepair::EditRange& range) { return range.touches(*begin, end); });
    }

    // Whether a write reached the bytes that rereadNodeKind reads for the node.
    bool isWritten(const DiskPartitionNode& node) const {
        using Kind = DiskPartitionNodeKind;
        const auto firstSector = sectorByteOffset(node.startSector, sectorSize);
        const auto sector = static_cast<std::uint64_t>(sectorSize);
        switch (node.kind.kindCase()) {
        case Kind::Case::executable:
            return false;
        case Kind::Case::iso9660:
        case Kind::Case::iso9660Joliet:
        case Kind::Case::apfsVolume:
            return touches(node.startByteOffset, kDescriptorReadBytes);
        case Kind::Case::volume:
            // The container is read as a 2048-byte block, so a test of one sector would not do:
            // with 512-byte sectors, a write at byte 1500 would go unnoticed.
            if (node.kind.as<Kind::Volume>()->fsType == DiskFileSystemType::apfs)
                return touches(node.startByteOffset, kDescriptorReadBytes);
            return touches(firstSector, sector);
        case Kind::Case::gptHeader: {
            // This is the header as it was before the write. A write that moves the table also
            // changes the header's sector, so the first test below catches it.
            const GPTHeader& header = node.kind.as<Kind::GPTHeaderSector>()->header;
            const std::uint64_t entrySize = header.partitionEntrySize == 0
                                                ? static_cast<std::uint64_t>(GPTPartitionEntry::kStandardSize)
                                                : header.partitionEntrySize;
            // Both factors are capped, so the product cannot wrap.
            const auto arrayBytes = static_cast<std::uint64_t>(gptReadableEntryCount(header)) * entrySize;
            return touches(firstSector, sector) ||
                   touches(sectorByteOffset(header.partitionEntriesStartLBA, sectorSize), arrayBytes);
        }
        default:
            return touches(firstSector, sector);
        }
    }

    RereadNode* reread(const EntryID& id) {
        auto at = std::find_if(found.begin(), found.end(), [&](const RereadNode& node) { return node.id == id; });
        return at == found.end() ? nullptr : &*at;
    }

    // Reads the node again if it was written, then visits its children, and only then hands out
    // GPT entries among those children. Children are visited even when the node itself was not
    // touched.
    void visit(const DiskPartitionNode& node) {
        if (isWritten(node))
            if (auto kind = rereadNodeKind(source, node)) {
                // The old title stays, except for an APFS volume, whose title is built from the
                // superblock just read.
                std::string title = node.title;
                if (const auto* volume = kind->as<DiskPartitionNodeKind::APFSVolume>())
                    title = apfsVolumeNodeTitle(volume->volume);
                found.push_back({node.id, std::move(*kind), std::move(title)});
            }
        if (!node.children) return;
        for (const auto& child : *node.children) visit(child);
        // A loop of its own, because each sibling must have had its own reread first. In a single
        // loop, a header placed before its partitions would add them to the result, and visiting
        // them later could add them a second time with the old entry. When two headers among the
        // children were read again, the entries of the later one win.
        for (const auto& child : *node.children)
            if (const auto* header = reread(child.id))
                if (const auto* gpt = header->kind.as<DiskPartitionNodeKind::GPTHeaderSector>()) {
                    // A copy: following the entries adds to found.
                    const auto entries = gpt->entries;
                    followEntries(entries, *node.children);
                }
    }

    // A GPT's partitions are the header's siblings; each takes its entry
    // again, and with it its name.
    void followEntries(const std::vector<GPTPartitionEntry>& entries, const std::vector<DiskPartitionNode>& siblings) {
        for (const auto& sibling : siblings) {
            const auto* volume = sibling.kind.as<DiskPartitionNodeKind::Volume>();
            // Passes over the headers themselves and volumes that did not come from a GPT.
            if (!volume || !volume->gptEntry) continue;
            // Matched by slot number, not by position in the list, so the match does not depend on
            // how the list is filled.
            const auto entry = std::find_if(entries.begin(), entries.end(), [&](const GPTPartitionEntry& e) {
                return e.slotIndex == volume->gptEntry->slotIndex;
            });
            // A partition whose slot is no longer among the entries keeps its entry and title; the
            // tree is not rebuilt here.
            if (entry == entries.end()) continue;
            RereadNode* fresh = reread(sibling.id);
            // A partition whose boot sector was written too is already in the result, and only its
            // entry and title are replaced, so the fresh boot record is kept. Otherwise it starts
            // as a copy of the tree's node.
            if (!fresh) fresh = &found.emplace_back(RereadNode{sibling.id, sibling.kind, sibling.title});
            if (auto* freshVolume = fresh->kind.as<DiskPartitionNodeKind::Volume>()) {
                freshVolume->gptEntry = *entry;
                fresh->title = volumeNodeTitle(gptPartitionName(*entry), freshVolume->fsType);
            }
        }
    }
};

} // namespace

std::optional<DiskPartitionNodeKind> rereadNodeKind(SectorSource& source, const DiskPartitionNode& node) {
    return std::visit(Rereader{source, node}, node.kind.value);
}

std::vector<RereadNode> rereadWrittenNodes(SectorSource& source, const DiskPartitionNode& root,
                                           const std::vector<ChecksumRepair::EditRange>& written) {
    // Without a written range no node can be touched, so the tree is not walked.
    if (written.empty()) return {};
    WrittenNodes nodes{source, written, std::max(1, source.sectorSize()), {}};
    nodes.visit(root);
    return std::move(nodes.found);
}

// Takes no ranges: each ISO descriptor node is read again wherever the change was, and keeps its
// title.
std::vector<RereadNode> rereadISODescriptorNodes(SectorSource& source, const DiskPartitionNode& root) {
    std::vector<RereadNode> found;
    // A lambda cannot name itself, so it is passed to itself as the second argument in order to
    // recurse.
    auto visit = [&](const DiskPartitionNode& node, auto& self) -> void {
        const auto kind = node.kind.kindCase();
        if (kind == DiskPartitionNodeKind::Case::iso9660 || kind == DiskPartitionNodeKind::Case::iso9660Joliet)
            if (auto fresh = rereadNodeKind(source, node)) found.push_back({node.id, std::move(*fresh), node.title});
        if (node.children)
            for (const auto& child : *node.children) self(child, self);
    };
    visit(root, visit);
    return found;
}

} // namespace kx
