// Whole-file reads streamed out of FAT32, exFAT, NTFS and ISO 9660 images,
// timed beside the tools that copy the same file out (mcopy, icat, ntfscat,
// osirrox), each writing to /dev/null; osirrox, which would replace a device
// node given as its target, writes to a file of the benchmark's own folder.
// Beside both runs `cat FILE > /dev/null` of a plain file of the same size,
// the page cache's own pace; all read from the page cache.
//
// The time reported is wall-clock time, since the goal is the page cache's
// bandwidth (ours within 1.25x of cat's time); cpu_s is the processor time
// (user + system) of our read or of the tool's process per iteration. The
// ratios to cat and to the tool are printed at the end. peak_rss_growth_MiB
// is how far our resident memory rose above where it stood before the read:
// it must not grow with the file. The argument is the file size in MiB
// (KX_BENCH_FILE_MIB, a comma-separated list, replaces the default 256,1024).
//
// The images (about 1.3 GB each with the default sizes) are made on first use
// in a temporary folder: mkfs.fat + mcopy, mkfs.exfat + a FUSE mount of
// exfat-fuse, mkntfs + ntfscp, xorriso. Run by hand, interleaved:
// build/bench/filesystems_fat/bench_file_streams --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include "disk/ImageFileSectorSource.h"
#include "filesystems/exfat/ExFATBootRecord.h"
#include "filesystems/exfat/ExFATDirectory.h"
#include "filesystems/fat/FATBootRecord.h"
#include "filesystems/fat/FATDirectory.h"
#include "filesystems/ntfs/NTFSBootRecord.h"
#include "filesystems/ntfs/NTFSDirectory.h"
#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

namespace fs = std::filesystem;

void shell(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("benchmark setup failed: " + command);
}

std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

std::vector<std::int64_t> fileSizesMiB() {
    std::vector<std::int64_t> sizes;
    std::stringstream list(std::getenv("KX_BENCH_FILE_MIB") ? std::getenv("KX_BENCH_FILE_MIB") : "256,1024");
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoll(item));
    return sizes;
}

