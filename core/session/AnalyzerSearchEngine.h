#pragma once

#include "session/CodeSearchEngine.h"

namespace kx {

// The search panel's engine over the analysis: names ranked through an
// index of the analyzer's symbols, strings found by the chunked scanner,
// skipping code and bytes that map to no address.
class AnalyzerSearchEngine final : public CodeSearchEngine {
public:
    std::shared_ptr<const SymbolIndex> buildSymbolIndex(const ExecutableAnalyzer& analyzer) const override;
    // Nothing for an index that another engine built.
    std::vector<CodeSearchHit> searchSymbols(const SymbolIndex& index, const std::string& query,
                                             std::int64_t limit) const override;
    std::vector<CodeSearchHit> scanStrings(const std::string& query, std::uint64_t totalBytes, std::int64_t limit,
                                           const SourceByteReader& read,
                                           const ExecutableAnalyzer& analyzer) const override;
};

} // namespace kx
