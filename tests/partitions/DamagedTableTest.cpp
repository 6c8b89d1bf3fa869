// Partition tables made by sfdisk and sgdisk, then damaged with a few byte
// patches: each damage the tools report is a finding at the field that holds
// it, and the tree lists what fdisk lists.
#include "PlausibilityTestSupport.h"

#include "disk/ImageFileSectorSource.h"
#include "partitions/DiskStructureAnalysis.h"

#include "ImageFields.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::le;
using test::runChecked;
using test::runCommand;
using test::shellQuoted;
using test::I;
using test::kSector;
using test::S;

struct Patch {
    std::uint64_t at;  // absolute
    Bytes bytes;
};

struct Expected {
    std::uint64_t at;  // absolute
    const char* key;
    PlausibilitySeverity severity;
};

// The image is opened for reading and writing together because an output-only stream would empty
// the file. Patches are written in list order, so a later one wins where two overlap.
void applyPatches(const fs::path& image, const std::vector<Patch>& patches) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [at, bytes] : patches) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// The findings of every node of the tree, merged (each node's are at its
// own offsets).
void collectFindings(const DiskPartitionNode& node, SectorSource& source, PlausibilityFindings& out) {
    // The map has one slot per offset. A node is entered before its children, so where parent and
    // child report at the same offset the child's finding replaces the parent's.
    for (auto& [offset, finding] : plausibilityFindings(node, source)) out[offset] = finding;
    if (node.children)
        for (const auto& child : *node.children) collectFindings(child, source, out);
}

// Boot records are not counted, only passed through to reach the drives below them. The order is
// that of the tree, so callers sort before they compare.
void collectVolumeStarts(const DiskPartitionNode& node, std::vector<std::uint64_t>& out) {
    if (node.kind.kindCase() == DiskPartitionNodeKind::Case::volume) out.push_back(node.startSector);
    if (node.children)
        for (const auto& child : *node.children) collectVolumeStarts(child, out);
}

