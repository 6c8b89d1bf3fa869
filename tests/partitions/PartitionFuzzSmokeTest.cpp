// A short, seeded mutation run over partition tables made by sfdisk and
// sgdisk: bytes of the tables are flipped or set to edge values and the
// image is cut short; the analysis must end with a bounded tree, and the
// checks of every node in it must end.
#include "disk/MemorySectorSource.h"
#include "partitions/DiskStructureAnalysis.h"
#include "partitions/MBRPartitionTree.h"
#include "plausibility/PlausibilityChecks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace kx {
namespace {

// Every node's checks on the damaged bytes: they must end without a throw.
void checkEveryNode(const DiskPartitionNode& node, SectorSource& source) {
    EXPECT_NO_THROW(plausibilityFindings(node, source));
    if (node.children)
        for (const auto& child : *node.children) checkEveryNode(child, source);
}

// Nodes in the tree and its depth.
std::pair<std::size_t, std::size_t> treeSize(const DiskPartitionNode& node) {
    std::size_t count = 1, depth = 0;
    if (node.children)
        for (const auto& child : *node.children) {
            auto [c, d] = treeSize(child);
            count += c;
            depth = std::max(depth, d);
        }
    return {count, depth + 1};
}

void mutateAndAnalyse(Bytes image, unsigned seed, int iterations) {
    // The tables: every non-zero byte of a sector that ends in 55AA or
    // begins with "EFI PART", and the GPT entry array after it.
    std::vector<std::size_t> interesting;
    for (std::size_t sector = 0; sector + 512 <= image.size(); sector += 512) {
        const bool table = (image[sector + 510] == 0x55 && image[sector + 511] == 0xAA) ||
                           std::equal(image.begin() + static_cast<std::ptrdiff_t>(sector),
                                      image.begin() + static_cast<std::ptrdiff_t>(sector + 8), "EFI PART");
        const bool array = sector >= 1024 && sector < 34 * 512;
        if (!table && !array) continue;
        for (std::size_t i = sector; i < sector + 512; ++i)
            if (image[i] != 0) interesting.push_back(i);
    }
    ASSERT_FALSE(interesting.empty());
    std::mt19937 random(seed);
    const std::uint8_t edges[] = {0x00, 0x01, 0x05, 0x0F, 0x7F, 0x80, 0xEE, 0xFF};
    for (int n = 0; n < iterations; ++n) {
        std::vector<std::pair<std::size_t, std::uint8_t>> saved;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = interesting[random() % interesting.size()];
            saved.push_back({at, image[at]});
            image[at] = random() % 2 ? edges[random() % std::size(edges)]
                                     : static_cast<std::uint8_t>(image[at] ^ (1u << (random() % 8)));
        }
        std::size_t length = image.size();
        if (random() % 8 == 0) length = random() % image.size();
        MemorySectorSource source(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)));
        const DiskPartitionNode root = analyzeDiskStructure(source);
        checkEveryNode(root, source);
        const auto [count, depth] = treeSize(root);
        // Four chains at most, each bounded.
        EXPECT_LE(depth, kMaxExtendedBootRecords + 3) << "iteration " << n;
        EXPECT_LE(count, 4 * 2 * kMaxExtendedBootRecords + 8200) << "iteration " << n;
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
    }
}

enum class FuzzedTable { mbr, gpt };

// Each table is made once per program by the real partitioning tools, with a
// FAT volume in its first partition.
const Bytes& fuzzedImage(FuzzedTable table) {
    static std::map<FuzzedTable, Bytes> made;
    if (const auto found = made.find(table); found != made.end()) return found->second;
    test::TemporaryFolder folder;
    const std::string image = test::shellQuoted((folder / "disk.img").string());
    const std::string fat = test::shellQuoted((folder / "fat.img").string());
    if (table == FuzzedTable::mbr)
        test::runChecked("truncate -s 4M " + image +
                         " && printf 'label: dos\\nunit: sectors\\nstart=64, size=1440, type=1\\nstart=2048, size=4096, type=5\\n"
                         "size=1024, type=83\\nsize=1024, type=7\\nsize=1024, type=c\\n' | sfdisk -q " + image);
    else
        test::runChecked("truncate -s 4M " + image + " && sgdisk -a 8 -n 1:64:+720K -t 1:EF00 -c 1:ESP "
                         "-n 2:0:+1M -t 2:0700 -n 4:0:+512K -A 4:set:62 " + image + " >/dev/null");
    test::runChecked("mkfs.fat -C -F 12 " + fat + " 720 >/dev/null && dd if=" + fat + " of=" + image +
                     " bs=512 seek=64 conv=notrunc status=none");
    return made.emplace(table, test::readFileBytes((folder / "disk.img").string())).first->second;
}

// Each table gets two runs of its own seed, side by side, so that gtest deals
// them to different shards.
struct TableFuzzRun {
    FuzzedTable table;
    unsigned seed;
    const char* name;
};

class PartitionFuzzSmoke : public ::testing::TestWithParam<TableFuzzRun> {};

TEST_P(PartitionFuzzSmoke, MutatedTablesEndCleanly) {
    mutateAndAnalyse(fuzzedImage(GetParam().table), GetParam().seed, 200);
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionFuzzSmoke,
                         ::testing::Values(TableFuzzRun{FuzzedTable::mbr, 1, "mbr_1"}, TableFuzzRun{FuzzedTable::mbr, 3, "mbr_2"},
                                           TableFuzzRun{FuzzedTable::gpt, 2, "gpt_1"}, TableFuzzRun{FuzzedTable::gpt, 4, "gpt_2"}),
                         [](const ::testing::TestParamInfo<TableFuzzRun>& run) { return std::string(run.param.name); });

} // namespace
} // namespace kx
