// ARM64 decoding speed over the .text of the arm64 C and C++ runtime libraries, beside Capstone
// on the same words: decode with flow class, and the listing with text. Also the one-time
// cost of parsing the tables and building the decision tree.
//   build/bench/isa_arm64/bench_isa_arm64

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64EmbeddedTables.h"
#include "isa/arm64/A64InstructionSet.h"
#include "isa/arm64/A64Rules.h"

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

const kx::Bytes& code() {
    static const kx::Bytes text = [] {
        kx::Bytes all;
        for (const char* p : {"/usr/aarch64-linux-gnu/lib/libc.so.6", "/usr/aarch64-linux-gnu/lib/libstdc++.so.6"}) {
            const kx::Bytes t = textSection(p);
            std::fprintf(stderr, "%zu bytes of .text from %s\n", t.size(), p);
            all.insert(all.end(), t.begin(), t.begin() + std::ptrdiff_t(t.size() & ~std::size_t{3}));
        }
        return all;
    }();
    return text;
}

void BM_KestrelixDecodeAndFlow(benchmark::State& state) {
    const kx::Bytes& bytes = code();
    if (bytes.empty()) {
        state.SkipWithError("no arm64 library (packages libc6-arm64-cross, libstdc++6-arm64-cross)");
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

void BM_KestrelixListingWithText(benchmark::State& state) {
    const kx::Bytes& bytes = code();
    if (bytes.empty()) {
        state.SkipWithError("no arm64 library");
        return;
    }
    const kx::A64Disassembler disassembler;
    std::int64_t words = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            const auto entry = disassembler.instruction(bytes, offset, 0x1000 + offset);
            benchmark::DoNotOptimize(entry.text().size());
            ++words;
        }
    }
    state.SetItemsProcessed(words);
}

void BM_CapstoneDetailOff(benchmark::State& state) {
    const kx::Bytes& bytes = code();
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

BENCHMARK(BM_KestrelixDecodeAndFlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelixListingWithText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapstoneDetailOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableParseAndTreeBuild)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
