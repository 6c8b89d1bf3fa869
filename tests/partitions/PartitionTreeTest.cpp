// Partition tables written byte by byte into memory: the shapes the tools do
// not make (gaps, loops, hostile counts) and the analysis order.
#include "disk/MemorySectorSource.h"
#include "foundation/Localizer.h"
#include "foundation/LocatedDiagnosticText.h"
#include "partitions/DiskStructureAnalysis.h"
#include "partitions/GPTPartitionTree.h"
#include "partitions/MBRPartitionTree.h"
#include "partitions/PartitionTypeCatalog.h"
#include "partitions/PartitionVolumeNodes.h"

#include "ImageFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kx {
namespace {

using test::kSector;
using test::putUInt32;
using test::putUInt64;

// One row of an MBR or EBR table. It carries just the type, start and count; writeTable leaves the
// flag and CHS bytes of the entry as they are, which is zero in a fresh sector. Slots left out of
// a list stay empty.
struct TableEntry {
    int slot;  // 1 to 4
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t count;
};


// An MBR or EBR at a sector of the disk, grown to hold it.
void writeTable(Bytes& disk, std::uint64_t lba, const std::vector<TableEntry>& entries, bool sign = true) {
    // Sectors may be written in any order, because the disk grows when it is too short and never
    // shrinks. After the last call it ends with the highest table written, so targets beyond that
    // lie past the disk's end unless the test resizes it.
    const std::size_t base = static_cast<std::size_t>(lba) * kSector;
    if (disk.size() < base + kSector) disk.resize(base + kSector, 0);
    for (const auto& e : entries) {
        // The four 16-byte entries start at byte 446. Slot 2 therefore begins at 462, with its
        // type at 466, its start LBA at 470 and its count at 474, relative to the sector.
        const std::size_t at = base + 446 + 16 * static_cast<std::size_t>(e.slot - 1);
        disk[at + 4] = e.type;
        putUInt32(disk, at + 8, e.start);
        putUInt32(disk, at + 12, e.count);
    }
    // Without a signature the two bytes are cleared rather than skipped, so rewriting a signed
    // sector with sign set to false really removes its 55 AA.
    disk[base + 510] = sign ? 0x55 : 0;
    disk[base + 511] = sign ? 0xAA : 0;
}

// A missing child list and an empty one both give an empty vector. A test that cares about the
// difference has to check the optional itself first.
std::vector<std::string> titles(const std::optional<std::vector<DiskPartitionNode>>& nodes) {
    std::vector<std::string> out;
    if (nodes)
        for (const auto& node : *nodes) out.push_back(node.title);
    return out;
}

// Nodes without a partition number, such as EBR and GPT header nodes, appear as -1, so their
// position in the list is checked too.
std::vector<std::int64_t> indexes(const std::vector<DiskPartitionNode>& nodes) {
    std::vector<std::int64_t> out;
    for (const auto& node : nodes) out.push_back(node.partitionIndex.value_or(-1));
    return out;
}

// Titles of the EBR chain: each level's drive title, "-" for none.
std::vector<std::string> chainDrives(const DiskPartitionNode& firstEBR) {
    std::vector<std::string> out;
    // The next EBR of a chain is a child of the one before it, not a sibling. The walk goes down
    // one level per EBR and stops at the first level that has no EBR child.
    const DiskPartitionNode* ebr = &firstEBR;
    while (ebr) {
        const DiskPartitionNode* next = nullptr;
        std::string drive = "-";
        if (ebr->children)
            for (const auto& child : *ebr->children) {
                if (child.kind.kindCase() == DiskPartitionNodeKind::Case::extendedBootRecord) next = &child;
                else drive = child.title + " #" + std::to_string(child.partitionIndex.value_or(-1));
            }
        // One element is added for every EBR, with or without a drive, so the size of the result
        // is the length of the chain.
        out.push_back(drive);
        ebr = next;
    }
    return out;
}

// The drive title comes from the string catalog, so the expectations follow the wording there
// instead of repeating it. It is looked up once, on first use.
const std::string& logical() {
    static const std::string text = localized("partition_logical_drive");
    return text;
}

TEST(PartitionTreeTest, MBRTables) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> build;
        std::vector<std::string> children;
        std::vector<std::int64_t> numbers;  // -1 for a chain's EBR node
    };
    // Every disk in these cases is just the 512 bytes of its MBR. The partitions start beyond
    // that, so there is no volume data to recognise, and the loop below can expect unknown volumes
    // without a file system record.
    const Case cases[] = {
        {"all entries empty", [](Bytes& d) { writeTable(d, 0, {}); }, {}, {}},
        {"slots 1 and 3", [](Bytes& d) { writeTable(d, 0, {{1, 0x83, 64, 8}, {3, 0x07, 128, 8}}); },
         {"Partition 1", "Partition 3"}, {1, 3}},
        {"type 0x85 is no chain", [](Bytes& d) { writeTable(d, 0, {{2, 0x85, 64, 8}}); }, {"Partition 2"}, {2}},
        {"extended entry whose EBR sector is empty",
         [](Bytes& d) { writeTable(d, 0, {{1, 0x83, 200, 8}, {2, 0x05, 64, 100}}); }, {"Partition 1"}, {1}},
        {"extended entry past the end of the disk",
         [](Bytes& d) { writeTable(d, 0, {{1, 0x0F, 0xFFFFFFF0, 100}}); }, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk;
        c.build(disk);
        MemorySectorSource source(disk);
        const DiskPartitionNode root = analyzeDiskStructure(source);
        EXPECT_EQ(root.title, "Master Boot Record");
        // This must be an ASSERT, as the lines below dereference the list. The titles helper would
        // not notice a missing one.
        ASSERT_TRUE(root.children) << "a recognised table has a child list, even an empty one";
        EXPECT_EQ(titles(root.children), c.children);
        EXPECT_EQ(indexes(*root.children), c.numbers);
        for (const auto& child : *root.children) {
            const auto* volume = child.kind.as<DiskPartitionNodeKind::Volume>();
            ASSERT_NE(volume, nullptr);
            EXPECT_EQ(volume->fsType, DiskFileSystemType::unknown);
            EXPECT_TRUE(volume->mbrEntry);
            EXPECT_FALSE(volume->fat || volume->exFAT || volume->ntfs || volume->apfsContainer);
            EXPECT_FALSE(child.children);
        }
    }
}

