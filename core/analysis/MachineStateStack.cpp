/*
 * Follows the stack in two parallel ways. push, pop and adjustStackPointer work with concrete
 * addresses: they need a fully known stack pointer and keep pushed words in the stack map.
 * stackStep works with distances from the entry stack pointer, so it can maintain spDelta and
 * stackMemory even if the pointer's value is unknown. Its arguments o and before carry the
 * distances from ahead of the instruction, because the registers may already hold new values when
 * it runs.
 */
#include "analysis/MachineState.h"

namespace kx {
namespace {

// Bytes a push or pop moves: an operand-size prefix makes registers,
// immediates and memory words narrower than the stack word.
int pushedSize(const X86Operand& operand, int word) {
    if (auto r = operand.as<X86Operand::Reg>()) return r->sizeBytes;
    if (auto i = operand.as<X86Operand::Imm>()) return i->sizeBytes;
    if (auto m = operand.as<X86Operand::Mem>()) return m->operand.sizeBytes > 0 ? m->operand.sizeBytes : word;
    // Operands without a size of their own, such as segment registers, move a whole stack word.
    return word;
}

} // namespace

void MachineState::push(const X86Operand& operand, Context& context) {
    const int word = wordSize(context.mode);
    const int size = pushedSize(operand, word);
    // The operand is read before the pointer moves, so a push of the stack pointer, or of memory
    // addressed through it, sees the old value.
    const KnownBits v = readOperand(operand, 8 * size, context);
    const KnownBits sp = readRegister(stackPointer, word, false);
    if (!sp.isFullyKnown(8 * word)) {
        // The pointer moved by an unknown base: what was known of it, and the
        // frame slots addressed from it, no longer hold.
        writeRegister(stackPointer, 8, false, 0, 0);
        return;
    }
    // The subtraction wraps at the stack word: in real mode, pushing 2 bytes at 0 leads to 0xFFFE.
    const std::uint64_t p = (sp.value - std::uint64_t(size)) & KnownBits::widthMask(8 * word);
    writeRegister(stackPointer, word, false, p, ~std::uint64_t(0));
    // Clearing costs only knowledge, because pop treats a missing word as unknown.
    if (stack.size() > stackMapLimit) stack.clear();
    forgetPushedWords(p, size);
    // Only the pushed bytes are known: a wider pop must not take the rest.
    const KnownBits pushed = v.truncated(8 * size);
    // A word with no known bit is not stored, since pop gets the same answer from a missing entry.
    if (pushed.known != 0) stack[p] = pushed;
}

void MachineState::forgetPushedWords(std::uint64_t address, int sizeBytes) {
    // A pushed word spans at most 8 bytes from its key.
    auto it = stack.lower_bound(address >= 7 ? address - 7 : 0);
    // The end is computed in 128 bits so that it does not wrap near the top of the address space.
    // A 4-byte write at 0x100 drops the keys from 0xF9 to 0x103, including short words that end
    // before it.
    while (it != stack.end() && (unsigned __int128)it->first < (unsigned __int128)address + unsigned(sizeBytes))
        it = stack.erase(it);
}

void MachineState::pop(const X86Operand& operand, Context& context) {
    const int word = wordSize(context.mode);
    const int size = pushedSize(operand, word);
    const KnownBits sp = readRegister(stackPointer, word, false);
    const bool spKnown = sp.isFullyKnown(8 * word);
    KnownBits v;
    if (spKnown) {
        auto it = stack.find(sp.value);
        if (it != stack.end()) v = it->second;
    }
    v = v.truncated(8 * size);
    // The processor moves the stack pointer before it writes the popped value,
    // so a pop into the stack pointer leaves the popped value there.
    if (spKnown) {
        // The popped word is released, so a later pop at this address must not find it again.
        stack.erase(sp.value);
        const std::uint64_t p = (sp.value + std::uint64_t(size)) & KnownBits::widthMask(8 * word);
        writeRegister(stackPointer, word, false, p, ~std::uint64_t(0));
    } else {
        writeRegister(stackPointer, 8, false, 0, 0);
    }
    writeOperand(operand, v.value, v.known, context);
}

void MachineState::adjustStackPointer(std::int64_t delta, Context& context) {
    const int word = wordSize(context.mode);
    const KnownBits sp = readRegister(stackPointer, word, false);
    if (sp.isFullyKnown(8 * word)) {
        // A negative delta works through unsigned wrapping: 0x1000 with -16 gives 0xFF0.
        const std::uint64_t p = (sp.value + std::uint64_t(delta)) & KnownBits::widthMask(8 * word);
        writeRegister(stackPointer, word, false, p, ~std::uint64_t(0));
    } else {
        writeRegister(stackPointer, 8, false, 0, 0);
    }
}

void MachineState::stackStep(const X86DecodedInstruction& instruction, std::optional<std::int64_t> o,
                             const std::array<std::optional<std::int64_t>, registerCount>& before, Context& context) {
    if (!context.tracksStack) return;
    const int word = wordSize(context.mode);
    const std::string_view mnemonic = instruction.mnemonic();
    const X86Operand& a1 = instruction.operands()[0];
    const X86Operand& a2 = instruction.operands()[1];
    // Source distances must come from here rather than from the members, which the instruction may
    // already have changed.
    auto rel = [&](int k) -> std::optional<std::int64_t> {
        if (k == stackPointer) return o;
        if (k < 0 || k >= registerCount) return std::nullopt;
        return before[std::size_t(k)];
    };
    // Cells below the new stack pointer are released memory, which later pushes may overwrite. The
    // map is ordered by distance, so they form its front.
    auto dropBelow = [this](std::int64_t limit) {
        stackMemory.erase(stackMemory.begin(), stackMemory.lower_bound(limit));
    };
    // Only a full stack word can carry a stack address, so a move between 16-bit registers in
    // 32-bit mode passes no distance on.
    auto wordRegister = [&](const X86Operand& op) -> const X86Operand::Reg* {
        auto r = op.as<X86Operand::Reg>();
        return r && r->sizeBytes == word ? r : nullptr;
    };

    if (mnemonic == "push") {
        if (!o) {
            spDelta.reset();
            return;
        }
        const int size = pushedSize(a1, word);
        const std::int64_t n = wrappingSub(*o, size);
        std::erase_if(stackMemory, [&](const auto& cell) {
            return __int128(cell.first) < __int128(n) + size && __int128(n) < __int128(cell.first) + cell.second.size;
        });
        StackValue cell{{}, std::nullopt, size, std::nullopt};
        if (auto r = a1.as<X86Operand::Reg>()) {
            // A push of the stack pointer stores its value from before the push,
            // which the push has already overwritten; the distance says it all.
            if (r->number != stackPointer) cell.bits = readOperand(a1, 8 * size, context);
            if (size == word) {
                if (r->number >= 0 && r->number < registerCount) cell.origin = origins[std::size_t(r->number)];
                // The register's own distance is saved with the slot, which lets a later pop or
                // leave restore it, as for a saved frame pointer.
                cell.stackAddress = rel(r->number);
            }
        } else if (a1.as<X86Operand::Seg>() || a1.as<X86Operand::Imm>() || a1.as<X86Operand::IntLiteral>()) {
            cell.bits = readOperand(a1, 8 * size, context);
        } else if (auto m = a1.as<X86Operand::Mem>()) {
            cell.bits = readOperand(a1, 8 * size, context);
            if (size == word) cell.origin = memoryOrigin(m->operand, context);
        }
        if (stackMemory.size() > stackMemoryLimit) stackMemory.clear();
        stackMemory[n] = std::move(cell);
        spDelta = n;
        return;
    }
    if (mnemonic == "pop") {
        if (!o) {
            spDelta.reset();
            return;
        }
        const int size = pushedSize(a1, word);
        std::optional<StackValue> cell;
        // A cell of another size does not count, and the popped value is then unknown.
        if (auto it = stackMemory.find(*o); it != stackMemory.end() && it->second.size == size) cell = it->second;
        if (auto r = a1.as<X86Operand::Reg>()) {
            // The popped value replaces the stack pointer, so its distance from the entry value is
            // lost.
            if (r->number == stackPointer) {
                spDelta.reset();
                return;
            }
            const KnownBits bits = cell ? cell->bits : KnownBits{};
            writeOperand(a1, bits.value, bits.known, context);
            if (size == word && r->number >= 0 && r->number < registerCount) {
                // Origin and distance are set after the register write, so that they describe the
                // popped value; without a matching cell both are cleared.
                origins[std::size_t(r->number)] = cell ? cell->origin : std::nullopt;
                stackRelative[std::size_t(r->number)] = cell ? cell->stackAddress : std::nullopt;
            }
        } else if (a1.as<X86Operand::Mem>()) {
            const KnownBits bits = cell ? cell->bits : KnownBits{};
            writeOperand(a1, bits.value, bits.known, context);
        }
        const std::int64_t n = wrappingAdd(*o, size);
        spDelta = n;
        dropBelow(n);
        return;
    }
    if (mnemonic == "call") {
        if (!o) return;
        // EAX, ECX and EDX, and in 64-bit mode also R8 to R11, are not preserved across a call in
        // the usual conventions, so their distances end here.
        for (int k : {0, 1, 2}) stackRelative[std::size_t(k)].reset();
        if (context.mode == X86AddressMode::long64)
            for (int k : {8, 9, 10, 11}) stackRelative[std::size_t(k)].reset();
        std::optional<CallCleanup> cleanup;
        if (context.callCleanup && *context.callCleanup) cleanup = (*context.callCleanup)(instruction);
        std::int64_t n = *o;
        if (cleanup && cleanup->kind == CallCleanup::Kind::calleePops) {
            // The callee removed its own arguments, so the pointer ends above where it stood
            // before the call.
            n = wrappingAdd(*o, cleanup->byteCount);
        } else if (cleanup && cleanup->kind == CallCleanup::Kind::callerPops) {
            n = *o;
        } else if (argumentBase && *argumentBase != *o) {
            // With no cleanup information, everything pushed since argumentBase is taken as
            // arguments that the callee removed. With the base at -20, two 4-byte pushes lead to
            // -28 and the call returns to -20. The flag records that this is an assumption.
            n = *argumentBase;
            usesStackAssumption = true;
        }
        spDelta = n;
        // The next call then counts only what is pushed after this one.
        argumentBase = n;
        dropBelow(n);
        return;
    }
    if (mnemonic == "leave") {
        const std::optional<std::int64_t> b = before[framePointer];
        if (!b) {
            spDelta.reset();
            stackRelative[framePointer].reset();
            return;
        }
        // leave copies the frame pointer to the stack pointer and pops the saved one: a 32-bit
        // frame pointer at -4 gives 0, and cell -4 holds the caller's frame pointer.
        const std::int64_t n = wrappingAdd(*b, word);
        auto it = stackMemory.find(*b);
        spDelta = n;
        argumentBase = n;
        if (it != stackMemory.end()) {
            stackRelative[framePointer] = it->second.stackAddress;
            origins[framePointer] = it->second.origin;
        } else {
            stackRelative[framePointer].reset();
            origins[framePointer].reset();
        }
        // This has to follow the uses of the iterator above, because the saved slot lies below the
        // new limit and is erased here.
        dropBelow(n);
        return;
    }
    // The effect of these instructions on single slots is not followed, so all distances are given
    // up.
    if (mnemonic == "pusha" || mnemonic == "pushad" || mnemonic == "popa" || mnemonic == "popad" || mnemonic == "enter") {
        spDelta.reset();
        argumentBase.reset();
        stackRelative.fill(std::nullopt);
        return;
    }
    if (mnemonic == "add" || mnemonic == "sub") {
        auto r1 = wordRegister(a1);
        auto k = a2.as<X86Operand::Imm>();
        if (!r1 || !k) return;
        auto r = rel(r1->number);
        if (!r) return;
        if (mnemonic == "add") {
            const std::int64_t n = wrappingAdd(*r, k->value);
            setStackRelative(r1->number, n);
            // Raising the pointer releases cells: from -12, adding 8 gives -4 and drops the cells
            // at -12 and -8. A sub releases nothing.
            if (r1->number == stackPointer) dropBelow(n);
        } else {
            setStackRelative(r1->number, wrappingSub(*r, k->value));
        }
        return;
    }
    if (mnemonic == "mov") {
        auto r1 = wordRegister(a1);
        auto r2 = wordRegister(a2);
        // A source without a distance clears that of the destination. If the destination is the
        // stack pointer, argumentBase moves as well.
        if (r1 && r2) setStackRelative(r1->number, rel(r2->number));
        return;
    }
    if (mnemonic == "lea") {
        auto r1 = wordRegister(a1);
        auto m = a2.as<X86Operand::Mem>();
        if (!r1 || !m) return;
        const X86MemoryOperand& op = m->operand;
        if (!op.base || op.index || op.isRipRelative || op.segmentOverride) return;
        if (context.addressSizeBytes != 0 && context.addressSizeBytes != word) return;
        // lea takes the address itself and reads no memory: with the frame pointer at -4, [ebp-12]
        // gives the destination distance -16.
        if (auto r = rel(*op.base)) setStackRelative(r1->number, wrappingAdd(*r, op.hasDisp ? op.disp : 0));
    }
}

} // namespace kx
