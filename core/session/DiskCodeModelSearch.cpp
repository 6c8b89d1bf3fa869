// The search panel's two scopes: the analyzer's names through an index
// built once per state of the analysis, and a streamed string scan.
#include "session/DiskCodeModel.h"

#include "session/DiskSession.h"

namespace kx {

std::vector<CodeSearchHit> DiskCodeModel::symbolSearchEntries(const std::string& query, std::int64_t limit) {
    const auto analyzer = currentAnalyzer();
    if (!analyzer || !searchEngine_) return {};
    if (symbolSearchIndexGeneration_ != session_.loadGeneration.get() || !symbolSearchIndex_) {
        symbolSearchIndex_ = searchEngine_->buildSymbolIndex(*analyzer);
        symbolSearchIndexGeneration_ = session_.loadGeneration.get();
    }
    return searchEngine_->searchSymbols(*symbolSearchIndex_, query, limit);
}

std::unique_ptr<DiskCodeModel::StringSearch> DiskCodeModel::runSearch(
    const std::string& query, std::int64_t limit, std::function<void(std::vector<CodeSearchHit>)> completion) {
    auto stop = std::make_shared<CancelFlag>();
    auto search = std::make_unique<StringSearch>(stop);
    const auto open = session_.source.get();
    const auto analyzer = currentAnalyzer();
    if (!open || !analyzer || !searchEngine_) {
        completion({});
        return search;
    }
    Executor& executor = background_.executor();
    executor.runInBackground([&executor, weak = background_.weakOwner(), sessionStop = background_.stopFlag(), stop, open, analyzer,
                              engine = searchEngine_, query, limit, completion = std::move(completion)]() mutable {
        auto stopped = [&] { return stop->isCancelled() || sessionStop->isCancelled(); };
        if (stopped()) return;
        // Every chunk the engine asks for passes here, so a closed search
        // stops at its next read.
        const SourceByteReader read = [&](std::uint64_t offset, std::int64_t count) {
            return stopped() ? Bytes() : open->read(offset, count);
        };
        auto hits = engine->scanStrings(query, open->totalByteCount(), limit, read, *analyzer);
        if (stopped()) return;
        executor.postToMain([weak, stop, hits = std::move(hits), completion = std::move(completion)]() mutable {
            if (weak.lock() && !stop->isCancelled()) completion(std::move(hits));
        });
    });
    return search;
}

} // namespace kx
