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
    std::optional<Bound> step(std::uint32_t word, std::uint64_t address);
    void enter(const Bound& bound);
    // Forgets every fact and compare without touching them: facts made before are stale.
    void clear() {
        clearedAt_ = now_++;
        compare_.reset();
    }
    // The table a BR reads, when the word is one and its register holds a table's target.
    std::optional<A64JumpTable> table(std::uint32_t word) const;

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
    static constexpr std::uint64_t lifetime = 16;
    const Fact* fresh(int reg) const;
    void set(int reg, Fact fact);
    void forget(int reg) { facts_[std::size_t(reg)].kind = Kind::none; }

    std::array<Fact, 32> facts_{};
    std::optional<Compare> compare_;
    std::uint64_t now_ = 1;
    std::uint64_t clearedAt_ = 0;
};

// The targets of a table's entries that land on executable, 4-aligned addresses, read from the
// image bytes; reading stops at the first entry that does not (or that mayHoldPointer rejects,
// for absolute entries). Bounded by the table's entry count, or by maximumUnboundedEntries
// for an absolute table without one; an offset table without a bound gives nothing.
std::vector<std::uint64_t> a64JumpTableTargets(const A64JumpTable& table, const ExecutableAddressMap& map,
                                               ByteView bytes,
                                               const std::function<bool(std::uint64_t)>& mayHoldPointer = {});

} // namespace kx
