// Decoding speed over the .text of a large x86-64 library, beside Capstone
// on the same bytes: structure only, with instruction text (Capstone with
// detail off also makes text), and the whole-buffer listing with the memory
// it holds per entry. Prints how many times faster than Capstone each is;
// run interleaved and repeated:
//   bench_isa_x86 --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "isa/x86/Long64Disassembler.h"
#include "isa/x86/X86InstructionDecoder.h"

#include "RatioReporter.h"

namespace {

// The .text section of an ELF64 file, bounded by the file's size.
kx::Bytes elfText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    kx::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields are put together byte by byte in little-endian order (34 12 gives 0x1234), and the
    // wider readers are built on u16, so they inherit its bounds check: the part of a field that
    // lies past the end of the file reads as 0.
    auto u16 = [&](std::uint64_t o) -> std::uint64_t { return o + 2 <= file.size() ? file[o] | (file[o + 1] << 8) : 0; };
    auto u32 = [&](std::uint64_t o) -> std::uint64_t { return u16(o) | (u16(o + 2) << 16); };
    auto u64 = [&](std::uint64_t o) -> std::uint64_t { return u32(o) | (u32(o + 4) << 32); };
    // 64 bytes is the ELF64 header, and the byte 2 after the magic marks the 64-bit class. The
    // literal is split because "\x7FE" would be read as one longer hex escape.
    if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF\x02", 5) != 0) return {};
    const std::uint64_t shoff = u64(0x28), shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
    // An entry size of at least 64 keeps the reads up to h + 0x28 inside the table. The size test
    // on shoff has to come before the subtraction, which would otherwise wrap. A file with no
    // sections fails here too, since shstrndx >= 0 then holds.
    if (shentsize < 64 || shstrndx >= shnum || shoff > file.size() || shnum * shentsize > file.size() - shoff) return {};
    // 0x18 is the file offset field of a section header, here that of the section holding the
    // names.
    const std::uint64_t strOffset = u64(shoff + shstrndx * shentsize + 0x18);
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t h = shoff + i * shentsize;
        const std::uint64_t nameOffset = strOffset + u32(h);
        // Six bytes take in the terminating zero, so ".text.hot" does not match.
        if (nameOffset + 6 > file.size() || std::memcmp(file.data() + nameOffset, ".text", 6) != 0) continue;
        const std::uint64_t offset = u64(h + 0x18), size = u64(h + 0x20);
        // An empty result makes code() go on to its next candidate.
        if (offset > file.size() || size > file.size() - offset) return {};
        return kx::Bytes(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + size));
    }
    return {};
}

const kx::Bytes& code() {
    // The static is filled on the first call only, so every benchmark decodes the same bytes, and
    // file reading stays out of the timed loops, which start after code() has returned.
    static const kx::Bytes text = [] {
        for (const char* p : {"/usr/lib/llvm-14/lib/libLLVM-14.so.1", "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
                              "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
            kx::Bytes t = elfText(p);
            // A library that is not installed leaves the stream unopened and the bytes empty, so
            // it is passed over like a file that is not ELF64.
            if (!t.empty()) {
                std::fprintf(stderr, "decoding %zu bytes of .text from %s\n", t.size(), p);
                // A few megabytes keep one iteration short.
                if (t.size() > (8u << 20)) t.resize(8u << 20);
                return t;
            }
        }
        return kx::Bytes{};
    }();
    return text;
}

void runKestrelix(benchmark::State& state, bool text) {
    const kx::Bytes& bytes = code();
    if (bytes.empty()) {
        state.SkipWithError("no x86-64 library found");
        return;
    }
    kx::X86DecodedInstruction insn;
    std::string line;
    std::int64_t instructions = 0;
    for (auto _ : state) {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            if (kx::X86InstructionDecoder(bytes, offset, 0x1000 + offset, kx::X86AddressMode::long64).decode(insn)) {
                // The loop ends only if a successful decode reports a length above zero.
                offset += insn.length();
                if (text) {
                    // One string serves all instructions, so its buffer can be reused instead of
                    // being allocated for each text.
                    line.clear();
                    insn.appendText(line);
                    benchmark::DoNotOptimize(line.data());
                } else {
                    benchmark::DoNotOptimize(insn.fields().length);
                }
            } else {
                // An undecodable position costs one byte and still counts as an item, the same
                // rule as in runCapstone, which keeps the items per second comparable.
                offset += 1;
            }
            ++instructions;
        }
    }
    state.SetItemsProcessed(instructions);
}

