#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/CallCleanup.h"
#include "analysis/ImageMemory.h"
#include "analysis/KnownBits.h"
#include "analysis/Origin.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

namespace kx {

// Stack distances and displacements come from hostile code: they wrap instead of overflowing.
constexpr std::int64_t wrappingAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrappingSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// A memory word addressed as stack or frame pointer (register 4 or 5) plus a displacement.
struct FrameKey {
    int base = 0;
    std::int64_t offset = 0;
    friend auto operator<=>(const FrameKey&, const FrameKey&) = default;
};

struct FrameValue {
    KnownBits bits;
    std::optional<Origin> origin;
    friend bool operator==(const FrameValue&, const FrameValue&) = default;
};

// A stack cell keyed by its distance from the entry stack pointer.
struct StackValue {
    KnownBits bits;
    std::optional<Origin> origin;
    int size = 0;
    // When the stored value is itself a stack address: its distance from the entry stack pointer.
    std::optional<std::int64_t> stackAddress;
    friend bool operator==(const StackValue&, const StackValue&) = default;
};

struct GlobalValue {
    KnownBits bits;
    int size = 0;
    friend bool operator==(const GlobalValue&, const GlobalValue&) = default;
};

// The abstract x86 processor and memory state of value tracking. A plain
// value: copied on assignment, compared field by field.
class MachineState {
public:
    static constexpr int registerCount = 16;
    static constexpr int segmentCount = 6;
    static constexpr int stackPointer = 4;
    static constexpr int framePointer = 5;
    static constexpr std::size_t stackMapLimit = 64;
    static constexpr std::size_t globalsLimit = 256;
    static constexpr std::size_t stackMemoryLimit = 512;

    // EFLAGS bits.
    static constexpr std::uint64_t cf = 0x1, pf = 0x4, af = 0x10, zf = 0x40, sf = 0x80, ifFlag = 0x200, df = 0x400,
                                   of = 0x800;
    static constexpr std::uint64_t statusFlags = cf | pf | af | zf | sf | of;

    // Set when an operand read took a value from the image's initial data.
    struct ReadTracker {
        bool usedInitialData = false;
    };

    // The settings of one instruction step.
    struct Context {
        X86AddressMode mode = X86AddressMode::protected32;
        bool rex = false;
        const ImageMemory* image = nullptr;
        bool assumesInitialData = false;
        ReadTracker tracker;
        bool tracksStack = false;
        const CallCleanupRule* callCleanup = nullptr; // null or empty: no rule
        // Bytes of the instruction's effective addresses; 0 for the mode's width.
        int addressSizeBytes = 0;
    };

    struct DisplayRow {
        std::string name;
        std::string value;
        bool isSymbolic = false;
        std::optional<std::string> note;
        friend bool operator==(const DisplayRow&, const DisplayRow&) = default;
    };

    using OriginText = std::function<std::string(const Origin&)>;
    using ValueNote = std::function<std::optional<std::string>(std::uint64_t)>;
    using SlotName = std::function<std::string(int base, std::int64_t offset)>;

    std::array<KnownBits, registerCount> gpr{};
    std::array<KnownBits, segmentCount> segments{};
    KnownBits flags;
    std::map<int, std::string> segmentSymbols;
    std::map<std::uint64_t, KnownBits> stack;
    std::array<std::optional<Origin>, registerCount> origins{};
    std::map<FrameKey, FrameValue> frame;
    bool frameAddressTaken = false;
    std::map<std::uint64_t, GlobalValue> globals;
    bool usesInitialData = false;
    std::optional<std::int64_t> spDelta;
    std::array<std::optional<std::int64_t>, registerCount> stackRelative{};
    std::map<std::int64_t, StackValue> stackMemory;
    std::optional<std::int64_t> argumentBase;
    bool usesStackAssumption = false;

    // The empty state: every register and flag unknown, every map empty.
    static MachineState init() { return {}; }
    friend bool operator==(const MachineState&, const MachineState&) = default;

    static int wordSize(X86AddressMode mode);

    // Registers.
    void writeRegister(int index, int sizeBytes, bool highByte, std::uint64_t value, std::uint64_t known);
    KnownBits readRegister(int number, int sizeBytes, bool highByte) const;

