// Listing a 2,021-entry APFS folder, timed beside python3-fsapfs on the same
// folder of the same container.
//
// The container comes from mkapfs; the folder is written into its catalog
// here (mkapfs makes empty volumes): the catalog becomes a tree of index and
// leaf nodes in free blocks, mapped through the volume's object map.

#include "APFSTestBuilder.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "foundation/ByteReaders.h"

#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kx {
namespace {

using namespace apfstest;
using Record = std::pair<Bytes, Bytes>;

constexpr int kFolderEntries = 2021;
constexpr std::uint64_t kFolderID = 16;
constexpr int kBlockSize = 4096;

void shell(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("benchmark setup failed: " + command);
}

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        if (pclose(pipe) == 0) return out;
    }
    throw std::runtime_error("benchmark setup failed: " + command);
}

struct BenchImage {
    std::filesystem::path folder;
    std::string image;
    std::shared_ptr<ImageFileSectorSource> source;
    std::pair<double, double> fsapfsMilliseconds; // with the container's opening, and without

    BenchImage() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-apfs-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        image = (folder / "container.img").string();
        shell("truncate -s 256M '" + image + "' && mkapfs -L Bench '" + image + "'");
        source = ImageFileSectorSource::open(image);
        if (!source) throw std::runtime_error("cannot open the image");
        fillFolder();
        fsapfsMilliseconds = timeFsapfs();
    }

    ~BenchImage() {
        source.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    APFSVolumeSuperblock volume(std::uint64_t* block = nullptr) const {
        auto container = APFSContainerSuperblock::read(*source, 0);
        if (!container) throw std::runtime_error("no container");
        auto volumes = container->resolveVolumes(*source, 0);
        if (volumes.empty()) throw std::runtime_error("no volume");
        if (block) *block = volumes.front().physicalBlock;
        return *APFSVolumeSuperblock::readAt(*source, 0, kBlockSize, volumes.front().physicalBlock);
    }

    void fillFolder() {
        auto v = volume();
        std::vector<Record> records;
        for (auto& [k, value] : freshCatalogRecords(*source, v, kBlockSize)) {
            if (readUInt64LE(k, 0) == header(2, 3)) put32(value, 56, 1); // the root folder holds the new one
            records.emplace_back(k, value);
        }
        bool caseFold = v.incompatibleFeatures & 0x1;
        records.emplace_back(hashedDirectoryKey(2, "bench", caseFold), directoryValue(kFolderID, 4));
        records.emplace_back(key(kFolderID, 3), inodeValue(2, kFolderID, 040755, 0, kFolderEntries, "bench"));
        for (int i = 0; i < kFolderEntries; ++i) {
            auto id = kFolderID + 1 + static_cast<std::uint64_t>(i);
            auto name = "file-" + std::to_string(i) + ".dat";
            records.emplace_back(hashedDirectoryKey(kFolderID, name, caseFold), directoryValue(id, 8));
            records.emplace_back(key(id, 3), inodeValue(kFolderID, id, 0100644, 100u * static_cast<std::uint64_t>(i), 1, name));
        }
        std::sort(records.begin(), records.end(), catalogLess);
        // New nodes go to the upper half of the container, which mkapfs leaves free.
        writeCatalog(*source, v, records, source->totalByteCount() / kBlockSize / 2, kBlockSize);
    }

    // Medians of 25 runs: opening the container and listing the folder with
    // the fields a listing shows, and the listing alone in a container
    // opened before (whose reader may keep what earlier runs read).
    std::pair<double, double> timeFsapfs() const {
        static const std::string script = R"(
import pyfsapfs, sys, time
def listing(volume):
    count = 0
    for entry in volume.get_file_entry_by_path("/bench").sub_file_entries:
        entry.name, entry.size, entry.file_mode, entry.modification_time
        count += 1
    assert count == int(sys.argv[2])
def opened():
    container = pyfsapfs.container()
    container.open(sys.argv[1])
    listing(container.get_volume(0))
    container.close()
kept = pyfsapfs.container()
kept.open(sys.argv[1])
volume = kept.get_volume(0)
medians = []
for run in (opened, lambda: listing(volume)):
    times = []
    for _ in range(25):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    times.sort()
    medians.append(times[len(times) // 2] * 1000)
print(medians[0], medians[1])
)";
        std::istringstream out(capture("/usr/bin/python3 -c '" + script + "' '" + image + "' " + std::to_string(kFolderEntries)));
        std::pair<double, double> medians;
        out >> medians.first >> medians.second;
        if (!out) throw std::runtime_error("python3-fsapfs gave no timing");
        return medians;
    }
};

BenchImage& benchImage() {
    static BenchImage image;
    return image;
}

// As a directory load does it: the container and volume looked up, the tree
// opened anew, the folder listed with every entry's inode.
void BM_ListFolder(benchmark::State& state) {
    auto& b = benchImage();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto tree = APFSFileSystemTree::open(b.volume(), b.source, 0, kBlockSize);
        auto listing = tree->listDirectory(kFolderID);
        entries = listing.entries.size();
        benchmark::DoNotOptimize(listing.entries.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}

// The same with the "[APFS DEBUG]" lines switched off: what writing them
// costs is the difference to BM_ListFolder (run with standard output sent
// to a file, as the program's would be).
void BM_ListFolderWithoutDebugLines(benchmark::State& state) {
    auto& b = benchImage();
    const bool before = apfsDebugOutput();
    apfsDebugOutput() = false;
    for (auto _ : state) {
        auto tree = APFSFileSystemTree::open(b.volume(), b.source, 0, kBlockSize);
        benchmark::DoNotOptimize(tree->listDirectory(kFolderID).entries.data());
    }
    apfsDebugOutput() = before;
}

// A tree kept open: every node is already decoded.
void BM_ListFolderAgain(benchmark::State& state) {
    auto& b = benchImage();
    auto tree = APFSFileSystemTree::open(b.volume(), b.source, 0, kBlockSize);
    for (auto _ : state) benchmark::DoNotOptimize(tree->listDirectory(kFolderID).entries.data());
}

// The same folder listed by python3-fsapfs: the medians of its runs, timed
// in the Python process (so without the interpreter's start).
void BM_FsapfsOpenAndListFolder(benchmark::State& state) {
    auto& b = benchImage();
    for (auto _ : state) state.SetIterationTime(b.fsapfsMilliseconds.first / 1000);
}
void BM_FsapfsListFolder(benchmark::State& state) {
    auto& b = benchImage();
    for (auto _ : state) state.SetIterationTime(b.fsapfsMilliseconds.second / 1000);
}

BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFolderWithoutDebugLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFolderAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FsapfsOpenAndListFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FsapfsListFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
} // namespace kx

BENCHMARK_MAIN();