TEST(PartitionTreeTest, ExtendedChains) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> build;
        std::vector<std::string> rootChildren;
        std::vector<std::vector<std::string>> chains;  // per EBR root child
    };
    const Case cases[] = {
        {"three EBRs, each with a drive",
         [](Bytes& d) {
             // The two start fields in an EBR have different bases. A link counts from the first
             // EBR of the chain, so 50 leads to 100 + 50 = 150 and 90 to 100 + 90 = 190, not 240.
             // A drive's start counts from the EBR that holds it.
             writeTable(d, 0, {{1, 0x83, 2048, 8}, {2, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}, {2, 0x0F, 90, 20}});
             writeTable(d, 190, {{1, 0x83, 2, 8}});
         },
         {"Partition 1", "Extended Boot Record"},
         {{logical() + " #5", logical() + " #6", logical() + " #7"}}},
        {"an EBR without a drive links on and takes no number",
         [](Bytes& d) {
             // The link sits in slot 2 and slot 1 stays empty. Logical numbers start at 5, after
             // the four primary slots, and the drive in the second EBR still gets 5, because
             // numbers are given to drives and not to EBRs.
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}});
         },
         {"Extended Boot Record"},
         {{"-", logical() + " #5"}}},
        {"two extended entries number on across the chains",
         [](Bytes& d) {
             // Links count from the start of their own chain: 100 + 10 = 110 in the first, while
             // the second has its base at 200. Its drive gets number 7 because the first chain
             // used 5 and 6.
             writeTable(d, 0, {{1, 0x05, 100, 50}, {3, 0x0F, 200, 50}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 10, 20}});
             writeTable(d, 110, {{1, 0x83, 2, 8}});
             writeTable(d, 200, {{1, 0x07, 2, 8}});
         },
         {"Extended Boot Record", "Extended Boot Record"},
         {{logical() + " #5", logical() + " #6"}, {logical() + " #7"}}},
        {"an EBR without 55 AA still lists its drive, as fdisk does",
         [](Bytes& d) {
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}}, false);
         },
         {"Extended Boot Record"},
         {{logical() + " #5", logical() + " #6"}}},
        {"a link to an empty sector ends the chain there",
         [](Bytes& d) {
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             // Growing the disk puts sector 150 inside it, filled with zeros. Without this the
             // link would point past the end, which is a different way for a chain to stop.
             d.resize(300 * kSector);
         },
         {"Extended Boot Record"},
         {{logical() + " #5"}}},
        {"an EBR linking to itself",
         [](Bytes& d) {
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             // A link start of 0 means 100 + 0, the first EBR itself. The expected chain has one
             // level, so the sector must not be listed a second time.
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 0, 300}});
         },
         {"Extended Boot Record"},
         {{logical() + " #5"}}},
        {"the third EBR links back to the first",
         [](Bytes& d) {
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}, {2, 0x05, 60, 20}});
             // The walk goes 100, 150, 160, and then start 0 leads back to 100. A check against
             // just the previous EBR would miss this loop, so the sectors visited earlier have to
             // be remembered.
             writeTable(d, 160, {{1, 0x83, 2, 8}, {2, 0x05, 0, 20}});
         },
         {"Extended Boot Record"},
         {{logical() + " #5", logical() + " #6", logical() + " #7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk;
        c.build(disk);
        MemorySectorSource source(disk);
        const DiskPartitionNode root = analyzeDiskStructure(source);
        ASSERT_TRUE(root.children);
        EXPECT_EQ(titles(root.children), c.rootChildren);
        std::size_t chain = 0;
        for (const auto& child : *root.children) {
            if (child.kind.kindCase() != DiskPartitionNodeKind::Case::extendedBootRecord) continue;
            // The bound is checked before chains is indexed, so an unexpected extra EBR node fails
            // the test instead of reading past the vector. The comparison after the loop catches
            // the opposite case, a chain that is absent.
            ASSERT_LT(chain, c.chains.size());
            EXPECT_EQ(chainDrives(child), c.chains[chain++]);
            EXPECT_EQ(child.startByteOffset, child.startSector * kSector);
            EXPECT_FALSE(child.partitionIndex);
        }
        EXPECT_EQ(chain, c.chains.size());
    }
}

