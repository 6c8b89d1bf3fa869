#pragma once

#include "analysis/A64CodeSlots.h"
#include "analysis/A64JumpTableHints.h"
#include "analysis/CallGraph.h"
#include "analysis/DataCodePointers.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

class ExecutableAddressMap;
struct ExecutableSection;
struct MachOSlice;

// The call graph of an ARM64 image: a linear decoding walk that decodes every code slot at most
// once and keeps no register state beyond the ADRP pages of the current path.
class A64CallGraphBuilder {
public:
    // Receives the decoded-instruction count; false stops the build.
    using Progress = std::function<bool(std::int64_t)>;
    static constexpr std::int64_t progressInterval = 20000;
    // File offsets [first, second) of a section that may hold code pointers.
    using DataRange = std::pair<std::uint64_t, std::uint64_t>;

    A64CallGraphBuilder(std::shared_ptr<const Bytes> bytes, std::shared_ptr<const ExecutableAddressMap> map);

    // seeds in order, then the code pointers found in data (address-taken and seeds as well),
    // then the addresses data holds inside functions, charged to those. Nothing when the
    // progress callback asked to stop. A builder serves one run.
    std::optional<CallGraph> run(const std::vector<std::uint64_t>& seeds,
                                 const std::vector<std::uint64_t>& dataCodePointers, const Progress& progress,
                                 const std::vector<DataCodePointers::Inside>& insideFunctions = {});

    const A64CodeSlots& slots() const { return slots_; }
    // Whether the 8-byte word at an address may hold a pointer (PE: base relocations cover it,
    // where the image has them); absolute jump tables end at the first word that may not.
    void setMayHoldPointer(std::function<bool(std::uint64_t)> mayHoldPointer) { mayHoldPointer_ = std::move(mayHoldPointer); }
    // The function that tables (debug symbols, exception or function-start tables) say holds an
    // address: a function whose first instruction branches inside it makes no tail jump.
    void setBoundingFunction(std::function<std::optional<std::uint64_t>(std::uint64_t)> boundingFunction) {
        boundingFunction_ = std::move(boundingFunction);
    }

    // Walks over the same image at most: a walk that finds a jump table among the code
    // pointers of data walks again without them as starts.
    static constexpr int maximumWalks = 3;

    // Sections with file bytes that are neither zero-fill nor code.
    static std::vector<DataRange> dataRangesMachO(const MachOSlice& slice);
    // The pointer slots of the classic rebase opcodes (LC_DYLD_INFO) of a 64-bit slice, as
    // file ranges of 8 bytes: the places that hold pointers. Bounded by the opcode bytes.
    static std::vector<DataRange> rebaseSlotsMachO(ByteView bytes, const MachOSlice& slice);
    // Sections that are not executable, not .rsrc or .reloc, with raw bytes; where the image
    // has base relocations, only the words they patch.
    static std::vector<DataRange> dataRangesPE(const std::vector<ExecutableSection>& sections,
                                               const std::optional<std::vector<std::uint32_t>>& pointerRelocations = {});
    // The starting set plus every non-zero, 4-aligned 8-byte-aligned little-endian word of the
    // ranges that the map calls executable; ascending, without repeats.
    static std::vector<std::uint64_t> dataCodePointers(ByteView bytes, const std::vector<DataRange>& ranges,
                                                       std::vector<std::uint64_t> startingSet,
                                                       const ExecutableAddressMap& map);

private:
    std::optional<CallGraph> walk(const std::vector<std::uint64_t>& givenSeeds, const std::vector<std::uint64_t>& fromData,
                                  const Progress& progress, const std::vector<DataCodePointers::Inside>& insideFunctions,
                                  std::int64_t earlierCount, std::unordered_set<std::uint64_t>& tableTargets);
    bool isExecutable(std::uint64_t address) const;
    // The targets of the tables that indirect branches anywhere in the code read, found from the
    // straight-line words before each: entries of functions the walk may never reach.
    std::unordered_set<std::uint64_t> tableTargetsInCode(ByteView image);
    // The table the indirect branch at `branch` reads, from the words of its path before it.
    std::optional<A64JumpTable> tableOfBranch(ByteView image, std::uint64_t pathStart, std::uint64_t branch,
                                              const A64JumpTableHints::Bound& entered);

    std::shared_ptr<const Bytes> bytes_;
    std::shared_ptr<const ExecutableAddressMap> map_;
    A64CodeSlots slots_;
    A64SlotBits visited_;
    std::function<bool(std::uint64_t)> mayHoldPointer_;
    A64JumpTableHints hints_;
    std::function<std::optional<std::uint64_t>(std::uint64_t)> boundingFunction_;
};

} // namespace kx
