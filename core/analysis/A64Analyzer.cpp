/*
 * Supplies the ARM64 half of an executable analyzer: it builds a code flow, answers queries from
 * it, and starts the call graph build. withCodeFlow leaves its own object alone and returns a
 * clone that carries the finished flow; the register state query answers nothing until such a flow
 * is there. The format's function tables are one shared authority, since they bound both walks and
 * come first when an owner is looked up. Queries about registers reach the tracker through a small
 * adapter that joins the flow's words with the analyzer's settings.
 */
#include "analysis/A64Analyzer.h"

#include "analysis/A64CodeFlowBuilder.h"
#include "analysis/A64FlowSource.h"
#include "analysis/A64ImageReader.h"
#include "analysis/A64LabelNaming.h"
#include "analysis/A64LocalFlow.h"

#include <algorithm>

namespace kx {

namespace {

// What the per-function tracking reads: the flow's words and owners, the analyzer's settings.
class AnalyzerFlowSource final : public A64FlowSource {
public:
    // Holds references to the analyzer and the flow and a view of the flow's bytes, so it must not
    // outlive either. a64MachineState builds one on the stack for each query.
    AnalyzerFlowSource(const A64Analyzer& analyzer, const A64CodeFlowAnalysis& flow)
        : analyzer_(analyzer), flow_(flow),
          reader_{ByteView(*flow.fileBytes), [&analyzer](std::uint64_t a) { return analyzer.isCodeAddress(a); },
                  [&analyzer](std::uint64_t a) { return analyzer.fileOffset(a); }, &analyzer.addressMap()} {}

    std::optional<std::uint64_t> owningFunction(std::uint64_t address) const override {
        return flow_.functionContaining(address);
    }
    std::optional<std::uint32_t> word(std::uint64_t address) const override {
        if (address % 4 != 0) return std::nullopt;
        return flow_.wordAt(address);
    }
    // Adds to the known starts each label that at least one call refers to; a label reached by
    // jumps alone stays part of the function around it.
    std::unordered_set<std::uint64_t> computeFunctionStarts() const override {
        const auto known = analyzer_.knownFunctionStarts();
        std::unordered_set<std::uint64_t> starts(known.begin(), known.end());
        for (const auto& [address, label] : flow_.labels)
            if (std::any_of(label.xrefs.begin(), label.xrefs.end(),
                            [](const CodeXref& x) { return x.type == CodeXrefType::call; }))
                starts.insert(address);
        return starts;
    }
    bool tracksStack() const override { return analyzer_.tracksStack(); }
    // No entry means no override, which differs from an entry that holds false.
    std::optional<bool> branchOverride(std::uint64_t address) const override {
        const auto it = analyzer_.branchOverrides().find(address);
        if (it == analyzer_.branchOverrides().end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::uint64_t> readImageInteger(std::uint64_t address, int size) const override {
        return reader_.read(address, size);
    }

private:
    const A64Analyzer& analyzer_;
    const A64CodeFlowAnalysis& flow_;
    const A64ImageReader reader_;
};

} // namespace

std::optional<A64MachineState> A64Analyzer::a64MachineState(std::uint64_t address) const {
    if (!a64CodeFlow_) return std::nullopt;
    const AnalyzerFlowSource source(*this, *a64CodeFlow_);
    return A64LocalFlow::stateBefore(address, source, *a64CodeFlow_->flowCache);
}

std::optional<std::string> A64Analyzer::displayName(std::uint64_t address) const {
    if (auto found = label(address)) return std::move(found->name);
    return symbolName(address);
}

std::optional<std::uint64_t> A64Analyzer::owningFunction(std::uint64_t address) const {
    if (const auto start = tableOwningFunction(address)) return start;
    if (!a64CodeFlow_) return std::nullopt;
    return a64CodeFlow_->functionContaining(address);
}

// The bounding function is set before the run that consults it, and the labels are made before
// finish, which consumes the builder.
AnalyzerPtr A64Analyzer::withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const {
    A64CodeFlowBuilder builder(bytes, addressMap_);
    builder.boundingFunction = [this](std::uint64_t address) { return tableOwningFunction(address); };
    builder.run(codeSeeds());
    A64LabelNaming naming;
    naming.entryPoint = entryPoint();
    naming.nameAt = [this, &bytes](std::uint64_t address) { return labelName(address, ByteView(*bytes)); };
    naming.addressText = hexAddressText;
    naming.debugFunctionStarts = debugFunctionStarts();
    auto labels = naming.makeLabels(builder, *inspection_);
    auto copy = std::static_pointer_cast<A64Analyzer>(clone());
    copy->a64CodeFlow_ = std::make_shared<const A64CodeFlowAnalysis>(std::move(builder).finish(std::move(labels)));
    return copy;
}

std::optional<CallGraph> A64Analyzer::buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                                     const CallGraphProgress& progress) const {
    // Code seeds and known starts are merged and filtered together, so both obey the executable
    // check below.
    std::vector<std::uint64_t> seeds = codeSeeds();
    const auto known = knownFunctionStarts();
    seeds.insert(seeds.end(), known.begin(), known.end());
    // Exported data (a counter, a vtable, the Mach-O header) is no function start.
    std::erase_if(seeds, [&](std::uint64_t s) { return addressMap_->isExecutable(VirtualAddress(s)) != true; });
    // The pointers found in data are split in two: starts become functions of their own, while
    // inside addresses are walked on behalf of the function that holds them.
    const auto fromData = splitDataCodePointers(
        A64CallGraphBuilder::dataCodePointers(ByteView(*bytes), dataRanges(ByteView(*bytes)), knownCodePointers(), *addressMap_));
    A64CallGraphBuilder builder(bytes, addressMap_);
    builder.setMayHoldPointer([this](std::uint64_t address) { return mayHoldPointer(address); });
    builder.setBoundingFunction([this](std::uint64_t address) { return tableOwningFunction(address); });
    return builder.run(seeds, fromData.starts, progress, fromData.inside);
}

} // namespace kx
