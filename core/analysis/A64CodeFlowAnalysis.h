#pragma once

#include "analysis/A64CodeSlots.h"
#include "analysis/A64FlowCache.h"
#include "analysis/CodeFlow.h"
#include "analysis/CodeLabel.h"
#include "foundation/Bytes.h"
#include "isa/arm64/A64DecodedInstruction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx {

// The finished code flow of one ARM64 image: per code slot the word found there and the slot
// of the function start that owns it (plus 1; 0 where the flow never came).
class A64CodeFlowAnalysis : public CodeFlow {
public:
    std::map<std::uint64_t, CodeLabel> labels;
    A64CodeSlots slots;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> owner;
    std::unordered_map<std::uint64_t, std::uint64_t> dataTargets;
    std::int64_t instructionCount = 0;
    std::shared_ptr<const Bytes> fileBytes;
    // Shared by every copy of one result.
    std::shared_ptr<A64FlowCache> flowCache = std::make_shared<A64FlowCache>();

    // Only code the flow reached: bytes it never came to are not shown as instructions.
    std::optional<A64DecodedInstruction> instructionContaining(std::uint64_t address) const;
    std::optional<std::uint64_t> functionContaining(std::uint64_t address) const;
    std::optional<std::uint32_t> wordAt(std::uint64_t address) const;

    std::shared_ptr<const DecodedInstruction> coveringInstruction(std::uint64_t address) const override;
    std::optional<std::uint64_t> dataTarget(std::uint64_t address) const override;

private:
    std::optional<std::int64_t> ownedSlot(std::uint64_t address) const;
};

} // namespace kx