    // Operands.
    KnownBits readOperand(const X86Operand& operand, int widthBits, Context& context) const;
    std::optional<std::uint64_t> effectiveAddress(const X86MemoryOperand& memory, const Context& context) const;
    std::optional<std::int64_t> stackOffset(const X86MemoryOperand& memory, const Context& context) const;
    std::optional<Origin> memoryOrigin(const X86MemoryOperand& memory, const Context& context) const;
    void writeOperand(const X86Operand& operand, std::uint64_t value, std::uint64_t known, Context& context);
    void writeGlobal(std::uint64_t address, int sizeBytes, std::uint64_t value, std::uint64_t known);
    bool globalsOverlap(std::uint64_t address, int sizeBytes) const;
    void forgetGlobals();
    void forgetStackMemory();
    void forgetFrame();
    void setStackRelative(int number, std::optional<std::int64_t> offset);
    // The stack-relative value of a register: spDelta for register 4.
    std::optional<std::int64_t> stackRelativeOf(int number) const;

    // Stack.
    void push(const X86Operand& operand, Context& context);
    void pop(const X86Operand& operand, Context& context);
    void adjustStackPointer(std::int64_t delta, Context& context);
    void stackStep(const X86DecodedInstruction& instruction, std::optional<std::int64_t> spDeltaBefore,
                   const std::array<std::optional<std::int64_t>, registerCount>& stackRelativeBefore, Context& context);

    // Data processing.
    void move(std::string_view mnemonic, const X86Operand& destination, const X86Operand& source, Context& context);
    void exchange(const X86Operand& a, const X86Operand& b, Context& context);
    void binaryOperation(std::string_view mnemonic, const X86Operand& a, const X86Operand& b, Context& context);
    void unaryOperation(std::string_view mnemonic, const X86Operand& a, Context& context);
    void shift(std::string_view mnemonic, const X86Operand& a, const X86Operand& count, Context& context);
    void setResultFlags(std::uint64_t result, int widthBits);

    // Calls.
    void callEffect(std::string_view mnemonic, X86AddressMode mode);
    void markCalleeSavedSymbolic(X86AddressMode mode);
    static MachineState calleeEntryState(bool isTailJump, X86AddressMode mode, const MachineState& caller);
    static std::optional<Origin> callTargetOrigin(const X86DecodedInstruction& instruction, X86AddressMode mode,
                                                  const ImageMemory* image, const MachineState& state);
    // The registers a call keeps, with the names of their entry symbols.
    struct SavedRegister {
        int number;
        std::string_view name;
    };
    static std::vector<SavedRegister> calleeSavedRegisters(X86AddressMode mode);

    // One instruction step; never fails.
    void execute(const X86DecodedInstruction& instruction, X86AddressMode mode, const ImageMemory* image,
                 bool assumesInitialData, bool tracksStack, const CallCleanupRule& callCleanup = {});

    // Merge where paths meet: what holds on both. This is the stored state, incoming the arriving one.
    MachineState join(const MachineState& incoming) const;
    // Outcome of a conditional jump: taken, not taken, or nothing when undecided.
    std::optional<bool> branchTaken(std::string_view mnemonic) const;

    // Register-panel rows.
    std::vector<DisplayRow> registerRows(X86AddressMode mode, const OriginText& originText = {},
                                         const ValueNote& valueNote = {}) const;
    std::vector<DisplayRow> stackRows(X86AddressMode mode, const SlotName& slotName, const OriginText& originText,
                                      const ValueNote& valueNote = {}) const;
    std::vector<DisplayRow> segmentRows(X86AddressMode mode) const;
    std::vector<DisplayRow> flagRows() const;

private:
    void forgetRegister(int number) { writeRegister(number, 8, false, 0, 0); }
    // Removes the pushed words of the absolute stack map that [address, address + size) overlaps.
    void forgetPushedWords(std::uint64_t address, int sizeBytes);
    // The same for a memory store whose address is known.
    void forgetPushedWords(const X86MemoryOperand& memory, const Context& context);
    void forgetStatusFlags() { flags.known &= ~statusFlags; }
    void setFlag(std::uint64_t flag, bool on);
    void signExtendAccumulator(std::string_view mnemonic);
    void addressLoad(const X86Operand& destination, const X86Operand& source, Context& context);
    void defaultStep(const X86DecodedInstruction& instruction, Context& context);
};

} // namespace kx
