// Listing big folders the way a directory screen does (the session's read,
// the view's listing and the rows of the first screen), beside the format's
// own tools on the same images in the same run: a FAT32 root of 60,000
// entries against `mdir -i IMG ::/`, three NTFS folders against
// `ntfsls -p /FOLDER IMG`: /big (20,000 names of three Latin shapes), /mixed
// (24,000 names mixing Latin, Cyrillic, Greek, CJK and Arabic words with
// digits and punctuation) and /latin (24,000 random Latin names). Each side's
// time is its processor time (ours of this process, the tool's of its child
// processes); the medians of interleaved repetitions give the ratios printed
// at the end (goal: at most 1.0x). An NTFS folder is listed twice over:
// repeated in this process, and as the first listing of a process of its own
// (this program started again with --list-once, timing its listing), which
// pays for what is made once per process.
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
#include "FolderNames.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
// The NTFS folders: name and number of files.
struct NTFSFolder {
    const char* name;
    int files;
};
constexpr NTFSFolder kNTFSFolders[] = {{"big", 20000}, {"mixed", 24000}, {"latin", 24000}};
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

    // /big: names of three shapes, so that digit runs, case and accents all
    // count in the order. /mixed and /latin: seeded random names.
    void makeNTFS() {
        ntfs = folder / "ntfs.img";
        shell("truncate -s 512M " + quoted(ntfs) + " && mkntfs -F -f -Q -c 4096 " + quoted(ntfs));
        const fs::path mnt = folder / "mnt";
        fs::create_directories(mnt);
        shell("ntfs-3g " + quoted(ntfs) + " " + quoted(mnt));
        const std::string big = "mkdir " + quoted(mnt / "big") + " && cd " + quoted(mnt / "big") + " && seq 1 " +
                                std::to_string(kNTFSFolders[0].files) +
                                " | awk '{ if ($1 % 3 == 0) printf \"File %d.txt\\n\", $1;"
                                " else if ($1 % 3 == 1) printf \"report-%d.DAT\\n\", $1;"
                                " else printf \"\xC3\x9C" "bung_%d\\n\", $1 }' | xargs -d '\\n' touch --";
        int status = std::system(("(" + big + ") >/dev/null 2>&1").c_str());
        for (const bool mixed : {true, false}) {
            if (status != 0) break;
            const NTFSFolder& made = kNTFSFolders[mixed ? 1 : 2];
            const fs::path list = folder / (std::string(made.name) + ".names");
            std::ofstream(list) << randomNames(made.files, mixed);
            const std::string touch = "mkdir " + quoted(mnt / made.name) + " && cd " + quoted(mnt / made.name) +
                                      " && xargs -d '\\n' touch -- < " + quoted(list);
            status = std::system(("(" + touch + ") >/dev/null 2>&1").c_str());
        }
        shell("umount " + quoted(mnt));
        if (status != 0) throw std::runtime_error("benchmark setup failed: the NTFS folders");
    }

    // Distinct names, one a line.
    static std::string randomNames(int count, bool mixed) {
        std::string text;
        for (const std::string& name : bench::randomFolderNames(count, mixed)) text += name + "\n";
        return text;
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

std::uint64_t folderRecord(SectorSource& source, const NTFSBootRecord& boot, const std::string& name) {
    for (const auto& entry : readNTFSDirectory(5, source, boot, 0))
        if (entry.name == name) return entry.mftRecordNumber;
    throw std::runtime_error("no folder " + name + " in the NTFS image");
}

// One listing as the directory screen makes it; answers the entries listed.
std::size_t listNTFSFolder(SectorSource& source, const NTFSBootRecord& boot, std::uint64_t folder, const char* name) {
    NTFSDirectoryView view;
    view.mftRecordNumber = folder;
    view.directoryName = name;
    view.entries = readNTFSDirectory(folder, source, boot, 0);
    benchmark::DoNotOptimize(readMFTRecord(folder, source, boot, 0));
    const std::size_t listed = view.entries.size();
    showFirstScreen(std::move(view).listing());
    return listed;
}

void ntfsFolderListing(benchmark::State& state) {
    const NTFSFolder& folder = kNTFSFolders[state.range(0)];
    auto source = ImageFileSectorSource::open(images().ntfs);
    const auto boot = NTFSBootRecord::parse(source->read(0, 512));
    const std::uint64_t record = folderRecord(*source, boot, folder.name);
    std::size_t listed = 0;
    for (auto _ : state) {
        const double before = ownCpuSeconds();
        listed = listNTFSFolder(*source, boot, record, folder.name);
        state.SetIterationTime(ownCpuSeconds() - before);
    }
    if (listed != static_cast<std::size_t>(folder.files)) state.SkipWithError("the folder does not list every file");
    state.counters["entries"] = static_cast<double>(listed);
}

// The first listing of a process: this program again, listing once and
// saying the processor time the listing took there (what is made once per
// process included, the start of the program not).
void ntfsFirstListing(benchmark::State& state) {
    const NTFSFolder& folder = kNTFSFolders[state.range(0)];
    const std::string command = "exec " + quoted(fs::read_symlink("/proc/self/exe")) + " --list-once " +
                                quoted(images().ntfs) + " " + folder.name;
    for (auto _ : state) {
        const std::string said = runCommand(command);
        std::size_t listed = 0;
        double seconds = 0;
        if (std::sscanf(said.c_str(), "%zu %lf", &listed, &seconds) != 2 || listed != static_cast<std::size_t>(folder.files)) {
            state.SkipWithError("the folder does not list every file");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void ntfslsFolder(benchmark::State& state) {
    const NTFSFolder& folder = kNTFSFolders[state.range(0)];
    const std::string command = "exec ntfsls -p /" + std::string(folder.name) + " " + quoted(images().ntfs);
    const std::string listing = runCommand(command);
    // Its listing begins with the folder itself, ".".
    if (std::count(listing.begin(), listing.end(), '\n') != folder.files + 1)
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
BENCHMARK(ntfsFolderListing)->Apply(repeated)->DenseRange(0, 2);
BENCHMARK(ntfsFirstListing)->Apply(repeated)->DenseRange(0, 2);
BENCHMARK(ntfslsFolder)->Apply(repeated)->DenseRange(0, 2);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--list-once") == 0) {
        auto source = kx::ImageFileSectorSource::open(argv[2]);
        if (!source) return 1;
        const double before = kx::bench::ownCpuSeconds();
        const auto boot = kx::NTFSBootRecord::parse(source->read(0, 512));
        const std::size_t listed = kx::listNTFSFolder(*source, boot, kx::folderRecord(*source, boot, argv[3]), argv[3]);
        std::printf("%zu %.6f\n", listed, kx::bench::ownCpuSeconds() - before);
        return 0;
    }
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
        for (const auto& folder : kx::kNTFSFolders) {
            const std::string arg = std::to_string(&folder - kx::kNTFSFolders);
            std::printf("NTFS /%s:\n", folder.name);
            reporter.printRatio("ntfsFolderListing/" + arg + "/iterations:5/repeats:9/manual_time",
                                "ntfslsFolder/" + arg + "/iterations:5/repeats:9/manual_time", "(repeated)", false);
            reporter.printRatio("ntfsFirstListing/" + arg + "/iterations:5/repeats:9/manual_time",
                                "ntfslsFolder/" + arg + "/iterations:5/repeats:9/manual_time", "(first in a process)", false);
        }
    });
}
