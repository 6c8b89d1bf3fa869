/*
 * Lets tests feed raw A64 instruction words to the analysis without a loaded image. Words can be
 * run in list order on a prepared machine state, or placed behind the flow source interface, where
 * a query for the state before an address goes through the local flow analysis. An undecodable
 * word throws in the direct helpers, so a mistyped test fails at once.
 */
#pragma once

#include <cstdint>
#include <atomic>
#include <initializer_list>
#include <map>
#include <vector>
#include <stdexcept>
#include <string>

#include "analysis/A64FlowCache.h"
#include "analysis/A64FlowSource.h"
#include "analysis/A64LocalFlow.h"
#include "analysis/A64MachineState.h"
#include "isa/arm64/A64InstructionSet.h"

namespace kx::test {

// Executes each instruction word in turn, the first at address, the next 4 bytes on.
inline void runA64(A64MachineState& state, std::initializer_list<std::uint32_t> words, std::uint64_t address = 0x1000,
                   const A64MachineState::MemoryReader& read = {}) {
    // The address only ever advances by 4, so a branch word does not change which word runs next.
    for (std::uint32_t word : words) {
        const std::optional<A64Decoded> d = A64InstructionSet::decode(word);
        if (!d) throw std::runtime_error("no A64 instruction: " + std::to_string(word));
        state.execute(word, *d->form, address, read);
        address += 4;
    }
}

// Evaluates the branch against the state without executing it, so the state stays as it was.
inline std::optional<bool> a64BranchTaken(const A64MachineState& state, std::uint32_t word) {
    const std::optional<A64Decoded> d = A64InstructionSet::decode(word);
    if (!d) throw std::runtime_error("no A64 instruction: " + std::to_string(word));
    return state.branchTaken(word, *d->form);
}

// A state with the given registers fully known and every other one unknown.
inline A64MachineState a64Known(std::initializer_list<std::pair<int, std::uint64_t>> values, bool tracksStack = true) {
    A64MachineState s = A64MachineState::init(tracksStack);
    for (const auto& [n, v] : values) s.writeRegister(n, KnownBits::exact(v), true);
    return s;
}

// Code at consecutive words from a base, every slot owned by the function start given for the
// slots from some address on (0: no owner), with its own flow cache.
class A64WordSource : public A64FlowSource {
public:
    std::uint64_t base = 0x1000;
    std::vector<std::uint32_t> words;
    // An entry holds until the next key: with 0x1000 -> 0x1000 and 0x1008 -> 0, the slot at 0x1004
    // belongs to 0x1000 and the one at 0x1008 to nobody.
    std::map<std::uint64_t, std::uint64_t> ownerFrom;
    std::unordered_set<std::uint64_t> starts;
    std::map<std::uint64_t, bool> overrides;
    bool stackTracked = true;
    // Mutable because the counting happens in a const method; atomic so that concurrent calls are
    // all counted.
    mutable std::atomic<int> startComputations{0};
    A64FlowCache cache;

    // Uses the default base, so a test that changes base afterwards has to set ownerFrom to match.
    explicit A64WordSource(std::vector<std::uint32_t> code) : words(std::move(code)) { ownerFrom[base] = base; }

    std::optional<std::uint64_t> owningFunction(std::uint64_t a) const override {
        // Testing a < base first keeps the unsigned subtraction from wrapping. Two words cover
        // 0x1000 to 0x1007.
        if (a < base || a - base >= 4 * words.size()) return std::nullopt;
        // upper_bound gives the first entry past a, so the one before it is the entry in force.
        auto it = ownerFrom.upper_bound(a);
        if (it == ownerFrom.begin()) return std::nullopt;
        --it;
        if (it->second == 0) return std::nullopt;
        return it->second;
    }
    std::optional<std::uint32_t> word(std::uint64_t a) const override {
        if (a < base || a - base >= 4 * words.size() || a % 4) return std::nullopt;
        return words[(a - base) / 4];
    }
    std::unordered_set<std::uint64_t> computeFunctionStarts() const override {
        ++startComputations;
        return starts;
    }
    bool tracksStack() const override { return stackTracked; }
    std::optional<bool> branchOverride(std::uint64_t a) const override {
        auto it = overrides.find(a);
        return it == overrides.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    std::optional<std::uint64_t> readImageInteger(std::uint64_t, int) const override { return std::nullopt; }

    std::optional<A64MachineState> at(std::uint64_t address) { return A64LocalFlow::stateBefore(address, *this, cache); }
};

} // namespace kx::test