std::string fileName(std::int64_t mib) { return "f" + std::to_string(mib) + ".bin"; }

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory now, in MiB.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Images {
    fs::path folder;
    std::string fat, exfat, ntfs, iso;
    std::vector<std::int64_t> sizes = fileSizesMiB();

    Images() {
        std::string pattern = (fs::temp_directory_path() / "kx-stream-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        std::int64_t total = 0;
        for (auto mib : sizes) total += mib;
        // FAT32 with 4 KiB clusters needs 65,525 clusters at least.
        const std::string megabytes = std::to_string(std::max<std::int64_t>(total + total / 8 + 64, 400));
        const fs::path content = folder / "content";
        fs::create_directories(content);
        for (auto mib : sizes)
            // Written in large blocks, as the images are rewritten below.
            shell("dd if=/dev/urandom of='" + (content / fileName(mib)).string() + "' bs=1M count=" +
                  std::to_string(mib) + " iflag=fullblock status=none");

        fat = (folder / "fat32.img").string();
        shell("truncate -s " + megabytes + "M '" + fat + "' && mkfs.fat -F 32 -s 8 '" + fat + "'");
        for (auto mib : sizes) shell("mcopy -i '" + fat + "' '" + (content / fileName(mib)).string() + "' ::/");

        exfat = (folder / "exfat.img").string();
        shell("truncate -s " + megabytes + "M '" + exfat + "' && mkfs.exfat '" + exfat + "'");
        const fs::path mnt = folder / "mnt";
        fs::create_directories(mnt);
        const std::string loop = output("losetup -f --show '" + exfat + "'");
        if (loop.empty()) throw std::runtime_error("no loop device for the exFAT image");
        const std::string device = loop.substr(0, loop.find('\n'));
        shell("mount.exfat-fuse '" + device + "' '" + mnt.string() + "'");
        for (auto mib : sizes) shell("cp '" + (content / fileName(mib)).string() + "' '" + mnt.string() + "/'");
        shell("umount '" + mnt.string() + "'; losetup -d '" + device + "'");

        ntfs = (folder / "ntfs.img").string();
        shell("truncate -s " + megabytes + "M '" + ntfs + "' && mkntfs -F -f -Q -c 4096 '" + ntfs + "'");
        for (auto mib : sizes)
            shell("ntfscp -f '" + ntfs + "' '" + (content / fileName(mib)).string() + "' " + fileName(mib));

        iso = (folder / "image.iso").string();
        shell("xorriso -as mkisofs -quiet -R -o '" + iso + "' '" + content.string() + "'");
        // How a file was written changes how fast the page cache gives it
        // back: here cat read a file written 4 KiB at a time (as mcopy and
        // ntfscp write) in 0.22 s per GiB, one written in large blocks in
        // 0.12 s. Every image is written again in large blocks, so that all
        // sides read the same kind of cache.
        for (const auto& image : {fat, exfat, ntfs, iso})
            shell("dd if='" + image + "' of='" + image + ".tmp' bs=8M conv=sparse status=none && mv '" + image + ".tmp' '" +
                  image + "'");
    }
    // The plain copy of a file that cat reads.
    std::string plain(std::int64_t mib) const { return (folder / "content" / fileName(mib)).string(); }
    ~Images() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Images& images() {
    static Images made;
    return made;
}

// Writes each piece to /dev/null, as an export writes it to its file, and
// notes how far resident memory rose.
struct NullSink {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    double baseline = residentMiB();
    double peak = 0;
    std::uint64_t pieces = 0;
    ~NullSink() { ::close(fd); }
    FileContentSink sink() {
        return [this](ByteView piece) {
            if (++pieces % 16 == 0) peak = std::max(peak, residentMiB() - baseline);
            return ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        };
    }
};

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs read once per iteration and reports its wall-clock time.
void timeOurs(benchmark::State& state, const std::function<FileStreamResult(const FileContentSink&)>& read) {
    double peak = 0;
    double cpu = 0;
    for (auto _ : state) {
        NullSink sink;
        const double before = wallSeconds(), cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto result = read(sink.sink());
        state.SetIterationTime(wallSeconds() - before);
        cpu += cpuSeconds(RUSAGE_SELF) - cpuBefore;
        if (!result.complete || result.bytesDelivered != static_cast<std::uint64_t>(state.range(0)) << 20)
            state.SkipWithError("incomplete read");
        peak = std::max(peak, sink.peak);
    }
    state.SetBytesProcessed(state.range(0) * (1 << 20) * state.iterations());
    state.counters["peak_rss_growth_MiB"] = peak;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

// Runs the tool once per iteration and reports its wall-clock time.
void timeTool(benchmark::State& state, const std::string& command) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = wallSeconds(), cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        shell(command + " >/dev/null");
        state.SetIterationTime(wallSeconds() - before);
        cpu += cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    }
    state.SetBytesProcessed(state.range(0) * (1 << 20) * state.iterations());
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Cat(benchmark::State& state) { timeTool(state, "exec cat '" + images().plain(state.range(0)) + "'"); }

void BM_StreamFAT32(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().fat);
    const auto record = FATBootRecord::parse(source->read(0, 512), true);
    const std::uint64_t root =
        record.dataAreaByteOffset() + std::uint64_t{*record.fat32RootDirCluster - 2} * record.sectorsPerCluster * 512;
    FATDirectoryEntry file;
    for (const auto& slot : readFATDirectory(*source, root, 0, record, DiskFileSystemType::fat32))
        if (slot.entry() && slot.entry()->shortName == fileName(state.range(0))) file = *slot.entry();
    timeOurs(state, [&](const FileContentSink& sink) {
        return streamFATFile(*source, file, 0, record, DiskFileSystemType::fat32, root, sink);
    });
}

void BM_Mcopy(benchmark::State& state) {
    timeTool(state, "mcopy -n -i '" + images().fat + "' ::/" + fileName(state.range(0)) + " -");
}

void BM_StreamExFAT(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().exfat);
    const auto record = ExFATBootRecord::parse(source->read(0, 512));
    const auto root = readExFATClusterChain(*source, record.firstClusterOfRootDirectory, false, 0, record, 0);
    std::optional<ExFATDirectoryEntry> file;
    for (const auto& r : readExFATDirectory(root.bytes, *record.validClusterByteSize(), root.clusterOffsets))
        if (r.fileSet() && r.fileSet()->directoryEntry() && r.fileSet()->directoryEntry()->name == fileName(state.range(0)))
            file = *r.fileSet()->directoryEntry();
    if (!file) throw std::runtime_error("no exFAT file");
    timeOurs(state, [&](const FileContentSink& sink) {
        return streamExFATFile(*source, file->firstCluster, file->noFatChain, file->dataLength, record, 0, sink);
    });
}

