#include "analysis/A64JumpTableHints.h"

#include "executables/ExecutableAddressMap.h"
#include "foundation/ByteReaders.h"

#include <algorithm>
#include <utility>

namespace kx {

namespace {

int rd(std::uint32_t w) { return static_cast<int>(w & 31); }
int rn(std::uint32_t w) { return static_cast<int>((w >> 5) & 31); }
int rm(std::uint32_t w) { return static_cast<int>((w >> 16) & 31); }

// The 21-bit immediate of ADR and ADRP, sign-extended.
std::int64_t adrImmediate(std::uint32_t w) {
    const std::uint64_t imm = (((w >> 5) & 0x7FFFF) << 2) | ((w >> 29) & 3);
    return static_cast<std::int64_t>(imm << 43) >> 43;
}

// After cmp idx, N: a branch past the table when idx is above N (b.hi, b.gt) leaves N + 1
// entries on the way on, one past it at N or above (b.hs, b.ge) N; a branch to the table at
// N or below (b.ls, b.le) bounds its target's path by N + 1, one below N (b.lo, b.lt) by N.
struct Guard {
    bool toTable = false;
    bool withN = false;
};
std::optional<Guard> guardOf(std::uint32_t condition) {
    switch (condition) {
    case 8: case 12: return Guard{false, true};  // hi, gt
    case 2: case 10: return Guard{false, false}; // hs, ge
    case 9: case 13: return Guard{true, true};   // ls, le
    case 3: case 11: return Guard{true, false};  // lo, lt
    default: return std::nullopt;
    }
}

} // namespace

const A64JumpTableHints::Fact* A64JumpTableHints::fresh(int reg) const {
    if (reg == 31) return nullptr;
    const Fact& f = facts_[std::size_t(reg)];
    if (f.kind == Kind::none || f.at <= clearedAt_ || now_ - f.at > lifetime) return nullptr;
    return &f;
}

void A64JumpTableHints::set(int reg, Fact fact) {
    if (reg == 31) return;
    fact.at = now_;
    lastSet_ = now_;
    facts_[std::size_t(reg)] = fact;
}

void A64JumpTableHints::enter(const Bound& bound) {
    if (bound.reg < 0 || bound.reg >= 31) return;
    Fact f;
    f.kind = Kind::bound;
    f.table.entries = bound.entries;
    set(bound.reg, f);
}

std::optional<A64JumpTableHints::Bound> A64JumpTableHints::stepWithFacts(std::uint32_t w, std::uint64_t address) {
    // By the encoding's major class first, so that most words take a test or two.
    if ((w & 0x1C000000u) == 0x14000000u) {
        // Branches and system instructions: the branch a table is read for writes nothing.
        if (isIndirectBranch(w)) return std::nullopt;
        // Conditional branch: the flags of the compare before it.
        if ((w & 0xFF000010u) == 0x54000000u) {
            const auto compare = std::exchange(compare_, std::nullopt);
            const auto guard = guardOf(w & 0xF);
            if (!compare || !guard) return std::nullopt;
            const auto entries = static_cast<std::uint32_t>(std::min<std::uint64_t>(compare->value, maximumEntries) + (guard->withN ? 1 : 0));
            if (guard->toTable) return Bound{entries, compare->reg};
            Fact f;
            f.kind = Kind::bound;
            f.table.entries = entries;
            set(compare->reg, f);
            return std::nullopt;
        }
        // mrs writes a register; other branches and system instructions none the hints keep.
        if ((w & 0xFFF00000u) == 0xD5300000u) forget(rd(w));
        compare_.reset();
        return std::nullopt;
    }
    if ((w & 0x1C000000u) == 0x10000000u) {
        // Data processing with an immediate.
        // cmp xN/wN, #imm (subs with the zero register as destination).
        if ((w & 0x7F800000u) == 0x71000000u && rd(w) == 31) {
            compare_ = Compare{rn(w), std::uint64_t((w >> 10) & 0xFFF) << (((w >> 22) & 1) ? 12 : 0)};
            return std::nullopt;
        }
        // adrp, adr.
        if ((w & 0x1F000000u) == 0x10000000u) {
            const std::int64_t imm = adrImmediate(w);
            Fact f;
            f.kind = Kind::address;
            f.value = (w & 0x80000000u) ? (address & ~std::uint64_t(0xFFF)) + static_cast<std::uint64_t>(imm * 4096)
                                        : address + static_cast<std::uint64_t>(imm);
            set(rd(w), f);
            return std::nullopt;
        }
        // add xD, xN, #imm of an address.
        if ((w & 0xFF800000u) == 0x91000000u) {
            const Fact* from = fresh(rn(w));
            if (from && from->kind == Kind::address) {
                Fact f = *from;
                f.value += std::uint64_t((w >> 10) & 0xFFF) << (((w >> 22) & 1) ? 12 : 0);
                set(rd(w), f);
            } else {
                forget(rd(w));
            }
            return std::nullopt;
        }
        forget(rd(w));
        compare_.reset();
        return std::nullopt;
    }
    if ((w & 0x0A000000u) == 0x08000000u) {
        // Loads and stores, which leave the flags alone.
        // A load with a register offset: ldr, ldrb, ldrh, and their signed forms.
        const std::uint32_t loadKind = w & 0x3FE00C00u;
        if (loadKind == 0x38600800u || loadKind == 0x38A00800u || loadKind == 0x38E00800u) {
            const int size = static_cast<int>(w >> 30);
            const bool isSigned = loadKind != 0x38600800u;
            const int option = static_cast<int>((w >> 13) & 7);
            const int scale = ((w >> 12) & 1) ? size : 0;
            const Fact* table = fresh(rn(w));
            const Fact* index = fresh(rm(w));
            const bool valid = !(isSigned && size == 3) && !(loadKind == 0x38E00800u && size >= 2) && (option & 2);
            if (valid && scale == size && table && table->kind == Kind::address && index && index->kind == Kind::bound) {
                Fact f;
                f.kind = Kind::entry;
                f.table.table = table->value;
                f.table.entries = index->table.entries;
                f.table.entrySize = static_cast<std::uint8_t>(1u << size);
                f.table.isSigned = isSigned;
                f.table.absolute = size == 3 && !isSigned;
                set(rd(w), f);
            } else {
                forget(rd(w));
            }
            if (compare_ && compare_->reg == rd(w)) compare_.reset();
            return std::nullopt;
        }
        // Any other forgets what it may write: its first register field, unless it is a
        // store, the second of a load pair, the status register of an exclusive store, and
        // its base (written back or not).
        const bool store = ((w >> 22) & 1) == 0;
        if ((w & 0x3F000000u) == 0x08000000u) forget(rm(w));
        if (!store) {
            forget(rd(w));
            if ((w & 0x3A000000u) == 0x28000000u) forget(static_cast<int>((w >> 10) & 31));
        }
        forget(rn(w));
        return std::nullopt;
    }
    if ((w & 0x0E000000u) == 0x0A000000u) {
        // Data processing with registers.
        // mov xD, xM / mov wD, wM (orr with the zero register): a copy; a 32-bit copy keeps a bound only.
        if ((w & 0x7FE0FFE0u) == 0x2A0003E0u) {
            const Fact* from = fresh(rm(w));
            if (from && ((w & 0x80000000u) || from->kind == Kind::bound)) {
                const Fact copy = *from;
                set(rd(w), copy);
            } else {
                forget(rd(w));
            }
            if (compare_ && compare_->reg == rd(w)) compare_.reset();
            return std::nullopt;
        }
        // add xD, xN, xM, lsl #s and add xD, xN, wM, sxtw/uxtw #s: an entry added to a base.
        const bool shifted = (w & 0xFF200000u) == 0x8B000000u && ((w >> 22) & 3) == 0;
        const bool extended = (w & 0xFFE00000u) == 0x8B200000u;
        if (shifted || extended) {
            const Fact* n = fresh(rn(w));
            const Fact* m = fresh(rm(w));
            const unsigned amount = shifted ? (w >> 10) & 63 : (w >> 10) & 7;
            const Fact* base = nullptr;
            const Fact* entry = nullptr;
            if (n && m && n->kind == Kind::address && m->kind == Kind::entry) {
                base = n;
                entry = m;
            } else if (shifted && amount == 0 && n && m && n->kind == Kind::entry && m->kind == Kind::address) {
                base = m;
                entry = n;
            }
            if (base && entry && amount <= 4) {
                Fact f;
                f.kind = Kind::target;
                f.table = entry->table;
                f.table.absolute = false;
                f.table.shift = static_cast<std::uint8_t>(amount);
                f.table.base = base->value;
                if (extended) {
                    const unsigned option = (w >> 13) & 7;
                    if (option >= 4 && option != 7) f.table.isSigned = true;
                    else if (option <= 2) f.table.isSigned = false;
                    // A narrower extension than the entry is a different number.
                    const unsigned width = option & 3;
                    if (width < 3 && (1u << width) < f.table.entrySize) f.kind = Kind::none;
                }
                if (f.kind == Kind::target) set(rd(w), f);
                else forget(rd(w));
            } else {
                forget(rd(w));
            }
            compare_.reset();
            return std::nullopt;
        }
    }
    // Anything else forgets its first register field; the flags of a compare may change.
    forget(rd(w));
    compare_.reset();
    return std::nullopt;
}

std::optional<A64JumpTable> A64JumpTableHints::tableAtEnd(const std::uint32_t* words, std::size_t count,
                                                         std::uint64_t first, const Bound& entered) {
    if (count == 0) return std::nullopt;
    clear();
    enter(entered);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // Code before a call, an unconditional branch or a return tells nothing of what follows.
        const std::uint32_t w = words[i];
        if (isCall(w) || (w & 0xFC000000u) == 0x14000000u || (w & 0xFE9FFC1Fu) == 0xD61F0000u) clear();
        else step(w, first + 4 * i);
    }
    return table(words[count - 1]);
}

