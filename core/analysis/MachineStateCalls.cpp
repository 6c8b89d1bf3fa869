/*
 * Models what crosses a call: which registers survive it, what a callee knows on entry, and where
 * an indirect call target came from. callEffect and markCalleeSavedSymbolic share one register
 * list, so preserved registers and those given entry symbols agree. callTargetOrigin needs the
 * state from before the call, because callEffect erases origins it may look up.
 */
#include "analysis/MachineState.h"

namespace kx {
namespace {

// The subscript zero that marks a register's value at entry.
constexpr std::string_view entrySuffix = "\xE2\x82\x80";

} // namespace

// The numbers index gpr and origins directly. The 64-bit list includes RSI and RDI, as the Windows
// convention does; in real mode nothing counts as preserved.
std::vector<MachineState::SavedRegister> MachineState::calleeSavedRegisters(X86AddressMode mode) {
    switch (mode) {
    case X86AddressMode::real16: return {};
    case X86AddressMode::protected32: return {{3, "EBX"}, {5, "EBP"}, {6, "ESI"}, {7, "EDI"}};
    case X86AddressMode::long64:
        return {{3, "RBX"}, {5, "RBP"}, {6, "RSI"}, {7, "RDI"}, {12, "R12"}, {13, "R13"}, {14, "R14"}, {15, "R15"}};
    }
    return {};
}

void MachineState::callEffect(std::string_view mnemonic, X86AddressMode mode) {
    std::array<bool, registerCount> kept{};
    kept[stackPointer] = true;
    // Software interrupts follow no calling convention, so they keep only the stack pointer.
    if (mnemonic == "call")
        for (const SavedRegister& r : calleeSavedRegisters(mode)) kept[std::size_t(r.number)] = true;
    for (std::size_t i = 0; i < registerCount; ++i) {
        if (kept[i]) continue;
        gpr[i] = {};
        origins[i].reset();
    }
    forgetStackMemory();
    forgetFrame();
    forgetStatusFlags();
}

void MachineState::markCalleeSavedSymbolic(X86AddressMode mode) {
    for (const SavedRegister& r : calleeSavedRegisters(mode)) {
        auto& origin = origins[std::size_t(r.number)];
        // Fills gaps only; a register whose origin is already established keeps it.
        if (!origin) origin = Origin::symbol(std::string(r.name) + std::string(entrySuffix));
    }
}

MachineState MachineState::calleeEntryState(bool isTailJump, X86AddressMode mode, const MachineState& caller) {
    MachineState s;
    s.gpr = caller.gpr;
    s.segments = caller.segments;
    s.flags = caller.flags;
    s.segmentSymbols = caller.segmentSymbols;
    s.globals = caller.globals;
    s.usesInitialData = caller.usesInitialData;
    s.usesStackAssumption = caller.usesStackAssumption;
    for (std::size_t i = 0; i < registerCount; ++i) {
        const auto& origin = caller.origins[i];
        // Only symbol origins are handed on; other kinds are left empty in the callee.
        if (origin && origin->kind() == Origin::Kind::symbol) s.origins[i] = origin;
    }
    s.spDelta = 0;
    s.argumentBase = 0;
    if (!caller.spDelta) return s;
    // The offset that becomes the callee's zero. A call pushes a return address, a tail jump does
    // not: with a 32-bit caller at -0x20, k is -0x24, so the cell at -0x20 becomes offset 4, the
    // first stack argument. Cells below k are left out.
    const std::int64_t k = isTailJump ? *caller.spDelta : wrappingSub(*caller.spDelta, wordSize(mode));
    for (auto it = caller.stackMemory.lower_bound(k); it != caller.stackMemory.end(); ++it) {
        StackValue cell = it->second;
        if (cell.stackAddress) cell.stackAddress = wrappingSub(*cell.stackAddress, k);
        s.stackMemory.emplace(wrappingSub(it->first, k), std::move(cell));
    }
    for (std::size_t i = 0; i < registerCount; ++i)
        if (caller.stackRelative[i]) s.stackRelative[i] = wrappingSub(*caller.stackRelative[i], k);
    return s;
}

std::optional<Origin> MachineState::callTargetOrigin(const X86DecodedInstruction& instruction, X86AddressMode mode,
                                                     const ImageMemory* image, const MachineState& state) {
    if (instruction.mnemonic() != "call") return std::nullopt;
    const X86Operand& target = instruction.operands()[0];
    if (auto r = target.as<X86Operand::Reg>()) {
        if (r->number < 0 || r->number >= registerCount) return std::nullopt;
        return state.origins[std::size_t(r->number)];
    }
    auto m = target.as<X86Operand::Mem>();
    if (!m) return std::nullopt;
    Context context;
    context.mode = mode;
    context.image = image;
    context.tracksStack = state.spDelta.has_value();
    // One known stack distance in a register is enough, even when the stack pointer's own is lost.
    for (const auto& r : state.stackRelative) context.tracksStack = context.tracksStack || r.has_value();
    return state.memoryOrigin(m->operand, context);
}

} // namespace kx
