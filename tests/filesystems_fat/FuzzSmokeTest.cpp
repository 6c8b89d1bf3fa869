#include "FileSystemFuzzing.h"
#include "FixtureTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace kx {
namespace {

// A short, seeded fuzz run over real images: bytes that hold metadata are
// flipped, overwritten with edge values or the image is cut short. Longer
// runs use the libFuzzer target.
void mutateAndRun(Bytes image, unsigned seed, int iterations) {
    std::vector<std::size_t> interesting;
    // Non-zero bytes outside long fills (log file, padding) are where the
    // metadata lies.
    for (std::size_t block = 0; block + 16 <= image.size(); block += 16) {
        const bool uniform = std::all_of(image.begin() + static_cast<std::ptrdiff_t>(block),
                                         image.begin() + static_cast<std::ptrdiff_t>(block + 16),
                                         [&](std::uint8_t b) { return b == image[block]; });
        if (uniform) continue;
        for (std::size_t i = block; i < block + 16; ++i)
            if (image[i] != 0) interesting.push_back(i);
    }
    ASSERT_FALSE(interesting.empty());
    std::mt19937 random(seed);
    const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xF6, 0xF8, 0xFF};
    for (int n = 0; n < iterations; ++n) {
        std::vector<std::pair<std::size_t, std::uint8_t>> saved;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = random() % 4 == 0 ? random() % 512 : interesting[random() % interesting.size()];
            saved.push_back({at, image[at]});
            image[at] = random() % 2 ? edges[random() % std::size(edges)] : static_cast<std::uint8_t>(image[at] ^ (1u << (random() % 8)));
        }
        std::size_t length = image.size();
        if (random() % 8 == 0) length = random() % image.size();
        test::exerciseFileSystemParsers(ByteView(image).first(length));
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
    }
}

enum class FuzzedVolume { fat12, exfat, ntfs };

// Each volume is made once per program by the real formatting tools.
const Bytes& fuzzedImage(FuzzedVolume volume) {
    static std::map<FuzzedVolume, Bytes> made;
    if (const auto found = made.find(volume); found != made.end()) return found->second;
    test::TemporaryFolder folder;
    const std::string image = test::shellQuoted((folder / "volume.img").string());
    const std::string file = (folder / "file.txt").string();
    test::writeFileText(file, "fuzz");
    switch (volume) {
    case FuzzedVolume::fat12:
        test::run("mkfs.fat -C -F 12 " + image + " 720 && mmd -i " + image + " ::/one ::/one/two && mcopy -i " + image + " " +
                  test::shellQuoted(file) + " '::/one/two/A long name for fuzzing.txt'");
        break;
    case FuzzedVolume::exfat:
        test::run("truncate -s 4M " + image + " && mkfs.exfat " + image);
        break;
    case FuzzedVolume::ntfs:
        test::run("truncate -s 4M " + image + " && mkntfs -F -f -Q " + image + " && ntfscp " + image + " " +
                  test::shellQuoted(file) + " file.txt");
        break;
    }
    return made.emplace(volume, test::readFileBytes((folder / "volume.img").string())).first->second;
}

// Each volume gets several runs of its own seed, so that the runs spread over
// the test program's shards.
struct FuzzRun {
    FuzzedVolume volume;
    unsigned seed;
    const char* name;
};

class FuzzSmoke : public ::testing::TestWithParam<FuzzRun> {};

TEST_P(FuzzSmoke, MutatedImagesNeverCrash) {
    mutateAndRun(fuzzedImage(GetParam().volume), GetParam().seed, 500);
}

// gtest deals a program's cases to its shards in turn, so the runs of one
// volume stand side by side and go to different shards.
INSTANTIATE_TEST_SUITE_P(Volumes, FuzzSmoke,
                         ::testing::Values(FuzzRun{FuzzedVolume::fat12, 1, "fat12_1"}, FuzzRun{FuzzedVolume::fat12, 4, "fat12_2"},
                                           FuzzRun{FuzzedVolume::fat12, 7, "fat12_3"}, FuzzRun{FuzzedVolume::exfat, 2, "exfat_1"},
                                           FuzzRun{FuzzedVolume::exfat, 5, "exfat_2"}, FuzzRun{FuzzedVolume::exfat, 8, "exfat_3"},
                                           FuzzRun{FuzzedVolume::ntfs, 3, "ntfs_1"}, FuzzRun{FuzzedVolume::ntfs, 6, "ntfs_2"},
                                           FuzzRun{FuzzedVolume::ntfs, 9, "ntfs_3"}),
                         [](const ::testing::TestParamInfo<FuzzRun>& run) { return std::string(run.param.name); });

TEST(FuzzSmokeInputs, EmptyAndTinyInputsNeverCrash) {
    for (std::size_t size : {0, 1, 31, 32, 511}) test::exerciseFileSystemParsers(Bytes(size, 0xFF));
}

} // namespace
} // namespace kx