void BM_Icat(benchmark::State& state) {
    const std::string inode = output("ifind -f exfat -n /" + fileName(state.range(0)) + " '" + images().exfat + "'");
    timeTool(state, "icat -f exfat '" + images().exfat + "' " + inode.substr(0, inode.find('\n')));
}

void BM_StreamNTFS(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().ntfs);
    const auto boot = NTFSBootRecord::parse(source->read(0, 512));
    std::uint64_t recordNumber = 0;
    for (const auto& entry : readNTFSDirectory(5, *source, boot, 0))
        if (entry.name == fileName(state.range(0))) recordNumber = entry.mftRecordNumber;
    const auto records = readNTFSFileRecords(recordNumber, *source, boot, 0);
    const auto stream = ntfsAttributeStream(records, 0x80, "");
    if (!stream) throw std::runtime_error("no NTFS runs");
    timeOurs(state, [&](const FileContentSink& sink) -> FileStreamResult {
        return streamNTFSStream(*source, *stream, boot.clusterByteSize(), 0, 0,
                                static_cast<std::uint64_t>(state.range(0)) << 20, sink);
    });
}

void BM_Ntfscat(benchmark::State& state) {
    timeTool(state, "ntfscat '" + images().ntfs + "' " + fileName(state.range(0)));
}

void BM_StreamISO(benchmark::State& state) {
    auto source = ImageFileSectorSource::open(images().iso, 2048);
    const auto primary = readISO9660PrimaryVolumeDescriptor(*source);
    if (!primary) throw std::runtime_error("no ISO descriptor");
    std::string wanted = fileName(state.range(0));
    for (auto& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::optional<ISO9660DirectoryEntry> file;
    for (const auto& entry : readISO9660Directory(*source, primary->rootEntryFirstDataSector,
                                                  primary->rootEntrySizeOfData, primary->sizeOfSector, 0, false))
        if (entry.name.starts_with(wanted)) file = entry;
    if (!file) throw std::runtime_error("no ISO file");
    timeOurs(state, [&](const FileContentSink& sink) {
        return streamISO9660File(*source, file->extentLBA, file->dataSize, primary->sizeOfSector, sink);
    });
}

void BM_Osirrox(benchmark::State& state) {
    const std::string target = (images().folder / "extracted.bin").string();
    timeTool(state, "rm -f '" + target + "' && osirrox -indev '" + images().iso + "' -extract /" + fileName(state.range(0)) +
                        " '" + target + "' && rm -f '" + target + "'");
}

void sizes(benchmark::internal::Benchmark* b) {
    for (auto mib : fileSizesMiB()) b->Arg(mib);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

BENCHMARK(BM_StreamFAT32)->Apply(sizes);
BENCHMARK(BM_Mcopy)->Apply(sizes);
BENCHMARK(BM_StreamExFAT)->Apply(sizes);
BENCHMARK(BM_Icat)->Apply(sizes);
BENCHMARK(BM_StreamNTFS)->Apply(sizes);
BENCHMARK(BM_Ntfscat)->Apply(sizes);
BENCHMARK(BM_StreamISO)->Apply(sizes);
BENCHMARK(BM_Osirrox)->Apply(sizes);
BENCHMARK(BM_Cat)->Apply(sizes);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Ratios (wall-clock time; goal: ours at most 1.25x cat's):",
                                    [](const kx::bench::RatioReporter& reporter) {
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_StreamFAT32", "BM_Mcopy"}, {"BM_StreamExFAT", "BM_Icat"},
            {"BM_StreamNTFS", "BM_Ntfscat"}, {"BM_StreamISO", "BM_Osirrox"}};
        for (const auto mib : kx::fileSizesMiB()) {
            const std::string suffix = "/" + std::to_string(mib) + "/iterations:3/manual_time";
            for (const auto& [ours, tool] : pairs) {
                reporter.printRatio(ours + suffix, "BM_Cat" + suffix, "", false);
                reporter.printRatio(tool + suffix, "BM_Cat" + suffix, "", false);
                reporter.printRatio(ours + suffix, tool + suffix, "", false);
            }
        }
    });
}
