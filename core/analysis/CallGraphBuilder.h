#pragma once

#include "analysis/CallGraph.h"
#include "analysis/X86AnalysisHost.h"
#include "foundation/Bytes.h"
#include "foundation/LargeArray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace kx {

// The call graph of an x86 image: a linear decoding walk that carries no
// machine state and decodes every instruction start at most once.
class CallGraphBuilder {
public:
    // Receives the decoded-instruction count; false stops the build.
    using Progress = std::function<bool(std::int64_t)>;
    static constexpr std::int64_t progressInterval = 20000;

    // Addresses [low, high) own the visited bits from base on; their bytes
    // lie in one file region from fileStart on.
    struct CodeRange {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::int64_t base = 0;
        std::uint64_t fileStart = 0;
        friend bool operator==(const CodeRange&, const CodeRange&) = default;
    };

    CallGraphBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const X86AnalysisHost> host);

    // Nothing when the progress callback asked to stop: a cancelled build has
    // no graph. A builder serves one run.
    std::optional<CallGraph> run(const Progress& progress);

    // The executable ranges, each cut to the bytes the file holds.
    const std::vector<CodeRange>& ranges() const { return ranges_; }
    std::size_t visitedWords() const { return visited_.size(); }
    // Set when ranges were dropped to keep the visited set within its budget.
    bool rangesCapped() const { return rangesCapped_; }

    // A call to a 5-byte direct jump goes to the jump's target.
    std::uint64_t followThunk(std::uint64_t target) const;

    // Walks over the same image at most: a walk that finds a jump table
    // among the code pointers of data walks again without them as starts.
    static constexpr int maximumWalks = 3;
    // Entries read of a jump table without a bound check before its jump.
    static constexpr std::uint64_t maximumUnboundedTableEntries = 1024;
    static constexpr std::uint64_t maximumTableEntries = 4096;

private:
    // The executable entries of a table of code addresses: as many as given, else while they
    // point at code, up to maximumUnboundedTableEntries.
    std::vector<std::uint64_t> tableEntries(std::uint64_t table, std::optional<std::uint64_t> entries) const;
    // The entries of the bounded tables that indexed jumps anywhere in the code read.
    std::unordered_set<std::uint64_t> tableTargetsInCode() const;
    std::optional<CallGraph> walk(const DataCodePointers& fromData, const std::unordered_set<std::uint64_t>& excluded,
                                  const Progress& progress, std::int64_t earlierCount,
                                  std::unordered_set<std::uint64_t>& tableTargets);
    bool isExecutable(std::uint64_t address) const;
    std::optional<std::size_t> fileOffsetOf(std::uint64_t address) const;
    const CodeRange* rangeOf(std::uint64_t address) const;
    // The address's bit in the range's bit space; nothing outside the ranges,
    // or everywhere when ranges overlap (a bit would then not name one address).
    std::optional<std::uint64_t> bitOf(std::uint64_t address) const;
    bool isVisited(std::uint64_t address) const;
    void buildRanges();

    std::shared_ptr<const Bytes> bytes_;
    std::shared_ptr<const X86AnalysisHost> host_;
    std::vector<CodeRange> ranges_;
    LargeArray<std::uint64_t> visited_;
    bool rangesCapped_ = false;
    // Indices of ranges_ by low address, filled only when no two ranges overlap.
    std::vector<std::size_t> byLow_;
    bool disjoint_ = false;
    mutable std::size_t lastRange_ = 0;
};

} // namespace kx
