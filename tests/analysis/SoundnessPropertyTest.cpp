// Soundness of the value tracking: for random instruction sequences run from
// random concrete machines, every bit the tracker claims to know must match
// what a small reference interpreter computes. Instructions whose results the
// tracker does not compute are interpreted as writing arbitrary values to
// every register and flag they really write, so that a register or flag the
// tracker keeps while the processor changes it shows up as a mismatch.
#include "analysis/MachineState.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <unordered_map>

#include "TrackingTestSupport.h"

namespace kx {
namespace {
namespace x86_soundness {

using namespace test;
using S = MachineState;

// The comparison and the random start state are limited to these bits, and popf keeps no others.
constexpr std::uint64_t checkedFlags = S::cf | S::pf | S::af | S::zf | S::sf | S::ifFlag | S::df | S::of;

// A fixed scramble of its input without any state, so an address that was not written reads the
// same byte each time.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

std::uint64_t mask(int bits) { return KnownBits::widthMask(bits); }
// Positions outside 0 to 63 answer false, which avoids an undefined shift.
bool bit(std::uint64_t v, int n) { return n >= 0 && n < 64 && ((v >> n) & 1); }
// The early return matters because a 64-bit value has no upper bits to fill. For 8 bits, 0x80
// becomes 0xFFFFFFFFFFFFFF80 and 0x7F stays 0x7F.
std::uint64_t signExtend(std::uint64_t v, int bits) {
    if (bits >= 64) return v;
    return bit(v, bits - 1) ? (v | ~mask(bits)) : (v & mask(bits));
}

// The reference machine: 64-bit registers (32-bit writes clear the upper
// half), the eight flags and byte memory whose unwritten bytes hold arbitrary
// but fixed values.
struct Concrete {
    std::array<std::uint64_t, 16> r{};
    std::uint64_t flags = 0;
    std::unordered_map<std::uint64_t, std::uint8_t> memory;
    std::uint64_t memorySeed = 0;
    // Not owned. It must be set before random() is called; checkFamily points it at the generator
    // that also picks the instructions, so one seed fixes the whole run.
    std::mt19937_64* rng = nullptr;

    std::uint64_t random() { return (*rng)(); }
    std::uint8_t load8(std::uint64_t a) {
        auto it = memory.find(a);
        // A byte is not recorded when it is merely read; recomputing it from the seed gives the
        // same answer.
        return it != memory.end() ? it->second : std::uint8_t(mix(memorySeed ^ a));
    }
    std::uint64_t load(std::uint64_t a, int size) {
        std::uint64_t v = 0;
        // Little-endian: the highest address is read first and ends up in the top byte.
        for (int i = size - 1; i >= 0; --i) v = (v << 8) | load8(a + std::uint64_t(i));
        return v;
    }
    void store(std::uint64_t a, int size, std::uint64_t v) {
        for (int i = 0; i < size; ++i) memory[a + std::uint64_t(i)] = std::uint8_t(v >> (8 * i));
    }
    void setFlag(std::uint64_t f, bool on) { flags = on ? flags | f : flags & ~f; }
    // Used for flags the tracker must not claim to know, either because the processor leaves them
    // undefined or because no exact result is computed here.
    void randomFlags(std::uint64_t which) { flags = (flags & ~which) | (random() & which); }
    void szp(std::uint64_t result, int w) {
        setFlag(S::zf, (result & mask(w)) == 0);
        setFlag(S::sf, bit(result, w - 1));
        // Parity looks at the low byte alone, whatever the width: 0x103 has two bits set in 0x03,
        // so PF is set.
        setFlag(S::pf, __builtin_popcountll(result & 0xFF) % 2 == 0);
    }
};

// Executes one decoded instruction on the concrete machine. It keeps references to both, so they
// must outlive it; checkFamily builds a new one for each instruction.
class Interpreter {
public:
    Interpreter(Concrete& m, const X86DecodedInstruction& insn, X86AddressMode mode)
        : m_(m), insn_(insn), word_(S::wordSize(mode)) {}