// The listing of the whole buffer, as the disassembly view asks for it.
void BM_KestrelixListing(benchmark::State& state) {
    const kx::Bytes& bytes = code();
    if (bytes.empty()) {
        state.SkipWithError("no x86-64 library found");
        return;
    }
    std::int64_t entries = 0;
    double bytesPerEntry = 0;
    for (auto _ : state) {
        // The listing is built and destroyed within each iteration, so the time includes
        // allocating and freeing its memory.
        const kx::X86Listing listing = kx::Long64Disassembler().disassemble(bytes, 0x1000);
        entries += std::int64_t(listing.size());
        // Overwritten rather than summed: each iteration lists the same bytes, so the last value
        // stands for all.
        bytesPerEntry = double(listing.heldBytes()) / double(listing.size());
        benchmark::DoNotOptimize(listing.size());
    }
    state.SetItemsProcessed(entries);
    state.counters["bytes_per_entry"] = bytesPerEntry;
}

void runCapstone(benchmark::State& state, bool detail) {
    const kx::Bytes& bytes = code();
    csh handle;
    if (bytes.empty() || cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
        state.SkipWithError("no code or no Capstone");
        return;
    }
    cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_INTEL);
    // This must precede cs_malloc, which allocates the detail buffer only when detail is already
    // on for the handle.
    cs_option(handle, CS_OPT_DETAIL, detail ? CS_OPT_ON : CS_OPT_OFF);
    cs_insn* insn = cs_malloc(handle);
    std::int64_t instructions = 0;
    for (auto _ : state) {
        // cs_disasm_iter moves these three forward itself, so each iteration starts them afresh.
        // The base 0x1000 matches the address given to the other decoder.
        const std::uint8_t* p = bytes.data();
        std::size_t size = bytes.size();
        std::uint64_t address = 0x1000;
        while (size > 0) {
            // On failure the cursor stays where it was, so it is moved by hand; without this the
            // loop would never end.
            if (!cs_disasm_iter(handle, &p, &size, &address, insn)) {
                ++p;
                --size;
                ++address;
            }
            ++instructions;
        }
    }
    state.SetItemsProcessed(instructions);
    // The instruction buffer is released along with its detail, before the handle is closed.
    cs_free(insn, 1);
    cs_close(&handle);
}

void BM_KestrelixStructureOnly(benchmark::State& state) { runKestrelix(state, false); }
void BM_KestrelixWithText(benchmark::State& state) { runKestrelix(state, true); }
void BM_CapstoneDetailOff(benchmark::State& state) { runCapstone(state, false); }
void BM_CapstoneDetailOn(benchmark::State& state) { runCapstone(state, true); }

} // namespace

BENCHMARK(BM_KestrelixStructureOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelixListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrelixWithText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapstoneDetailOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapstoneDetailOn)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return kx::bench::runWithRatios(argc, argv, "Speed against Capstone (same bytes, same process):",
                                    [](const kx::bench::RatioReporter& reporter) {
        // The names must equal the registered ones. They carry no suffix because no iteration
        // count or time mode is set above; Iterations(3), for one, would add "/iterations:3".
        reporter.printSpeedup("BM_KestrelixStructureOnly", "BM_CapstoneDetailOff", "goal >= 4x");
        reporter.printSpeedup("BM_KestrelixWithText", "BM_CapstoneDetailOff", "goal >= 2.5x");
        reporter.printSpeedup("BM_KestrelixStructureOnly", "BM_CapstoneDetailOn");
    });
}
