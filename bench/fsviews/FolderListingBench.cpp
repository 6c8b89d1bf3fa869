// Listing big folders the way a directory screen does (the session's read,
// the view's listing and the rows of the first screen), beside the format's
// own tools on the same images in the same run: a FAT32 root of 60,000
// entries against `mdir -i IMG ::/`, an NTFS folder of 20,000 files against
// `ntfsls -p /big IMG`. Each side's time is its processor time (ours of this
// process, the tool's of its child processes); the medians of interleaved
// repetitions give the ratios printed at the end (goal: at most 1.0x).
//
// The images are made on first use in a temporary folder: mkfs.fat with the
// root's entries and chain written directly (fsck.fat must accept it), and
// mkntfs with the files made through an ntfs-3g FUSE mount.
// Run by hand: build/bench/fsviews/bench_folder_listings

#include "disk/ImageFileSectorSource.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "fsviews/FATDirectoryTableView.h"
#include "fsviews/NTFSDirectoryView.h"

#include "BenchCommand.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;
using bench::childCpuSeconds;
using bench::ownCpuSeconds;
using bench::runCommand;

constexpr int kFATEntries = 60000;
constexpr int kNTFSFiles = 20000;
// Rows a directory screen shows before it is scrolled.
constexpr std::size_t kFirstScreen = 60;

void shell(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("benchmark setup failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void putLE(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Images {
    fs::path folder;
    fs::path fat, ntfs;

    Images() {
        std::string pattern = (fs::temp_directory_path() / "kx-listing-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        makeFAT();
        makeNTFS();
    }
    ~Images() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Empty files of 8.3 names, one slot each, with dates and times that differ,
    // in a root chain of contiguous clusters after the root's first.
    void makeFAT() {
        fat = folder / "fat32.img";
        shell("mkfs.fat -C -F 32 -s 8 " + quoted(fat) + " 400000");
        auto source = ImageFileSectorSource::open(fat);
        if (!source) throw std::runtime_error("cannot open the FAT image");
        const auto record = FATBootRecord::parse(source->read(0, 512), true);
        const auto layout = record.clusterTableLayout();
        const std::uint32_t root = record.fat32RootDirCluster.value_or(0);
        const std::uint64_t clusterSize = layout.clusterByteSize;
        const std::uint64_t clusters = (kFATEntries * 32ull + clusterSize - 1) / clusterSize;
        if (root != 2 || clusterSize == 0) throw std::runtime_error("FAT image layout not as expected");

        Bytes entries(clusters * clusterSize, 0);
        for (int n = 0; n < kFATEntries; ++n) {
            const std::size_t at = 32ull * n;
            char name[16];
            std::snprintf(name, sizeof name, "F%07d%s", n + 1, n % 3 == 0 ? "TXT" : "DAT");
            std::memcpy(entries.data() + at, name, 11);
            entries[at + 11] = 0x20;
            putLE(entries, at + 22, ((n % 24) << 11) | ((n % 60) << 5) | (n % 30), 2);                // time
            putLE(entries, at + 24, ((20 + n % 30) << 9) | ((1 + n % 12) << 5) | (1 + n % 28), 2);  // date
        }
        source->write(record.dataAreaByteOffset(), entries);

        std::vector<std::uint64_t> tables = {layout.fatAreaOffset};
        tables.insert(tables.end(), layout.mirrorFATOffsets.begin(), layout.mirrorFATOffsets.end());
        Bytes chain(4 * clusters, 0);
        for (std::uint64_t i = 0; i < clusters; ++i)
            putLE(chain, 4 * i, i + 1 < clusters ? root + i + 1 : 0x0FFFFFFF, 4);
        for (std::uint64_t table : tables) source->write(table + 4ull * root, chain);
        // The root took clusters behind the FSInfo free count's back: mark it unknown.
        Bytes unknown(4, 0xFF);
        source->write(std::uint64_t{record.fat32FSInfoSector.value_or(1)} * record.bytesPerSector + 488, unknown);
        source.reset();
        shell("fsck.fat -n " + quoted(fat));
    }

    // Names of three shapes, so that digit runs, case and accents all count
    // in the order.
    void makeNTFS() {
        ntfs = folder / "ntfs.img";
        shell("truncate -s 256M " + quoted(ntfs) + " && mkntfs -F -f -Q -c 4096 " + quoted(ntfs));
        const fs::path mnt = folder / "mnt";
        fs::create_directories(mnt);
        shell("ntfs-3g " + quoted(ntfs) + " " + quoted(mnt));
        const std::string made = "mkdir " + quoted(mnt / "big") + " && cd " + quoted(mnt / "big") + " && seq 1 " +
                                 std::to_string(kNTFSFiles) +
                                 " | awk '{ if ($1 % 3 == 0) printf \"File %d.txt\\n\", $1;"
                                 " else if ($1 % 3 == 1) printf \"report-%d.DAT\\n\", $1;"
                                 " else printf \"\xC3\x9C" "bung_%d\\n\", $1 }' | xargs -d '\\n' touch --";
        const int status = std::system(("(" + made + ") >/dev/null 2>&1").c_str());
        shell("umount " + quoted(mnt));
        if (status != 0) throw std::runtime_error("benchmark setup failed: " + made);
    }
};

Images& images() {
    static Images made;
    return made;
}

template <typename Listing> void showFirstScreen(const Listing& listing) {
    for (std::size_t i = 0; i < kFirstScreen && i < listing.itemCount; ++i) benchmark::DoNotOptimize(listing.itemRows(i));
}

void fat32RootListing(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().fat);
    const auto record = FATBootRecord::parse(source->read(0, 512), true);
    const std::uint64_t root = record.dataAreaByteOffset();
    std::size_t listed = 0;
    for (auto _ : state) {
        const double before = ownCpuSeconds();
        FATDirectoryTableView view;
        view.slots = readFATDirectory(*source, root, 0, record, DiskFileSystemType::fat32);
        view.fat = record;
        view.fsType = DiskFileSystemType::fat32;
        view.directoryOffset = root;
        listed = view.slots.size();
        showFirstScreen(std::move(view).listing());
        state.SetIterationTime(ownCpuSeconds() - before);
    }
    if (listed != kFATEntries) state.SkipWithError("the root does not list every entry");
    state.counters["entries"] = static_cast<double>(listed);
}

void mdirRoot(benchmark::State& state) {
    const std::string command = "exec mdir -i " + quoted(images().fat) + " ::/";
    if (runCommand(command).find("F0060000") == std::string::npos) state.SkipWithError("mdir does not list the root");
    for (auto _ : state) {
        const double before = childCpuSeconds();
        benchmark::DoNotOptimize(runCommand(command + " >/dev/null").size());
        state.SetIterationTime(childCpuSeconds() - before);
    }
}

std::uint64_t bigFolderRecord(SectorSource& source, const NTFSBootRecord& boot) {
    for (const auto& entry : readNTFSDirectory(5, source, boot, 0))
        if (entry.name == "big") return entry.mftRecordNumber;
    throw std::runtime_error("no folder big in the NTFS image");
}

void ntfsFolderListing(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().ntfs);
    const auto boot = NTFSBootRecord::parse(source->read(0, 512));
    const std::uint64_t folder = bigFolderRecord(*source, boot);
    std::size_t listed = 0;
    for (auto _ : state) {
        const double before = ownCpuSeconds();
        NTFSDirectoryView view;
        view.mftRecordNumber = folder;
        view.directoryName = "big";
        view.entries = readNTFSDirectory(folder, *source, boot, 0);
        benchmark::DoNotOptimize(readMFTRecord(folder, *source, boot, 0));
        listed = view.entries.size();
        showFirstScreen(std::move(view).listing());
        state.SetIterationTime(ownCpuSeconds() - before);
    }
    if (listed != kNTFSFiles) state.SkipWithError("the folder does not list every file");
    state.counters["entries"] = static_cast<double>(listed);
}

