// Painting one screen of a large buffer at any scroll position: the cost must
// not grow with the file.
#include "hexview/HexContentView.h"
#include "hexview/HexFont.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Times one offscreen paint of the hex view after a jump to a random row, with a selection set.
// The buffer, 16 or 512 MiB of random bytes, is filled before the timed loop. The benchmark asks
// for the QApplication first, because a widget needs one and BENCHMARK_MAIN makes none.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_gui_hexview";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        kx::installHexFontMeasurer();
        return new QApplication(argc, argv);
    }();
    return *instance;
}

void BM_PaintScreenAtRandomRow(benchmark::State& state) {
    app();
    auto data = std::make_shared<kx::Bytes>(static_cast<std::size_t>(state.range(0)) << 20);
    std::mt19937_64 random(1);
    for (auto& b : *data) b = static_cast<std::uint8_t>(random());
    kx::HexContentView view;
    view.setData(data);
    view.resize(1100, 700);
    view.settings().select(100, 5000, kx::SelectionPane::hex);
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The + 1 makes the last top row reachable and keeps the modulus at 1, not 0, when
        // everything fits on one screen.
        view.setTopRow(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(view.maximumTopRow() + 1)));
        view.viewport()->render(&image);
    }
    state.SetLabel(std::to_string(view.layout().rowCount) + " rows");
}
BENCHMARK(BM_PaintScreenAtRandomRow)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