// The partitions sfdisk lists, extended entries left out.
std::vector<std::uint64_t> sfdiskStarts(const fs::path& image) {
    // sfdisk prints some warnings before the table.
    const fs::path json = image.string() + ".json";
    runChecked("sfdisk -J " + shellQuoted(image.string()) + " > " + shellQuoted(json.string()) + " 2>/dev/null");
    const Bytes bytes = test::readFileBytes(json);
    const std::string text(bytes.begin(), bytes.end());
    // Without a brace find gives npos, which is cut back to the text's length, so substr yields an
    // empty string instead of throwing. The last argument makes parse return a discarded value for
    // bad input rather than throw.
    const auto table = nlohmann::json::parse(text.substr(std::min(text.find('{'), text.size())), nullptr, false);
    if (table.is_discarded()) {
        ADD_FAILURE() << "sfdisk printed no table: " << text;
        return {};
    }
    std::vector<std::uint64_t> starts;
    for (const auto& p : table["partitiontable"]["partitions"]) {
        // Types 5 and f hold the logical drives. The tree shows them as boot records, so
        // collectVolumeStarts has no counterpart for them.
        const std::string type = p["type"];
        if (type != "5" && type != "f") starts.push_back(p["start"]);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

std::string describe(const std::vector<Expected>& expected) {
    PlausibilityFindings findings;
    for (const auto& e : expected) findings[e.at] = plausibilityFinding(e.severity, e.key, e.at);
    return test::describe(findings);
}

class DamagedTableTest : public testing::Test {
protected:
    test::TemporaryFolder folder;
};

// Primary 1 at 2048, extended 2 over 6144..26623 with EBRs at 6144, 10240 and
// 14336 and their drives at 8192, 12288 and 16384.
constexpr std::uint64_t kMBREntry = 446;
// The sector numbers follow from the 2048-sector alignment: the first drive fills 8192 to 10239,
// so the second EBR comes at 10240 and its drive 2048 sectors later.
constexpr std::uint64_t kEBR2 = 10240 * kSector;
constexpr std::uint64_t kEBR3 = 14336 * kSector;
// kDrive and kLink are offsets inside an EBR and are added to kEBR2 or kEBR3. Entries are 16 bytes
// long, hence 446 and 462; the patches below change the start at +8 and the count at +12.
constexpr std::uint64_t kDrive = 446;  // an EBR's entry 1
constexpr std::uint64_t kLink = 462;   // an EBR's entry 2

TEST_F(DamagedTableTest, MBRAndEBRDamage) {
    const fs::path clean = folder / "clean.img";
    runChecked("truncate -s 16M " + shellQuoted(clean.string()));
    runChecked("printf 'label: dos\\nunit: sectors\\n"
               "clean.img1 : start=2048, size=2048, type=6\\n"
               "clean.img2 : start=6144, size=20480, type=5\\n"
               "clean.img5 : size=2048, type=83\\n"
               "clean.img6 : size=2048, type=83\\n"
               "clean.img7 : size=2048, type=83\\n' | sfdisk -q " + shellQuoted(clean.string()));

    struct Case {
        const char* what;
        std::vector<Patch> patches;
        std::vector<Expected> expected;
        std::vector<std::uint64_t> starts;  // of the volumes the tree lists
        bool sameAsSfdisk;                  // false only where sfdisk itself loops
    };
    const std::vector<std::uint64_t> all{2048, 8192, 12288, 16384};
    // The primary and the first two logical drives, which remain when the chain breaks after the
    // second EBR.
    const std::vector<std::uint64_t> firstTwo{2048, 8192, 12288};
    // A drive's start counts from its own EBR, a link from the extended partition's start. Link
    // 4096 therefore means sector 6144 + 4096 = 10240, the second EBR itself, and 100000 means
    // 106144 on a disk of 32768 sectors. Primary 1 grown to 5000 sectors ends at 7047, inside the
    // extended partition; the third drive grown to 12000 ends at 28383, past 26623. The start
    // 0xFFFFF000 added to 14336 exceeds 32 bits, so the sum must be kept in 64.
    const std::vector<Case> cases{
        {"clean", {}, {}, all, true},
        {"primary overlaps the extended partition", {{kMBREntry + 12, le(5000, 4)}},
         {{kMBREntry + 8, "plaus_mbr_overlap", I}, {kMBREntry + 16 + 8, "plaus_mbr_overlap", I}}, all, true},
        {"logical runs past its extended partition", {{kEBR3 + kDrive + 12, le(12000, 4)}},
         {{kEBR3 + kDrive + 12, "plaus_ebr_logical_outside_extended", I}}, all, true},
        {"logical starts past its extended partition", {{kEBR3 + kDrive + 8, le(0xFFFFF000, 4)}},
         {{kEBR3 + kDrive + 8, "plaus_ebr_logical_outside_extended", I}},
         {2048, 8192, 12288, 14336ULL + 0xFFFFF000}, true},
        // The link of the second EBR names the second EBR: the third is cut off.
        {"EBR links to itself", {{kEBR2 + kLink + 8, le(4096, 4)}},
         {{kEBR2 + kLink + 8, "plaus_ebr_link_loop", I}}, firstTwo, false},
        {"EBR link past the disk", {{kEBR2 + kLink + 8, le(100000, 4)}},
         {{kEBR2 + kLink + 8, "plaus_ebr_link_beyond_disk", I}}, firstTwo, true},
        {"EBR link to an empty sector", {{kEBR2 + kLink + 8, le(30000 - 6144, 4)}},
         {{kEBR2 + kLink + 8, "plaus_ebr_link_broken", I}}, firstTwo, true},
        {"EBR without 55 AA keeps its drives", {{kEBR2 + 510, {0, 0}}},
         {{kEBR2 + 510, "plaus_mbr_signature", I}}, all, true},
        {"two extended entries", {{kMBREntry + 32, {0, 0, 0, 0, 0x05, 0, 0, 0}}, {kMBREntry + 32 + 8, le(26624, 4)},
                                  {kMBREntry + 32 + 12, le(2048, 4)}},
         {{kMBREntry + 32 + 4, "plaus_mbr_extra_extended", S}}, all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = folder / "damaged.img";
        // Each case starts from the clean image again; without the overwrite option the copy would
        // fail on the file left by the case before.
        fs::copy_file(clean, image, fs::copy_options::overwrite_existing);
        applyPatches(image, c.patches);
        auto source = ImageFileSectorSource::open(image);
        ASSERT_TRUE(source);
        const DiskPartitionNode root = analyzeDiskStructure(*source);
        PlausibilityFindings findings;
        collectFindings(root, *source, findings);
        // The whole set is compared, so an extra finding fails the case just as a missing one
        // does.
        EXPECT_EQ(test::describe(findings), describe(c.expected));
        std::vector<std::uint64_t> starts;
        collectVolumeStarts(root, starts);
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts, c.starts);
        if (c.sameAsSfdisk) {
            EXPECT_EQ(starts, sfdiskStarts(image));
        }
    }
}

TEST_F(DamagedTableTest, GPTPrimaryHeaderDestroyed) {
    const fs::path clean = folder / "clean.img";
    runChecked("truncate -s 16M " + shellQuoted(clean.string()));
    runChecked("sgdisk -n 1:2048:+1M -n 2:0:+1M -n 3:0:+1M -n 4:0:+1M -c 3:Drei " + shellQuoted(clean.string()) +
               " >/dev/null");
    // 16 MiB are 32768 sectors, so the last one is 32767; the backup header sits there.
    const std::uint64_t lastLBA = 16 * 1024 * 1024 / kSector - 1;
    const std::uint64_t backup = lastLBA * kSector;
    // The damaged primary is reported at the start field of the first MBR entry, 446 + 8 = 454,
    // and not in sector 1, while the use of the backup is reported at the backup itself.
    const Expected primaryDamaged{kMBREntry + 8, "plaus_gpt_primary_damaged", I};
    const Expected backupInUse{backup, "plaus_gpt_backup_in_use", S};

    struct Case {
        const char* what;
        std::vector<Patch> patches;
        // The sector of the header node: 1 while the primary is shown, the last sector once the
        // backup takes its place.
        std::uint64_t headerLBA;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases{
        {"clean", {}, 1, {}},
        {"signature broken", {{kSector + 2, {'A', 0, 0}}}, lastLBA, {primaryDamaged, backupInUse}},
        {"header zeroed", {{kSector, Bytes(kSector, 0)}}, lastLBA, {primaryDamaged, backupInUse}},
        // A primary that keeps its signature is shown, with its own findings.
        {"primary CRC broken", {{kSector + 16, le(0, 4)}}, 1, {{kSector + 16, "plaus_gpt_header_crc", I}}},
        {"protective MBR smaller than the disk", {{kMBREntry + 12, le(20000, 4)}}, 1,
         {{kMBREntry + 12, "plaus_mbr_protective_size", S}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = folder / "damaged.img";
        fs::copy_file(clean, image, fs::copy_options::overwrite_existing);
        applyPatches(image, c.patches);
        auto source = ImageFileSectorSource::open(image);
        ASSERT_TRUE(source);
        const DiskPartitionNode root = analyzeDiskStructure(*source);
        ASSERT_EQ(root.title, "Master Boot Record (GPT Protective)");
        ASSERT_TRUE(root.children);
        // One header node and four partitions, also when the backup header is the source. The
        // header is child 0, so child 3 is partition 3, the one named Drei.
        ASSERT_EQ(root.children->size(), 5u);
        EXPECT_EQ(root.children->front().startSector, c.headerLBA);
        EXPECT_EQ(root.children->at(3).title, "Drei");
        PlausibilityFindings findings;
        collectFindings(root, *source, findings);
        EXPECT_EQ(test::describe(findings), describe(c.expected));
        // sgdisk also reads the four partitions.
        EXPECT_NE(runCommand("sgdisk -p " + shellQuoted(image.string()) + " 2>&1").output.find("Drei"),
                  std::string::npos);
    }
}

} // namespace
} // namespace kx
