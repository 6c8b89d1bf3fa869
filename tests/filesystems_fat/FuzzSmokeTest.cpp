#include "FileSystemFuzzing.h"
#include "FixtureTools.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(FuzzSmoke, MutatedImagesNeverCrash) {
    test::TemporaryFolder folder;
    const std::string fat = (folder / "fat.img").string();
    const std::string exfat = (folder / "ex.img").string();
    const std::string ntfs = (folder / "ntfs.img").string();
    const std::string file = (folder / "file.txt").string();
    test::writeFileText(file, "fuzz");
    test::run("mkfs.fat -C -F 12 " + test::shellQuoted(fat) + " 720 && mmd -i " + test::shellQuoted(fat) +
              " ::/one ::/one/two && mcopy -i " + test::shellQuoted(fat) + " " + test::shellQuoted(file) +
              " '::/one/two/A long name for fuzzing.txt'");
    test::run("truncate -s 4M " + test::shellQuoted(exfat) + " && mkfs.exfat " + test::shellQuoted(exfat));
    test::run("truncate -s 4M " + test::shellQuoted(ntfs) + " && mkntfs -F -f -Q " + test::shellQuoted(ntfs) + " && ntfscp " +
              test::shellQuoted(ntfs) + " " + test::shellQuoted(file) + " file.txt");
    unsigned seed = 1;
    for (const auto& image : {fat, exfat, ntfs}) {
        SCOPED_TRACE(image);
        mutateAndRun(test::readFileBytes(image), seed++, 1500);
    }
    // Empty and tiny inputs.
    for (std::size_t size : {0, 1, 31, 32, 511}) test::exerciseFileSystemParsers(Bytes(size, 0xFF));
}

} // namespace
} // namespace kx
