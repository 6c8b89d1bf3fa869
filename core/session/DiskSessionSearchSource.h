#pragma once

#include "codeviews/SearchSource.h"

namespace kx {

class DiskSession;

// The search panel of a disk window over its session: the names and the
// source of the executable the window analyses; a hit opens its code, or
// its bytes when it maps to no address. The session outlives this object.
class DiskSessionSearchSource final : public SearchSource {
public:
    explicit DiskSessionSearchSource(DiskSession& session) : session_(session) {}

    std::int64_t loadGeneration() const override;
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override;
    std::optional<StringScan> stringScan() const override;
    void showCodeAt(std::uint64_t address, const std::string& title) override;
    void jumpToOffset(std::int64_t offset) override;

private:
    DiskSession& session_;
};

} // namespace kx
