/*
 * Connects the search panel to the symbol index and the string scanner, and turns the hits of both
 * into the panel's own type. Symbol search takes two steps: an index is built once from the
 * analyzer and then passed back in with each query. String search needs no index; it reads the
 * source in chunks and asks the analyzer about the offsets it meets. The engine itself keeps no
 * state between calls.
 */
#include "session/AnalyzerSearchEngine.h"

#include "analysis/AddressMapQueries.h"
#include "analysis/AnalyzerQueries.h"
#include "analysis/IndexedSymbol.h"
#include "analysis/StringScanner.h"

namespace kx {
namespace {

// Callers see only the opaque base type; the symbols are reached again by a cast in searchSymbols.
struct Index final : CodeSearchEngine::SymbolIndex {
    std::vector<IndexedSymbol> symbols;
};

// The scanner asks where a file offset maps, whether that is code and where
// its file region ends (text does not run from code into data); the analyzer
// is borrowed for one scan.
class ScanQueries final : public AnalyzerQueries {
public:
    explicit ScanQueries(const ExecutableAnalyzer& analyzer)
        : analyzer_(analyzer), regions_(analyzer.addressMap(), X86AddressMode::protected32) {}
    bool isMapped(std::uint64_t address) const override { return analyzer_.isMapped(address); }
    bool isExecutableAddress(std::uint64_t address) const override { return analyzer_.isExecutableAddress(address); }
    std::optional<std::int64_t> fileOffset(std::uint64_t address) const override {
        return analyzer_.fileOffset(address);
    }
    std::optional<std::uint64_t> virtualAddress(std::int64_t fileOffset) const override {
        return analyzer_.virtualAddress(fileOffset);
    }
    // Answered from the address map queries built in the constructor, while the other address
    // questions go straight to the analyzer.
    std::optional<std::int64_t> regionEnd(std::int64_t fileOffset) const override {
        return regions_.regionEnd(fileOffset);
    }
    // Gives no instruction for any address: these queries do not decode code.
    std::unique_ptr<DecodedInstruction> firstInstruction(std::uint64_t, ByteView) const override { return nullptr; }

private:
    const ExecutableAnalyzer& analyzer_;
    AddressMapQueries regions_;
};

// Keeps the order of the hits and takes over their strings. Any kind other than symbol becomes a
// string hit.
std::vector<CodeSearchHit> codeSearchHits(std::vector<SearchHit> hits) {
    std::vector<CodeSearchHit> converted;
    converted.reserve(hits.size());
    for (SearchHit& hit : hits)
        converted.push_back({hit.id,
                             hit.kind == SearchHit::Kind::symbol ? CodeSearchHit::Kind::symbol
                                                                 : CodeSearchHit::Kind::string,
                             std::move(hit.text), hit.address, hit.fileOffset, std::move(hit.detail)});
    return converted;
}

} // namespace

std::shared_ptr<const CodeSearchEngine::SymbolIndex> AnalyzerSearchEngine::buildSymbolIndex(
    const ExecutableAnalyzer& analyzer) const {
    auto index = std::make_shared<Index>();
    index->symbols = IndexedSymbol::buildIndex(analyzer.allSymbols());
    return index;
}

std::vector<CodeSearchHit> AnalyzerSearchEngine::searchSymbols(const SymbolIndex& index, const std::string& query,
                                                               std::int64_t limit) const {
    // The cast gives null for an index of another type, which then yields no hits instead of a
    // wrong read.
    const auto* own = dynamic_cast<const Index*>(&index);
    // The limit is checked before it is made unsigned: -1 would otherwise turn into a huge count.
    if (!own || limit <= 0) return {};
    return codeSearchHits(IndexedSymbol::search(query, own->symbols, static_cast<std::size_t>(limit)));
}

std::vector<CodeSearchHit> AnalyzerSearchEngine::scanStrings(const std::string& query, std::uint64_t totalBytes,
                                                             std::int64_t limit, const SourceByteReader& read,
                                                             const ExecutableAnalyzer& analyzer) const {
    if (limit <= 0) return {};
    const ScanQueries queries(analyzer);
    // The session stops a scan through its reader, which then answers
    // nothing; the remaining steps find nothing and end quickly.
    const CancelFlag never;
    // Captures the reader by reference, which is enough because the search finishes before this
    // method returns. Only the type of the count changes on the way.
    const StringScanner::ChunkReader chunks = [&read](std::uint64_t offset, std::size_t count) {
        return read(offset, static_cast<std::int64_t>(count));
    };
    return codeSearchHits(
        StringScanner::search(query, totalBytes, static_cast<std::size_t>(limit), chunks, queries, never));
}

} // namespace kx
