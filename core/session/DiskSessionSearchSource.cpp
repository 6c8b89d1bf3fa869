/*
 * Answers the search panel's questions by forwarding them to the disk session and the analyzer its
 * code view currently has. Without an analyzer the symbol list is empty and there is no string
 * scan; the scan needs an open source as well. Each call asks the session afresh, so nothing is
 * cached here.
 */
#include "session/DiskSessionSearchSource.h"

#include "analysis/ExecutableAnalyzerQueries.h"
#include "session/DiskSession.h"

namespace kx {

std::int64_t DiskSessionSearchSource::loadGeneration() const { return session_.loadGeneration.get(); }

std::vector<std::pair<std::uint64_t, std::string>> DiskSessionSearchSource::allSymbols() const {
    const auto analyzer = session_.code().currentAnalyzer();
    return analyzer ? analyzer->allSymbols() : std::vector<std::pair<std::uint64_t, std::string>>{};
}

std::optional<SearchSource::StringScan> DiskSessionSearchSource::stringScan() const {
    const auto open = session_.source.get();
    const auto analyzer = session_.code().currentAnalyzer();
    if (!open || !analyzer) return std::nullopt;
    // The scan holds the source and the analyzer, not the session.
    return StringScan{open->totalByteCount(),
                      [open](std::uint64_t offset, std::size_t count) {
                          return open->read(offset, static_cast<std::int64_t>(count));
                      },
                      std::make_shared<ExecutableAnalyzerQueries>(analyzer)};
}

void DiskSessionSearchSource::showCodeAt(std::uint64_t address, const std::string& title) {
    session_.code().showCodeAt(address, title);
}

void DiskSessionSearchSource::jumpToOffset(std::int64_t offset) {
    // A negative offset is ignored, as the cast would turn -1 into the largest 64-bit offset.
    if (offset >= 0) session_.jumpToOffset(static_cast<std::uint64_t>(offset));
}

} // namespace kx
