#pragma once

#include "analysis/A64Analyzer.h"
#include "codeviews/A64RegisterSource.h"

#include <memory>

namespace kx {

// The ARM64 register panel's rows from the ARM64 analyzer's tracked state,
// with the analyzer's names (custom names first) for known values.
class A64RegisterSourceAdapter final : public A64RegisterSource {
public:
    explicit A64RegisterSourceAdapter(std::shared_ptr<const A64Analyzer> analyzer) : analyzer_(std::move(analyzer)) {}

    std::optional<StateRows> stateRows(std::uint64_t address) const override;
    std::string addressText(std::uint64_t address) const override;

private:
    std::shared_ptr<const A64Analyzer> analyzer_;
};

} // namespace kx