    // False for a mnemonic it does not know.
    bool run();

private:
    // The index is not checked. Callers recognise an absent second operand with isNone().
    const X86Operand& op(int i) const { return insn_.operands()[std::size_t(i)]; }
    // Without a REX prefix, byte registers 4 to 7 mean AH, CH, DH and BH, which are bits 8 to 15
    // of registers 0 to 3. With any REX prefix the same numbers mean the low bytes of registers 4
    // to 7.
    bool highByte(const X86Operand::Reg& r) const {
        return r.sizeBytes == 1 && r.number >= 4 && r.number <= 7 && !insn_.fields().hasRex;
    }
    // The width is in bits, and 0 for an operand that is not a register, memory or sized
    // immediate.
    int width(const X86Operand& o) const {
        if (auto r = o.as<X86Operand::Reg>()) return 8 * r->sizeBytes;
        if (auto mm = o.as<X86Operand::Mem>()) return 8 * mm->operand.sizeBytes;
        if (auto i = o.as<X86Operand::Imm>()) return 8 * i->sizeBytes;
        return 0;
    }
    std::uint64_t address(const X86MemoryOperand& mo) const {
        // Addresses without registers were already worked out by the decoder; the displacement is
        // the fallback.
        if (mo.isRipRelative || (!mo.base && !mo.index)) return mo.resolvedAddress.value_or(std::uint64_t(mo.disp));
        std::uint64_t a = std::uint64_t(mo.hasDisp ? mo.disp : 0);
        if (mo.base) a += m_.r[std::size_t(*mo.base)];
        if (mo.index) a += m_.r[std::size_t(*mo.index)] * std::uint64_t(mo.scale);
        // The sum is formed in 64 bits and cut once at the end, which gives the wraparound of the
        // instruction's address size, including after an address-size prefix.
        return a & mask(8 * insn_.fields().addressSizeBytes);
    }
    std::uint64_t read(const X86Operand& o) {
        if (auto r = o.as<X86Operand::Reg>()) {
            const int n = highByte(*r) ? r->number - 4 : r->number;
            return (m_.r[std::size_t(n)] >> (highByte(*r) ? 8 : 0)) & mask(8 * r->sizeBytes);
        }
        // An immediate is returned as a 64-bit value and not cut to its operand size, so
        // arithmetic masks it before computing flags.
        if (auto i = o.as<X86Operand::Imm>()) return std::uint64_t(i->value);
        if (auto i = o.as<X86Operand::IntLiteral>()) return i->value;
        if (auto mm = o.as<X86Operand::Mem>()) return m_.load(address(mm->operand), mm->operand.sizeBytes);
        return 0;
    }
    void write(const X86Operand& o, std::uint64_t v) {
        // High-byte registers are mapped back to registers 0 to 3 here, matching read(). Operands
        // that are neither register nor memory are ignored.
        if (auto r = o.as<X86Operand::Reg>()) writeRegister(highByte(*r) ? r->number - 4 : r->number, r->sizeBytes, highByte(*r), v);
        else if (auto mm = o.as<X86Operand::Mem>()) m_.store(address(mm->operand), mm->operand.sizeBytes, v);
    }
    void writeRegister(int n, int size, bool high, std::uint64_t v) {
        std::uint64_t& reg = m_.r[std::size_t(n)];
        // A 32-bit write clears the upper half, while the 8-bit and 16-bit writes below keep the
        // remaining bits.
        if (size == 4) reg = v & 0xFFFFFFFF;
        else if (size == 8) reg = v;
        else {
            const int shift = high ? 8 : 0;
            const std::uint64_t mk = mask(8 * size) << shift;
            // Merges into the old value: writing 0xAB to AH when the register holds 0x1234 gives
            // 0xAB34.
            reg = (reg & ~mk) | ((v << shift) & mk);
        }
    }
    // Randomises all 64 bits, even where the processor writes fewer, so the tracker has to forget
    // the whole register to pass.
    void havoc(std::initializer_list<int> registers) {
        for (int n : registers) m_.r[std::size_t(n)] = m_.random();
    }
    // Goes through write(), so only the operand's own bytes become random, and a 32-bit register
    // still gets a zero upper half.
    void havocOperand(const X86Operand& o) { write(o, m_.random()); }
    bool repeated() const { return insn_.fields().repPrefix != 0; }

    // The value is passed in already read, so pushing the stack pointer stores its old value. The
    // stack pointer wraps at the word size of the mode, while the stored size may be smaller, as
    // with an operand-size prefix.
    void push(std::uint64_t v, int size) {
        const std::uint64_t sp = (m_.r[4] - std::uint64_t(size)) & mask(8 * word_);
        writeRegister(4, word_, false, sp);
        m_.store(sp, size, v);
    }
    // The stack pointer moves before the caller writes the result, so popping into the stack
    // pointer leaves the popped value there.
    std::uint64_t pop(int size) {
        const std::uint64_t sp = m_.r[4] & mask(8 * word_);
        const std::uint64_t v = m_.load(sp, size);
        writeRegister(4, word_, false, (sp + std::uint64_t(size)) & mask(8 * word_));
        return v;
    }
    // A register or immediate gives its own size; anything else moves one word of the mode.
    int pushSize(const X86Operand& o) const {
        if (auto r = o.as<X86Operand::Reg>()) return r->sizeBytes;
        if (auto i = o.as<X86Operand::Imm>()) return i->sizeBytes;
        return word_;
    }

    void arithmetic(std::string_view mn);
    void shift(std::string_view mn);
    void accumulatorExtension(std::string_view mn);