TEST(PartitionTreeTest, LogicalDriveStartsAtItsEBR) {
    Bytes disk;
    writeTable(disk, 0, {{1, 0x05, 100, 300}});
    writeTable(disk, 100, {{1, 0x83, 7, 8}, {2, 0x05, 50, 20}});
    writeTable(disk, 150, {{1, 0x83, 3, 9}});
    MemorySectorSource source(disk);
    // The 5 is the number for the first logical drive. The call returns the nodes together with
    // the next free number, here 5 + 2 drives = 7, which lets a later chain go on counting.
    auto [nodes, next] = extendedBootRecordChain(100, 300, 100, 5, source, kSector);
    EXPECT_EQ(next, 7);
    // The chain comes back as one top node, with the second EBR nested in it after the drive.
    ASSERT_EQ(nodes.size(), 1u);
    const auto& first = nodes[0];
    EXPECT_EQ(first.startSector, 100u);
    // The drive's start of 7 is added to its own EBR: 100 + 7 = 107. In the second EBR it is 150 +
    // 3 = 153; counting from the chain's start would wrongly give 103.
    EXPECT_EQ(first.children->at(0).startSector, 107u);
    EXPECT_EQ(first.children->at(0).startByteOffset, 107u * kSector);
    const auto& second = first.children->at(1);
    EXPECT_EQ(second.startSector, 150u);
    EXPECT_EQ(second.children->at(0).startSector, 153u);
    EXPECT_EQ(second.children->at(0).sectorCount, 9u);
}

// A chain of distinct EBRs that runs on and on ends at the cap, with the
// drives numbered up to it.
TEST(PartitionTreeTest, EndlessChainStopsAtTheCap) {
    Bytes disk;
    writeTable(disk, 0, {{1, 0x05, 1, 4000}});
    // The chain is 50 EBRs longer than the cap, so the sectors after the cap exist and could be
    // read. The walk has to end because of the cap and not because the disk does.
    const std::uint32_t length = kMaxExtendedBootRecords + 50;
    // EBR i lies at sector 1 + i and links to i + 1 past the chain's start at 1, which is sector 2
    // + i. No sector is visited twice, so loop detection cannot end the walk.
    for (std::uint32_t i = 0; i < length; ++i) writeTable(disk, 1 + i, {{1, 0x83, 0, 1}, {2, 0x05, i + 1, 1}});
    MemorySectorSource source(disk);
    auto [nodes, next] = extendedBootRecordChain(1, 4000, 1, 5, source, kSector);
    EXPECT_EQ(next, 5 + static_cast<std::int64_t>(kMaxExtendedBootRecords));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(chainDrives(nodes[0]).size(), kMaxExtendedBootRecords);
}

// A GPT written into memory: header at LBA 1, entry array from LBA 2.
struct GPTLayout {
    // With these defaults the array takes 128 * 128 = 16384 bytes, or 32 sectors, and fills LBA 2
    // to 33. The first sector free for a partition is then 34.
    std::uint32_t entryCount = 128;
    std::uint32_t entrySize = 128;
    std::uint64_t arrayLBA = 2;
    // slot (1-based) → first byte of the type GUID, first and last LBA
    std::vector<std::tuple<int, std::uint8_t, std::uint64_t, std::uint64_t>> entries;
};

