/*
 * Merges the states of two paths that meet and decides conditional jumps from what is known. join
 * keeps a fact only where both sides support it, while marks that record a dependency survive from
 * either side. branchTaken reads the flags and the count register of such a state and answers yes,
 * no or unknown, so knowledge lost in a join can leave a later branch undecided.
 */
#include "analysis/MachineState.h"

#include <unordered_map>

namespace kx {
namespace {

// An absent value means unknown, so it never agrees with a present one.
template <typename T>
std::optional<T> keptWhenEqual(const std::optional<T>& a, const std::optional<T>& b) {
    if (a && b && *a == *b) return a;
    return std::nullopt;
}

// The entries of a whose key b holds and for which merge gives a value.
template <typename Map, typename Merge>
Map intersect(const Map& a, const Map& b, Merge merge) {
    Map out;
    for (const auto& [key, value] : a) {
        const auto ib = b.lower_bound(key);
        if (ib == b.end() || b.key_comp()(key, ib->first)) continue;
        if (auto merged = merge(value, ib->second)) out.emplace_hint(out.end(), key, std::move(*merged));
    }
    return out;
}

} // namespace

MachineState MachineState::join(const MachineState& incoming) const {
    const MachineState& a = *this;
    const MachineState& b = incoming;
    MachineState s;
    for (std::size_t i = 0; i < registerCount; ++i) {
        s.gpr[i] = KnownBits::join(a.gpr[i], b.gpr[i]);
        s.origins[i] = keptWhenEqual(a.origins[i], b.origins[i]);
        s.stackRelative[i] = keptWhenEqual(a.stackRelative[i], b.stackRelative[i]);
    }
    for (std::size_t i = 0; i < segmentCount; ++i) s.segments[i] = KnownBits::join(a.segments[i], b.segments[i]);
    s.flags = KnownBits::join(a.flags, b.flags);
    s.segmentSymbols = intersect(a.segmentSymbols, b.segmentSymbols, [](const std::string& x, const std::string& y) {
        return x == y ? std::optional(x) : std::nullopt;
    });
    // Stack cells must match exactly or they vanish, while a frame slot held by both sides stays
    // and only its differing parts are weakened.
    s.stack = intersect(a.stack, b.stack, [](KnownBits x, KnownBits y) { return x == y ? std::optional(x) : std::nullopt; });
    s.frame = intersect(a.frame, b.frame, [](const FrameValue& x, const FrameValue& y) {
        return std::optional(FrameValue{KnownBits::join(x.bits, y.bits), keptWhenEqual(x.origin, y.origin)});
    });
    // One path on which the address was taken is enough, so this is an or, unlike the facts around
    // it.
    s.frameAddressTaken = a.frameAddressTaken || b.frameAddressTaken;
    // Globals form a union: a key held by one side only, or with different sizes, remains as an
    // entry with no known bits. A 4-byte cell here against a 2-byte cell there stays 4 bytes wide
    // and unknown.
    for (const auto& [key, cell] : a.globals) {
        auto it = b.globals.find(key);
        if (it != b.globals.end() && it->second.size == cell.size) s.globals.emplace(key, GlobalValue{KnownBits::join(cell.bits, it->second.bits), cell.size});
        else s.globals.emplace(key, GlobalValue{{}, cell.size});
    }
    for (const auto& [key, cell] : b.globals) s.globals.emplace(key, GlobalValue{{}, cell.size}); // only where a lacks it
    s.usesInitialData = a.usesInitialData || b.usesInitialData;
    s.spDelta = keptWhenEqual(a.spDelta, b.spDelta);
    s.stackMemory = intersect(a.stackMemory, b.stackMemory, [](const StackValue& x, const StackValue& y) -> std::optional<StackValue> {
        // Cells of different size at one offset cover different bytes, so their bits are not
        // comparable and the entry is dropped.
        if (x.size != y.size) return std::nullopt;
        return StackValue{KnownBits::join(x.bits, y.bits), keptWhenEqual(x.origin, y.origin), x.size,
                          keptWhenEqual(x.stackAddress, y.stackAddress)};
    });
    s.argumentBase = keptWhenEqual(a.argumentBase, b.argumentBase);
    s.usesStackAssumption = a.usesStackAssumption || b.usesStackAssumption;
    return s;
}

// An empty result means undecided, and it is also the answer for mnemonics outside the table, so
// callers must not read it as not taken.
std::optional<bool> MachineState::branchTaken(std::string_view mnemonic) const {
    auto flag = [this](std::uint64_t bit) -> std::optional<bool> {
        if (!(flags.known & bit)) return std::nullopt;
        return (flags.value & bit) != 0;
    };
    auto is = [](std::optional<bool> f, bool v) { return f && *f == v; };
    auto negate = [](std::optional<bool> v) -> std::optional<bool> {
        if (!v) return std::nullopt;
        return !*v;
    };
    // "Less": SF and OF differ.
    auto less = [&]() -> std::optional<bool> {
        const auto s = flag(sf), o = flag(of);
        if (!s || !o) return std::nullopt;
        return *s != *o;
    };
    auto belowOrEqual = [&]() -> std::optional<bool> {
        const auto c = flag(cf), z = flag(zf);
        // One set flag settles the question: with cf known set, the answer is true even if zf is
        // unknown. False needs both flags known clear.
        if (is(c, true) || is(z, true)) return true;
        if (is(c, false) && is(z, false)) return false;
        return std::nullopt;
    };
    auto lessOrEqual = [&]() -> std::optional<bool> {
        const auto z = flag(zf);
        // less is unknown unless both sf and of are known, yet a known zf of 1 still decides the
        // result.
        const auto l = less();
        if (is(z, true) || is(l, true)) return true;
        if (is(z, false) && is(l, false)) return false;
        return std::nullopt;
    };
    auto countZero = [this](int bits) -> std::optional<bool> {
        // Only the tested width matters: with ECX 0x00010000, jcxz sees CX as 0 and jumps. All
        // bits of that width must be known, so a single known 1 among unknown bits is not used.
        const KnownBits c = gpr[1].truncated(bits);
        if (!c.isFullyKnown(bits)) return std::nullopt;
        return c.value == 0;
    };

    // Numbers 0 to 15 are the processor's own condition codes, with aliases such as jb, jc and
    // jnae sharing one. Numbers 16 to 18 continue the list for the count register tests.
    static const std::unordered_map<std::string_view, int> conditions = {
        {"jo", 0},   {"jno", 1},   {"jb", 2},    {"jc", 2},    {"jnae", 2},  {"jnb", 3},  {"jnc", 3},  {"jae", 3},
        {"jz", 4},   {"je", 4},    {"jnz", 5},   {"jne", 5},   {"jbe", 6},   {"jna", 6},  {"ja", 7},   {"jnbe", 7},
        {"js", 8},   {"jns", 9},   {"jp", 10},   {"jpe", 10},  {"jnp", 11},  {"jpo", 11}, {"jl", 12},  {"jnge", 12},
        {"jnl", 13}, {"jge", 13},  {"jle", 14},  {"jng", 14},  {"jnle", 15}, {"jg", 15},  {"jcxz", 16}, {"jecxz", 17},
        {"jrcxz", 18}};
    const auto it = conditions.find(mnemonic);
    if (it == conditions.end()) return std::nullopt;
    // Up to 15, each odd condition is the negation of the even one before it, and negate passes an
    // unknown through unchanged.
    switch (it->second) {
    case 0: return flag(of);
    case 1: return negate(flag(of));
    case 2: return flag(cf);
    case 3: return negate(flag(cf));
    case 4: return flag(zf);
    case 5: return negate(flag(zf));
    case 6: return belowOrEqual();
    case 7: return negate(belowOrEqual());
    case 8: return flag(sf);
    case 9: return negate(flag(sf));
    case 10: return flag(pf);
    case 11: return negate(flag(pf));
    case 12: return less();
    case 13: return negate(less());
    case 14: return lessOrEqual();
    case 15: return negate(lessOrEqual());
    case 16: return countZero(16);
    case 17: return countZero(32);
    case 18: return countZero(64);
    }
    return std::nullopt;
}

} // namespace kx