    Concrete& m_;
    const X86DecodedInstruction& insn_;
    int word_;
};

// Computes the result and flags for the two-operand group. Both operands are cut to the
// destination width first, so a sign-extended immediate cannot disturb the carry or overflow
// tests.
void Interpreter::arithmetic(std::string_view mn) {
    const int w = width(op(0));
    const std::uint64_t u = mask(w);
    const std::uint64_t x = read(op(0)) & u, y = read(op(1)) & u;
    std::uint64_t r;
    if (mn == "and" || mn == "test" || mn == "or" || mn == "xor") {
        r = mn == "or" ? x | y : mn == "xor" ? x ^ y : x & y;
        m_.setFlag(S::cf, false);
        m_.setFlag(S::of, false);
        // AF is undefined after the logical operations, so a tracker that keeps a value for it
        // will be caught.
        m_.randomFlags(S::af);
    } else {
        const std::uint64_t c = (mn == "adc" || mn == "sbb") && (m_.flags & S::cf) ? 1 : 0;
        if (mn == "add" || mn == "adc") {
            // The 128-bit sum keeps the carry even for 64-bit operands. With 8 bits, 0xFF + 1 is
            // 0x100: the result is 0 and CF is set.
            const unsigned __int128 sum = (unsigned __int128)x + y + c;
            r = std::uint64_t(sum) & u;
            m_.setFlag(S::cf, (sum >> w) != 0);
            // Overflow means both inputs differ in sign from the result: 0x7F + 1 = 0x80 sets OF.
            m_.setFlag(S::of, bit((x ^ r) & (y ^ r), w - 1));
        } else {
            r = (x - y - c) & u;
            // The wide type keeps y + c from wrapping to 0 when y is all ones and a borrow comes
            // in.
            m_.setFlag(S::cf, (unsigned __int128)x < (unsigned __int128)y + c);
            // Subtraction overflows when the inputs differ in sign and the result's sign differs
            // from x: 0x80 - 1 = 0x7F sets OF.
            m_.setFlag(S::of, bit((x ^ y) & (x ^ r), w - 1));
        }
        // Bit 4 of this exclusive-or is the carry or borrow into bit 4: 0x0F + 1 = 0x10 gives
        // 0x1E, so AF is set.
        m_.setFlag(S::af, bit(x ^ y ^ r, 4));
    }
    m_.szp(r, w);
    if (mn != "cmp" && mn != "test") write(op(0), r);
}

// Computes shl, sal, shr and sar exactly. Rotates get a random result, so for them the test checks
// what the tracker forgets, not what it computes.
void Interpreter::shift(std::string_view mn) {
    const int w = width(op(0));
    const std::uint64_t u = mask(w);
    const std::uint64_t x = read(op(0)) & u;
    // The form that shifts by one may have no count operand. A count is taken from its low byte.
    const std::uint64_t rawCount = op(1).isNone() ? 1 : read(op(1)) & 0xFF;
    // The processor masks the count by operand size, not by the width itself, so an 8-bit shift
    // can still have a count from 9 to 31.
    const int c = int(rawCount & (w == 64 ? 63 : 31));
    if (c == 0) {
        write(op(0), x); // flags stay; a 32-bit destination is still written
        return;
    }
    if (mn == "rol" || mn == "ror" || mn == "rcl" || mn == "rcr") {
        havocOperand(op(0));
        // Rotates leave ZF, SF, PF and AF alone; keeping them unchanged here lets the tracker keep
        // them too.
        m_.randomFlags(S::cf | S::of);
        return;
    }
    std::uint64_t r;
    bool carry;
    if (mn == "shr") {
        r = c >= 64 ? 0 : x >> c;
        // CF is the last bit shifted out. Once the count exceeds the width it is undefined and
        // therefore random.
        carry = c <= w ? bit(x, c - 1) : bool(m_.random() & 1);
    } else if (mn == "sar") {
        // Extending the sign to 64 bits first makes counts beyond the width fill with the sign: an
        // 8-bit 0x80 shifted by 9 gives 0xFF with CF set.
        const std::uint64_t e = signExtend(x, w);
        r = std::uint64_t(std::int64_t(e) >> std::min(c, 63)) & u;
        carry = bit(e, std::min(c, 64) - 1);
    } else {
        r = c >= 64 ? 0 : (x << c) & u;
        // The last bit out on the left is bit w - c: 0x81 shifted left by 1 in 8 bits gives 0x02
        // with CF set.
        carry = c <= w ? bit(x, w - c) : bool(m_.random() & 1);
    }
    write(op(0), r);
    m_.setFlag(S::cf, carry);
    m_.szp(r, w);
    m_.randomFlags(S::af);
    // OF is defined for a count of one only. In the example of 0x81 shifted left, CF is 1 and the
    // new sign is 0, so OF is set.
    if (c == 1) {
        if (mn == "shr") m_.setFlag(S::of, bit(x, w - 1));
        else if (mn == "sar") m_.setFlag(S::of, false);
        else m_.setFlag(S::of, carry != bit(r, w - 1));
    } else {
        m_.randomFlags(S::of);
    }
}

// The first three widen the accumulator in place; the others fill register 2 with copies of the
// accumulator's sign. The sizes matter: cwd keeps the upper bits of register 2, while cdq and cwde
// clear the upper half of their target.
void Interpreter::accumulatorExtension(std::string_view mn) {
    const std::uint64_t a = m_.r[0];
    if (mn == "cbw") writeRegister(0, 2, false, signExtend(a & 0xFF, 8));
    else if (mn == "cwde") writeRegister(0, 4, false, signExtend(a & 0xFFFF, 16));
    else if (mn == "cdqe") writeRegister(0, 8, false, signExtend(a & 0xFFFFFFFF, 32));
    else if (mn == "cwd") writeRegister(2, 2, false, bit(a, 15) ? 0xFFFF : 0);
    else if (mn == "cdq") writeRegister(2, 4, false, bit(a, 31) ? 0xFFFFFFFF : 0);
    else writeRegister(2, 8, false, bit(a, 63) ? ~0ull : 0);
}

// The mnemonic selects the branch, and some branches depend on their order: movsx and movsxd must
// be matched before the string moves, which are found by the prefix "movs".
bool Interpreter::run() {
    const std::string_view mn = insn_.mnemonic();
    constexpr std::uint64_t status = S::statusFlags;
    if (mn == "mov") {
        write(op(0), read(op(1)));
    } else if (mn == "movzx") {
        write(op(0), read(op(1)));
    } else if (mn == "movsx" || mn == "movsxd") {
        write(op(0), signExtend(read(op(1)), width(op(1))));
    } else if (mn == "add" || mn == "adc" || mn == "sub" || mn == "sbb" || mn == "cmp" || mn == "and" || mn == "or" ||
               mn == "xor" || mn == "test") {
        arithmetic(mn);
    } else if (mn == "inc" || mn == "dec" || mn == "neg" || mn == "not") {
        const int w = width(op(0));
        const std::uint64_t x = read(op(0)) & mask(w);
        std::uint64_t r;
        if (mn == "not") {
            // Returns early because not changes no flags.
            write(op(0), ~x);
            return true;
        }
        // The sign bit of the width. For 8 bits, inc overflows at 0x7F, and dec and neg at 0x80.
        // CF is left untouched by inc and dec, and neg sets it for any nonzero input.
        const std::uint64_t s = std::uint64_t(1) << (w - 1);
        if (mn == "inc") {
            r = (x + 1) & mask(w);
            m_.setFlag(S::of, x == s - 1);
        } else if (mn == "dec") {
            r = (x - 1) & mask(w);
            m_.setFlag(S::of, x == s);
        } else {
            r = (0 - x) & mask(w);
            m_.setFlag(S::cf, x != 0);
            m_.setFlag(S::of, x == s);
        }
        m_.setFlag(S::af, bit(x ^ r, 4));
        m_.szp(r, w);
        write(op(0), r);
    } else if (mn == "shl" || mn == "sal" || mn == "shr" || mn == "sar" || mn == "rol" || mn == "ror" || mn == "rcl" ||
               mn == "rcr") {
        shift(mn);
    } else if (mn == "lea") {
        // Only the address is computed and no memory is read. It is cut to the address size first
        // and to the destination size by the write. The operand must be a memory form.
        write(op(0), address(op(1).as<X86Operand::Mem>()->operand));
    } else if (mn == "xchg") {
        // Both values are read before either is written, otherwise the second write would store
        // the new value of the first.
        const std::uint64_t a = read(op(0)), b = read(op(1));
        write(op(0), b);
        write(op(1), a);
    } else if (mn == "cbw" || mn == "cwde" || mn == "cdqe" || mn == "cwd" || mn == "cdq" || mn == "cqo") {
        accumulatorExtension(mn);
    } else if (mn == "clc" || mn == "stc" || mn == "cmc") {
        m_.setFlag(S::cf, mn == "stc" || (mn == "cmc" && !(m_.flags & S::cf)));
    } else if (mn == "cld" || mn == "std") {
        m_.setFlag(S::df, mn == "std");
    } else if (mn == "cli" || mn == "sti") {
        m_.setFlag(S::ifFlag, mn == "sti");
    } else if (mn == "nop" || mn == "pause" || mn == "out") {
    } else if (mn.starts_with("set") || mn.starts_with("cmov") || mn == "bswap") {
        // The tracker does not have to evaluate the condition. A 32-bit cmov clears the upper half
        // in either case, and the write reproduces that.
        havocOperand(op(0));
    } else if (mn == "imul" || mn == "mul") {
        // The one-operand form writes the product to registers 0 and 2; the longer forms write
        // their first operand.
        if (op(1).isNone()) havoc({0, 2});
        else havocOperand(op(0));
        m_.randomFlags(status);
    } else if (mn == "cpuid") {
        havoc({0, 1, 2, 3});
    } else if (mn == "rdtsc" || mn == "rdmsr" || mn == "rdpmc") {
        havoc({0, 2});
    } else if (mn == "rdtscp") {
        havoc({0, 1, 2});
    } else if (mn == "syscall") {
        havoc({0, 1, 11}); // the system's answer in RAX, the return address and flags in RCX and R11
    } else if (mn == "xadd") {
        havocOperand(op(0));
        havocOperand(op(1));
        m_.randomFlags(status);
    } else if (mn == "cmpxchg") {
        // The accumulator may be reloaded and the destination may be replaced. Both are treated as
        // changed, whichever way the comparison goes.
        havoc({0});
        havocOperand(op(0));
        m_.randomFlags(status);
    } else if (mn == "cmpxchg8b" || mn == "cmpxchg16b") {
        havoc({0, 2});
        // Of the flags, this instruction changes ZF alone, so the others stay comparable.
        m_.randomFlags(S::zf);
    } else if (mn.starts_with("lods")) {
        havoc({0, 6});
        // A repeat prefix counts down in register 1, which makes it an extra written register. The
        // other string branches follow the same pattern.
        if (repeated()) havoc({1});
    } else if (mn.starts_with("stos")) {
        havoc({7});
        if (repeated()) havoc({1});
    } else if (mn.starts_with("movs")) {
        havoc({6, 7});
        if (repeated()) havoc({1});
    } else if (mn.starts_with("cmps") || mn.starts_with("scas")) {
        // Both index registers are randomised for scas as well, so a tracker that keeps register 6
        // across scas is reported.
        havoc({6, 7});
        if (repeated()) havoc({1});
        m_.randomFlags(status);
    } else if (mn.starts_with("ins")) {
        havoc({7});
        if (repeated()) havoc({1});
    } else if (mn.starts_with("outs")) {
        havoc({6});
        if (repeated()) havoc({1});
    } else if (mn == "in") {
        havocOperand(op(0));
    } else if (mn == "push") {
        // The operand is read before push() moves the stack pointer.
        push(read(op(0)), pushSize(op(0)));
    } else if (mn == "pop") {
        const int size = pushSize(op(0));
        const std::uint64_t v = pop(size);
        write(op(0), v);
    } else if (mn == "pushf" || mn == "pushfd" || mn == "pushfq") {
        push(m_.flags, word_);
    } else if (mn == "popf" || mn == "popfd" || mn == "popfq") {
        // Memory that was not pushed holds arbitrary bytes, so an unmatched popf loads arbitrary
        // flags.
        m_.flags = pop(word_) & checkedFlags;
    } else if (mn == "leave") {
        writeRegister(4, word_, false, m_.r[5]);
        // The pop runs as an argument, so the stack pointer already holds the old frame pointer
        // and advances before register 5 is overwritten.
        writeRegister(5, word_, false, pop(word_));
    } else {
        // checkFamily turns this into a test failure that names the mnemonic, so an encoding added
        // to the generator also needs a branch here.
        return false;
    }
    return true;
}

// Random encodings of one instruction family.
class Generator {
public:
    Generator(std::mt19937_64& rng, X86AddressMode mode) : rng_(rng), mode_(mode) {}

