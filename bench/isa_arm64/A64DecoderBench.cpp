// ARM64 decoding speed over the .text of a Go program and of the arm64 C, Go and C++ runtime
// libraries, beside Capstone on the same words: decode with flow class, and the listing with
// text. Also the one-time cost of parsing the tables and building the decision tree.
//   cmake --build build --target a64_go_corpus   (once; needs the package golang-go)
//   build/bench/isa_arm64/bench_isa_arm64 --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (interleaved, so that a changing load hits both sides alike). It prints how many times
// faster than Capstone each side is at the end; the README gives the figures and the host.
// The libraries come from libc6-arm64-cross, libgo21-arm64-cross and libstdc++6-arm64-cross;
// a corpus that is missing is reported as skipped.

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64Rules.h"

#include "RatioReporter.h"

namespace {

constexpr std::int64_t elfSectionHeaderSize = 64;

// The bytes of the ELF64 section named ".text", nothing when the file has none.
kx::Bytes textSection(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const kx::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF\x02", 5) != 0) return {};
    const kx::ByteView data(file);
    const auto headers = static_cast<std::int64_t>(kx::readUInt64LE(data, 0x28));
    const std::int64_t count = kx::readUInt16LE(data, 0x3C);
    const std::int64_t names = kx::readUInt16LE(data, 0x3E);
    const auto nameTable = static_cast<std::int64_t>(kx::readUInt64LE(data, headers + names * elfSectionHeaderSize + 0x18));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t header = headers + i * elfSectionHeaderSize;
        const std::int64_t name = nameTable + kx::readUInt32LE(data, header);
        if (!kx::rangeFits(static_cast<std::uint64_t>(name), 6, file.size()) ||
            std::memcmp(file.data() + name, ".text", 6) != 0)
            continue;
        const std::uint64_t offset = kx::readUInt64LE(data, header + 0x18);
        const std::uint64_t size = kx::readUInt64LE(data, header + 0x20);
        if (!kx::rangeFits(offset, size, file.size())) return {};
        return kx::Bytes(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + size));
    }
    return {};
}

// The corpora: a Go program (built by the target a64_go_corpus where Go is installed), the C
// runtime, the Go runtime of gccgo and the C++ runtime.
struct Corpus {
    const char* name;
    const char* path;
};
const Corpus corpora[] = {
    {"go", KX_A64_GO_CORPUS},
    {"libc", "/usr/aarch64-linux-gnu/lib/libc.so.6"},
    {"libgo", "/usr/aarch64-linux-gnu/lib/libgo.so.21"},
    {"libstdcxx", "/usr/aarch64-linux-gnu/lib/libstdc++.so.6"},
};

const kx::Bytes& code(const Corpus& corpus) {
    static std::map<std::string, kx::Bytes> loaded;
    auto found = loaded.find(corpus.name);
    if (found == loaded.end()) {
        kx::Bytes text = textSection(corpus.path);
        text.resize(text.size() & ~std::size_t{3});
        std::fprintf(stderr, "%zu bytes of .text from %s\n", text.size(), corpus.path);
        found = loaded.emplace(corpus.name, std::move(text)).first;
    }
    return found->second;
}

void decodeAndFlow(benchmark::State& state, const Corpus& corpus) {
    const kx::Bytes& bytes = code(corpus);
    if (bytes.empty()) {
        state.SkipWithError("no .text in the corpus (see the top of this file)");
        return;
    }
    kx::A64InstructionSet::table();
    std::int64_t words = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            const std::uint32_t word = kx::readUInt32LE(bytes, static_cast<std::int64_t>(offset));
            const auto decoded = kx::A64InstructionSet::decode(word);
            if (decoded) {
                const auto flow = kx::A64Disassembler::flow(word, *decoded->form, decoded->alias, 0x1000 + offset);
                benchmark::DoNotOptimize(flow.kind);
            }
            ++words;
        }
    }
    state.SetItemsProcessed(words);
}

// The entry of every word, as the disassembly view asks for it, and its text written into one
// line that the caller keeps.
void listingWithText(benchmark::State& state, const Corpus& corpus) {
    const kx::Bytes& bytes = code(corpus);
    if (bytes.empty()) {
        state.SkipWithError("no .text in the corpus");
        return;
    }
    kx::A64InstructionSet::table();
    const kx::A64Disassembler disassembler;
    std::string line;
    std::int64_t words = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            const auto entry = disassembler.instruction(bytes, offset, 0x1000 + offset);
            line.clear();
            entry.appendText(line);
            benchmark::DoNotOptimize(line.data());
            ++words;
        }
    }
    state.SetItemsProcessed(words);
}

// Capstone with its text (it always writes it) and without operand details.
void capstone(benchmark::State& state, const Corpus& corpus) {
    const kx::Bytes& bytes = code(corpus);
    csh handle;
    if (bytes.empty() || cs_open(CS_ARCH_ARM64, CS_MODE_LITTLE_ENDIAN, &handle) != CS_ERR_OK) {
        state.SkipWithError("no code or no Capstone");
        return;
    }
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_OFF);
    cs_insn* insn = cs_malloc(handle);
    std::int64_t words = 0;
    for (auto _ : state) {
        const std::uint8_t* p = bytes.data();
        std::size_t size = bytes.size();
        std::uint64_t address = 0x1000;
        while (size >= 4) {
            if (!cs_disasm_iter(handle, &p, &size, &address, insn)) {
                p += 4;
                size -= 4;
                address += 4;
            }
            ++words;
        }
    }
    state.SetItemsProcessed(words);
    cs_free(insn, 1);
    cs_close(&handle);
}

void BM_TableParseAndTreeBuild(benchmark::State& state) {
    for (auto _ : state) {
        const auto table = kx::A64InstructionSet::Table::parse(kx::a64EncodingText());
        const auto rules = kx::A64Rules::parse(kx::a64RuleText());
        benchmark::DoNotOptimize(table->tree.nodes.size() + rules.size());
    }
}

} // namespace

BENCHMARK(BM_TableParseAndTreeBuild)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Side by side per corpus, so that the ratios of one run compare like with like.
    for (const Corpus& corpus : corpora) {
        const std::string name = corpus.name;
        benchmark::RegisterBenchmark(("DecodeAndFlow/" + name).c_str(), decodeAndFlow, corpus)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ListingWithText/" + name).c_str(), listingWithText, corpus)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Capstone/" + name).c_str(), capstone, corpus)->Unit(benchmark::kMillisecond);
    }
    return kx::bench::runWithRatios(argc, argv, "How many times faster than Capstone (goal: the listing with text 2x):",
                                    [](const kx::bench::RatioReporter& reporter) {
        for (const Corpus& corpus : corpora) {
            const std::string name = corpus.name;
            for (const char* ours : {"DecodeAndFlow/", "ListingWithText/"})
                reporter.printSpeedup(ours + name, "Capstone/" + name);
        }
    });
}