// Unlike writeTable, this makes a disk of fixed size. The header gets its signature and the three
// fields that locate the array; the rest, checksums included, stays zero. The tests that expect a
// clean tree therefore rely on the analysis not demanding valid checksums. No backup header is
// written.
Bytes gptDisk(const GPTLayout& layout, std::size_t sectors = 64) {
    Bytes disk(sectors * kSector, 0);
    writeTable(disk, 0, {{1, 0xEE, 1, static_cast<std::uint32_t>(sectors - 1)}});
    std::memcpy(disk.data() + kSector, "EFI PART", 8);
    putUInt64(disk, kSector + 72, layout.arrayLBA);
    putUInt32(disk, kSector + 80, layout.entryCount);
    putUInt32(disk, kSector + 84, layout.entrySize);
    // An entry size of 0 is laid out with a stride of 128, matching what the test table expects of
    // the reader. Slot 3 then lies at 1024 + 2 * 128 = 1280.
    const std::size_t size = layout.entrySize == 0 ? 128 : layout.entrySize;
    for (const auto& [slot, type, first, last] : layout.entries) {
        // The product wraps for an array LBA such as 2^60. The case that uses that value has no
        // entries, so this line does not run for it; a new case with entries there would write to
        // a wrong place.
        const std::size_t base = static_cast<std::size_t>(layout.arrayLBA) * kSector + size * static_cast<std::size_t>(slot - 1);
        // The last field written ends at 40 + 8 = 48. With the array at LBA 63 of a 64-sector
        // disk, slot 1 fits at 32256, but slot 5 would begin at 32768, exactly the disk's end, and
        // is skipped.
        if (base + 48 > disk.size()) continue;  // an entry past the end of the disk is never written
        // An entry counts as unused when its type GUID is all zero, so one non-zero byte is enough
        // to make it used. The name stays empty.
        disk[base] = type;
        putUInt64(disk, base + 32, first);
        putUInt64(disk, base + 40, last);
    }
    return disk;
}

// Every diagnostic of the tree, depth first.
void collectDiagnostics(const DiskPartitionNode& node, std::vector<LocatedDiagnostic>& into) {
    // A node's own diagnostics come before those of its children, and the expected lists depend on
    // that order.
    into.insert(into.end(), node.diagnostics.begin(), node.diagnostics.end());
    if (node.children)
        for (const auto& child : *node.children) collectDiagnostics(child, into);
}