void ntfslsFolder(benchmark::State& state) {
    const std::string command = "exec ntfsls -p /big " + quoted(images().ntfs);
    if (runCommand(command).find("report-1.DAT") == std::string::npos)
        state.SkipWithError("ntfsls does not list the folder");
    for (auto _ : state) {
        const double before = childCpuSeconds();
        benchmark::DoNotOptimize(runCommand(command + " >/dev/null").size());
        state.SetIterationTime(childCpuSeconds() - before);
    }
}

void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Repetitions(9)->ReportAggregatesOnly(true);
}

BENCHMARK(fat32RootListing)->Apply(repeated);
BENCHMARK(mdirRoot)->Apply(repeated);
BENCHMARK(ntfsFolderListing)->Apply(repeated);
BENCHMARK(ntfslsFolder)->Apply(repeated);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    // The machine may be busy: ours and the tools' repetitions take turns.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    return kx::bench::runWithRatios(count, arguments.data(),
                                    "Ratios (processor time of ours / the tool's, medians; goal: at most 1.0x):",
                                    [](const kx::bench::RatioReporter& reporter) {
        reporter.printRatio("fat32RootListing/iterations:5/repeats:9/manual_time",
                            "mdirRoot/iterations:5/repeats:9/manual_time", "", false);
        reporter.printRatio("ntfsFolderListing/iterations:5/repeats:9/manual_time",
                            "ntfslsFolder/iterations:5/repeats:9/manual_time", "", false);
    });
}
