// The rows of one screen of listing: 4 KiB of 32-bit code made of small
// functions, each labelled with six cross references, with string previews,
// frame variables and source lines. Goal: under 16 ms.
#include "CodeViewTestSupport.h"

#include <benchmark/benchmark.h>

using namespace kx;

namespace {

constexpr std::uint64_t base = 0x401000;
constexpr std::size_t screenBytes = 4096;

// push ebp; mov ebp, esp; sub esp, 8; mov eax, [ebp+8]; mov [ebp-4], eax;
// cmp dword ptr [ebp-4], 0Ah; jle +5; call (next function); lea eax, [402000h];
// mov eax, [ebp-4]; mov esp, ebp; pop ebp; ret; nop (32 bytes).
constexpr const char* function = "55 8B EC 83 EC 08 8B 45 08 89 45 FC 83 7D FC 0A 7E 05 E8 09 00 00 00 "
                                 "8D 05 00 20 40 00 8B 45 FC 8B E5 5D C3 90";

void listingRows(benchmark::State& state) {
    std::string hex;
    const std::size_t functionBytes = test::hexBytes(function).size();
    while (hex.size() / 3 < screenBytes - functionBytes) hex += std::string(function) + " ";
    auto analyzer = std::make_shared<test::FakeAnalyzer>();
    analyzer->executableLow = base;
    analyzer->executableHigh = base + screenBytes;
    CodeDisassemblyView view;
    view.instructions = test::decodeX86(hex, base);
    view.analyzer = analyzer;
    view.onNavigate = [](std::uint64_t, const std::string&) {};
    view.onRename = [](std::uint64_t, const std::string&) {};
    view.onCycleBranch = [](std::uint64_t) {};
    for (std::size_t i = 0; i < view.instructions.size(); ++i) {
        const auto& instruction = *view.instructions[i];
        const std::uint64_t at = instruction.address();
        if ((at - base) % functionBytes == 0) {
            std::vector<CodeXref> xrefs;
            for (int x = 0; x < 6; ++x) xrefs.push_back({base + std::uint64_t(x) * 0x40, CodeXrefType::call});
            analyzer->labels[at] = {at, "sub_" + std::to_string(at), xrefs};
            analyzer->signatures[at] = "int sub(int value)";
        }
        if (instruction.mnemonic() == "lea") view.stringComments[at] = "\"a string of the image\"";
        analyzer->lines[at] = {"C:\\src\\module\\file.c", std::uint32_t(10 + i / 4)};
        analyzer->locals[{5, 8}] = {"value", "int", true};
        analyzer->locals[{5, -4}] = {"total", "int", false};
    }
    for (auto _ : state) benchmark::DoNotOptimize(view.listingNodes());
    state.counters["instructions"] = double(view.instructions.size());
}
BENCHMARK(listingRows)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
