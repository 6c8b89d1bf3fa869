#pragma once

// Disk images made by the real partitioning and mkfs tools, for the tests
// of the partition tree and of the disk session.
#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kx::test {

inline constexpr std::uint64_t kFixtureSectorBytes = 512;

// A volume made in its own file and written into the image at a sector.
struct PlacedVolume {
    std::uint64_t startSector;
    std::uint64_t sectors;
    std::string mkfs;  // "%s" stands for the volume file
};

inline void placeVolumes(const test::TemporaryFolder& folder, const std::filesystem::path& image, const std::vector<PlacedVolume>& volumes) {
    int n = 0;
    for (const auto& volume : volumes) {
        const std::filesystem::path file = folder / ("volume" + std::to_string(n++));
        runChecked("truncate -s " + std::to_string(volume.sectors * kFixtureSectorBytes) + " " + shellQuoted(file.string()));
        std::string command = volume.mkfs;
        command.replace(command.find("%s"), 2, shellQuoted(file.string()));
        runChecked(command + " >/dev/null 2>&1");
        // Blocks of 1 MiB: in blocks of a sector dd made a read and a seek for
        // each of the hundreds of thousands of empty sectors.
        runChecked("dd if=" + shellQuoted(file.string()) + " of=" + shellQuoted(image.string()) +
                   " bs=1M oflag=seek_bytes seek=" + std::to_string(volume.startSector * kFixtureSectorBytes) +
                   " conv=notrunc,sparse status=none");
        std::filesystem::remove(file);
    }
}

// Primaries, and an extended partition with a chain of three logical drives.
inline std::filesystem::path makeMBRImage(const test::TemporaryFolder& folder) {
    const std::filesystem::path image = folder / "mbr.img";
    runChecked("truncate -s 200M " + shellQuoted(image.string()));
    runChecked("printf 'label: dos\\nunit: sectors\\n"
               "mbr.img1 : start=2048, size=81920, type=c\\n"
               "mbr.img2 : start=83968, size=16384, type=7, bootable\\n"
               "mbr.img3 : start=100352, size=200000, type=f\\n"
               "mbr.img5 : size=32768, type=7\\n"
               "mbr.img6 : size=8192, type=1\\n"
               "mbr.img7 : size=8192, type=83\\n' | sfdisk -q " + shellQuoted(image.string()));
    return image;
}

// Several types and attributes, slot 4 left empty, an APFS container.
inline std::filesystem::path makeGPTImage(const test::TemporaryFolder& folder) {
    const std::filesystem::path image = folder / "gpt.img";
    runChecked("truncate -s 400M " + shellQuoted(image.string()));
    runChecked("sgdisk -n 1:2048:+8M -t 1:EF00 -c 1:EFI -A 1:set:0 -A 1:set:2 -n 2:0:+40M -t 2:0700 -c 2:Daten "
               "-n 3:0:+128M -t 3:AF0A -n 5:0:+8M -t 5:8300 -A 5:set:60 -A 5:set:63 " +
               shellQuoted(image.string()) + " >/dev/null");
    placeVolumes(folder, image,
                 {{2048, 16384, "mkfs.fat -F 16 -s 1 -n KXESP %s"},
                  {18432, 81920, "mkntfs -F -f -Q -L KXNTFS %s"},
                  {100352, 262144, "mkapfs -L KXAPFS %s"}});
    return image;
}

// One partition, FATPART, holding a FAT32 volume labelled FATLABEL.
inline std::filesystem::path makeNamedGPTImage(const test::TemporaryFolder& folder) {
    const std::filesystem::path image = folder / "named.img";
    runChecked("truncate -s 64M " + shellQuoted(image.string()) + " && sgdisk -n 1:2048:+40M -t 1:0700 -c 1:FATPART " +
               shellQuoted(image.string()) + " >/dev/null");
    placeVolumes(folder, image, {{2048, 81920, "mkfs.fat -F 32 -s 1 -n FATLABEL %s"}});
    return image;
}

} // namespace kx::test
