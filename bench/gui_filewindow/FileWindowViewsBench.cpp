// One scroll frame of the bitmap and diff views over 2 GiB files: the cost
// must not grow with the file. A frame is a jump to a random place, the
// render of what is then on screen (run at once here, in the background in
// the program) and the paint. Goal: under 16 ms per frame.
#include "document/GeneralDocumentModel.h"
#include "document/DiffModel.h"
#include "document/DocumentFile.h"
#include "document/HexSearchState.h"
#include "pasteboard/MemoryPasteboard.h"
#include "filewindow/BitmapView.h"
#include "filewindow/DiffView.h"
#include "filewindow/DocumentModelAdapter.h"
#include "filewindow/FileWindowModel.h"
#include "foundation/ManualExecutor.h"
#include "hexview/HexFont.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

// Times scrolling through sparse files in the bitmap and diff views, painting into a QImage with
// no visible window. The bitmap benchmarks differ in pixel format, palette and step, and share one
// loop: move the scroll bar, paint, run the work queued on the window's executor, paint again. The
// diff benchmark goes to byte offsets instead and paints once per frame. Files, views and images
// are made before the timed loops, and the QApplication has to exist before the first view.
constexpr std::int64_t kFileSize = std::int64_t{2} << 30;

QApplication& app() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so all three
    // are static.
    static int argc = 1;
    static char name[] = "bench_gui_filewindow";
    static char* argv[] = {name, nullptr};
    // The initializer runs once, on the first call. The platform variable has to be set before the
    // constructor, which picks the platform plugin; a value from the environment wins. The
    // instance is never deleted.
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        kx::installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// A 2 GiB file with a few megabytes of random bytes at its start and end;
// the rest is a hole, read as zeros.
std::filesystem::path bigFile(const char* name, unsigned seed) {
    const auto path = std::filesystem::temp_directory_path() / name;
    // O_TRUNC drops what an earlier run left, so that the middle becomes a hole again.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::mt19937 random(seed);
    // The same 4 MiB block goes to both ends: the second copy starts at 2,147,483,648 - 4,194,304
    // = 2,143,289,344 and ends exactly at kFileSize.
    std::vector<std::uint8_t> block(std::size_t{4} << 20);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    (void)!::pwrite(fd, block.data(), block.size(), 0);
    (void)!::pwrite(fd, block.data(), block.size(), kFileSize - static_cast<std::int64_t>(block.size()));
    (void)!::ftruncate(fd, kFileSize);
    ::close(fd);
    return path;
}

// What a bitmap view needs around it. The members are built in the order they are declared, and
// later ones take references to earlier ones, so the model comes last and is destroyed first.
struct Window {
    explicit Window(const std::filesystem::path& file)
        : adapter(document, {}, [] { return false; }), store(std::make_shared<kx::StructDefinitionStore>(
                                 std::filesystem::temp_directory_path() / "bench_gui_filewindow.json")),
          search(executor), model(adapter, pasteboard, store, search, executor) {
        // The document gets its bytes only here, after the adapter and the model have been built
        // on it.
        document.setStore(kx::openDocumentFile(file).store);
    }
    kx::GeneralDocumentModel document;
    kx::DocumentModelAdapter adapter;  // edits refused
    kx::MemoryPasteboard pasteboard;
    kx::ManualExecutor executor;
    std::shared_ptr<kx::StructDefinitionStore> store;
    kx::HexSearchState search;
    kx::FileWindowModel model;
};

void bitmapFrames(benchmark::State& state, kx::PixelFormat format, kx::BitmapPalette palette, bool smallSteps) {
    app();
    // Static, so the four bitmap benchmarks and their repeated calls write the file once, outside
    // the timed loop.
    static const auto file = bigFile("bench_gui_filewindow_a.bin", 1);
    Window window(file);
    window.model.settings.bitmapPixelFormat.set(format);
    window.model.settings.bitmapPalette.set(palette);
    kx::BitmapView view(window.model, window.document, window.executor);
    view.resize(1100, 700);
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // A fixed seed gives each call the same sequence of jumps, which keeps runs comparable.
    std::mt19937_64 random(2);
    QScrollBar* bar = view.verticalScrollBar();
    for (auto _ : state) {
        // The + 1 lets the bar reach its maximum and keeps the modulus above zero when there is
        // nothing to scroll. With a maximum of 100, a step from 80 gives 120 % 101 = 19.
        if (smallSteps) bar->setValue((bar->value() + 40) % (bar->maximum() + 1));
        else bar->setValue(static_cast<int>(random() % static_cast<std::uint64_t>(bar->maximum() + 1)));
        view.viewport()->render(&image);
        // Work queued by the scroll and the first paint runs here on this thread, so a frame's
        // time holds that work and two paints.
        window.executor.runUntilIdle();
        view.viewport()->render(&image);
    }
    state.SetLabel(std::to_string(view.pictureWidth()) + " x " + std::to_string(view.pictureHeight()) + " px");
}

void BM_BitmapJump_Bit1Spectrum(benchmark::State& state) {
    bitmapFrames(state, kx::PixelFormat::bit1, kx::BitmapPalette::spectrum, false);
}
void BM_BitmapJump_RGB888(benchmark::State& state) {
    bitmapFrames(state, kx::PixelFormat::bit24, kx::BitmapPalette::grayscale, false);
}
void BM_BitmapScrollStep_Bit1Spectrum(benchmark::State& state) {
    bitmapFrames(state, kx::PixelFormat::bit1, kx::BitmapPalette::spectrum, true);
}
void BM_BitmapScrollStep_RGB888(benchmark::State& state) {
    bitmapFrames(state, kx::PixelFormat::bit24, kx::BitmapPalette::grayscale, true);
}
BENCHMARK(BM_BitmapJump_Bit1Spectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapJump_RGB888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapScrollStep_Bit1Spectrum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapScrollStep_RGB888)->Unit(benchmark::kMillisecond);

void BM_DiffJump(benchmark::State& state) {
    app();
    static const auto left = bigFile("bench_gui_filewindow_a.bin", 1);
    // The left file has the same name and seed as in the bitmap benchmarks, so writing it again
    // gives the same bytes. This one needs another seed, or the two ends would be equal.
    static const auto right = bigFile("bench_gui_filewindow_b.bin", 3);
    auto a = kx::openDocumentFile(left).store;
    auto b = kx::openDocumentFile(right).store;
    kx::DiffViewContent content;
    content.resize(1100, 700);
    content.setContent(a->snapshot(), b->snapshot(), kx::ByteRange{0, 64},
                       kx::DiffLayout::fitting(kFileSize, state.range(0) != 0, 1100));
    QImage image(content.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::mt19937_64 random(4);
    for (auto _ : state) {
        // Half the frames in the random ends, where every byte differs.
        const std::int64_t offset = random() % 2 ? static_cast<std::int64_t>(random() % (std::uint64_t{4} << 20))
                                                 : static_cast<std::int64_t>(random() % kFileSize);
        // One draw picks the branch and the next the offset: 0 to 4,194,303 in the random start,
        // or 0 to 2,147,483,647 anywhere, which mostly lands where both files read as zeros.
        content.scrollToOffset(offset);
        content.viewport()->render(&image);
    }
    state.SetLabel(std::to_string(content.rowCount()) + " rows");
}
BENCHMARK(BM_DiffJump)->Arg(0)->Arg(1)->ArgName("text")->Unit(benchmark::kMillisecond);

} // namespace

// This main makes no QApplication, which is why the benchmarks call app() first.
BENCHMARK_MAIN();
