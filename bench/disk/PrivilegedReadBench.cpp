// Bulk reads of the privileged disk source beside a shell pipe "dd | cat" of
// the same bytes, with the same stand-in for sudo on both sides. Each run
// also reports the growth of this process's peak memory ("peak_MiB").

#include "disk/PrivilegedDeviceSectorSource.h"

#include "FakeDiskTools.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace kx {
namespace {

constexpr std::uint64_t kReadBytes = 256u << 20;
constexpr const char* kPassword = "bench password";

// Resets the peak resident size to the present one and answers it, in KiB.
long resetPeakMemory() {
    // Writing 5 sets VmHWM back to the present VmRSS. The temporary stream closes at the end of
    // the statement, so the reset is done before status is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    // stol skips the blanks after the label and stops at the unit: "VmRSS:   20480 kB" gives
    // 20480.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

long peakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct BenchDisk {
    std::filesystem::path folder;
    std::string image;
    std::string sudo;
    std::shared_ptr<PrivilegedDeviceSectorSource> source;

    BenchDisk() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-disk-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        image = (folder / "disk.img").string();
        {
            std::ofstream out(image, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::uint64_t i = 0; i < kReadBytes >> 20; ++i) {
                // The odd factor 131 gives each of the 256 blocks its own starting byte, so no two
                // are alike; byte 3 of block 2 is (262 + 21) & 0xff = 27.
                for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>((i * 131 + k * 7) & 0xff);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        // Takes the password line and runs dd, as sudo does for a user with the right.
        sudo = (folder / "sudo").string();
        // shift 3 drops -S, -p and the empty prompt, leaving dd and its arguments for exec; a
        // caller that passes a different number of options would break this.
        std::ofstream(sudo) << "#!/bin/sh\nIFS= read -r _\nshift 3\nexec \"$@\"\n";
        ::chmod(sudo.c_str(), 0700);

        DiskDevice device;
        device.bsdName = "benchdisk";
        device.size = kReadBytes;
        device.blockSize = 512;
        PrivilegedDeviceSectorSource::Options options;
        options.sudoPath = sudo;
        options.utility = std::make_shared<test::FileBackedDiskUtility>(std::make_shared<SystemToolRunner>(), DiskToolPaths{},
                                                                        device.bsdName, image);
        source = PrivilegedDeviceSectorSource::create(device, SecretText(kPassword), options);
    }

    ~BenchDisk() {
        // The source goes first, while the image and script it was given still exist; left to
        // member destruction, it would outlive the folder.
        source.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

BenchDisk& disk() {
    static BenchDisk shared;
    return shared;
}

// before is the resident size at the reset, so the counter shows growth only: from 20480 to 282624
// KiB is 256 MiB.
void reportMemory(benchmark::State& state, long before) {
    state.counters["peak_MiB"] = static_cast<double>(peakMemory() - before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
}

void BM_ReadUncached(benchmark::State& state) {
    auto& bench = disk();
    // Taken after disk(), so that building the image on first use does not count as growth.
    long before = resetPeakMemory();
    for (auto _ : state) {
        // All 256 MiB come back in one buffer, so peak_MiB includes it, unlike in the streaming
        // run.
        Bytes bytes = bench.source->readUncached(0, static_cast<std::int64_t>(kReadBytes));
        if (bytes.size() != kReadBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(bytes.data());
    }
    reportMemory(state, before);
}
BENCHMARK(BM_ReadUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

// Imaging's path: one piece in memory at a time.
void BM_ReadStreaming(benchmark::State& state) {
    auto& bench = disk();
    const auto pieceSize = static_cast<std::size_t>(state.range(0));
    long before = resetPeakMemory();
    for (auto _ : state) {
        auto read = bench.source->readStreaming(0, kReadBytes, [](ByteView piece) {
            benchmark::DoNotOptimize(piece.data());
            return true;
        }, pieceSize);
        if (read.byteCount != kReadBytes || read.failure) state.SkipWithError("short read");
    }
    reportMemory(state, before);
}
BENCHMARK(BM_ReadStreaming)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same dd through the same stand-in, its output read by cat.
void BM_ShellPipeDdCat(benchmark::State& state) {
    auto& bench = disk();
    const std::string line = std::string(kPassword) + "\n";
    ChildProcess::Request request;
    request.program = "/bin/sh";
    // count is 256 blocks of 1 MiB, the same bytes as the other two runs read. The data goes from
    // dd to cat outside this process, so peak_MiB leaves out their memory.
    request.arguments = {"-c", "'" + bench.sudo + "' -S -p '' /bin/dd -- if='" + bench.image + "' bs=1048576 skip=0 count=" +
                                   std::to_string(kReadBytes >> 20) + " 2>/dev/null | cat >/dev/null"};
    request.standardInput = ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    request.captureStandardOutput = false;
    long before = resetPeakMemory();
    for (auto _ : state)
        if (!ChildProcess::run(request).succeeded()) state.SkipWithError("dd | cat failed");
    reportMemory(state, before);
}
// Wall-clock time, since the work is done in child processes that this process's own processor
// time leaves out.
BENCHMARK(BM_ShellPipeDdCat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kx

BENCHMARK_MAIN();