// Where the readers stop short of a table's end, they say where and why: the
// structure, its entry or EBR counted from 0 and the byte offset of the
// field that led them there (of the first entry left unread). The place
// shows that entry counted from 1, and so does the text.
TEST(PartitionTreeTest, ReadersSayWhereTheyStopped) {
    constexpr std::uint64_t kLink = 446 + 16 + 8;  // the link entry's start LBA, in an EBR
    struct Expected {
        const char* kind;
        const char* structure;
        std::optional<std::int64_t> index;
        std::optional<std::uint64_t> offset;
        const char* place;
    };
    struct Case {
        const char* what;
        std::function<Bytes()> build;
        std::vector<Expected> expected;
    };
    // For the GPT cases, a 10-sector disk has 8 sectors after LBA 2, room for 32 entries, so index
    // 32 at 1024 + 4096 = 0x1400 is the first unread. With 9000 entries the cap comes first: index
    // 8192 lies at 1024 + 1048576 = 0x100400, and the 2110 sectors reach beyond that, so the cap
    // is reported and not the disk's end.
    const Case cases[] = {
        {"an intact chain and an intact GPT say nothing",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}});
             return d;
         },
         {}},
        {"an intact GPT", [] { return gptDisk({.entries = {{1, 0xAF, 34, 40}}}); }, {}},
        {"an EBR linking to itself",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             // The place to report is the link field of the EBR that points back: 100 * 512 + 470
             // = 51670, or 0xC9D6. The index 0 becomes "EBR 1" in the text.
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 0, 300}});
             return d;
         },
         {{"partition_ebr_link_loops", "partition_structure_ebr", 0, 100 * kSector + kLink,
           "Extended boot record chain, EBR 1, at 0xC9D6"}}},
        {"the third EBR links back to the first",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             writeTable(d, 150, {{1, 0x83, 2, 8}, {2, 0x05, 60, 20}});
             writeTable(d, 160, {{1, 0x83, 2, 8}, {2, 0x05, 0, 20}});
             return d;
         },
         {{"partition_ebr_link_loops", "partition_structure_ebr", 2, 160 * kSector + kLink,
           "Extended boot record chain, EBR 3, at 0x141D6"}}},
        {"a link to an empty sector of the disk",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
             // Sector 150 now exists but holds zeros, so the reader reports that there is no
             // record. In the next case the disk stops after sector 100 and the target is 5100,
             // which is reported as outside the disk.
             d.resize(300 * kSector);
             return d;
         },
         {{"partition_ebr_link_no_record", "partition_structure_ebr", 0, 100 * kSector + kLink,
           "Extended boot record chain, EBR 1, at 0xC9D6"}}},
        {"a link past the disk's end",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 100, 300}});
             writeTable(d, 100, {{1, 0x83, 2, 8}, {2, 0x05, 5000, 20}});
             return d;
         },
         {{"partition_ebr_link_outside_disk", "partition_structure_ebr", 0, 100 * kSector + kLink,
           "Extended boot record chain, EBR 1, at 0xC9D6"}}},
        {"a chain longer than is walked",
         [] {
             Bytes d;
             writeTable(d, 0, {{1, 0x05, 1, 4000}});
             // Index i lies at sector 1 + i, so the last EBR walked, index cap - 1, sits at the
             // sector whose number equals the cap. That is why the expected offset multiplies the
             // cap itself by the sector size.
             for (std::uint32_t i = 0; i < kMaxExtendedBootRecords + 5; ++i)
                 writeTable(d, 1 + i, {{1, 0x83, 0, 1}, {2, 0x05, i + 1, 1}});
             return d;
         },
         {{"partition_ebr_chain_too_long", "partition_structure_ebr",
           static_cast<std::int64_t>(kMaxExtendedBootRecords) - 1, kMaxExtendedBootRecords * kSector + kLink,
           "Extended boot record chain, EBR 256, at 0x201D6"}}},
        {"an extended entry whose first EBR lies past the disk's end",
         [] {
             Bytes d;
             // No EBR was read here, so the diagnostic belongs to the MBR entry that led there:
             // index 1 for slot 2, and its start field at 446 + 16 + 8 = 470, or 0x1D6.
             writeTable(d, 0, {{1, 0x83, 2048, 8}, {2, 0x05, 5000, 300}});
             return d;
         },
         {{"partition_ebr_first_unreadable", "partition_structure_mbr", 1, 446 + 16 + 8,
           "MBR partition table, entry 2, at 0x1D6"}}},
        {"an entry array that runs past the disk's end",
         [] { return gptDisk({.entries = {{1, 0xAF, 6, 8}}}, 10); },
         {{"partition_gpt_entries_past_disk", "partition_structure_gpt_entries", 32, 2 * kSector + 32 * 128,
           "GPT partition entries, entry 33, at 0x1400"}}},
        {"an entry array larger than is read",
         [] { return gptDisk({.entryCount = 9000, .entries = {{1, 0xAF, 2100, 2101}}}, 2110); },
         {{"partition_gpt_entries_capped", "partition_structure_gpt_entries", 8192, 2 * kSector + 8192 * 128,
           "GPT partition entries, entry 8193, at 0x100400"}}},
        {"entries too large to read",
         [] { return gptDisk({.entrySize = 8192, .entries = {}}); },
         {{"partition_gpt_entry_too_large", "partition_structure_gpt_entries", 0, 2 * kSector,
           "GPT partition entries, entry 1, at 0x400"}}},
        {"a protective MBR without a GPT header, primary or backup",
         [] {
             Bytes d = gptDisk({});
             // Clearing the eight signature bytes is enough to make the header unrecognised. The
             // protective MBR entry stays, so the analysis still expects a GPT and has something
             // to report.
             std::memset(d.data() + kSector, 0, 8);
             return d;
         },
         {{"partition_gpt_header_missing", "partition_structure_gpt_header", std::nullopt, kSector,
           "GPT header, at 0x200"}}},
    };
    const Localizer english = Localizer::embedded("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes disk = c.build();
        MemorySectorSource source(disk);
        std::vector<LocatedDiagnostic> found;
        collectDiagnostics(analyzeDiskStructure(source), found);
        // The sizes must match before the loop indexes both lists. For the intact cases this is
        // the whole check: nothing may be reported.
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].kind, c.expected[i].kind);
            EXPECT_EQ(found[i].structure, c.expected[i].structure);
            EXPECT_EQ(found[i].index, c.expected[i].index);
            EXPECT_EQ(found[i].offset, c.expected[i].offset);
            EXPECT_EQ(found[i].severity, LocatedDiagnostic::Severity::error);
            // A lookup that gives back its own key is taken to mean that the catalog has no text
            // for this diagnostic.
            EXPECT_FALSE(localized(found[i].kind) == found[i].kind) << "no text for " << found[i].kind;
            EXPECT_EQ(diagnosticPlace(found[i], english), c.expected[i].place);
            // The text names the entry as the place does.
            if (found[i].index) {
                ASSERT_EQ(found[i].arguments.size(), 1u);
                // The argument is the index counted from 1, so the sentence and the place name the
                // same entry. Diagnostics about a whole structure have no index and skip this.
                EXPECT_EQ(found[i].arguments[0].value(), FormatArg::Value(*found[i].index + 1));
            }
        }
    }
}

