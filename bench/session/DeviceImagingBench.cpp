// Imaging a disk through the session's copier beside
// "sudo dd iflag=direct conv=fsync bs=1M" of the same disk into a file of the
// same folder, interleaved in one run, with a warm and with a cold cache.
// The disk is a loop device over a file in the bench's own temporary folder
// (the bench runs as root); when no loop device can be made, the file itself
// stands for the disk, and the output says so. sudo is a stand-in that takes
// the password line and runs dd, on both sides. The cold runs empty the page
// cache before each copy; when the system refuses that, they are skipped
// with a message.
//
// Counters: dd_s and ours_s are the mean seconds per copy, speed_vs_dd is
// dd's time over ours (1.0 or more: as fast as dd or faster), cpu_vs_dd our
// CPU time (this process and its children) over dd's. "streamed" is the way
// through a pipe that the copier took before, for comparison.
// The disk's size defaults to 1 GiB; KX_DEVICE_IMAGING_BENCH_MIB sets another.
// On a shared machine one run's figures can be 20% off either way: compare
// the medians of --benchmark_repetitions=4 or more.

#include "disk/ChildProcess.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "foundation/WriteFully.h"
#include "session/DiskImageCopier.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

constexpr const char* kPassword = "bench password";

std::uint64_t diskBytes() {
    const char* mib = std::getenv("KX_DEVICE_IMAGING_BENCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

// Vouches for the one name the bench uses.
class BenchDiskUtility final : public DiskUtility {
public:
    explicit BenchDiskUtility(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> devicePathForName(const std::string& name) override {
        return name == "benchdisk" ? std::optional(path_) : std::nullopt;
    }

private:
    std::string path_;
};

std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        if (::pclose(pipe) != 0) return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct BenchDisk {
    std::filesystem::path folder;
    std::string image;
    std::string device;  // the loop device, else the image
    std::string sudo;
    std::shared_ptr<PrivilegedDeviceSectorSource> source;
    bool loop = false;

    BenchDisk() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-device-imaging-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        image = (folder / "disk.img").string();
        {
            std::ofstream out(image, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::uint64_t i = 0; i < diskBytes() >> 20; ++i) {
                for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i * 131 + k);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        ::sync();
        device = commandOutput("losetup -f --show '" + image + "' 2>/dev/null");
        loop = device.rfind("/dev/loop", 0) == 0;
        if (!loop) device = image;
        std::cout << "disk: " << (loop ? device + " (loop device over " + image + ")" : image + " (no loop device here)")
                  << ", " << (diskBytes() >> 20) << " MiB\n";

        sudo = (folder / "sudo").string();
        std::ofstream(sudo) << "#!/bin/sh\nIFS= read -r _\nshift 3\nexec \"$@\"\n";
        ::chmod(sudo.c_str(), 0700);

        DiskDevice disk;
        disk.bsdName = "benchdisk";
        disk.size = diskBytes();
        disk.blockSize = 512;
        PrivilegedDeviceSectorSource::Options options;
        options.sudoPath = sudo;
        options.utility = std::make_shared<BenchDiskUtility>(device);
        source = PrivilegedDeviceSectorSource::create(disk, SecretText(kPassword), options);
    }

    ~BenchDisk() {
        source.reset();
        if (loop) std::system(("losetup -d '" + device + "'").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

BenchDisk& disk() {
    static BenchDisk shared;
    return shared;
}

double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

bool dropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3" << std::flush;
    return drop.good();
}

// Reads the disk's backing file once, so its bytes are in the page cache.
void warmCache(const BenchDisk& bench) {
    const int fd = ::open(bench.image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    auto buffer = std::make_unique_for_overwrite<char[]>(1 << 20);
    while (::read(fd, buffer.get(), 1 << 20) > 0) {
    }
    ::close(fd);
}

struct Timed {
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

template <typename Run>
Timed timed(Run&& run) {
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Timed t;
    t.ok = run();
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = cpuSeconds() - cpuBefore;
    return t;
}

bool runDD(const BenchDisk& bench, const std::filesystem::path& to) {
    const std::string line = std::string(kPassword) + "\n";
    ChildProcess::Request request;
    request.program = bench.sudo;
    request.arguments = {"-S", "-p", "", "/bin/dd", "--", "if=" + bench.device, "of=" + to.string(), "bs=1048576",
                         "iflag=direct", "conv=fsync", "status=none"};
    request.standardInput = ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    request.captureStandardOutput = false;
    return ChildProcess::run(request).succeeded();
}

// The way the copier went before: dd's output through a pipe, written
// again by this process.
bool runStreamed(BenchDisk& bench, const std::filesystem::path& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int error = 0;
    auto read = bench.source->readStreaming(0, diskBytes(), [&](ByteView piece) { return (error = writeFully(fd, piece)) == 0; });
    const bool ok = !error && !read.failure && read.byteCount == diskBytes() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool runCopier(BenchDisk& bench, const std::filesystem::path& to) {
    CancelFlag never;
    return DiskImageCopier::copy(*bench.source, bench.device, to, never, {}).outcome == DiskImageCopier::Outcome::succeeded;
}

// range(0): 0 the copier, 1 the former streamed way; range(1): 1 for a cold cache.
void BM_DeviceImaging(benchmark::State& state) {
    auto& bench = disk();
    const bool streamed = state.range(0) == 1;
    const bool cold = state.range(1) == 1;
    state.SetLabel(std::string(streamed ? "streamed" : "copier") + (cold ? ", cold cache" : ", warm cache"));
    const auto ours = bench.folder / "ours.img";
    const auto theirs = bench.folder / "dd.img";
    Timed sumOurs, sumDD;
    std::int64_t round = 0;
    for (auto _ : state) {
        Timed mine, peer;
        // Turns about, so neither side always finds the other's dirty pages.
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            if (cold && !dropCaches()) {
                state.SkipWithError("the page cache cannot be emptied here (/proc/sys/vm/drop_caches)");
                return;
            }
            if (!cold) warmCache(bench);
            if (oursNow)
                mine = timed([&] { return streamed ? runStreamed(bench, ours) : runCopier(bench, ours); });
            else
                peer = timed([&] { return runDD(bench, theirs); });
        }
        ++round;
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        if (!mine.ok || !peer.ok) {
            state.SkipWithError(mine.ok ? "dd failed" : "the copy failed");
            return;
        }
        state.SetIterationTime(mine.seconds);
        sumOurs.seconds += mine.seconds;
        sumOurs.cpu += mine.cpu;
        sumDD.seconds += peer.seconds;
        sumDD.cpu += peer.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = sumOurs.seconds / n;
    state.counters["dd_s"] = sumDD.seconds / n;
    state.counters["speed_vs_dd"] = sumDD.seconds / sumOurs.seconds;
    state.counters["cpu_vs_dd"] = sumOurs.cpu / sumDD.cpu;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * diskBytes()));
}

BENCHMARK(BM_DeviceImaging)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
} // namespace kx

BENCHMARK_MAIN();