    int pick(int n) { return int(rng_() % std::uint64_t(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    int registers() const { return mode_ == L64 ? 16 : 8; }

    // Legacy prefix, REX and opcode bytes around a register-register ModRM form.
    Bytes regForm(std::initializer_list<std::uint8_t> opcode, int reg, int rm, bool opsize = true, bool rexW = true) {
        // The order is fixed: the 0x66 prefix comes first, because a REX prefix counts only
        // directly before the opcode. For opcode 0x01 with reg 9 and rm 2, a REX of 0x44 and a
        // ModRM byte of 0xCA carry the numbers.
        Bytes b;
        if (opsize && chance(20)) b.push_back(0x66);
        rex(b, reg, rm, rexW);
        b.insert(b.end(), opcode);
        b.push_back(std::uint8_t(0xC0 | ((reg & 7) << 3) | (rm & 7)));
        return b;
    }
    void rex(Bytes& b, int reg, int rm, bool rexW) {
        // Outside long mode these bytes are inc and dec instructions, not prefixes.
        if (mode_ != L64) return;
        const std::uint8_t r = std::uint8_t(0x40 | (rexW && chance(50) ? 8 : 0) | (reg & 8 ? 4 : 0) | (rm & 8 ? 1 : 0));
        // A REX byte without any bits set is still worth emitting at times, because it turns AH,
        // CH, DH and BH into the low bytes of registers 4 to 7.
        if (r != 0x40 || chance(30)) b.push_back(r);
    }
    void immediate(Bytes& b, int size) {
        // Only the low size bytes are used, so the patterns in interesting() have to be edge cases
        // at narrow widths too.
        const std::uint64_t v = interesting();
        for (int i = 0; i < size; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    }
    // Values near the edges that flags care about.
    std::uint64_t interesting() {
        switch (pick(6)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return ~std::uint64_t(0);
        // Adding 0, 1 or 2 makes the low byte 0x7F, 0x80 or 0x81, on both sides of the signed
        // limit.
        case 3: return 0x7F7F7F7F7F7F7F7Full + std::uint64_t(pick(3));
        // The sign bit is set at each width of 8, 16, 32 and 64 bits.
        case 4: return 0x8000000080008080ull;
        default: return rng_();
        }
    }
    int reg() { return pick(registers()); }

    Bytes setup() {
        // mov r, imm with a full immediate: gives the tracker known values.
        const int r = reg();
        Bytes b;
        rex(b, 0, r, true);
        // b holds at most the REX byte at this point, and bit 3 of it selects a 64-bit operand,
        // which makes the immediate eight bytes long.
        const bool wide = mode_ == L64 && !b.empty() && (b.back() & 8);
        b.push_back(std::uint8_t(0xB8 | (r & 7)));
        immediate(b, wide ? 8 : (mode_ == R16 ? 2 : 4));
        return b;
    }

    Bytes alu() {
        const int operation = pick(8); // add or adc sbb and sub xor cmp
        switch (pick(4)) {
        // The low two bits choose byte or full size and the direction between register and r/m
        // operand.
        case 0: return regForm({std::uint8_t(operation * 8 + pick(4))}, reg(), reg());
        case 1: {
            const std::uint8_t opcode = std::uint8_t(0x80 + pick(4));
            // This opcode is invalid in long mode, so another form is drawn.
            if (opcode == 0x82 && mode_ == L64) return alu();
            // The operation goes into the reg field of ModRM, where this opcode group expects it.
            Bytes b = regForm({opcode}, operation, reg());
            immediate(b, opcode == 0x81 ? (b[0] == 0x66 ? 2 : (mode_ == R16 ? 2 : 4)) : 1);
            return b;
        }
        case 2: { // the accumulator forms
            Bytes b;
            const bool byteForm = chance(50);
            const bool small = !byteForm && chance(20);
            if (small) b.push_back(0x66);
            if (mode_ == L64 && chance(30)) b.push_back(0x48);
            b.push_back(std::uint8_t(operation * 8 + (byteForm ? 4 : 5)));
            immediate(b, byteForm ? 1 : (small || mode_ == R16 ? 2 : 4));
            return b;
        }
        default:
            return regForm({std::uint8_t(0x84 + pick(2))}, reg(), reg()); // test
        }
    }

    Bytes unary() {
        switch (pick(3)) {
        case 0: return regForm({std::uint8_t(0xFE + pick(2))}, pick(2), reg()); // inc, dec
        case 1: return regForm({std::uint8_t(0xF6 + pick(2))}, 2 + pick(2), reg()); // not, neg
        default:
            // In long mode 0x40 to 0x4F are REX prefixes, so the two-byte form replaces the short
            // one.
            if (mode_ == L64) return regForm({0xFF}, pick(2), reg());
            return Bytes{std::uint8_t(0x40 + pick(16))}; // the one-byte inc and dec
        }
    }

    Bytes shifts() {
        const int kind = pick(8); // rol ror rcl rcr shl shr sal sar
        switch (pick(3)) {
        case 0: return regForm({std::uint8_t(0xD0 + pick(2))}, kind, reg());
        case 1: return regForm({std::uint8_t(0xD2 + pick(2))}, kind, reg());
        default: {
            Bytes b = regForm({std::uint8_t(0xC0 + pick(2))}, kind, reg());
            // Half of the counts are 0 to 3, to reach the zero and one cases with their special
            // flag rules. The rest go up to 79, past both count masks: 79 & 31 is 15.
            b.push_back(std::uint8_t(chance(50) ? pick(4) : pick(80)));
            return b;
        }
        }
    }

    Bytes moves() {
        switch (pick(7)) {
        case 0: return regForm({std::uint8_t(0x88 + pick(4))}, reg(), reg());
        case 1: {
            Bytes b = regForm({0x0F, std::uint8_t(0xB6 + pick(2) + (chance(50) ? 8 : 0))}, reg(), reg());
            return b;
        }
        case 2:
            // Opcode 0x63 is movsxd in long mode only; the other modes take a plain mov.
            if (mode_ == L64) return regForm({0x63}, reg(), reg());
            return regForm({0x89}, reg(), reg());
        case 3: return regForm({std::uint8_t(0x86 + pick(2))}, reg(), reg()); // xchg
        case 4: {
            Bytes b;
            if (chance(20)) b.push_back(0x66);
            // Any REX bits are allowed, including those this short form does not use.
            if (mode_ == L64) b.push_back(std::uint8_t(0x40 | pick(16)));
            b.push_back(std::uint8_t(0x90 + pick(8)));
            return b;
        }
        case 5: {
            Bytes b;
            if (chance(30)) b.push_back(0x66);
            if (mode_ == L64 && chance(50)) b.push_back(0x48);
            b.push_back(std::uint8_t(0x98 + pick(2))); // cbw ... cqo
            return b;
        }
        default: return addressLoad();
        }
    }

    Bytes addressLoad() {
        Bytes b;
        if (chance(20)) b.push_back(0x66);
        if (chance(20)) b.push_back(0x67);
        rex(b, reg(), pick(16), true);
        b.push_back(0x8D);
        // Stops at 2 because mod 3 would name a register, and lea needs a memory operand.
        const int mod = pick(3);
        const int rm = pick(8);
        b.push_back(std::uint8_t((mod << 6) | (pick(8) << 3) | rm));
        if (rm == 4) b.push_back(std::uint8_t(rng_())); // SIB
        // Bytes the instruction does not need are harmless, since one instruction is decoded from
        // each buffer.
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(rng_())); // room for any displacement
        return b;
    }

    Bytes flagsAndConditions() {
        switch (pick(5)) {
        case 0: {
            static constexpr std::uint8_t ops[] = {0xF5, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0x90};
            return Bytes{ops[pick(8)]};
        }
        // No operand-size prefix, since setcc writes a single byte. The reg field is unused and
        // left 0.
        case 1: return regForm({0x0F, std::uint8_t(0x90 + pick(16))}, 0, reg(), false); // setcc
        case 2: return regForm({0x0F, std::uint8_t(0x40 + pick(16))}, reg(), reg()); // cmovcc
        case 3: {
            Bytes b;
            rex(b, 0, reg(), true);
            b.push_back(0x0F);
            b.push_back(std::uint8_t(0xC8 + pick(8))); // bswap
            return b;
        }
        default: return Bytes{0xF3, 0x90};
        }
    }

    Bytes writesBeyondOperands() {
        switch (pick(10)) {
        case 0: return regForm({0x0F, 0xAF}, reg(), reg());
        case 1: {
            Bytes b = regForm({0x6B}, reg(), reg());
            b.push_back(std::uint8_t(rng_()));
            return b;
        }
        case 2: return regForm({std::uint8_t(0xF6 + pick(2))}, 4 + pick(2), reg()); // mul, imul
        case 3: {
            static const Bytes ops[] = {{0x0F, 0xA2}, {0x0F, 0x31}, {0x0F, 0x01, 0xF9}, {0x0F, 0x32}, {0x0F, 0x33}};
            return ops[pick(5)];
        }
        case 4: return mode_ == L64 ? Bytes{0x0F, 0x05} : Bytes{0x0F, 0xA2};
        case 5: return regForm({0x0F, std::uint8_t(0xC0 + pick(2))}, reg(), reg()); // xadd
        case 6: return regForm({0x0F, std::uint8_t(0xB0 + pick(2))}, reg(), reg()); // cmpxchg
        case 7: {
            if (mode_ == R16) return Bytes{0x0F, 0x31}; // the decoder names no 16-bit form of cmpxchg8b
            Bytes b;
            // REX.W selects the 16-byte form instead of the 8-byte one.
            if (mode_ == L64 && chance(50)) b.push_back(0x48);
            b.push_back(0x0F);
            b.push_back(0xC7);
            // Mod 0 with rm 0 to 3 needs neither a SIB byte nor a displacement.
            b.push_back(std::uint8_t(0x08 | pick(4))); // cmpxchg8b/16b through a register
            return b;
        }
        case 8: {
            static constexpr std::uint8_t strings[] = {0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7,
                                                       0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xEC, 0xED};
            Bytes b;
            if (chance(30)) b.push_back(chance(50) ? 0xF3 : 0xF2);
            if (mode_ == L64 && chance(30)) b.push_back(0x48);
            b.push_back(strings[pick(16)]);
            return b;
        }
        default: return Bytes{std::uint8_t(0xEE + pick(2))}; // out dx, al/eax
        }
    }

    Bytes stack() {
        switch (pick(8)) {
        // Two of the eight cases share push and pop, so values often travel through memory and
        // back into registers.
        case 0:
        case 1: {
            Bytes b;
            if (chance(15)) b.push_back(0x66);
            const int r = reg();
            // Registers 8 to 15 need the REX extension bit, as the opcode has room for three bits.
            if (mode_ == L64 && (r & 8)) b.push_back(0x41);
            b.push_back(std::uint8_t((chance(50) ? 0x50 : 0x58) + (r & 7)));
            return b;
        }
        case 2: {
            Bytes b;
            if (chance(15)) b.push_back(0x66);
            const bool wide = chance(50);
            b.push_back(wide ? 0x68 : 0x6A);
            // The opcode is already in b, so a size above 1 means the 0x66 prefix was added.
            immediate(b, wide ? (b.size() > 1 || mode_ == R16 ? 2 : 4) : 1);
            return b;
        }
        case 3: return Bytes{std::uint8_t(0x9C + pick(2))}; // pushf, popf
        case 4: return Bytes{0xC9}; // leave
        case 5: return frameAccess();
        case 6: { // add or sub of the stack pointer
            Bytes b;
            if (mode_ == L64) b.push_back(0x48);
            b.push_back(0x83);
            b.push_back(std::uint8_t(chance(50) ? 0xC4 : 0xEC));
            // A multiple of four from 0 to 28, small enough for later pops and loads to meet cells
            // that were written earlier.
            b.push_back(std::uint8_t(4 * pick(8)));
            return b;
        }
        default: { // mov or lea between the stack and frame pointers
            Bytes b;
            if (mode_ == L64) b.push_back(0x48);
            if (chance(50)) {
                b.push_back(0x89);
                b.push_back(chance(50) ? 0xE5 : 0xEC);
            } else {
                b.push_back(0x8D);
                b.push_back(0x6C);
                b.push_back(0x24);
                b.push_back(std::uint8_t(4 * pick(8)));
            }
            return b;
        }
        }
    }

    // mov between a register and [rsp+d], of 1 to 8 bytes, in both directions.
    Bytes frameAccess() {
        // 16-bit addressing has no such stack-pointer form, so another stack instruction is drawn.
        if (mode_ == R16) return stack();
        Bytes b;
        const int r = reg();
        if (chance(20)) b.push_back(0x66);
        // Passing 0 as rm keeps the base extension bit clear, so the base remains the stack
        // pointer and not register 12.
        rex(b, r, 0, true);
        b.push_back(std::uint8_t(0x88 + pick(4)));
        b.push_back(std::uint8_t(0x44 | ((r & 7) << 3)));
        b.push_back(0x24);
        // Even offsets from -8 to 22 reach below the stack pointer and overlap neighbouring cells
        // at odd alignments, which tests partly overwritten values.
        b.push_back(std::uint8_t(2 * (pick(16) - 4)));
        return b;
    }

private:
    // Shared with checkFamily and the concrete machine: an extra draw anywhere changes everything
    // generated after it for that seed.
    std::mt19937_64& rng_;
    X86AddressMode mode_;
};

// A random tracked state and a concrete machine that agrees with it.
void randomStart(std::mt19937_64& rng, X86AddressMode mode, bool tracksStack, MachineState& state, Concrete& machine) {
    // Chooses which bits the tracker starts out knowing: none, all, the low half, all but the low
    // byte, or a random pattern with about a quarter of the bits set.
    auto knownMask = [&]() -> std::uint64_t {
        switch (rng() % 5) {
        case 0: return 0;
        case 1: return ~std::uint64_t(0);
        case 2: return 0xFFFFFFFF;
        case 3: return ~0xFFull;
        default: return rng() & rng();
        }
    };
    for (int i = 0; i < 16; ++i) {
        machine.r[std::size_t(i)] = rng();
        const std::uint64_t k = knownMask();
        // The value is masked as well, so unknown bits hold 0 in the state.
        state.gpr[std::size_t(i)] = {machine.r[std::size_t(i)] & k, k};
    }
    machine.flags = rng() & checkedFlags;
    const std::uint64_t fk = knownMask();
    state.flags = {machine.flags & fk, fk};
    if (tracksStack) {
        // Distances are counted from the stack pointer at entry, which is therefore at 0. Without
        // this the tracker starts with no stack distance.
        state.spDelta = 0;
        state.argumentBase = 0;
    }
    machine.memorySeed = rng();
    (void)mode;
}

struct Mismatch {
    std::string text;
};

// Returns the first wrong claim, or nothing. Unknown bits are ignored, so forgetting too much
// passes: this checks soundness, not precision. Memory is not compared directly; a wrong cell
// shows up once a load or pop brings it into a register.
std::optional<Mismatch> compare(const MachineState& s, const Concrete& m, X86AddressMode mode, std::uint64_t entrySp) {
    std::ostringstream out;
    for (int i = 0; i < 16; ++i) {
        const KnownBits& k = s.gpr[std::size_t(i)];
        if ((k.value ^ m.r[std::size_t(i)]) & k.known) {
            out << "register " << i << " claims " << std::hex << (k.value & k.known) << " under " << k.known << ", is "
                << m.r[std::size_t(i)];
            return Mismatch{out.str()};
        }
    }
    if ((s.flags.value ^ m.flags) & s.flags.known & checkedFlags) {
        out << "flags claim " << std::hex << (s.flags.value & s.flags.known & checkedFlags) << " under "
            << (s.flags.known & checkedFlags) << ", are " << m.flags;
        return Mismatch{out.str()};
    }
    const std::uint64_t wm = KnownBits::widthMask(8 * S::wordSize(mode));
    // Compared modulo the word size, so negative distances work: with entry at 0x1000 and a 32-bit
    // stack pointer of 0xFE8, the distance is 0xFFFFFFE8, which is -0x18 cut to 32 bits.
    auto distance = [&](int reg) { return (m.r[std::size_t(reg)] - entrySp) & wm; };
    if (s.spDelta && (std::uint64_t(*s.spDelta) & wm) != distance(4)) {
        out << "stack distance claims " << *s.spDelta << ", is " << std::int64_t(distance(4));
        return Mismatch{out.str()};
    }
    for (int i = 0; i < 16; ++i) {
        // The stack pointer's own distance is held in spDelta and was checked above.
        if (i == 4 || !s.stackRelative[std::size_t(i)]) continue;
        if ((std::uint64_t(*s.stackRelative[std::size_t(i)]) & wm) != distance(i)) {
            out << "register " << i << " claims stack distance " << *s.stackRelative[std::size_t(i)];
            return Mismatch{out.str()};
        }
    }
    return std::nullopt;
}

using Family = Bytes (Generator::*)();

// Runs cases sequences of one family (mixed with value set-ups) in every
// mode, from seed. Answers the number of sequences run.
void checkFamily(Family family, std::uint64_t seed, int cases) {
    std::mt19937_64 rng(seed);
    int run = 0;
    int failures = 0;
    // Gives up after five failures, so one broken rule does not flood the output.
    for (int n = 0; n < cases && failures < 5; ++n) {
        // Long mode is listed twice and gets about half of the sequences.
        const X86AddressMode mode = std::array{R16, P32, L64, L64}[rng() % 4];
        const bool tracksStack = rng() % 2;
        MachineState state;
        Concrete machine;
        // Must come before the first instruction, since random results are drawn through this
        // pointer.
        machine.rng = &rng;
        randomStart(rng, mode, tracksStack, state, machine);
        // Saved before anything runs; the distances in compare() are measured from it.
        const std::uint64_t entrySp = machine.r[4];
        Generator gen(rng, mode);
        const int length = 1 + int(rng() % 6);
        std::string trace;
        for (int i = 0; i < length; ++i) {
            const Bytes bytes = gen.chance(30) ? gen.setup() : (gen.*family)();
            X86DecodedInstruction insn;
            // Random bytes may not decode. Such an instruction is skipped for the tracker and the
            // reference alike, so the two stay in step.
            if (!X86InstructionDecoder(bytes, 0, 0x401000, mode).decode(insn)) continue;
            trace += insn.text() + "; ";
            state.execute(insn, mode, nullptr, false, tracksStack);
            if (!Interpreter(machine, insn, mode).run()) {
                ADD_FAILURE() << "the reference interpreter lacks " << insn.mnemonic() << " (" << insn.text() << ")";
                ++failures;
                break;
            }
            // Comparing after each instruction makes the trace end at the one that broke the
            // claim.
            if (auto mismatch = compare(state, machine, mode, entrySp)) {
                ADD_FAILURE() << "seed " << seed << " case " << n << " mode " << int(mode)
                              << (tracksStack ? " tracking the stack" : "") << ": " << trace << "\n  " << mismatch->text;
                ++failures;
                break;
            }
        }
        // A sequence cut short by a mismatch still counts, because the break leaves only the inner
        // loop.
        ++run;
    }
    // Fails when the loop stopped early, so a shortened run cannot be taken for a full one.
    EXPECT_EQ(run, cases);
}

// Together the families run 10^6 sequences.
constexpr int casesPerFamily = 1'000'000 / 7 + 1;

// Each family has its own fixed seed, so a failure repeats on the next run and the families draw
// different sequences.
TEST(SoundnessPropertyTest, ArithmeticAndLogic) { checkFamily(&Generator::alu, 1, casesPerFamily); }
TEST(SoundnessPropertyTest, IncrementNegateNot) { checkFamily(&Generator::unary, 2, casesPerFamily); }
TEST(SoundnessPropertyTest, Shifts) { checkFamily(&Generator::shifts, 3, casesPerFamily); }
TEST(SoundnessPropertyTest, MovesExchangesAndAddressLoads) { checkFamily(&Generator::moves, 4, casesPerFamily); }
TEST(SoundnessPropertyTest, FlagInstructionsAndConditionalWrites) {
    checkFamily(&Generator::flagsAndConditions, 5, casesPerFamily);
}
TEST(SoundnessPropertyTest, InstructionsThatWriteBeyondTheirOperands) {
    checkFamily(&Generator::writesBeyondOperands, 6, casesPerFamily);
}
// The family that exercises memory most: values pushed or stored on the stack come back through
// pops, loads and leave.
TEST(SoundnessPropertyTest, StackAndFrame) { checkFamily(&Generator::stack, 7, casesPerFamily); }

} // namespace x86_soundness
} // namespace
} // namespace kx
