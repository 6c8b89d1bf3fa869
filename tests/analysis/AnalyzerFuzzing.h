#pragma once

// A short, seeded mutation run of the analyzers over a real program: bytes
// are flipped or set to edge values and the file is sometimes cut short;
// every query must answer without failing.
#include "analysis/ExecutableAnalyzerFactory.h"
#include "executables/ExecutableFormat.h"

#include <algorithm>
#include <random>

namespace kx::test {

inline void exerciseAnalyzer(const Bytes& bytes) {
    const auto inspection = inspectExecutable(bytes);
    if (!inspection) return;
    const auto analyzer = makeExecutableAnalyzer(*inspection);
    if (!analyzer) return;
    (void)analyzer->entryDisassembly();
    const auto withFlow = analyzer->withCodeFlow(std::make_shared<const Bytes>(bytes));
    for (const auto& [address, name] : withFlow->allSymbols()) {
        (void)withFlow->addressText(address);
        (void)withFlow->functionStart(address);
        (void)withFlow->sectionBanner(address);
        (void)withFlow->addressForName(name);
    }
    for (const std::uint64_t start : withFlow->knownFunctionStarts()) (void)withFlow->owningFunction(start);
}

// Mutations in the first `span` bytes.
inline void mutateAndAnalyze(Bytes program, std::size_t span, unsigned seed, int iterations) {
    std::mt19937 random(seed);
    const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    span = std::min(span, program.size());
    for (int n = 0; n < iterations; ++n) {
        Bytes mutated = program;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = random() % span;
            mutated[at] = random() % 2 ? edges[random() % std::size(edges)]
                                       : static_cast<std::uint8_t>(mutated[at] ^ (1u << (random() % 8)));
        }
        if (random() % 8 == 0) mutated.resize(random() % mutated.size());
        exerciseAnalyzer(mutated);
    }
}

} // namespace kx::test
