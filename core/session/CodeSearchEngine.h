#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One hit of the search panel.
struct CodeSearchHit {
    enum class Kind { symbol, string };
    std::int64_t id = 0;
    Kind kind = Kind::symbol;
    std::string text;
    std::optional<std::uint64_t> address;
    std::optional<std::int64_t> fileOffset;
    std::string detail;
    bool operator==(const CodeSearchHit&) const = default;
};

// Count bytes of the source at a file offset; empty when nothing was read
// (also once the scan is cancelled, so every scanner stops).
using SourceByteReader = std::function<Bytes(std::uint64_t offset, std::int64_t count)>;

// The ranking and scanning behind the search panel. The session decides
// when an index is built, when a scan runs and when it stops.
class CodeSearchEngine {
public:
    // An index of the names an analyzer knows; its layout is the engine's.
    class SymbolIndex {
    public:
        virtual ~SymbolIndex() = default;
    };

    virtual ~CodeSearchEngine() = default;
    virtual std::shared_ptr<const SymbolIndex> buildSymbolIndex(const ExecutableAnalyzer& analyzer) const = 0;
    // At most limit hits, best first.
    virtual std::vector<CodeSearchHit> searchSymbols(const SymbolIndex& index, const std::string& query,
                                                     std::int64_t limit) const = 0;
    // Reads the source in chunks through read, never the whole source at once.
    virtual std::vector<CodeSearchHit> scanStrings(const std::string& query, std::uint64_t totalBytes,
                                                   std::int64_t limit, const SourceByteReader& read,
                                                   const ExecutableAnalyzer& analyzer) const = 0;
};

} // namespace kx
