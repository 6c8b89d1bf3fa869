#pragma once

#include "foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kx {

class ExecutableAddressMap;

// A table an indexed ARM64 branch reads: entries of `entrySize` bytes from `table` on, as
// many as the bound checked before (none known: 0). An absolute table holds the targets
// themselves (Go); an offset table holds numbers that, sign- or zero-extended and shifted
// left by `shift`, are added to `base` (clang, MSVC).
struct A64JumpTable {
    std::uint64_t table = 0;
    std::uint32_t entries = 0;
    std::uint8_t entrySize = 8;
    bool isSigned = false;
    bool absolute = true;
    std::uint8_t shift = 0;
    std::uint64_t base = 0;
    friend bool operator==(const A64JumpTable&, const A64JumpTable&) = default;
};

// What straight-line ARM64 code tells of the registers an indexed branch reads: addresses an
// ADRP, ADD or ADR formed, indexes a compare and the conditional branch after it bounded
// (also when copied by MOV), table entries loaded by such an index, and their sums with a
// base. Works on the raw words: the few encodings it looks for are told apart by their fixed
// bits, and every other word forgets the registers it may write. Facts age out after a few
// instructions.
class A64JumpTableHints {
public:
    // The number of entries an index may select, for a path that starts where a branch goes.
    struct Bound {
        std::uint32_t entries = 0;
        std::int32_t reg = -1; // none
    };

    // One instruction at its address; the bound that holds at its branch target, for a
    // conditional branch that goes to the table.
    std::optional<Bound> step(std::uint32_t word, std::uint64_t address) {
        ++now_;
        // Most words meet no fact and start none: adr, adrp and cmp do, and a conditional
        // branch that may end a path which entered with a bound.
        if (now_ - lastSet_ > lifetime && !compare_ && (word & 0x1C000000u) != 0x10000000u) return std::nullopt;
        return stepWithFacts(word, address);
    }
    void enter(const Bound& bound);
    // Forgets every fact and compare without touching them: facts made before are stale.
    void clear() {
        clearedAt_ = now_++;
        compare_.reset();
    }
    // The table a BR reads, when the word is one and its register holds a table's target.
    std::optional<A64JumpTable> table(std::uint32_t word) const;

    // Facts last this many instructions.
    static constexpr std::uint64_t lifetime = 16;
    // The words a BR's table is read from: the BR and the instructions before it.
    static constexpr std::size_t window = lifetime + 1;
    // The table that the last of a run of straight-line words, a BR, reads. `entered` holds
    // where the first word starts a path (none where the run starts inside one); a call among
    // the words forgets what came before it.
    // Starts afresh, so one set of hints serves many runs.
    std::optional<A64JumpTable> tableAtEnd(const std::uint32_t* words, std::size_t count, std::uint64_t first,
                                           const Bound& entered);
    // The bound a conditional branch to the table (b.ls, b.lo and the signed forms) gives its
    // target, when the word before it compares the index with an immediate.
    static std::optional<Bound> boundAtTarget(std::uint32_t compare, std::uint32_t branch);
    // b.ls, b.lo, b.le, b.lt: the conditional branches that may go to a table.
    static bool mayBranchToTable(std::uint32_t word) {
        const std::uint32_t condition = word & 0xF;
        return (word & 0xFF000010u) == 0x54000000u &&
               (condition == 3 || condition == 9 || condition == 11 || condition == 13);
    }
    static bool isCall(std::uint32_t word) {
        return (word & 0xFC000000u) == 0x94000000u || (word & 0xFFFFFC1Fu) == 0xD63F0000u;
    }

    static constexpr std::uint32_t maximumEntries = 4096;
    // Entries read of an absolute table without a bound check: while they point at code.
    static constexpr std::uint32_t maximumUnboundedEntries = 1024;
    static bool isIndirectBranch(std::uint32_t word) { return (word & 0xFFFFFC1Fu) == 0xD61F0000u; }

private:
    enum class Kind : std::uint8_t { none, address, bound, entry, target };
    struct Fact {
        Kind kind = Kind::none;
        std::uint64_t at = 0; // step it was made; 0: none
        std::uint64_t value = 0; // address, or the base of a target
        A64JumpTable table;      // entry and target
    };
    struct Compare {
        int reg = 0;
        std::uint64_t value = 0;
    };
    const Fact* fresh(int reg) const;
    void set(int reg, Fact fact);
    void forget(int reg) { facts_[std::size_t(reg)].kind = Kind::none; }
    std::optional<Bound> stepWithFacts(std::uint32_t word, std::uint64_t address);

    std::array<Fact, 32> facts_{};
    std::optional<Compare> compare_;
    std::uint64_t now_ = 1;
    std::uint64_t clearedAt_ = 0;
    std::uint64_t lastSet_ = 0; // the step of the latest fact
};

// The targets of a table's entries that land on executable, 4-aligned addresses, read from the
// image bytes; reading stops at the first entry that does not (or that mayHoldPointer rejects,
// for absolute entries). Bounded by the table's entry count, or by maximumUnboundedEntries
// for an absolute table without one; an offset table without a bound gives nothing.
std::vector<std::uint64_t> a64JumpTableTargets(const A64JumpTable& table, const ExecutableAddressMap& map,
                                               ByteView bytes,
                                               const std::function<bool(std::uint64_t)>& mayHoldPointer = {});

} // namespace kx
