/*
 * Runs one decoded instruction against the machine state. A table maps the mnemonic to a step;
 * families with exact rules go to their own method, and the rest fall to defaultStep, which
 * forgets whatever the instruction may have changed. The handlers share a Context that holds the
 * mode, the image and a tracker of what was read. After the step, execute records any use of
 * initial data and always finishes with stackStep, which compares the new state with stack
 * distances saved beforehand.
 */
#include "analysis/MachineState.h"

#include <span>
#include <unordered_map>

namespace kx {
namespace {

// One value per kind of handling in execute. Mnemonics absent from the table become other, so a
// new instruction is treated as forgetting things until it gets a step.
enum class Step : std::uint8_t {
    call, allRegisters, pushFlags, popFlags, push, pop, nothing, clc, stc, cmc, cld, stdFlag, cli, sti,
    move, addressLoad, exchange, signExtend, binary, unary, shift, other
};

// What the default step does for a mnemonic that has no family of its own.
struct DefaultRule {
    std::uint16_t forgotten = 0; // general registers whose values are lost
    bool nonWriting = false;     // operand 0 is read, not written
    bool flagPreserving = false;
    bool writesSecond = false;   // operand 1 is written as well (xadd)
};

// Builds a mask with one bit per register number: {1, 6, 7} gives 0xC2. Numbers must lie between 0
// and 15 to fit.
constexpr std::uint16_t regs(std::initializer_list<int> numbers) {
    std::uint16_t mask = 0;
    for (int n : numbers) mask = std::uint16_t(mask | (1u << n));
    return mask;
}

constexpr std::uint16_t accumulatorAndData = regs({0, 2});
constexpr std::uint16_t countAndStrings = regs({1, 6, 7});
constexpr int countRegister = 1;

struct Tables {
    // The keys are views, so they must refer to text that outlives the table; string literals do.
    std::unordered_map<std::string_view, Step> steps;
    std::unordered_map<std::string_view, DefaultRule> rules;
};

const Tables& tables() {
    // Built on the first call and only read afterwards. The language makes this initialisation
    // happen once, even with several threads.
    static const Tables t = [] {
        Tables t;
        auto step = [&](std::initializer_list<std::string_view> names, Step s) {
            // emplace keeps the first entry, so a mnemonic listed under two steps would silently
            // stay with the earlier one.
            for (auto n : names) t.steps.emplace(n, s);
        };
        step({"call", "int", "into"}, Step::call);
        step({"pusha", "pushad", "popa", "popad", "enter", "leave"}, Step::allRegisters);
        step({"pushf", "pushfd", "pushfq"}, Step::pushFlags);
        step({"popf", "popfd", "popfq"}, Step::popFlags);
        step({"push"}, Step::push);
        step({"pop"}, Step::pop);
        step({"nop", "pause", "wait"}, Step::nothing);
        step({"clc"}, Step::clc);
        step({"stc"}, Step::stc);
        step({"cmc"}, Step::cmc);
        step({"cld"}, Step::cld);
        step({"std"}, Step::stdFlag);
        step({"cli"}, Step::cli);
        step({"sti"}, Step::sti);
        step({"mov", "movzx", "movsx", "movsxd"}, Step::move);
        step({"lea"}, Step::addressLoad);
        step({"xchg"}, Step::exchange);
        step({"cbw", "cwde", "cdqe", "cwd", "cdq", "cqo"}, Step::signExtend);
        step({"add", "adc", "sub", "sbb", "and", "or", "xor", "cmp", "test"}, Step::binary);
        step({"inc", "dec", "neg", "not"}, Step::unary);
        step({"shl", "sal", "shr", "sar"}, Step::shift);

        auto forget = [&](std::initializer_list<std::string_view> names, std::uint16_t mask) {
            // Masks accumulate over several calls: cpuid gets registers 0 and 2 from the first
            // list and 1 and 3 from a later one, 0x000F in all.
            for (auto n : names) t.rules[n].forgotten |= mask;
        };
        forget({"mul", "imul", "div", "idiv", "aam", "aad", "aaa", "aas", "daa", "das", "in", "lodsb", "lodsw", "lodsd",
                "lodsq", "lods", "xlat", "xlatb", "sahf", "lahf", "cpuid", "rdtsc", "rdtscp", "syscall", "sysenter"},
               accumulatorAndData);
        forget({"movsb", "movsw", "movsd", "movsq", "movs", "stosb", "stosw", "stosd", "stosq", "stos", "cmpsb", "cmpsw",
                "cmpsd", "cmpsq", "cmps", "scasb", "scasw", "scasd", "scasq", "scas", "loop", "loope", "loopne", "loopz",
                "loopnz"},
               countAndStrings);
        // Instructions that write registers beyond their operands.
        forget({"cpuid"}, regs({1, 3}));
        // syscall itself overwrites RCX with the return address and R11 with the flags.
        forget({"syscall"}, regs({1, 11}));
        forget({"lodsb", "lodsw", "lodsd", "lodsq", "lods"}, regs({6}));
        forget({"ins", "insb", "insw", "insd"}, regs({7}));
        forget({"outs", "outsb", "outsw", "outsd"}, regs({6}));
        forget({"rdtscp"}, regs({1}));
        forget({"cmpxchg"}, regs({0}));
        forget({"cmpxchg8b", "cmpxchg16b", "rdmsr", "xgetbv", "rdpmc"}, accumulatorAndData);

        for (auto n : {"in", "out", "hlt", "cbw", "cwde", "cdqe", "cwd", "cdq", "cqo", "clc", "stc", "cmc", "cld", "std",
                       "cli", "sti", "loop", "loope", "loopne", "loopz", "loopnz", "call", "wait", "pause", "lfence",
                       "sfence", "mfence"})
            t.rules[n].flagPreserving = true;
        // For these, operand 0 is only a source, so defaultStep must not erase it. One-operand
        // imul is missing because the same mnemonic also has writing forms; defaultStep tells them
        // apart.
        for (auto n : {"cmp", "test", "push", "out", "bt", "jmp", "call", "mul", "div", "idiv", "outs", "outsb", "outsw",
                       "outsd"})
            t.rules[n].nonWriting = true;
        t.rules["xadd"].writesSecond = true;
        return t;
    }();
    return t;
}

// Matched against the start of the mnemonic, so one entry covers a family: j stands for all
// conditional jumps and mov also takes in movsb. A new entry must not be the beginning of an
// instruction that changes flags.
constexpr std::string_view flagPreservingPrefixes[] = {"j",   "cmov", "set", "mov",   "push",  "lea", "nop",
                                                        "ret", "lods", "stos", "bswap", "leave", "xchg"};
constexpr std::string_view segmentLoadPrefixes[] = {"les", "lds", "lss", "lfs", "lgs"};
constexpr std::string_view repeatableStrings[] = {"lods", "ins", "outs"};

bool startsWithAny(std::string_view text, std::span<const std::string_view> prefixes) {
    for (auto p : prefixes)
        if (text.starts_with(p)) return true;
    return false;
}

// Skips legacy prefixes and judges the first other byte: 66 48 89 is accepted because of 48.
// Outside 64-bit mode, 0x40 to 0x4F are inc and dec, so the caller has to check the mode as well.
bool hasRexPrefix(const X86DecodedInstruction& instruction) {
    for (std::uint8_t b : instruction.bytes()) {
        switch (b) {
        case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67: case 0xF0: case 0xF2:
        case 0xF3:
            continue;
        default:
            return b >= 0x40 && b <= 0x4F;
        }
    }
    return false;
}

} // namespace

void MachineState::execute(const X86DecodedInstruction& instruction, X86AddressMode mode, const ImageMemory* image,
                           bool assumesInitialData, bool tracksStack, const CallCleanupRule& callCleanup) {
    Context context;
    context.mode = mode;
    context.rex = mode == X86AddressMode::long64 && hasRexPrefix(instruction);
    context.image = image;
    context.assumesInitialData = assumesInitialData;
    // Stack distances are not followed in real mode, whatever the caller asks for.
    context.tracksStack = tracksStack && mode != X86AddressMode::real16;
    context.callCleanup = &callCleanup;
    context.addressSizeBytes = instruction.fields().addressSizeBytes;
    const X86Operand& op0 = instruction.operands()[0];
    const X86Operand& op1 = instruction.operands()[1];
    // These copies must be taken before the switch, because the steps change the registers and
    // stackStep needs the distances from before the instruction.
    const std::optional<std::int64_t> spBefore = spDelta;
    const auto relativeBefore = stackRelative;
    const std::string_view mnemonic = instruction.mnemonic();

    const auto& steps = tables().steps;
    const auto found = steps.find(mnemonic);
    const Step step = found == steps.end() ? Step::other : found->second;
    // Cleared by steps whose tracker is not to be consulted; the others can mark the state as
    // dependent on initial data.
    bool recordsTracker = true;
    switch (step) {
    case Step::call:
        callEffect(mnemonic, mode);
        recordsTracker = false;
        break;
    case Step::allRegisters:
        for (KnownBits& r : gpr) r = {};
        stack.clear();
        // The stack and frame pointers move: slots addressed from them go, and
        // without the stack step nothing would set the stack distances again.
        frame.clear();
        if (!context.tracksStack) {
            spDelta.reset();
            argumentBase.reset();
            stackRelative.fill(std::nullopt);
        }
        recordsTracker = false;
        break;
    case Step::pushFlags:
        // The pointer moves first, so the address read back is that of the word just pushed. Its
        // old content is then forgotten, which is possible only when the whole pointer is known.
        adjustStackPointer(-wordSize(mode), context);
        if (const KnownBits sp = readRegister(stackPointer, wordSize(mode), false); sp.isFullyKnown(8 * wordSize(mode)))
            forgetPushedWords(sp.value, wordSize(mode));
        break;
    case Step::popFlags:
        adjustStackPointer(wordSize(mode), context);
        // The popped word may change any flag, so direction and interrupt flags are lost along
        // with the status flags.
        flags = {};
        break;
    case Step::push: push(op0, context); break;
    case Step::pop: pop(op0, context); break;
    case Step::nothing: recordsTracker = false; break;
    case Step::clc: setFlag(cf, false); recordsTracker = false; break;
    case Step::stc: setFlag(cf, true); recordsTracker = false; break;
    case Step::cmc:
        // An unknown carry stays unknown after being inverted, so only a known one is flipped.
        if (flags.known & cf) flags.value ^= cf;
        recordsTracker = false;
        break;
    case Step::cld: setFlag(df, false); recordsTracker = false; break;
    case Step::stdFlag: setFlag(df, true); recordsTracker = false; break;
    case Step::cli: setFlag(ifFlag, false); recordsTracker = false; break;
    case Step::sti: setFlag(ifFlag, true); recordsTracker = false; break;
    case Step::move: move(mnemonic, op0, op1, context); break;
    case Step::addressLoad: addressLoad(op0, op1, context); break;
    case Step::exchange: exchange(op0, op1, context); break;
    case Step::signExtend: signExtendAccumulator(mnemonic); break;
    case Step::binary: binaryOperation(mnemonic, op0, op1, context); break;
    case Step::unary: unaryOperation(mnemonic, op0, context); break;
    case Step::shift: shift(mnemonic, op0, op1, context); break;
    case Step::other: defaultStep(instruction, context); break;
    }
    // The mark is only ever set here, so it stays on once any instruction has relied on initial
    // data.
    if (recordsTracker && context.tracker.usedInitialData) usesInitialData = true;
    stackStep(instruction, spBefore, relativeBefore, context);
}

void MachineState::defaultStep(const X86DecodedInstruction& instruction, Context& context) {
    const std::string_view mnemonic = instruction.mnemonic();
    const auto& rules = tables().rules;
    const auto found = rules.find(mnemonic);
    const DefaultRule rule = found == rules.end() ? DefaultRule{} : found->second;
    const X86Operand& op0 = instruction.operands()[0];
    const X86Operand& op1 = instruction.operands()[1];
    // The two- and three-operand forms of imul write only operand 0; the
    // one-operand form writes the accumulator and data registers.
    const bool wideImul = mnemonic == "imul" && !op1.isNone();
    std::uint16_t forgotten = wideImul ? 0 : rule.forgotten;
    // A repeat prefix counts down the count register. The table lists only the other registers of
    // these instructions, while movs, stos, cmps and scas already include it.
    if (instruction.fields().repPrefix != 0 && startsWithAny(mnemonic, repeatableStrings))
        forgotten = std::uint16_t(forgotten | (1u << countRegister));
    for (int r = 0; r < registerCount; ++r)
        if (forgotten & (1u << r)) forgetRegister(r);

    // imul with one operand reads operand 0 and writes the accumulator and data registers, which
    // were forgotten above; with more operands it writes operand 0.
    const bool writesFirst = !rule.nonWriting && (mnemonic != "imul" || wideImul);
    if (writesFirst && (op0.as<X86Operand::Reg>() || op0.as<X86Operand::Seg>())) writeOperand(op0, 0, 0, context);
    if (rule.writesSecond && (op1.as<X86Operand::Reg>() || op1.as<X86Operand::Seg>())) writeOperand(op1, 0, 0, context);

    if (startsWithAny(mnemonic, segmentLoadPrefixes)) {
        // All segment values and symbols go, whichever segment register the instruction loads.
        segments.fill({});
        segmentSymbols.clear();
    }
    // Flags survive if either the table or a prefix says so; an instruction known to neither loses
    // them.
    if (!rule.flagPreserving && !startsWithAny(mnemonic, flagPreservingPrefixes)) forgetStatusFlags();
}

void MachineState::addressLoad(const X86Operand& destination, const X86Operand& source, Context& context) {
    auto mem = source.as<X86Operand::Mem>();
    int resultBits = 0;
    if (auto r = destination.as<X86Operand::Reg>()) resultBits = 8 * r->sizeBytes;
    else if (destination.as<X86Operand::Seg>()) resultBits = 16;
    else if (auto m = destination.as<X86Operand::Mem>()) resultBits = 8 * m->operand.sizeBytes;
    if (!mem || resultBits == 0) {
        writeOperand(destination, 0, 0, context);
        return;
    }
    const X86MemoryOperand& op = mem->operand;
    // Set before the address is computed, so it also holds when an unknown register makes the
    // result unknown.
    if (op.base && (*op.base == stackPointer || *op.base == framePointer)) frameAddressTaken = true;
    std::uint64_t address = 0;
    if (op.isRipRelative || (!op.base && !op.index)) {
        // An address already resolved by the decoder wins over the raw displacement; with neither,
        // the address is 0.
        address = op.resolvedAddress.value_or(op.hasDisp ? std::uint64_t(op.disp) : 0);
    } else {
        // The sum wraps at the instruction's address size, whatever the destination's size.
        const int addressBits = 8 * (context.addressSizeBytes > 0 ? context.addressSizeBytes : wordSize(context.mode));
        address = op.hasDisp ? std::uint64_t(op.disp) : 0;
        // Unsigned arithmetic makes negative displacements work: with eax 0x1000 and ecx 3,
        // [eax+ecx*4-8] gives 0x1004. One register that is not fully known makes the whole address
        // unknown.
        for (auto [reg, scale] : {std::pair{op.base, 1}, std::pair{op.index, op.scale}}) {
            if (!reg) continue;
            const KnownBits r = readRegister(*reg, addressBits / 8, false);
            if (!r.isFullyKnown(addressBits)) {
                writeOperand(destination, 0, 0, context);
                return;
            }
            address += r.value * std::uint64_t(scale);
        }
        // At a 32-bit address size, 0xFFFFFFFF + 2 wraps to 1. The destination width is applied
        // separately, so a narrower register receives the low part of the wrapped address.
        address &= KnownBits::widthMask(addressBits);
    }
    writeOperand(destination, address & KnownBits::widthMask(resultBits), ~std::uint64_t(0), context);
}

void MachineState::signExtendAccumulator(std::string_view mnemonic) {
    const bool toData = mnemonic == "cwd" || mnemonic == "cdq" || mnemonic == "cqo";
    const int target = toData ? 2 : 0;
    // The result goes straight into gpr below without writeOperand, so the target's old origin and
    // stack distance have to be cleared here.
    origins[std::size_t(target)].reset();
    stackRelative[std::size_t(target)].reset();
    // A copy, because out refers to the same register for the forms that extend in place.
    const KnownBits a = gpr[0];
    KnownBits& out = gpr[std::size_t(target)];
    auto signOf = [&](int bit) -> std::optional<bool> {
        if (!((a.known >> bit) & 1)) return std::nullopt;
        return ((a.value >> bit) & 1) != 0;
    };
    constexpr std::uint64_t low16 = 0xFFFF, low32 = 0xFFFFFFFF, all = ~std::uint64_t(0);
    if (mnemonic == "cbw") {
        if (auto s = signOf(7)) {
            // Only bits 8 to 15 change: AL 0x80 makes AX 0xFF80, and whatever is known above bit
            // 15 stays.
            out.value = (out.value & ~0xFF00ull) | (*s ? 0xFF00ull : 0);
            out.known |= 0xFF00;
        } else {
            // With the sign unknown, the whole low word is forgotten, including bits of AL that
            // were known.
            out.value &= ~low16;
            out.known &= ~low16;
        }
    } else if (mnemonic == "cwde") {
        if (auto s = signOf(15)) out = {(a.value & low16) | (*s ? 0xFFFF0000ull : 0), (a.known & low16) | ~low16};
        else out = {0, ~low32};
    } else if (mnemonic == "cdqe") {
        if (auto s = signOf(31)) out = {(a.value & low32) | (*s ? ~low32 : 0), (a.known & low32) | ~low32};
        else out = {};
    } else if (mnemonic == "cwd") {
        if (auto s = signOf(15)) {
            // cwd fills only DX with the sign, leaving the bits above it as they were, whereas cdq
            // also clears the upper 32.
            out.value = (out.value & ~low16) | (*s ? low16 : 0);
            out.known |= low16;
        } else {
            out.value &= ~low16;
            out.known &= ~low16;
        }
    } else if (mnemonic == "cdq") {
        if (auto s = signOf(31)) out = {*s ? low32 : 0, all};
        else out = {0, ~low32};
    } else if (auto s = signOf(63)) { // cqo
        out = {*s ? all : 0, all};
    } else {
        out = {};
    }
}

} // namespace kx
