#pragma once

#include "analysis/CodeLabel.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class X86CodeFlowBuilder;
struct ExecutableInspection;

// What one x86 format contributes to the names of a finished flow's
// addresses: entrypoint, symbol names, thunks and stubs of call targets,
// positions inside symbols, and sub_/loc_/data_ names.
struct X86LabelNaming {
    std::optional<std::uint64_t> entryPoint;
    // The name that stands exactly at an address.
    std::function<std::optional<std::string>(std::uint64_t)> nameAt;
    // The first instruction of the code a call reaches.
    std::function<std::optional<X86DecodedInstruction>(std::uint64_t)> firstInstruction;
    // The symbol holding an address and the address's distance from its start; may be empty.
    std::function<std::optional<std::pair<std::string, std::uint64_t>>(std::uint64_t)> symbolOffset;
    std::function<std::string(std::uint64_t)> addressText;
    // Functions the debug information names: labelled even when nothing in
    // the flow refers to them (inlined everywhere, or reached only from outside).
    std::vector<std::uint64_t> debugFunctionStarts;

    // One label for every address that something calls, jumps to or refers to.
    std::map<std::uint64_t, CodeLabel> makeLabels(const X86CodeFlowBuilder& builder,
                                                  const ExecutableInspection& inspection) const;
};

} // namespace kx
