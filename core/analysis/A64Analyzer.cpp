#include "analysis/A64Analyzer.h"

#include "analysis/A64CodeFlowBuilder.h"
#include "analysis/A64LabelNaming.h"

namespace kx {

std::optional<std::uint64_t> A64Analyzer::owningFunction(std::uint64_t address) const {
    if (const auto start = tableOwningFunction(address)) return start;
    if (!a64CodeFlow_) return std::nullopt;
    return a64CodeFlow_->functionContaining(address);
}

AnalyzerPtr A64Analyzer::withCodeFlow(const std::shared_ptr<const Bytes>& bytes) const {
    A64CodeFlowBuilder builder(bytes, addressMap_);
    builder.run(codeSeeds());
    A64LabelNaming naming;
    naming.entryPoint = entryPoint();
    naming.nameAt = [this](std::uint64_t address) { return symbolName(address); };
    naming.addressText = hexAddressText;
    auto labels = naming.makeLabels(builder, *inspection_);
    auto copy = std::static_pointer_cast<A64Analyzer>(clone());
    copy->a64CodeFlow_ = std::make_shared<const A64CodeFlowAnalysis>(std::move(builder).finish(std::move(labels)));
    return copy;
}

std::optional<CallGraph> A64Analyzer::buildCallGraph(const std::shared_ptr<const Bytes>& bytes,
                                                     const CallGraphProgress& progress) const {
    std::vector<std::uint64_t> seeds = codeSeeds();
    const auto known = knownFunctionStarts();
    seeds.insert(seeds.end(), known.begin(), known.end());
    const auto fromData =
        A64CallGraphBuilder::dataCodePointers(ByteView(*bytes), dataRanges(), knownCodePointers(), *addressMap_);
    return A64CallGraphBuilder(bytes, addressMap_).run(seeds, fromData, progress);
}

} // namespace kx
