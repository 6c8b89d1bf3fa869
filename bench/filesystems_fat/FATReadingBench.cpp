// Reading big FAT32 folders and a 1 GiB cluster chain from an image file,
// timed beside mdir and mcopy on the same image in the same run.
//
// A FAT directory holds at most 65,536 slots, so the biggest folder has
// 65,000 entries (8.3 names, one slot each), the most a folder can hold with
// room for "." and ".."; a second one has 60,000. fsck.fat must accept the
// image before anything is timed.

#include "disk/ImageFileSectorSource.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/fat/FATTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace kx {
namespace {

constexpr int kFolderSizes[] = {60000, 65000};
constexpr std::uint64_t kFileBytes = 1ull << 30;

void shell(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("benchmark setup failed: " + command);
}

struct BenchImage {
    std::filesystem::path folder;
    std::string image;
    std::shared_ptr<ImageFileSectorSource> source;
    FATBootRecord record;
    std::map<int, std::uint64_t> folderOffsets;  // by entry count
    std::uint32_t fileCluster = 0;

    BenchImage() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-fat-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        image = (folder / "fat32.img").string();
        shell("mkfs.fat -C -F 32 -s 8 '" + image + "' 1200000");
        shell("head -c " + std::to_string(kFileBytes) + " /dev/zero | mcopy -i '" + image + "' - ::/big.bin");
        for (int entries : kFolderSizes) shell("mmd -i '" + image + "' ::/" + folderName(entries));
        source = ImageFileSectorSource::open(image);
        if (!source) throw std::runtime_error("cannot open the image");
        record = FATBootRecord::parse(source->read(0, 512), true);
        for (int entries : kFolderSizes) fillFolder(entries);
        // The folders took clusters behind the FSInfo free count's back:
        // mark it unknown, as a driver may.
        source->write(std::uint64_t{*record.fat32FSInfoSector} * record.bytesPerSector + 488, fatEntryBytes(0xFFFFFFFF, 4));
        shell("fsck.fat -n '" + image + "'");
    }

    static std::string folderName(int entries) { return "BIG" + std::to_string(entries); }

    ~BenchImage() {
        source.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return record.dataAreaByteOffset() + std::uint64_t{cluster - 2} * record.clusterTableLayout().clusterByteSize;
    }

