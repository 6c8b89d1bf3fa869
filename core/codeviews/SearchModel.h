#pragma once

#include "analysis/IndexedSymbol.h"
#include "analysis/SearchHit.h"
#include "analysis/StringSearchTask.h"
#include "codeviews/SearchSource.h"
#include "foundation/Executor.h"
#include "foundation/Observable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The state of the search panel: scope, query, hits and the running string
// search. Symbols are searched at once on every edit; strings after a pause
// in typing, from two characters on, in the background. Closing the panel
// (close() or destroying the model) stops the scan.
class SearchModel {
public:
    enum class Scope { symbols, strings };

    static constexpr std::size_t defaultLimit = 500;
    static constexpr std::chrono::milliseconds typingPause{250};
    static constexpr std::size_t minimumStringQuery = 2;

    SearchModel(Executor& executor, SearchSource& source, std::size_t limit = defaultLimit);
    ~SearchModel();
    SearchModel(const SearchModel&) = delete;
    SearchModel& operator=(const SearchModel&) = delete;

    Scope scope() const { return scope_; }
    const std::string& query() const { return query_; }
    std::size_t limit() const { return limit_; }

    void setQuery(std::string query);
    // Clears the hits and the selection, then searches again.
    void setScope(Scope scope);
    // Return in the query field: the selected hit, else the first.
    void openSelectedOrFirst();
    void openHit(int id);
    void close();

    // The status line: its localized text, from the query, the hits and the limit.
    std::string statusText() const;
    // The placeholder key of the query field for the scope.
    const char* placeholderKey() const;

    Observable<std::vector<SearchHit>> hits;
    Observable<bool> isSearching{false};
    Observable<std::optional<int>> selection;
    // statusText(), published again whenever the query, the scope or the hits change.
    Observable<std::string> status;

private:
    void run();
    void publishStatus();
    void startStringScan(std::string query);
    void stopStringSearch();
    const std::vector<IndexedSymbol>& symbolIndex();

    Executor& executor_;
    SearchSource& source_;
    std::size_t limit_;
    Scope scope_ = Scope::symbols;
    std::string query_;
    StringSearchTask strings_;
    std::unique_ptr<TimerHandle> pause_;
    std::vector<IndexedSymbol> index_;
    std::optional<std::int64_t> indexGeneration_;
    Subscription hitsSubscription_;
};

} // namespace kx
