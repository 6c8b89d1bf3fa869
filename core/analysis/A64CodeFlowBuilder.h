#pragma once

#include "analysis/A64CodeFlowAnalysis.h"
#include "analysis/A64CodeSlots.h"
#include "analysis/CodeXref.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kx {

class ExecutableAddressMap;

// Recursive descent over the code slots of an ARM64 image from its seeds. Every reached word is
// given to one function, the first path to reach it; no machine state is carried, only the
// pages of ADRP along each path to name the data that code forms in two steps.
class A64CodeFlowBuilder {
public:
    // Target-kind bits.
    static constexpr std::uint8_t functionStartBit = 1;
    static constexpr std::uint8_t branchTargetBit = 2;

    struct Reference {
        std::uint64_t target = 0;
        std::uint64_t from = 0;
        CodeXrefType type = CodeXrefType::read;
    };

    A64CodeFlowBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const ExecutableAddressMap> map);

    // The function that tables (debug symbols, exception or function-start tables) say holds an
    // address: a function whose first instruction branches inside it starts no other function.
    std::function<std::optional<std::uint64_t>(std::uint64_t)> boundingFunction;

    // Follows the work list from the seeds until it is exhausted.
    void run(const std::vector<std::uint64_t>& seeds);
    // The kind bits of a target, from its slot or, for an address without one, from the side map.
    std::uint8_t kindOf(std::uint64_t address) const;
    const ExecutableAddressMap& addressMap() const { return *map_; }
    // The finished flow with the given labels and a fresh cache.
    A64CodeFlowAnalysis finish(std::map<std::uint64_t, CodeLabel> labels) &&;

    std::shared_ptr<const Bytes> bytes;
    A64CodeSlots slots;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> owner;
    std::int64_t instructionCount = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> dataTargets;
    std::vector<std::uint8_t> targetKind;
    std::map<std::uint64_t, std::uint8_t> outsideTargetKind;
    std::vector<Reference> references;

private:
    struct WorkItem {
        std::uint64_t address;
        std::uint64_t function;
    };
    void markTarget(std::uint64_t address, std::uint8_t bits);
    void followPath(WorkItem item, std::vector<WorkItem>& work);

    std::shared_ptr<const ExecutableAddressMap> map_;
};

} // namespace kx
