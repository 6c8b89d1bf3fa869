/*
 * Runs the search panel: an edit of the query or the scope goes through run(), which first stops
 * any earlier string search and then picks one of three ways. A query that is too short empties
 * the hits, a symbol query is answered at once from a cached index, and a string query waits for a
 * pause and then scans through the executor. Results arrive in the observable hits, whose
 * subscription republishes the status line.
 */
#include "codeviews/SearchModel.h"

#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

// Characters of UTF-8 text: bytes that do not continue a sequence.
std::size_t characterCount(std::string_view text) {
    // Counts characters, so that a single "é", two bytes in UTF-8, stays below the two-character
    // minimum for strings.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

SearchModel::SearchModel(Executor& executor, SearchSource& source, std::size_t limit)
    : status(localized("search_hint")), executor_(executor), source_(source), limit_(limit), strings_(executor) {
    // Subscribed here so that hits arriving later from a scan refresh the status line without a
    // call of their own.
    hitsSubscription_ = hits.subscribe([this](const auto&) { publishStatus(); });
}

SearchModel::~SearchModel() { close(); }

void SearchModel::stopStringSearch() {
    if (pause_) pause_->stop();
    strings_.cancel();
}

void SearchModel::close() {
    // The timer and the scan both call back into this object, so they must be stopped before it
    // goes away.
    stopStringSearch();
    pause_.reset();
    isSearching.set(false);
}

void SearchModel::setQuery(std::string query) {
    query_ = std::move(query);
    run();
    // An unchanged hit list says nothing: the query itself may change the line.
    publishStatus();
}

void SearchModel::publishStatus() { status.set(statusText()); }

void SearchModel::setScope(Scope scope) {
    if (scope_ == scope) return;
    scope_ = scope;
    // Cleared before the new run, because a string search would otherwise leave the symbol hits on
    // show until its scan ends. The selection goes too, as its id belongs to the old list.
    hits.set({});
    selection.set(std::nullopt);
    run();
    publishStatus();
}

const std::vector<IndexedSymbol>& SearchModel::symbolIndex() {
    const std::int64_t generation = source_.loadGeneration();
    // Collecting all names is costly, so the index is rebuilt only when the generation differs;
    // the first call builds it because no generation is stored yet.
    if (indexGeneration_ != generation) {
        index_ = IndexedSymbol::buildIndex(source_.allSymbols());
        indexGeneration_ = generation;
    }
    return index_;
}

void SearchModel::run() {
    stopStringSearch();
    const std::string trimmed(trimmedSearchQuery(query_));
    if (trimmed.empty() || (scope_ == Scope::strings && characterCount(trimmed) < minimumStringQuery)) {
        hits.set({});
        isSearching.set(false);
        return;
    }
    if (scope_ == Scope::symbols) {
        hits.set(IndexedSymbol::search(trimmed, symbolIndex(), limit_));
        isSearching.set(false);
        return;
    }
    // The previous hits stay until the new ones arrive.
    isSearching.set(true);
    // The handle is kept until the next run: a timer is not destroyed from its own callback.
    pause_ = executor_.repeatEvery(typingPause, [this, trimmed] {
        // Stopping the repeating timer at its first tick makes it fire once per edit.
        pause_->stop();
        startStringScan(trimmed);
    });
}

void SearchModel::startStringScan(std::string query) {
    auto scan = source_.stringScan();
    if (!scan) {
        hits.set({});
        isSearching.set(false);
        return;
    }
    strings_.start(std::move(query), scan->totalByteCount, limit_, std::move(scan->read), std::move(scan->analyzer),
                   [this](std::vector<SearchHit> found) {
                       hits.set(std::move(found));
                       isSearching.set(false);
                   });
}

void SearchModel::openHit(int id) {
    const auto& list = hits.get();
    const auto hit = std::find_if(list.begin(), list.end(), [id](const SearchHit& h) { return h.id == id; });
    if (hit == list.end()) return;
    if (hit->address) source_.showCodeAt(*hit->address, hit->text);
    else if (hit->fileOffset) source_.jumpToOffset(*hit->fileOffset);
}

void SearchModel::openSelectedOrFirst() {
    const auto& list = hits.get();
    if (list.empty()) return;
    const auto selected = selection.get();
    // The selection survives a change of query, so its id may be absent from the current list; the
    // first hit is opened then.
    if (selected && std::any_of(list.begin(), list.end(), [&](const SearchHit& h) { return h.id == *selected; }))
        openHit(*selected);
    else openHit(list.front().id);
}

std::string SearchModel::statusText() const {
    if (trimmedSearchQuery(query_).empty()) return localized("search_hint");
    // With a limit of 500, 499 hits show their count, while 500 show the limit text.
    if (hits.get().size() < limit_) return localizedFormat("search_hit_count", {hits.get().size()});
    return localizedFormat("search_limit_reached", {limit_});
}

const char* SearchModel::placeholderKey() const {
    return scope_ == Scope::symbols ? "search_placeholder_symbols" : "search_placeholder_strings";
}

} // namespace kx
