/*
 * Reads and writes instruction operands against what is known of registers, segments and memory,
 * with a mask that says which bits are known. Memory has three models, tried in this order: cells
 * keyed by distance from the entry stack pointer, frame slots keyed by base register and
 * displacement, and globals keyed by absolute address, with the image's bytes behind them. A write
 * evicts the entries it overlaps in the model that takes it. Words recorded by push sit in a
 * separate map, which memory writes here invalidate but operand reads do not consult.
 */
#include "analysis/MachineState.h"

#include <algorithm>

namespace kx {
namespace {

// [a, a + s) and [b, b + t) overlap; computed wide so that no end wraps.
bool spansOverlap(__int128 a, __int128 s, __int128 b, __int128 t) { return b < a + s && a < b + t; }

// A base register plus displacement at the mode's own address size: an
// address-size prefix truncates the sum, so it is no stack or frame address.
bool isSimple(const X86MemoryOperand& m, const MachineState::Context& context) {
    const bool wordAddress =
        context.addressSizeBytes == 0 || context.addressSizeBytes == MachineState::wordSize(context.mode);
    // Callers dereference base as soon as this returns true, so the base test has to stay part of
    // it.
    return m.base && !m.index && !m.segmentOverride && !m.isRipRelative && wordAddress;
}

bool isFrameForm(const X86MemoryOperand& m, const MachineState::Context& context) {
    return isSimple(m, context) && (*m.base == MachineState::stackPointer || *m.base == MachineState::framePointer);
}

std::int64_t displacement(const X86MemoryOperand& m) { return m.hasDisp ? m.disp : 0; }

// Without a REX prefix, byte registers 4 to 7 are AH, CH, DH and BH, bits 8 to 15 of registers 0
// to 3; with one they are the low bytes of registers 4 to 7.
bool isHighByte(const X86Operand::Reg& r, const MachineState::Context& context) {
    return r.sizeBytes == 1 && r.number >= 4 && r.number <= 7 && !context.rex;
}

// Overlap tests take a frame slot as 8 bytes wide in every mode. A 4-byte write at -8 therefore
// also drops a slot at -12, which loses knowledge but keeps no stale value.
constexpr std::size_t frameSlotSpan = 8;

} // namespace

// The stack pointer's distance lives in spDelta rather than in the array, the same split that
// setStackRelative makes. A number out of range has no distance.
std::optional<std::int64_t> MachineState::stackRelativeOf(int number) const {
    if (number == stackPointer) return spDelta;
    if (number < 0 || number >= registerCount) return std::nullopt;
    return stackRelative[std::size_t(number)];
}

// An empty result means that nothing is known. widthBits cuts immediates and memory, while a
// register is read at its own size and a segment at 16 bits.
KnownBits MachineState::readOperand(const X86Operand& operand, int widthBits, Context& context) const {
    const std::uint64_t m = KnownBits::widthMask(widthBits);
    if (auto r = operand.as<X86Operand::Reg>()) return readRegister(r->number, r->sizeBytes, isHighByte(*r, context));
    if (auto s = operand.as<X86Operand::Seg>()) {
        if (s->number < 0 || s->number >= segmentCount) return {};
        return segments[std::size_t(s->number)].truncated(16);
    }
    // Bits above the width count as known zeros: -1 read at 16 bits gives 0xFFFF with all 64 bits
    // known.
    if (auto i = operand.as<X86Operand::Imm>()) return {std::uint64_t(i->value) & m, ~std::uint64_t(0)};
    if (auto i = operand.as<X86Operand::IntLiteral>()) return {i->value & m, ~std::uint64_t(0)};
    auto mem = operand.as<X86Operand::Mem>();
    if (!mem) return {};
    const X86MemoryOperand& op = mem->operand;
    const std::int64_t d = displacement(op);
    if (context.tracksStack && isSimple(op, context)) {
        if (auto r = stackRelativeOf(*op.base)) {
            auto it = stackMemory.find(wrappingAdd(*r, d));
            // Offset and size must both match, so a 2-byte read inside a 4-byte cell is unknown. A
            // miss ends the search here and does not fall through to the frame map.
            if (it == stackMemory.end() || it->second.size != op.sizeBytes) return {};
            return {it->second.bits.value & m, it->second.bits.known & m};
        }
    }
    if (isFrameForm(op, context) && op.sizeBytes == wordSize(context.mode)) {
        auto it = frame.find(FrameKey{*op.base, d});
        if (it != frame.end()) return {it->second.bits.value & m, it->second.bits.known & m};
    }
    if (!context.image) return {};
    const auto address = effectiveAddress(op, context);
    // An import slot has no usable number; memoryOrigin gives its name instead.
    if (!address || context.image->isImportSlot(*address)) return {};
    auto it = globals.find(*address);
    if (it != globals.end() && it->second.size == op.sizeBytes) return {it->second.bits.value & m, it->second.bits.known & m};
    // Some of these bytes were written since, so the image's content no longer stands for the
    // whole operand.
    if (globalsOverlap(*address, op.sizeBytes)) return {};
    const auto image = context.image->read(*address, op.sizeBytes);
    if (!image) return {};
    // Bytes not marked constant can change at run time. They are used only if the context assumes
    // initial data, and the tracker then records that the result rests on that assumption.
    if (!image->isConstant) {
        if (!context.assumesInitialData) return {};
        context.tracker.usedInitialData = true;
    }
    return {image->value & m, m};
}

std::optional<std::uint64_t> MachineState::effectiveAddress(const X86MemoryOperand& memory, const Context& context) const {
    if (memory.segmentOverride || context.mode == X86AddressMode::real16) return std::nullopt;
    if (!memory.isRipRelative && (memory.base || memory.index)) {
        int addressBits = context.mode == X86AddressMode::long64 ? 64 : 32;
        if (context.addressSizeBytes > 0) addressBits = std::min(addressBits, 8 * context.addressSizeBytes);
        std::uint64_t sum = std::uint64_t(displacement(memory));
        auto add = [&](std::optional<int> reg, std::uint64_t scale) {
            // An absent register adds nothing and is no failure; a present one must be known in
            // full, or there is no address.
            if (!reg) return true;
            const KnownBits r = readRegister(*reg, addressBits / 8, false);
            if (!r.isFullyKnown(addressBits)) return false;
            sum += r.value * scale;
            return true;
        };
        if (!add(memory.base, 1) || !add(memory.index, std::uint64_t(memory.scale))) return std::nullopt;
        // The sum wraps at the address size: at 32 bits, a base of 0xFFFFFFFF plus 4 gives 3.
        return sum & KnownBits::widthMask(addressBits);
    }
    if (memory.resolvedAddress) return memory.resolvedAddress;
    if (memory.hasDisp) return std::uint64_t(memory.disp);
    return std::nullopt;
}

// Yields the key used in stackMemory: with the stack pointer at distance -8, [esp+4] gives -4.
std::optional<std::int64_t> MachineState::stackOffset(const X86MemoryOperand& memory, const Context& context) const {
    if (!context.tracksStack || !isSimple(memory, context)) return std::nullopt;
    auto r = stackRelativeOf(*memory.base);
    if (!r) return std::nullopt;
    return wrappingAdd(*r, displacement(memory));
}

// Looks for a symbolic source of the operand's content: an import name first, then an origin
// stored with the slot, then the slot itself as a local, and last a field reached through the base
// register's own origin.
std::optional<Origin> MachineState::memoryOrigin(const X86MemoryOperand& memory, const Context& context) const {
    const std::int64_t d = displacement(memory);
    if (context.image) {
        if (auto address = effectiveAddress(memory, context)) {
            if (const std::string* name = context.image->importName(*address)) return Origin::symbol(*name);
        }
    }
    if (context.tracksStack && isSimple(memory, context)) {
        if (auto r = stackRelativeOf(*memory.base)) {
            const std::int64_t g = wrappingAdd(*r, d);
            auto it = stackMemory.find(g);
            if (it != stackMemory.end() && it->second.origin) return it->second.origin;
            if (*memory.base == stackPointer || *memory.base == framePointer) return Origin::local(*memory.base, d);
            // A slot reached through another register is restated against the frame pointer: cell
            // -12 with the frame pointer at -4 becomes local -8. A frame pointer without a
            // distance counts as 0.
            return Origin::local(framePointer, wrappingSub(g, stackRelativeOf(framePointer).value_or(0)));
        }
    }
    if (!memory.base) return std::nullopt;
    const int base = *memory.base;
    if (base == stackPointer || base == framePointer) {
        if (memory.index) return std::nullopt;
        if (!memory.isRipRelative && !memory.segmentOverride) {
            auto it = frame.find(FrameKey{base, d});
            if (it != frame.end() && it->second.origin) return it->second.origin;
        }
        return Origin::local(base, d);
    }
    if (memory.index || memory.isRipRelative || memory.segmentOverride) return std::nullopt;
    if (base < 0 || base >= registerCount || !origins[std::size_t(base)]) return std::nullopt;
    const Origin& pointer = *origins[std::size_t(base)];
    // Code that keeps loading a pointer through itself, as in a list walk, would otherwise nest
    // origins without end.
    if (pointer.depth() >= Origin::maxDepth) return std::nullopt;
    return Origin::field(pointer, d);
}

void MachineState::writeOperand(const X86Operand& operand, std::uint64_t value, std::uint64_t known, Context& context) {
    if (auto r = operand.as<X86Operand::Reg>()) {
        writeRegister(r->number, r->sizeBytes, isHighByte(*r, context), value, known);
        return;
    }
    if (auto s = operand.as<X86Operand::Seg>()) {
        if (s->number < 0 || s->number >= segmentCount) return;
        segments[std::size_t(s->number)] = {value & 0xFFFF, known & 0xFFFF};
        // segmentRows shows a symbol in preference to the bits, so one left here would hide the
        // new value.
        segmentSymbols.erase(s->number);
        return;
    }
    auto mem = operand.as<X86Operand::Mem>();
    if (!mem) return;
    const X86MemoryOperand& op = mem->operand;
    const int size = op.sizeBytes;
    const std::uint64_t m = KnownBits::widthMask(8 * size);
    const std::int64_t d = displacement(op);
    // This comes before the branches below because they return early, and the written bytes may
    // also be a pushed word.
    if (!stack.empty()) forgetPushedWords(op, context);
    if (auto k = stackOffset(op, context)) {
        std::erase_if(stackMemory, [&](const auto& cell) {
            return spansOverlap(cell.first, cell.second.size, *k, size);
        });
        // A wider write has evicted what it covers, but its value does not fit in 64 bits, so no
        // cell is stored.
        if (size >= 1 && size <= 8) stackMemory[*k] = StackValue{{value & m, known & m}, std::nullopt, size, std::nullopt};
        return;
    }
    if (isFrameForm(op, context)) {
        const int base = *op.base;
        std::erase_if(frame, [&](const auto& slot) {
            return slot.first.base == base && spansOverlap(slot.first.offset, frameSlotSpan, d, size);
        });
        if (size == wordSize(context.mode)) frame[FrameKey{base, d}] = FrameValue{{value & m, known & m}, std::nullopt};
        return;
    }
    if (context.image) {
        auto address = effectiveAddress(op, context);
        if (address && !context.image->isImportSlot(*address)) {
            writeGlobal(*address, size, value & m, known & m);
            forgetFrame();
            return;
        }
    }
    // The target is unknown, so any global may have changed. The frame and the stack cells are
    // blanked only once frameAddressTaken is set.
    forgetFrame();
    forgetStackMemory();
    forgetGlobals();
}

void MachineState::forgetPushedWords(const X86MemoryOperand& memory, const Context& context) {
    // The pushed words hold addresses of the stack pointer's own width, also
    // in real mode where no effective address is formed.
    std::optional<std::uint64_t> address;
    if (isFrameForm(memory, context) || context.mode == X86AddressMode::real16) {
        const int word = wordSize(context.mode);
        std::uint64_t sum = std::uint64_t(displacement(memory));
        bool known = !memory.segmentOverride && !memory.isRipRelative && (memory.base || memory.index);
        for (auto [reg, scale] : {std::pair{memory.base, 1}, std::pair{memory.index, memory.scale}}) {
            if (!reg || !known) continue;
            const KnownBits r = readRegister(*reg, word, false);
            // Once one register is not fully known, the check above skips the rest and no address
            // is formed.
            known = r.isFullyKnown(8 * word);
            sum += r.value * std::uint64_t(scale);
        }
        if (known) address = sum & KnownBits::widthMask(8 * word);
    } else {
        address = effectiveAddress(memory, context);
    }
    if (address) forgetPushedWords(*address, memory.sizeBytes);
}

bool MachineState::globalsOverlap(std::uint64_t address, int sizeBytes) const {
    for (const auto& [key, cell] : globals)
        if (spansOverlap(key, cell.size, address, sizeBytes)) return true;
    return false;
}

void MachineState::writeGlobal(std::uint64_t address, int sizeBytes, std::uint64_t value, std::uint64_t known) {
    std::erase_if(globals, [&](const auto& cell) { return spansOverlap(cell.first, cell.second.size, address, sizeBytes); });
    if (globals.size() > globalsLimit) globals.clear();
    globals[address] = GlobalValue{{value, known}, sizeBytes};
}

void MachineState::forgetGlobals() {
    // Blanked entries stay in the map on purpose: a read then finds the cell and reports unknown,
    // whereas a missing cell would let it fall back to the image's initial bytes.
    for (auto& entry : globals) entry.second.bits = {};
}

void MachineState::forgetStackMemory() {
    if (!frameAddressTaken) return;
    for (auto& entry : stackMemory) entry.second.bits = {};
}

void MachineState::forgetFrame() {
    if (!frameAddressTaken) return;
    for (auto& entry : frame) entry.second.bits = {};
}

void MachineState::setStackRelative(int number, std::optional<std::int64_t> offset) {
    if (number == stackPointer) {
        spDelta = offset;
        // argumentBase marks where the stack pointer stood before arguments were pushed. A direct
        // change of the pointer moves the mark too, while a push in stackStep leaves it alone.
        argumentBase = offset;
    } else if (number >= 0 && number < registerCount) {
        stackRelative[std::size_t(number)] = offset;
    }
}

} // namespace kx
