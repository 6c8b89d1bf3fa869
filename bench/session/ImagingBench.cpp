// Imaging an image file through the session's copier beside "dd bs=16M"
// (plain, and with conv=fsync, since the copier synchronizes before it
// renames) of the same file in the same run, and beside cat: reading the
// file alone (`cat IMG > /dev/null`, the page cache's pace) and copying it
// the same way as the copier does (`cat IMG > COPY` and `sync COPY`). The
// file size defaults to 2 GiB; KX_IMAGING_BENCH_MIB sets another. Run
// interleaved: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "disk/ImageFileSectorSource.h"
#include "session/DiskImageCopier.h"

#include "CatBaseline.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kx {
namespace {

std::uint64_t imageBytes() {
    const char* mib = std::getenv("KX_IMAGING_BENCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 2048) << 20;
}

struct BenchImage {
    std::filesystem::path folder;
    std::filesystem::path image;
    std::filesystem::path copy;

    BenchImage() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-imaging-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        image = folder / "disk.img";
        copy = folder / "copy.img";
        std::ofstream out(image, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i < imageBytes() >> 20; ++i) {
            for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>(i * 131 + k);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // Nothing of the making is left to flush while the copies run.
        ::sync();
    }
    ~BenchImage() { std::filesystem::remove_all(folder); }
};

BenchImage& benchImage() {
    static BenchImage image;
    return image;
}

void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageBytes()));
}

void BM_ImagingCopier(benchmark::State& state) {
    auto& bench = benchImage();
    auto source = ImageFileSectorSource::open(bench.image, 512);
    CancelFlag never;
    for (auto _ : state) {
        auto result = DiskImageCopier::copy(*source, bench.image, bench.copy, never, {});
        if (result.outcome != DiskImageCopier::Outcome::succeeded) state.SkipWithError(result.failureText.c_str());
        std::filesystem::remove(bench.copy);
    }
    setThroughput(state);
}

void runDD(benchmark::State& state, const std::string& extra) {
    auto& bench = benchImage();
    const std::string command = "dd if='" + bench.image.string() + "' of='" + bench.copy.string() +
                                "' bs=16M status=none" + extra;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
        std::filesystem::remove(bench.copy);
    }
    setThroughput(state);
}

void BM_DD(benchmark::State& state) { runDD(state, ""); }
void BM_DDFsync(benchmark::State& state) { runDD(state, " conv=fsync"); }

void BM_CatToNull(benchmark::State& state) {
    bench::timeCat(state, {benchImage().image.string()});
    setThroughput(state);
}

void BM_CatToFileSynced(benchmark::State& state) {
    auto& bench = benchImage();
    const std::string command =
        "cat '" + bench.image.string() + "' > '" + bench.copy.string() + "' && sync '" + bench.copy.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
        std::filesystem::remove(bench.copy);
    }
    setThroughput(state);
}

BENCHMARK(BM_DD)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImagingCopier)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DDFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CatToFileSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Ratios (wall-clock time):", [](const kx::bench::RatioReporter& r) {
        const std::string suffix = "/iterations:3/real_time";
        r.printRatio("BM_ImagingCopier" + suffix, "BM_CatToFileSynced" + suffix, "goal <= 1.25x", false);
        r.printRatio("BM_DDFsync" + suffix, "BM_CatToFileSynced" + suffix, "", false);
        r.printRatio("BM_ImagingCopier" + suffix, "BM_DDFsync" + suffix, "", false);
        r.printRatio("BM_ImagingCopier" + suffix, "BM_CatToNull" + suffix, "(reading alone)", false);
    });
}