    // mtools would take minutes for 65,000 files, so the folder's chain and
    // entries are written directly: zero-length files need no clusters.
    void fillFolder(int entries) {
        const auto layout = record.clusterTableLayout();
        const std::uint64_t rootOffset = clusterOffset(*record.fat32RootDirCluster);
        std::uint32_t folderCluster = 0;
        for (const auto& slot : readFATDirectory(*source, rootOffset, 0, record, DiskFileSystemType::fat32)) {
            if (const auto* entry = slot.entry()) {
                if (entry->shortName == folderName(entries)) folderCluster = entry->startCluster;
                if (entry->shortName == "big.bin") fileCluster = entry->startCluster;
            }
        }
        if (folderCluster < 2 || fileCluster < 2) throw std::runtime_error("image layout not as expected");
        const std::uint64_t folderOffset = clusterOffset(folderCluster);
        folderOffsets[entries] = folderOffset;

        const std::uint64_t clusterSize = layout.clusterByteSize;
        const std::uint64_t slotsPerCluster = clusterSize / 32;
        const std::uint64_t clustersNeeded = (entries + 2 + slotsPerCluster - 1) / slotsPerCluster;
        // The first free run long enough, after the 1 GiB file and any folder filled before.
        const auto rows = readFATTable(*source, layout.fatAreaOffset, 2, static_cast<std::int64_t>(layout.clusterCount), DiskFileSystemType::fat32);
        std::uint32_t runStart = 0, runLength = 0;
        for (const auto& row : rows) {
            if (row.value.kind() == FATClusterValue::Kind::free) {
                if (runLength == 0) runStart = static_cast<std::uint32_t>(row.cluster);
                if (++runLength == clustersNeeded - 1) break;
            } else {
                runLength = 0;
            }
        }
        if (runLength != clustersNeeded - 1) throw std::runtime_error("no room for the folder");

        // Chain: folder cluster → runStart → … → end of chain, in every table.
        std::vector<std::uint32_t> chain = {folderCluster};
        for (std::uint32_t i = 0; i < runLength; ++i) chain.push_back(runStart + i);
        std::vector<std::uint64_t> tables = {layout.fatAreaOffset};
        tables.insert(tables.end(), layout.mirrorFATOffsets.begin(), layout.mirrorFATOffsets.end());
        for (std::uint64_t table : tables) {
            for (std::size_t i = 0; i < chain.size(); ++i) {
                if (i != 0 && i + 1 < chain.size()) continue;  // the middle is written below in one piece
                const std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0x0FFFFFFF;
                source->write(table + 4ull * chain[i], fatEntryBytes(next, 4));
            }
            Bytes middle;
            for (std::uint32_t i = 0; i + 1 < runLength; ++i) {
                const Bytes entry = fatEntryBytes(runStart + i + 1, 4);
                middle.insert(middle.end(), entry.begin(), entry.end());
            }
            if (!middle.empty()) source->write(table + 4ull * runStart, middle);
        }

        // Entries: "." and ".." stay in the first cluster; the rest follow.
        Bytes first = source->read(folderOffset, static_cast<std::int64_t>(clusterSize));
        Bytes rest(static_cast<std::size_t>(runLength * clusterSize), 0);
        for (int n = 0; n < entries; ++n) {
            const std::uint64_t slot = 2 + static_cast<std::uint64_t>(n);
            // Room for any int; the names written here have 11 characters.
            char name[16];
            std::snprintf(name, sizeof name, "F%07dDAT", n + 1);
            Bytes& target = slot < slotsPerCluster ? first : rest;
            const std::uint64_t at = (slot < slotsPerCluster ? slot : slot - slotsPerCluster) * 32;
            std::copy(name, name + 11, target.begin() + static_cast<std::ptrdiff_t>(at));
            target[at + 11] = 0x20;
        }
        source->write(folderOffset, first);
        source->write(clusterOffset(runStart), rest);
    }
};

BenchImage& benchImage() {
    static BenchImage image;
    return image;
}

// The argument is the folder's entry count.
void BM_ReadBigFolder(benchmark::State& state) {
    auto& b = benchImage();
    const std::uint64_t folderOffset = b.folderOffsets.at(static_cast<int>(state.range(0)));
    std::size_t slots = 0;
    for (auto _ : state) {
        const auto listed = readFATDirectory(*b.source, folderOffset, 0, b.record, DiskFileSystemType::fat32);
        slots = listed.size();
        benchmark::DoNotOptimize(listed.data());
    }
    state.counters["entries"] = static_cast<double>(slots);
}

void BM_MdirBigFolder(benchmark::State& state) {
    auto& b = benchImage();
    const std::string folder = BenchImage::folderName(static_cast<int>(state.range(0)));
    for (auto _ : state) shell("mdir -i '" + b.image + "' ::/" + folder);
}

// Follows the file's whole chain in one walk, reading every cluster.
void BM_WalkOneGiBChain(benchmark::State& state) {
    auto& b = benchImage();
    const auto layout = b.record.clusterTableLayout();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto chain = walkClusterChain(*b.source, layout.fatAreaOffset, layout.clusterHeapOffset,
                                            layout.clusterByteSize, b.fileCluster, DiskFileSystemType::fat32, kFileBytes);
        bytes = chain.bytes.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["chain_bytes"] = static_cast<double>(bytes);
}

void BM_McopyOneGiBFile(benchmark::State& state) {
    auto& b = benchImage();
    for (auto _ : state) shell("mcopy -n -i '" + b.image + "' ::/big.bin - >/dev/null");
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileBytes) * state.iterations());
}

BENCHMARK(BM_ReadBigFolder)->Unit(benchmark::kMillisecond)->Arg(60000)->Arg(65000);
BENCHMARK(BM_MdirBigFolder)->Unit(benchmark::kMillisecond)->Arg(60000)->Arg(65000);
BENCHMARK(BM_WalkOneGiBChain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_McopyOneGiBFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace kx

BENCHMARK_MAIN();