std::optional<A64JumpTableHints::Bound> A64JumpTableHints::boundAtTarget(std::uint32_t compare, std::uint32_t branch) {
    if (!mayBranchToTable(branch) || (compare & 0x7F800000u) != 0x71000000u || rd(compare) != 31) return std::nullopt;
    const auto guard = guardOf(branch & 0xF);
    const std::uint64_t value = std::uint64_t((compare >> 10) & 0xFFF) << (((compare >> 22) & 1) ? 12 : 0);
    const auto entries = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, maximumEntries) + (guard->withN ? 1 : 0));
    return Bound{entries, rn(compare)};
}

std::optional<A64JumpTable> A64JumpTableHints::table(std::uint32_t w) const {
    if (!isIndirectBranch(w)) return std::nullopt;
    const Fact* f = fresh(rn(w));
    if (!f) return std::nullopt;
    if (f->kind == Kind::target) return f->table;
    if (f->kind == Kind::entry && f->table.absolute) return f->table;
    return std::nullopt;
}

std::vector<std::uint64_t> a64JumpTableTargets(const A64JumpTable& table, const ExecutableAddressMap& map, ByteView bytes,
                                               const std::function<bool(std::uint64_t)>& mayHoldPointer) {
    std::vector<std::uint64_t> targets;
    if (!table.absolute && table.entries == 0) return targets;
    const std::uint64_t count = table.entries ? std::min<std::uint64_t>(table.entries, A64JumpTableHints::maximumEntries)
                                              : A64JumpTableHints::maximumUnboundedEntries;
    const std::uint64_t size = table.entrySize;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t slot = table.table + i * size;
        if (slot < table.table) break;
        const auto offset = map.fileOffset(VirtualAddress(slot));
        if (!offset || offset->value > bytes.size() || bytes.size() - offset->value < size ||
            !map.containsFileRange(static_cast<std::int64_t>(offset->value), static_cast<std::int64_t>(size)))
            break;
        const auto at = static_cast<std::int64_t>(offset->value);
        std::uint64_t raw = 0;
        switch (size) {
        case 1: raw = bytes[std::size_t(at)]; break;
        case 2: raw = readUInt16LE(bytes, at); break;
        case 4: raw = readUInt32LE(bytes, at); break;
        default: raw = readUInt64LE(bytes, at); break;
        }
        std::uint64_t target = raw;
        if (table.absolute) {
            if (mayHoldPointer && !mayHoldPointer(slot)) break;
        } else {
            const unsigned bits = static_cast<unsigned>(size * 8);
            std::int64_t value = static_cast<std::int64_t>(raw);
            if (table.isSigned && bits < 64) value = static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
            target = table.base + (static_cast<std::uint64_t>(value) << table.shift);
        }
        if (target % 4 != 0 || map.isExecutable(VirtualAddress(target)) != true) break;
        targets.push_back(target);
    }
    return targets;
}

} // namespace kx
