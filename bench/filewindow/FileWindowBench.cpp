// One frame of the bitmap view (a 1920 × 1080 visible rectangle of the picture
// that 64 MiB make, in each pixel format and palette) and one frame of the
// structure view (parsing and rendering a 200-field definition).

#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapRenderer.h"
#include "filewindow/StructParser.h"
#include "filewindow/StructRenderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

using namespace kx;

// Built on the first call and kept for the whole process. The benchmarks call it before their
// timed loops, so filling 64 MiB never counts in their figures. The fixed seed gives the same
// bytes in each run, which keeps runs comparable.
const Bytes& buffer() {
    static const Bytes bytes = [] {
        Bytes b(std::size_t{64} << 20);
        std::mt19937_64 rng(64);
        // Eight bytes per draw; 64 MiB divides by 8, so no tail is left unfilled.
        for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
            auto v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return bytes;
}

// The arguments are format, palette and the aligned flag, in the order formats() passes them. Only
// the rendering is timed.
void renderVisibleRectangle(benchmark::State& state) {
    const auto format = static_cast<PixelFormat>(state.range(0));
    const auto palette = static_cast<BitmapPalette>(state.range(1));
    const bool aligned = state.range(2) != 0;
    ByteViewSource source(buffer());
    // The rectangle below is placed from these dimensions: a width of 4000 gives a left edge of
    // 2000 - 960 = 1040, while a width under 1920 gives 0 instead of a negative edge.
    auto size = autoBitmapDimensions(source.size(), format, aligned);
    BitmapPicture picture{size.width, size.height, format, palette, ColorChannelOrder::bgr, aligned};
    // The middle of the picture, as a scrolled view shows it.
    BitmapRect visible{std::max<std::int64_t>(0, size.width / 2 - 960), size.height / 2, 1920, 1080};
    for (auto _ : state) {
        auto image = renderBitmapImage(source, 0, picture, visible);
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(std::string(rawValue(format)) + (palette == BitmapPalette::spectrum ? " spectrum" : "") +
                   (aligned ? " aligned" : "") + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

void formats(benchmark::internal::Benchmark* bench) {
    for (auto format : allCases<PixelFormat>()) {
        bench->Args({static_cast<long>(format), 0, 0});
        // Palette 1 is timed only up to 16 bits per pixel; deeper formats run with palette 0
        // alone.
        if (bitmapBitsPerPixel(format) <= 16) bench->Args({static_cast<long>(format), 1, 0});
    }
    // The aligned layout is timed for two formats, not for the whole set.
    bench->Args({static_cast<long>(PixelFormat::bit1), 0, 1});
    bench->Args({static_cast<long>(PixelFormat::bit24), 0, 1});
}
BENCHMARK(renderVisibleRectangle)->Apply(formats)->Unit(benchmark::kMillisecond);

// 200 fields of every kind: numbers, arrays, strings and nested references.
std::string twoHundredFields() {
    // Inner must come before Big: the callers take Big as definitions.back().
    std::string text = "struct Inner { DWORD a; WORD b; BYTE c[4]; };\nstruct Big {\n";
    const char* kinds[] = {"DWORD", "WORD", "BYTE", "float", "double", "ULONGLONG", "char", "short", "int", "LONG"};
    for (int i = 0; i < 200; ++i) {
        // Of every 20 fields three are special: i = 5 gives "char name5[16]", i = 11 "Inner
        // inner11", i = 17 "WORD table17[8]". The other 17 cycle through kinds, so i = 15 gives
        // "ULONGLONG f15". The index in the name keeps the names unique.
        switch (i % 20) {
        case 5: text += "    char name" + std::to_string(i) + "[16];\n"; break;
        case 11: text += "    Inner inner" + std::to_string(i) + ";\n"; break;
        case 17: text += "    WORD table" + std::to_string(i) + "[8];\n"; break;
        default: text += "    " + std::string(kinds[i % 10]) + " f" + std::to_string(i) + ";\n"; break;
        }
    }
    return text + "};";
}

void parseAndRenderStructure(benchmark::State& state) {
    const std::string text = twoHundredFields();
    // No field declares more than 16 bytes, so the 200 need about 3,200 and one MiB is ample.
    ByteViewSource source(ByteView(buffer()).first(1 << 20));
    std::size_t lines = 0;
    for (auto _ : state) {
        // Parsed inside the loop, so the time covers both steps; renderParsedStructure leaves this
        // one out.
        auto definitions = parseStructDefinitions(text, {});
        std::vector<std::string> output;
        auto end = renderStructFields(definitions.back().fields, definitions, source, 4096, Endianness::little, TextEncodingMode::utf8, 0, output);
        benchmark::DoNotOptimize(end);
        lines = output.size();
    }
    state.SetLabel(std::to_string(lines) + " lines");
}
BENCHMARK(parseAndRenderStructure)->Unit(benchmark::kMicrosecond);

// The part a redraw repeats: the store keeps the parsed definitions.
void renderParsedStructure(benchmark::State& state) {
    const auto definitions = parseStructDefinitions(twoHundredFields(), {});
    ByteViewSource source(ByteView(buffer()).first(1 << 20));
    for (auto _ : state) {
        // A new vector per iteration, so its growth is part of the time.
        std::vector<std::string> output;
        auto end = renderStructFields(definitions.back().fields, definitions, source, 4096, Endianness::little, TextEncodingMode::utf8, 0, output);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(renderParsedStructure)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
