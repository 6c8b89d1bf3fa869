#pragma once

#include "analysis/CodeLabel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class A64CodeFlowBuilder;
struct ExecutableInspection;

// What one ARM64 format contributes to the names of a finished flow's addresses: its entry
// point and the names that stand at addresses. The rest (thunks, stubs, sub_/loc_/data_) is
// the same for every format.
struct A64LabelNaming {
    std::optional<std::uint64_t> entryPoint;
    std::function<std::optional<std::string>(std::uint64_t)> nameAt;
    std::function<std::string(std::uint64_t)> addressText;
    // Functions the debug information names: labelled even when nothing in
    // the flow refers to them (inlined everywhere, or reached only from outside).
    std::vector<std::uint64_t> debugFunctionStarts;

    // One label for every address that something calls, jumps to or refers to.
    std::map<std::uint64_t, CodeLabel> makeLabels(const A64CodeFlowBuilder& builder,
                                                  const ExecutableInspection& inspection) const;
};

} // namespace kx
