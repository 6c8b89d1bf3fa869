#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/A64Arithmetic.h"
#include "analysis/KnownBits.h"
#include "analysis/MachineState.h"

namespace kx {

struct A64Form;

// One tracked cell of the function's own stack.
struct A64StackSlot {
    KnownBits bits; // cut to size bytes
    int size = 0;
    // The callee-saved register (19 to 30) whose entry value the slot holds; 8-byte slots only.
    std::optional<int> entryRegister;
    friend bool operator==(const A64StackSlot&, const A64StackSlot&) = default;
};

// Which address a register holds.
struct A64AddressBase {
    enum class Kind { unknown, stack, absolute };
    Kind kind = Kind::unknown;
    std::int64_t stackOffset = 0;  // stack: the address SP0 + offset
    std::uint64_t address = 0;     // absolute
    friend bool operator==(const A64AddressBase&, const A64AddressBase&) = default;
};

// The abstract ARM64 state at one point of a function: known bits of x0 to x30, the flags, the
// stack pointer relative to its entry value, stack addresses and entry values held in
// registers, and the function's own stack slots. A plain value. Register 31 is never stored:
// it is the stack pointer (spDelta) or the zero register, as the operand says.
class A64MachineState {
public:
    static constexpr int registerCount = 31;
    static constexpr int zeroOrSP = 31;
    static constexpr int framePointer = 29;
    static constexpr int linkRegister = 30;
    static constexpr int firstCalleeSaved = 19;

    // Reads a value of 1, 2, 4 or 8 bytes at a virtual address of the image.
    using MemoryReader = std::function<std::optional<std::uint64_t>(std::uint64_t address, int size)>;
    using Naming = std::function<std::optional<std::string>(std::uint64_t)>;
    using Row = MachineState::DisplayRow;

    std::array<KnownBits, registerCount> x{};
    A64Flags flags;
    std::optional<std::int64_t> spDelta;
    std::array<std::optional<std::int64_t>, registerCount> stackRelative{};
    std::map<int, int> entryOf;
    std::map<std::int64_t, A64StackSlot> stack;
    bool frameAddressTaken = false;

    // The state at a function's entry.
    static A64MachineState init(bool tracksStack);
    friend bool operator==(const A64MachineState&, const A64MachineState&) = default;

    KnownBits readRegister(int n, bool is64) const;
    void writeRegister(int n, KnownBits bits, bool is64);
    void clobber(int n);
    A64AddressBase addressBase(int n) const;
    // The base-register update of a writeback addressing mode.
    void advance(int n, std::int64_t delta);
    void applyCall();
    // Stores a slot after removing every slot it overlaps.
    void storeSlot(std::int64_t offset, const A64StackSlot& slot);
    // Removes every slot overlapping [offset, offset + size).
    void removeOverlapping(std::int64_t offset, std::int64_t size);
    A64MachineState join(const A64MachineState& other) const;

    // One instruction of the given (never alias) form.
    void execute(std::uint32_t word, const A64Form& form, std::uint64_t address, const MemoryReader& read);
    // Whether a conditional branch is taken; nothing when undecided or not a conditional branch.
    std::optional<bool> branchTaken(std::uint32_t word, const A64Form& form) const;

    // Register-panel rows: x0 to x28, fp, lr, sp; then N, Z, C, V; then the stack slots.
    std::vector<Row> registerRows(const Naming& naming) const;
    std::vector<Row> flagRows() const;
    std::vector<Row> stackRows(const Naming& naming) const;

    // The executor's view of one instruction (analysis/A64Instruction.h).
    struct Instruction;

private:
    void executeAddSub(const Instruction& in, KnownBits operand2, bool rnMayBeSP);
    void executeLogical(const Instruction& in);
    void executeConditional(const Instruction& in);
    void executeDataProcessing(const Instruction& in);
    void executeGeneric(const Instruction& in);
    void executeHint(const Instruction& in);
    void executeLoadLiteral(const Instruction& in);
    void executeLoadStore(const Instruction& in);
    void executeLoadStorePair(const Instruction& in);
    KnownBits loadBits(const Instruction& in, const A64AddressBase& at, int size, std::optional<int>& entry) const;
    void storeRegister(const A64AddressBase& at, int size, int rt, bool vector);
};

} // namespace kx
