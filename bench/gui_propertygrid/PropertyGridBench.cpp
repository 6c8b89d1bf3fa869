// Property grid over 100,000 rows, drawn offscreen: building the tree and the
// first paint, and the cost of one scrolled frame.
#include "foundation/SettingsStore.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridView.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace kx {
namespace {

// Times a property grid in three parts: building the nodes, handing a finished tree to the grid
// with a first paint, and moving the scroll bar with a repaint. All three use the same generated
// tree, whose rows cycle through four kinds of node. The two paint benchmarks each show a window
// of their own before timing starts, and main makes the QApplication they depend on.
constexpr int groupCount = 1000;
constexpr int rowsPerGroup = 99; // with the groups: 100,000 rows

std::vector<PropertyNodePtr> makeTree() {
    FieldLocation location{0, 0, true, [](uint64_t, const Bytes&, const std::string&) {}};
    std::vector<PropertyNodePtr> roots;
    roots.reserve(groupCount);
    for (int g = 0; g < groupCount; ++g) {
        std::vector<PropertyNodePtr> rows;
        rows.reserve(rowsPerGroup);
        for (int r = 0; r < rowsPerGroup; ++r) {
            // Each group has 512 bytes to itself. Its last row, 98, starts at 392, so groups do
            // not overlap; row 3 of group 2 is at 1024 + 12 = 1036.
            location.relativeOffset = uint64_t(g) * 512 + uint64_t(r) * 4;
            switch (r % 4) {
            case 0: rows.push_back(makeDecimalUInt32FieldNode("Count", uint32_t(r), "", location)); break;
            case 1: rows.push_back(makeHexUInt16FieldNode("Flags", uint16_t(r), "", location,
                                                          [](uint64_t) { return std::string("described"); }));
                break;
            case 2: rows.push_back(makeHexBytesFieldNode("Bytes", "00 11 22 33", "", 4, location)); break;
            default:
                rows.push_back(PropertyNode::initAction("Target", "0x1000", "Show",
                                                        PropertyNode::ActionTargetKind::structure, [] {}));
            }
        }
        roots.push_back(PropertyNode::initGroup("Entry " + std::to_string(g), std::move(rows), true));
    }
    return roots;
}

struct Window {
    // Declared before the view, which is constructed with a reference to it.
    MemorySettingsStore settings;
    PropertyGridView view{settings};
    Window() {
        view.resize(1000, 800);
        view.show();
        // Delivers the events that showing the window posted, so they do not fall into the first
        // timed pass.
        QCoreApplication::processEvents();
    }
};

// What a screen pays to build the nodes of 100,000 rows.
void BM_BuildTree(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(makeTree());
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

// What the grid pays to take a new tree of 100,000 rows and paint it once.
void BM_ReloadAndFirstPaint(benchmark::State& state) {
    Window window;
    // Built outside the loop, so that only the grid's own work is timed.
    const auto tree = makeTree();
    int generation = 0;
    for (auto _ : state) {
        // The nodes stay the same from pass to pass; only this string changes, "1", "2" and so on.
        window.view.setContent({tree, std::to_string(++generation), {}, {}, {}});
        // repaint() paints before it returns, where update() would only schedule a paint.
        window.view.outlineView()->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = groupCount * (rowsPerGroup + 1);
}
BENCHMARK(BM_ReloadAndFirstPaint)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
    Window window;
    window.view.setContent({makeTree(), "scroll", {}, {}, {}});
    window.view.outlineView()->viewport()->repaint();
    QScrollBar* bar = window.view.outlineView()->verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        // The modulus is the maximum itself, and max() keeps it from being zero when nothing
        // scrolls. With a maximum of 100, position 74 goes to 111 % 100 = 11.
        position = (position + 37) % std::max(1, bar->maximum());
        bar->setValue(position);
        window.view.outlineView()->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kx

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt takes the options it knows out of argc and argv, and the benchmark library then parses
    // the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
