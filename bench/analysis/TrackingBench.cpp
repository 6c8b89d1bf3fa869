// Value tracking speed: instruction steps over the decoded .text of a large
// x86-64 library, and the cost of copying, joining and comparing states as
// the flow builders do at every anchor.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "analysis/MachineState.h"
#include "foundation/ByteReader.h"
#include "isa/x86/X86InstructionDecoder.h"

namespace {

using kx::MachineState;
using kx::X86AddressMode;

constexpr std::size_t instructionLimit = 1'000'000;

// The bytes of the section named .text of an ELF64 file, or nothing.
kx::Bytes textSection(const kx::Bytes& file) {
    // 64 bytes is the size of an ELF64 header, so the fixed offsets read below lie inside the
    // file. The fifth byte, 2, marks the 64-bit class. The literal is split because the E would
    // otherwise be read as a third hex digit of \x7F.
    if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF\x02", 5) != 0) return {};
    // 0x28 holds the file offset of the section header table; 0x3A starts the entry size, entry
    // count and index of the section that holds the names, read in that order.
    kx::ByteReader header(file, 0x28);
    const std::int64_t sectionTable = header.readI64();
    header.seek(0x3A);
    const std::int64_t entrySize = header.readU16(), count = header.readU16(), namesIndex = header.readU16();
    if (header.failed() || entrySize < 64) return {};
    // 0x18 is the file offset field within a section header. With the table at 0x1000, index 3 and
    // 64-byte entries, it is read at 0x1000 + 0xC0 + 0x18 = 0x10D8.
    kx::ByteReader names(file, sectionTable + namesIndex * entrySize + 0x18);
    const std::int64_t namesOffset = names.readI64();
    for (std::int64_t i = 0; i < count && !names.failed(); ++i) {
        kx::ByteReader entry(file, sectionTable + i * entrySize);
        const std::int64_t nameOffset = entry.readU32();
        // After the 4-byte name, 0x14 bytes of type, flags and address lead to the offset at 0x18,
        // with the size right behind it.
        entry.skip(0x14);
        const std::int64_t offset = entry.readI64(), size = entry.readI64();
        kx::ByteReader name(file, namesOffset + nameOffset);
        if (entry.failed() || name.readCString() != ".text") continue;
        // The offset is checked before it is subtracted, and offset + size is never formed, so
        // huge values from the file cannot overflow the test.
        if (offset < 0 || size < 0 || offset > std::int64_t(file.size()) || size > std::int64_t(file.size()) - offset) return {};
        return kx::Bytes(file.begin() + offset, file.begin() + offset + size);
    }
    return {};
}

const std::vector<kx::X86DecodedInstruction>& instructions() {
    static const std::vector<kx::X86DecodedInstruction> list = [] {
        std::vector<kx::X86DecodedInstruction> out;
        // The second library is tried only if the first gives no .text; the break below keeps the
        // list to one library.
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
            std::ifstream in(path, std::ios::binary);
            const kx::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const kx::Bytes text = textSection(file);
            if (text.empty()) continue;
            kx::X86DecodedInstruction insn;
            for (std::size_t offset = 0; offset < text.size() && out.size() < instructionLimit;) {
                // Addresses start at 0x1000 rather than the library's own address, but distances
                // between instructions stay as in the file.
                if (kx::X86InstructionDecoder(text, offset, 0x1000 + offset, X86AddressMode::long64).decode(insn)) {
                    out.push_back(insn);
                    offset += insn.length();
                } else {
                    // Bytes that do not decode are stepped over one at a time until decoding
                    // succeeds again; without this the loop would stay at the same offset.
                    ++offset;
                }
            }
            // Goes to stderr to keep the benchmark's report on stdout free of it.
            std::fprintf(stderr, "%zu instructions from %s\n", out.size(), path);
            break;
        }
        return out;
    }();
    return list;
}

MachineState entryState() {
    MachineState s;
    s.spDelta = 0;
    s.argumentBase = 0;
    s.markCalleeSavedSymbolic(X86AddressMode::long64);
    return s;
}

const kx::CallCleanupRule callerPops = [](const kx::X86DecodedInstruction&) { return kx::CallCleanup::callerPops(); };

// Straight-line execution; a return starts the next function from the entry state.
void executeSteps(benchmark::State& state) {
    const auto& list = instructions();
    if (list.empty()) {
        state.SkipWithError("no x86-64 library found");
        return;
    }
    for (auto _ : state) {
        // Starting over from the entry state makes each iteration do the same work.
        MachineState s = entryState();
        for (const auto& insn : list) {
            // The list is taken in address order and jumps are not followed, so the state after a
            // jump flows into the instruction behind it.
            s.execute(insn, X86AddressMode::long64, nullptr, false, true, callerPops);
            if (insn.branchKind() == kx::BranchKind::ret) s = entryState();
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(list.size()));
}
BENCHMARK(executeSteps)->Unit(benchmark::kMillisecond);

// States as they stand inside functions: every seventh state over the
// first functions of the library.
std::vector<MachineState> sampleStates() {
    std::vector<MachineState> out;
    MachineState s = entryState();
    int steps = 0;
    for (const auto& insn : instructions()) {
        s.execute(insn, X86AddressMode::long64, nullptr, false, true, callerPops);
        // The count runs on across returns, and the copy is taken before the reset, so a sample
        // can also be the state just after a return. A full set of 4096 samples needs 4096 * 7 =
        // 28,672 instructions; a shorter list gives fewer, down to none.
        if (++steps % 7 == 0) out.push_back(s);
        if (insn.branchKind() == kx::BranchKind::ret) s = entryState();
        if (out.size() == 4096) break;
    }
    return out;
}

void copyState(benchmark::State& state) {
    const auto states = sampleStates();
    // Without this return the modulo below would divide by zero.
    if (states.empty()) return state.SkipWithError("no states");
    std::size_t i = 0;
    for (auto _ : state) {
        // Cycles through the samples, so the time is an average over states of different content;
        // destroying the copy is included.
        MachineState copy = states[i++ % states.size()];
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copyState);

void joinStates(benchmark::State& state) {
    const auto states = sampleStates();
    // Two states are needed because each is joined with its successor, the last with the first: of
    // 4096 states, 4095 pairs with 0. A single one would be joined with itself.
    if (states.size() < 2) return state.SkipWithError("no states");
    std::size_t i = 0;
    for (auto _ : state) {
        const MachineState& a = states[i % states.size()];
        const MachineState& b = states[(i + 1) % states.size()];
        ++i;
        MachineState joined = a.join(b);
        benchmark::DoNotOptimize(joined);
    }
}
BENCHMARK(joinStates);

// The fixpoint test after a join: mostly equal states.
void compareStates(benchmark::State& state) {
    const auto states = sampleStates();
    if (states.empty()) return state.SkipWithError("no states");
    // Separate objects with equal content, so that no comparison meets a difference at which it
    // could stop early.
    const std::vector<MachineState> copies = states;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % states.size();
        benchmark::DoNotOptimize(states[k] == copies[k]);
    }
}
BENCHMARK(compareStates);

} // namespace

BENCHMARK_MAIN();
