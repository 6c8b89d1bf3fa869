// Copying a large file out of an ISO image (the finder's copy-out, through
// ISOEntryExporter) beside osirrox extracting the same file, each into a file
// of the benchmark's own folder, interleaved in one loop. Each side's time is
// its processor time (user + system): ours of this process, osirrox's of the
// child. Beside both, cat copies the whole image into a file the same way
// (`cat IMG > FILE`; the image is the file and a few blocks more), the
// system's own pace for such a copy. The image is read once first, so all
// read from the page cache.
// KX_BENCH_ISO_MIB sets the file's size (default 1024). Run by hand:
//   build/bench/session/bench_iso_copy_out --benchmark_repetitions=5

#include "BenchCommand.h"
#include "RatioReporter.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660PrimaryVolumeDescriptor.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "session/ISOEntryExporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kx {
namespace {

namespace fs = std::filesystem;
using bench::childCpuSeconds;
using bench::ownCpuSeconds;

void shell(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("benchmark step failed: " + command);
}

std::uint64_t fileMiB() {
    const char* mib = std::getenv("KX_BENCH_ISO_MIB");
    return mib ? std::max<std::uint64_t>(1, std::strtoull(mib, nullptr, 10)) : 1024;
}

struct Image {
    fs::path folder;
    fs::path iso;
    fs::path out;  // where each side writes its copy
    ISO9660DirectoryEntry entry;
    std::uint16_t sectorSize = 2048;

    Image() {
        std::string pattern = (fs::temp_directory_path() / "kx-iso-copy-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder = pattern;
        out = folder / "out";
        fs::create_directories(out);
        fs::create_directories(folder / "content");
        shell("head -c " + std::to_string(fileMiB()) + "M /dev/urandom > '" + (folder / "content" / "BIG.BIN").string() + "'");
        iso = folder / "image.iso";
        shell("xorriso -as mkisofs -quiet -R -o '" + iso.string() + "' '" + (folder / "content").string() + "'");
        fs::remove_all(folder / "content");
        shell("cat '" + iso.string() + "' > '" + (out / "warm").string() + "'");
        fs::remove(out / "warm");
        auto source = ImageFileSectorSource::open(iso, 2048);
        const auto primary = source ? readISO9660PrimaryVolumeDescriptor(*source) : std::nullopt;
        if (!primary) throw std::runtime_error("no ISO descriptor");
        sectorSize = primary->sizeOfSector;
        for (const auto& e : readISO9660Directory(*source, primary->rootEntryFirstDataSector, primary->rootEntrySizeOfData,
                                                  primary->sizeOfSector, 0, false))
            if (e.name.starts_with("BIG.BIN")) entry = e;
        if (entry.dataSize == 0) throw std::runtime_error("no file in the image");
    }
    ~Image() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Image& image() {
    static Image made;
    return made;
}

void clearOut() {
    for (const auto& e : fs::directory_iterator(image().out)) fs::remove_all(e.path());
}

void BM_CopyOut(benchmark::State& state) {
    auto& im = image();
    auto source = ImageFileSectorSource::open(im.iso, 2048);
    for (auto _ : state) {
        clearOut();
        const double before = ownCpuSeconds();
        const auto copy = ISOEntryExporter(*source, {im.sectorSize, false, nullptr, {}}).exportInto(im.entry, im.out);
        state.SetIterationTime(ownCpuSeconds() - before);
        if (!copy || fs::file_size(*copy) != im.entry.dataSize) state.SkipWithError("the copy failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * im.entry.dataSize));
}

void BM_Osirrox(benchmark::State& state) {
    auto& im = image();
    const std::string target = (im.out / "BIG.BIN").string();
    for (auto _ : state) {
        clearOut();
        const double before = childCpuSeconds();
        shell("osirrox -indev '" + im.iso.string() + "' -extract /BIG.BIN '" + target + "'");
        state.SetIterationTime(childCpuSeconds() - before);
        if (fs::file_size(target) != im.entry.dataSize) state.SkipWithError("osirrox wrote something else");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * im.entry.dataSize));
}

void BM_CatImage(benchmark::State& state) {
    auto& im = image();
    const std::string command = "cat '" + im.iso.string() + "' > '" + (im.out / "copy").string() + "'";
    for (auto _ : state) {
        clearOut();
        const double before = childCpuSeconds();
        shell(command);
        state.SetIterationTime(childCpuSeconds() - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * im.entry.dataSize));
}

BENCHMARK(BM_CopyOut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Osirrox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CatImage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Ratios (processor time of ours / osirrox's / cat's):",
                                    [](const kx::bench::RatioReporter& reporter) {
        const std::string suffix = "/iterations:3/manual_time";
        reporter.printRatio("BM_CopyOut" + suffix, "BM_Osirrox" + suffix, "goal <= 1.0x", false);
        reporter.printRatio("BM_CopyOut" + suffix, "BM_CatImage" + suffix, "goal <= 1.25x", false);
        reporter.printRatio("BM_Osirrox" + suffix, "BM_CatImage" + suffix, "", false);
    });
}