// Bytes in memory that claim to be a disk of 1 TiB; remembers the largest
// read asked for.
class LargeDiskSource final : public SectorSource {
public:
    explicit LargeDiskSource(Bytes bytes) : memory_(std::move(bytes)) {}
    // The claimed size must exceed the largest array a header can announce with 128-byte entries:
    // 2^32 - 1 of them take nearly 512 GiB, which still fits in 1 TiB. Checks against the disk's
    // size then cannot limit the read, and the cap has to.
    std::uint64_t totalByteCount() const override { return 1ULL << 40; }
    int sectorSize() const override { return kSector; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        // The size is noted before the read and as requested, so an oversized request is caught
        // even when the memory behind it returns fewer bytes.
        largestRead = std::max(largestRead, count);
        ++reads;
        return memory_.read(offset, count);
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

    std::int64_t largestRead = 0;
    std::size_t reads = 0;

private:
    MemorySectorSource memory_;
};

TEST(PartitionTreeTest, GPTTables) {
    struct Case {
        const char* what;
        GPTLayout layout;
        std::vector<std::int64_t> numbers;  // header node first, as -1
        std::vector<std::uint64_t> sectorCounts;
    };
    // Both LBAs of an entry are inclusive, so 40 to 49 is 10 sectors and 50 to 50 is 1. An end
    // below the start gives 0. The range 0 to 2^64 - 1 holds one sector more than 64 bits can
    // count, so the largest value is expected instead of a wrap to 0. The leading 1 is the
    // header's own sector.
    const Case cases[] = {
        {"slots 1, 2 and 5", {128, 128, 2, {{1, 1, 40, 49}, {2, 2, 50, 50}, {5, 3, 51, 60}}}, {-1, 1, 2, 5}, {1, 10, 1, 10}},
        {"no used entry", {128, 128, 2, {}}, {-1}, {1}},
        {"entry size 0 reads as 128", {4, 0, 2, {{3, 1, 40, 41}}}, {-1, 3}, {1, 2}},
        {"end below start", {4, 128, 2, {{1, 1, 50, 40}}}, {-1, 1}, {1, 0}},
        {"entry size 4096 is still read", {4, 4096, 2, {{2, 1, 40, 41}}}, {-1, 2}, {1, 2}},
        {"entry size above 4096 reads no array", {4, 4097, 2, {{1, 1, 40, 41}}}, {-1}, {1}},
        {"entry size 2^32-1 reads no array", {4, 0xFFFFFFFF, 2, {}}, {-1}, {1}},
        {"2^32-1 entries: the array is read up to the cap", {0xFFFFFFFF, 128, 2, {{1, 1, 40, 41}}}, {-1, 1}, {1, 2}},
        {"array beyond 64-bit byte offsets", {4, 128, 1ULL << 60, {}}, {-1}, {1}},
        {"last entry past the end of the disk", {4, 128, 63, {{1, 1, 40, 41}, {5, 1, 40, 41}}}, {-1, 1}, {1, 2}},
        {"whole 64-bit range", {4, 128, 2, {{1, 1, 0, ~0ULL}}}, {-1, 1}, {1, ~0ULL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LargeDiskSource source(gptDisk(c.layout));
        const DiskPartitionNode root = analyzeDiskStructure(source);
        EXPECT_LE(source.largestRead, kMaxGPTEntryArrayBytes) << "the entry array is read up to the cap";
        // The bound leaves room for reading the tables and probing a few volumes, but not for 128
        // separate entry reads.
        EXPECT_LE(source.reads, 40u) << "the array is read once, not entry by entry";
        EXPECT_EQ(root.title, "Master Boot Record (GPT Protective)");
        ASSERT_TRUE(root.children);
        ASSERT_FALSE(root.children->empty());
        EXPECT_EQ(root.children->front().title, "GPT Header");
        EXPECT_EQ(indexes(*root.children), c.numbers);
        std::vector<std::uint64_t> counts;
        for (const auto& node : *root.children) counts.push_back(node.sectorCount);
        EXPECT_EQ(counts, c.sectorCounts);
        const auto* header = root.children->front().kind.as<DiskPartitionNodeKind::GPTHeaderSector>();
        ASSERT_NE(header, nullptr);
        // The header record lists the used entries, so it is one shorter than the nodes, which
        // begin with the header itself.
        EXPECT_EQ(header->entries.size(), c.numbers.size() - 1);
    }
}

TEST(PartitionTreeTest, GPTEntryTitlesAndOffsets) {
    GPTLayout layout;
    // The second start is representable as a sector, but its byte offset, 2^62 * 512 = 2^71, does
    // not fit in 64 bits.
    layout.entries = {{1, 0x28, 40, 47}, {2, 0x99, 1ULL << 62, 1ULL << 62}};
    Bytes disk = gptDisk(layout);
    // Entry 1: the EFI system partition type, no name.
    const Bytes efi = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    // Recognising a type takes the whole GUID, while gptDisk writes just its first byte, so the 16
    // bytes are copied over the start of entry 1 at LBA 2.
    std::copy(efi.begin(), efi.end(), disk.begin() + 2 * kSector);
    MemorySectorSource source(disk);
    const auto nodes = gptPartitionNodes(1, source, kSector);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].startByteOffset, kSector);
    EXPECT_EQ(nodes[1].title, localized("gpt_type_efi_system"));
    EXPECT_EQ(nodes[1].startByteOffset, 40u * kSector);
    // A start whose byte offset does not fit is an unreadable, unknown volume.
    EXPECT_EQ(nodes[2].title, localized("partition_type_unknown"));
    EXPECT_EQ(nodes[2].startSector, 1ULL << 62);
    EXPECT_EQ(nodes[2].kind.as<DiskPartitionNodeKind::Volume>()->fsType, DiskFileSystemType::unknown);

    // A protective MBR whose sector 1 lacks the signature shows no children.
    disk[kSector] = 'X';
    MemorySectorSource unsigned_(disk);
    const DiskPartitionNode root = analyzeDiskStructure(unsigned_);
    EXPECT_EQ(root.title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(root.children);
    EXPECT_TRUE(root.children->empty());
}

TEST(PartitionTreeTest, FailedReadsAreNoZeros) {
    // A disk whose every read fails is unrecognised, and its MBR record
    // shows no bytes rather than zeros.
    Bytes disk;
    writeTable(disk, 0, {{1, 0x83, 64, 8}});
    // The disk is grown past sector 64 so that the partition lies inside it. The failures below
    // then come from failReads and not from the disk's end.
    disk.resize(128 * kSector);
    MemorySectorSource dead(disk);
    dead.failReads(0, disk.size());
    const DiskPartitionNode root = analyzeDiskStructure(dead);
    EXPECT_EQ(root.title, localized("mbr_no_valid_signature_title"));
    EXPECT_FALSE(root.children);
    const auto& record = root.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>()->record;
    // Zeros here would look like bytes that were really read; an empty string shows that there
    // were none.
    EXPECT_EQ(record.bootSignatureHex, "");
    EXPECT_EQ(record.jumpInstruction, "");

    // A partition whose first sectors fail keeps its node, of unknown type.
    Bytes fat = disk;
    fat[64 * kSector + 11] = 0x00;  // 512 bytes per sector
    fat[64 * kSector + 12] = 0x02;
    fat[64 * kSector + 13] = 1;
    MemorySectorSource partly(fat);
    // The bad byte is 1000 bytes into the partition, in its second sector. The probe for 512-byte
    // sectors covers 4 sectors, or 2048 bytes, so it fails although the boot sector itself could
    // be read.
    partly.failReads(64 * kSector + 1000, 1);
    const DiskPartitionNode partlyRoot = analyzeDiskStructure(partly);
    ASSERT_TRUE(partlyRoot.children);
    ASSERT_EQ(partlyRoot.children->size(), 1u);
    EXPECT_EQ(partlyRoot.children->front().title, "Partition 1");
    EXPECT_EQ(partlyRoot.children->front().kind.as<DiskPartitionNodeKind::Volume>()->fsType, DiskFileSystemType::unknown);
}

TEST(PartitionTreeTest, OverridesAndFallbacks) {
    Bytes unsignedTable;
    writeTable(unsignedTable, 0, {{2, 0x83, 8, 8}}, false);
    unsignedTable.resize(64 * kSector);

    MemorySectorSource plain(unsignedTable);
    DiskPartitionNode root = analyzeDiskStructure(plain);
    EXPECT_EQ(root.title, localized("mbr_no_valid_signature_title"));
    EXPECT_FALSE(root.children);

    // The same bytes that were unrecognised above now yield their partition in slot 2: the
    // override makes the table count without its signature.
    root = analyzeDiskStructure(plain, DiskAnalysisOverride::mbr);
    EXPECT_EQ(root.title, "Master Boot Record");
    EXPECT_EQ(titles(root.children), std::vector<std::string>{"Partition 2"});

    // Here the whole disk is taken as one volume, so the node covers its 64 sectors and the
    // partition table is not listed.
    root = analyzeDiskStructure(plain, DiskAnalysisOverride::vbr);
    EXPECT_EQ(root.title, localized("disk_node_title"));
    EXPECT_EQ(root.sectorCount, 64u);
    EXPECT_EQ(root.kind.as<DiskPartitionNodeKind::Volume>()->fsType, DiskFileSystemType::unknown);
    EXPECT_FALSE(root.children);

    // A fresh source starts with a read count of zero. This override has to describe the diskette
    // from fixed values without touching the disk, which is why 320 sectors are reported for an
    // image of 64.
    MemorySectorSource untouched(unsignedTable);
    root = analyzeDiskStructure(untouched, DiskAnalysisOverride::dosFloppy);
    EXPECT_EQ(untouched.readCount(), 0u);
    EXPECT_EQ(root.title, localized("pcdos_1_0_diskette_title"));
    EXPECT_EQ(root.sectorCount, 320u);
    const auto* diskette = root.kind.as<DiskPartitionNodeKind::Volume>();
    ASSERT_NE(diskette, nullptr);
    EXPECT_EQ(diskette->fsType, DiskFileSystemType::fat12);
    ASSERT_TRUE(diskette->fat);
    EXPECT_EQ(diskette->fat->totalSectors, 320u);
    EXPECT_EQ(diskette->fat->mediaDescriptor, 0xFE);
    EXPECT_EQ(diskette->fat->bootSignatureHex, "0000");
    EXPECT_FALSE(diskette->fat->fat32RootDirCluster);
}

TEST(PartitionTreeTest, ExecutableAtSectorZero) {
    Bytes image(1000, 0);
    image[0] = 'M';
    image[1] = 'Z';
    MemorySectorSource source(image);
    const DiskPartitionNode root = analyzeDiskStructure(source);
    ASSERT_EQ(root.kind.kindCase(), DiskPartitionNodeKind::Case::executable);
    EXPECT_EQ(root.title, root.kind.as<DiskPartitionNodeKind::Executable>()->inspection.format);
    // A partial last sector counts as a whole one: 1000 bytes are one full sector and 488 bytes
    // more, so 2.
    EXPECT_EQ(root.sectorCount, 2u);
    EXPECT_FALSE(root.children);

    // A signed table wins over the executable.
    image[510] = 0x55;
    image[511] = 0xAA;
    MemorySectorSource signed_(image);
    EXPECT_EQ(analyzeDiskStructure(signed_).title, "Master Boot Record");
}

// Walks two trees in step. Everything compared must match except the identifiers, which must
// differ at each pair of nodes.
void expectSameTreeNewIDs(const DiskPartitionNode& a, const DiskPartitionNode& b) {
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.startSector, b.startSector);
    EXPECT_EQ(a.sectorCount, b.sectorCount);
    EXPECT_EQ(a.startByteOffset, b.startByteOffset);
    EXPECT_EQ(a.partitionIndex, b.partitionIndex);
    EXPECT_EQ(a.kind.kindCase(), b.kind.kindCase());
    // An ASSERT in a helper ends just the current call, so the recursion for other children goes
    // on after a failure. It is needed here because the lines below dereference both lists.
    ASSERT_EQ(a.children.has_value(), b.children.has_value());
    if (!a.children) return;
    ASSERT_EQ(a.children->size(), b.children->size());
    for (std::size_t i = 0; i < a.children->size(); ++i) expectSameTreeNewIDs(a.children->at(i), b.children->at(i));
}

TEST(PartitionTreeTest, TwoAnalysesDifferOnlyInIdentifiers) {
    Bytes disk;
    writeTable(disk, 0, {{1, 0x83, 2048, 8}, {2, 0x05, 100, 300}});
    writeTable(disk, 100, {{1, 0x83, 2, 8}, {2, 0x05, 50, 20}});
    writeTable(disk, 150, {{1, 0x83, 2, 8}});
    MemorySectorSource source(disk);
    const DiskPartitionNode a = analyzeDiskStructure(source);
    const DiskPartitionNode b = analyzeDiskStructure(source);
    expectSameTreeNewIDs(a, b);
    // The entries inside the MBR record carry identifiers of their own, which the walk over the
    // nodes does not reach.
    const auto& entryA = a.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>()->record.entries[0];
    const auto& entryB = b.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>()->record.entries[0];
    EXPECT_NE(entryA.id, entryB.id);
}

TEST(PartitionTreeTest, VolumeProbeAndSectorSizes) {
    // The probe covers 2048 bytes in whole sectors, at least one: 2048 / 512 = 4 and 2048 / 1 =
    // 2048, while 4096-byte sectors need 1. A sector size of 0 also gives 1 and must not cause a
    // division by zero.
    EXPECT_EQ(volumeProbeSectorCount(512), 4);
    EXPECT_EQ(volumeProbeSectorCount(4096), 1);
    EXPECT_EQ(volumeProbeSectorCount(1), 2048);
    EXPECT_EQ(volumeProbeSectorCount(0), 1);
    EXPECT_EQ(sectorByteOffset(2048, 512), 1048576u);
    // 2^62 * 512 is 2^71, so no offset is returned rather than a wrapped one that would point at
    // the start of the disk.
    EXPECT_EQ(sectorByteOffset(1ULL << 62, 512), std::nullopt);

    // A forced type parses its record from whatever the region holds.
    Bytes disk(8 * kSector, 0);
    MemorySectorSource source(disk);
    const DiskPartitionNode forced =
        makeVolumeNode("Region", 2, 4, std::nullopt, std::nullopt, std::nullopt, source, kSector, DiskFileSystemType::exFAT);
    EXPECT_EQ(forced.title, "Region (exFAT)");
    const auto* volume = forced.kind.as<DiskPartitionNodeKind::Volume>();
    EXPECT_TRUE(volume->exFAT);
    EXPECT_FALSE(volume->fat);
    EXPECT_EQ(forced.startByteOffset, 2 * kSector);

    // Without a forced type the APFS builder needs a real container; on zeros it gives no node.
    EXPECT_FALSE(makeAPFSVolumeNode(0, source));
}

} // namespace
} // namespace kx
