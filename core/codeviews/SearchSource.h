#pragma once

#include "analysis/AnalyzerQueries.h"
#include "analysis/StringScanner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// What the search panel needs of the disk session: the names of the current
// analyzer, the open source for the string scan, and the two ways of
// opening a hit.
class SearchSource {
public:
    virtual ~SearchSource() = default;

    // Raised whenever a load finishes or names change; the symbol index is
    // rebuilt when it moves.
    virtual std::int64_t loadGeneration() const = 0;
    // Every name of the current analyzer; empty without one.
    virtual std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const = 0;

    // Everything the background scan needs, usable off the main thread; no
    // scan without an open source or an analyzer.
    struct StringScan {
        std::uint64_t totalByteCount = 0;
        StringScanner::ChunkReader read;
        std::shared_ptr<const AnalyzerQueries> analyzer;
    };
    virtual std::optional<StringScan> stringScan() const = 0;

    virtual void showCodeAt(std::uint64_t address, const std::string& title) = 0;
    virtual void jumpToOffset(std::int64_t offset) = 0;
};

} // namespace kx
