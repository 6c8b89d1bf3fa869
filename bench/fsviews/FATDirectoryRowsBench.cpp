// The rows of a 10,000-entry FAT32 folder: the listing and the first screen
// of rows (goal: under 200 ms), against building every node up front.
#include "filesystems/fat/FATDirectory.h"
#include "fsviews/FATDirectoryTableView.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kEntries = 10000;
constexpr std::size_t kFirstScreen = 60;

// Builds the folder in memory as raw 32-byte short-name slots and runs them through the real slot
// parser, so no disk image is needed.
kx::FATDirectoryTableView bigFolder() {
    kx::Bytes bytes;
    for (int i = 0; i < kEntries; ++i) {
        kx::Bytes slot(32, 0x20);
        // Eleven characters, such as "F0000042BIN", plus the terminator, which is not copied into
        // the slot.
        char name[12];
        std::snprintf(name, sizeof name, "F%07dBIN", i);
        std::copy(name, name + 11, slot.begin());
        slot[11] = 0x20;
        std::fill(slot.begin() + 12, slot.end(), 0);
        // The first cluster, low byte first: i = 300 gives 303, stored as 2F 01. The highest,
        // 10002, fits these 16 bits, so the high half stays zero.
        slot[26] = std::uint8_t(3 + i);
        slot[27] = std::uint8_t((3 + i) >> 8);
        slot[28] = 100;
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    }
    kx::FATDirectoryTableView view;
    view.slots = kx::parseFATDirectorySlots(bytes, true, [](std::uint64_t at) { return 0x100000 + at; });
    view.fat.bytesPerSector = 512;
    view.fat.sectorsPerCluster = 8;
    view.fat.reservedSectors = 32;
    view.fat.numberOfFATs = 2;
    // 1000 sectors hold 128,000 four-byte entries, enough for cluster 10002.
    view.fat.sectorsPerFAT = 1000;
    view.fsType = kx::DiskFileSystemType::fat32;
    view.isEditable = true;
    return view;
}

void firstScreenOfRows(benchmark::State& state) {
    const auto view = bigFolder();
    for (auto _ : state) {
        // The listing is made anew in each iteration, so its cost counts along with that of the 60
        // rows.
        const auto listing = view.listing();
        for (std::size_t i = 0; i < kFirstScreen && i < listing.itemCount; ++i)
            benchmark::DoNotOptimize(listing.itemRows(i));
    }
}
BENCHMARK(firstScreenOfRows)->Unit(benchmark::kMillisecond);

// The baseline: same folder, but nodes() is asked for the complete result instead of one screen.
void everyNodeUpFront(benchmark::State& state) {
    const auto view = bigFolder();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.listing().nodes());
}
BENCHMARK(everyNodeUpFront)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
