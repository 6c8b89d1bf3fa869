// Soundness of the ARM64 value tracking: random sequences of the tracked instruction families run
// over random concrete machines consistent with the tracker's known bits. After every step each
// claim of the tracker (known register and flag bits, the stack pointer's distance from its entry
// value, stack addresses and entry values held in registers, stack slots, decided branches) must
// hold on the concrete machine, which a small reference interpreter of the test runs. Instructions
// the tracker only forgets about write arbitrary values to what they really write.
#include "analysis/A64MachineState.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <unordered_map>

#include "isa/arm64/A64InstructionSet.h"

namespace kx {
namespace {
namespace a64_soundness {

using S = A64MachineState;

// A shift by 64 is undefined in C++, so the full width is handled apart.
std::uint64_t ones(int bits) { return bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1; }
bool bitAt(std::uint64_t v, int n) { return (v >> n) & 1; }
std::uint64_t sext(std::uint64_t v, int bits) {
    if (bits >= 64) return v;
    // Bits above the field are dropped first, so callers may pass dirty values: sext(0x1F0, 8)
    // keeps 0xF0 and gives 0xFFFFFFFFFFFFFFF0.
    v &= ones(bits);
    return bitAt(v, bits - 1) ? v | ~ones(bits) : v;
}
// A deterministic scramble: the same input gives the same output, which lets unwritten memory have
// stable contents without being stored.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Code starts inside the image with room on both sides, so short literal offsets in either
// direction stay readable. The stack lies far above the image.
constexpr std::uint64_t imageBase = 0x10000, imageSize = 0x10000, codeBase = 0x14000;

struct Flags {
    bool n = false, z = false, c = false, v = false;
};

bool holds(const Flags& f, int cond) {
    bool r = false;
    // The upper three bits of the code select a test and the lowest bit inverts it. Code 9 (ls)
    // computes C and not Z as case 4, then negates it. Codes 14 and 15 return early, so both hold
    // and no inversion applies.
    switch (cond >> 1) {
    case 0: r = f.z; break;
    case 1: r = f.c; break;
    case 2: r = f.n; break;
    case 3: r = f.v; break;
    case 4: r = f.c && !f.z; break;
    case 5: r = f.n == f.v; break;
    case 6: r = !f.z && f.n == f.v; break;
    default: return true;
    }
    return (cond & 1) ? !r : r;
}

// The concrete processor: registers, SP, flags and byte memory whose unwritten bytes hold fixed
// arbitrary values (the image's bytes among them).
struct Machine {
    std::array<std::uint64_t, 31> x{};
    std::uint64_t sp = 0;
    Flags flags;
    // Holds only bytes that were stored; byte() derives the rest from the seed and the address, so
    // repeated reads of an unwritten address agree.
    std::unordered_map<std::uint64_t, std::uint8_t> memory;
    std::uint64_t seed = 0;

    std::uint8_t byte(std::uint64_t a) const {
        auto it = memory.find(a);
        return it != memory.end() ? it->second : std::uint8_t(mix(seed ^ a));
    }
    std::uint64_t load(std::uint64_t a, int size) const {
        std::uint64_t v = 0;
        // Little-endian: starting at the highest address leaves the byte at a in the lowest bits.
        // Sizes up to 8 fit.
        for (int i = size - 1; i >= 0; --i) v = (v << 8) | byte(a + std::uint64_t(i));
        return v;
    }
    void store(std::uint64_t a, int size, std::uint64_t v) {
        for (int i = 0; i < size; ++i) memory[a + std::uint64_t(i)] = std::uint8_t(v >> (8 * i));
    }
    // Register 31 as the zero register.
    std::uint64_t r(int n, bool is64) const { return n == 31 ? 0 : (is64 ? x[std::size_t(n)] : x[std::size_t(n)] & ones(32)); }
    // Register 31 as the stack pointer.
    std::uint64_t rsp(int n, bool is64) const { return n == 31 ? (is64 ? sp : sp & ones(32)) : r(n, is64); }
    // Writes to register 31 are dropped, and a 32-bit write clears the upper half, as the
    // processor does.
    void w(int n, std::uint64_t v, bool is64) {
        if (n != 31) x[std::size_t(n)] = is64 ? v : v & ones(32);
    }
    void wsp(int n, std::uint64_t v, bool is64) {
        if (n == 31) sp = is64 ? v : v & ones(32);
        else w(n, v, is64);
    }
};

// Adds at the given width with a carry in and optionally reports flags. Callers subtract by
// passing ~b and carry 1: at 32 bits 5 - 3 is 5 + 0xFFFFFFFC + 1 = 0x100000002, so the result is 2
// and C is set, meaning no borrow.
std::uint64_t addc(std::uint64_t a, std::uint64_t b, bool carry, int width, Flags* f) {
    const unsigned __int128 us = (unsigned __int128)(a & ones(width)) + (b & ones(width)) + carry;
    const __int128 ss = (__int128)(std::int64_t)sext(a, width) + (std::int64_t)sext(b, width) + carry;
    const std::uint64_t r = std::uint64_t(us) & ones(width);
    if (f) {
        f->n = bitAt(r, width - 1);
        f->z = r == 0;
        f->c = (us >> width) != 0;
        // Overflow means the truncated result, read as signed, differs from the exact signed sum:
        // 0x7FFFFFFF + 1 at 32 bits reads as negative while the exact sum is positive.
        f->v = (__int128)(std::int64_t)sext(r, width) != ss;
    }
    return r;
}

std::uint64_t shiftBy(std::uint64_t v, int kind, int amount, int width) {
    v &= ones(width);
    amount %= width;
    // Returning here also keeps the rotate below from shifting left by the full width, which is
    // undefined at 64 bits.
    if (amount == 0) return v;
    switch (kind) {
    case 0: return (v << amount) & ones(width);
    case 1: return v >> amount;
    // Sign-extending from the operand width first makes a 32-bit shift fill with bit 31 and not
    // with zeros.
    case 2: return std::uint64_t(std::int64_t(sext(v, width)) >> amount) & ones(width);
    default: return ((v >> amount) | (v << (width - amount))) & ones(width);
    }
}

// Expands the bitmask immediate of the logical instructions, or returns nothing for an encoding
// that is not allowed. With n=0, imms=60, immr=0 at 64 bits, the inverted imms is 3, so len is 1
// and the element has 2 bits; s is 0, one bit is set, and repetition gives 0x5555555555555555.
std::optional<std::uint64_t> logicalImmediate(int n, int immr, int imms, int width) {
    int len = -1;
    const int combined = (n << 6) | (~imms & 63);
    for (int i = 6; i >= 0; --i)
        if (bitAt(std::uint64_t(combined), i)) {
            len = i;
            break;
        }
    if (len < 1) return std::nullopt;
    const int esize = 1 << len;
    // A 64-bit element cannot fill a 32-bit register.
    if (esize > width) return std::nullopt;
    const int s = imms & (esize - 1), r = immr & (esize - 1);
    // An element of all ones is a reserved encoding.
    if (s == esize - 1) return std::nullopt;
    std::uint64_t element = ones(s + 1);
    // Rotation by zero is skipped because esize - r would then be a shift by the whole element,
    // undefined for 64 bits.
    if (r) element = ((element >> r) | (element << (esize - r))) & ones(esize);
    std::uint64_t out = 0;
    for (int i = 0; i < width; i += esize) out |= element << i;
    return out;
}

// Runs the tracker's state and a concrete machine side by side. Call start() first, then step()
// repeatedly, with mismatch() after each; the store generators pick bases from the tracker's stack
// claims, so a wrong claim must be caught before the next step.
class Property {
public:
    explicit Property(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t rand() { return rng_(); }
    int pick(int n) { return int(rng_() % std::uint64_t(n)); }
    int reg() {
        // A small pool makes later instructions read what earlier ones wrote. It mixes scratch
        // registers, callee-saved ones, fp, lr and number 31, which is zero or SP depending on the
        // instruction.
        static constexpr int pool[] = {0, 1, 2, 3, 4, 5, 19, 20, 29, 30, 31};
        return pool[pick(int(std::size(pool)))];
    }
    int nonZeroReg() {
        int r;
        do r = reg();
        while (r == 31);
        return r;
    }

    // A random state: some registers and flags known, the machine consistent with them.
    void start() {
        abs_ = S::init(true);
        m_ = Machine{};
        m_.seed = rand();
        // SP starts on a 16-byte boundary between 0x7FFF0000 and 0x7FFF0FF0.
        m_.sp = 0x7FFF0000 + std::uint64_t(pick(256)) * 16;
        sp0_ = m_.sp;
        for (int n = 0; n < 31; ++n) {
            // A quarter of the registers get values below 64, which serve as shift amounts,
            // divisors and store indexes that fully random values would rarely provide.
            const std::uint64_t concrete = pick(4) == 0 ? std::uint64_t(pick(64)) : rand();
            std::uint64_t known = 0;
            switch (pick(3)) {
            case 0: known = ~std::uint64_t(0); break;
            // Combining two random words leaves about a quarter of the bits known.
            case 1: known = rand() & rand(); break;
            default: break;
            }
            m_.x[std::size_t(n)] = concrete;
            entry_[std::size_t(n)] = concrete;
            // Only x0 to x18 receive known bits; the registers above them start with their entry
            // value as the claim. The value is masked so that it has no bit outside known.
            if (known && n < 19) abs_.x[std::size_t(n)] = {concrete & known, known};
        }
        m_.flags = {bool(pick(2)), bool(pick(2)), bool(pick(2)), bool(pick(2))};
        // Each flag is told to the tracker half of the time, so conditions meet every mix of known
        // and unknown flags.
        if (pick(2)) abs_.flags.n = m_.flags.n;
        if (pick(2)) abs_.flags.z = m_.flags.z;
        if (pick(2)) abs_.flags.c = m_.flags.c;
        if (pick(2)) abs_.flags.v = m_.flags.v;
        address_ = codeBase;
    }

    // One random instruction of the tracked families: its word, run on both machines.
    std::uint32_t step() {
        // The concrete machine goes first, while the generator can still consult the tracker's
        // state from before this instruction for bases and escaped addresses.
        const std::uint32_t word = generateAndRun();
        if (word == 0) return 0;
        const std::optional<A64Decoded> d = A64InstructionSet::decode(word);
        if (!d) {
            ADD_FAILURE() << "does not decode: " << std::hex << word;
            return 0;
        }
        // A branch changes no state here, so only the tracker's verdict is compared. No verdict is
        // acceptable; a wrong one is not. Execution then falls through to the next address either
        // way.
        if (branch_) {
            const std::optional<bool> claim = abs_.branchTaken(word, *d->form);
            if (claim && *claim != *branch_) ADD_FAILURE() << "branch " << std::hex << word << " claimed " << *claim;
            ++checkedBranches;
        } else {
            // Reads are limited to the image. They happen after the concrete step, which is
            // harmless because stores land in the stack and leave image bytes unchanged.
            const S::MemoryReader reader = [this](std::uint64_t a, int size) -> std::optional<std::uint64_t> {
                if (a < imageBase || a + std::uint64_t(size) > imageBase + imageSize) return std::nullopt;
                return m_.load(a, size);
            };
            abs_.execute(word, *d->form, address_, reader);
        }
        address_ += 4;
        return word;
    }

    // Every claim of the tracker against the concrete machine; the first mismatch as text.
    std::optional<std::string> mismatch() const {
        std::ostringstream out;
        out << std::hex;
        for (int n = 0; n < 31; ++n) {
            const KnownBits& k = abs_.x[std::size_t(n)];
            const std::uint64_t c = m_.x[std::size_t(n)];
            // XOR marks the differing bits and the mask keeps those the tracker vouches for. With
            // value 0x10 and mask 0xF0, a concrete 0x1F passes and 0x2F fails.
            if ((k.value ^ c) & k.known) out << "x" << std::dec << n << std::hex << " " << c << " vs " << k.value << "/" << k.known;
            else if (k.value & ~k.known) out << "x" << std::dec << n << " value outside known";
            else if (abs_.stackRelative[std::size_t(n)] && c != sp0_ + std::uint64_t(*abs_.stackRelative[std::size_t(n)]))
                out << "x" << std::dec << n << " stack-relative " << *abs_.stackRelative[std::size_t(n)];
            else continue;
            return out.str();
        }
        // The map goes from a register to the register whose entry value it now holds, so x0 may
        // legitimately claim the entry value of x19 after a move.
        for (const auto& [n, e] : abs_.entryOf)
            if (m_.x[std::size_t(n)] != entry_[std::size_t(e)]) return "entry of x" + std::to_string(n);
        const auto flag = [](std::optional<bool> claim, bool real) { return claim && *claim != real; };
        if (flag(abs_.flags.n, m_.flags.n) || flag(abs_.flags.z, m_.flags.z) || flag(abs_.flags.c, m_.flags.c) ||
            flag(abs_.flags.v, m_.flags.v))
            return std::string("flags");
        if (abs_.spDelta && m_.sp != sp0_ + std::uint64_t(*abs_.spDelta)) return "spDelta " + std::to_string(*abs_.spDelta);
        // Slot offsets count from the entry SP, not the current one, so SP may move without
        // changing them.
        for (const auto& [offset, slot] : abs_.stack) {
            const std::uint64_t c = m_.load(sp0_ + std::uint64_t(offset), slot.size);
            // The mask limits the comparison to the bytes the slot covers.
            if ((c ^ slot.bits.value) & slot.bits.known & ones(slot.size * 8)) return "slot " + std::to_string(offset);
            // The load is zero-extended from the slot's size, so a claim on a slot shorter than 8
            // bytes holds only if the register's remaining upper bits were zero on entry.
            if (slot.entryRegister && c != entry_[std::size_t(*slot.entryRegister)])
                return "slot entry " + std::to_string(offset);
        }
        return std::nullopt;
    }

    // Counts the branches generated, including those the tracker left undecided.
    int checkedBranches = 0;

private:
    std::uint32_t generateAndRun();
    std::uint32_t loadStore();
    std::uint32_t pair();

    // A base for a store: SP, or a register holding a known stack address, so that concrete
    // stores land in the stack and never in the image.
    int storeBase() {
        // Half of the calls look for a register with a claimed stack address, trying fp first; if
        // there is none, SP is used.
        if (pick(2))
            for (int n : {29, 0, 1, 2, 3, 4, 5, 19, 20})
                if (abs_.stackRelative[std::size_t(n)]) return n;
        return 31;
    }
    std::uint64_t base(int n) const { return n == 31 ? m_.sp : m_.x[std::size_t(n)]; }
    // Writeback replaces all 64 bits, whichever width the transfer had.
    void moveBase(int n, std::uint64_t v) {
        if (n == 31) m_.sp = v;
        else m_.x[std::size_t(n)] = v;
    }
    // What a call may change: x0 to x18, the link register and the flags. x19 to x29 and SP keep
    // their values, which the tracker relies on after a call.
    void clobberCall() {
        for (int n = 0; n <= 18; ++n) m_.x[std::size_t(n)] = rand();
        m_.x[30] = rand();
        m_.flags = {bool(pick(2)), bool(pick(2)), bool(pick(2)), bool(pick(2))};
    }

    std::mt19937_64 rng_;
    S abs_;
    Machine m_;
    std::uint64_t sp0_ = 0;
    // Register contents at start(), the reference for each entry value claim.
    std::array<std::uint64_t, 31> entry_{};
    std::uint64_t address_ = codeBase;
    // Set when the last generated word was a branch, to whether the machine would take it; step()
    // uses it to choose between comparing a verdict and executing.
    std::optional<bool> branch_;
};

// Draws one instruction, applies its effect to the concrete machine and returns its encoding. Each
// case must keep the two in agreement: a wrong field in the word would show up as a false claim of
// the tracker.
std::uint32_t Property::generateAndRun() {
    branch_.reset();
    // Three quarters of the instructions use the 64-bit form.
    const bool sf = pick(4) != 0;
    const int width = sf ? 64 : 32;
    const std::uint32_t sfBit = sf ? 1u << 31 : 0;
    const int rd = reg(), rn = reg(), rm = reg();
    Machine& m = m_;
    switch (pick(20)) {
    case 0: { // MOVN, MOVZ, MOVK
        static constexpr std::uint32_t opcs[] = {0, 2, 3};
        const std::uint32_t opc = opcs[pick(3)];
        // A 32-bit register has only two 16-bit halves, so larger shifts would not be valid
        // encodings.
        const int hw = pick(sf ? 4 : 2);
        const std::uint64_t imm16 = rand() & 0xFFFF, imm = imm16 << (16 * hw);
        // MOVK replaces one halfword and keeps the rest: 0xABCD at hw 1 turns 0x11112222 into
        // 0xABCD2222.
        std::uint64_t v = opc == 0 ? ~imm : opc == 2 ? imm : (m.r(rd, sf) & ~(std::uint64_t(0xFFFF) << (16 * hw))) | imm;
        m.w(rd, v, sf);
        return sfBit | opc << 29 | 0x25u << 23 | std::uint32_t(hw) << 21 | std::uint32_t(imm16) << 5 | std::uint32_t(rd);
    }
    case 1: { // ADR, ADRP
        const bool page = pick(2);
        const std::uint32_t imm = std::uint32_t(rand()) & 0x1FFFFF;
        const std::uint64_t off = sext(imm, 21);
        // ADRP first clears the low 12 bits of the address and counts its offset in 4 KiB pages;
        // ADR adds bytes to the exact address.
        m.w(rd, page ? (address_ & ~std::uint64_t(0xFFF)) + (off << 12) : address_ + off, true);
        return (page ? 1u << 31 : 0) | (imm & 3) << 29 | 0x10u << 24 | (imm >> 2) << 5 | std::uint32_t(rd);
    }
    case 2:
    case 3: { // ADD, SUB, ADDS, SUBS immediate; SP as base and as destination
        const bool sub = pick(2), s = pick(2), sh = pick(4) == 0;
        std::uint32_t imm12 = std::uint32_t(rand() & 0xFFF);
        int d = rd;
        if (d == 31 && !s && !(sf && rn == 31)) d = nonZeroReg(); // SP moves only by small steps
        // The mask leaves multiples of 16, at most 0x1F0 before the optional shift, so SP keeps
        // its alignment.
        if (d == 31 && !s) imm12 &= 0x1F0;
        const std::uint64_t a = m.rsp(rn, sf), b = std::uint64_t(imm12) << (sh ? 12 : 0);
        Flags f;
        const std::uint64_t r = addc(a, sub ? ~b : b, sub, width, &f);
        // The flag-setting form treats destination 31 as the zero register, which makes it a
        // compare; the plain form writes SP.
        if (s) {
            m.flags = f;
            m.w(d, r, sf);
        } else m.wsp(d, r, sf);
        return sfBit | std::uint32_t(sub) << 30 | std::uint32_t(s) << 29 | 0x22u << 23 | std::uint32_t(sh) << 22 |
               imm12 << 10 | std::uint32_t(rn) << 5 | std::uint32_t(d);
    }
    case 4: { // ADD, SUB (shifted register)
        const bool sub = pick(2), s = pick(2);
        // Rotation is not a valid shift kind for add and subtract, hence three kinds and not four.
        const int kind = pick(3), amount = pick(width);
        Flags f;
        const std::uint64_t b = shiftBy(m.r(rm, sf), kind, amount, width);
        const std::uint64_t r = addc(m.r(rn, sf), sub ? ~b : b, sub, width, &f);
        if (s) m.flags = f;
        m.w(rd, r, sf);
        return sfBit | std::uint32_t(sub) << 30 | std::uint32_t(s) << 29 | 0x0Bu << 24 | std::uint32_t(kind) << 22 |
               std::uint32_t(rm) << 16 | std::uint32_t(amount) << 10 | std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 5: { // ADD, SUB (extended register)
        const bool sub = pick(2), s = pick(2);
        const int option = pick(8), amount = pick(5);
        // Destination 31 would mean SP in the form without flags and is replaced here.
        const int d = rd == 31 ? nonZeroReg() : rd;
        // The low two option bits pick 8, 16, 32 or 64 source bits and options from 4 up are
        // signed. Option 4 with source 0x80 and amount 1 extends to 0xFFFFFFFFFFFFFF80, then
        // shifts to 0xFFFFFFFFFFFFFF00.
        const int from = std::min(8 << (option & 3), width);
        std::uint64_t b = m.r(rm, sf) & ones(from);
        if (option >= 4) b = sext(b, from);
        b = (b << amount) & ones(width);
        Flags f;
        const std::uint64_t r = addc(m.rsp(rn, sf), sub ? ~b : b, sub, width, &f);
        if (s) m.flags = f;
        m.w(d, r, sf);
        return sfBit | std::uint32_t(sub) << 30 | std::uint32_t(s) << 29 | 0x59u << 21 | std::uint32_t(rm) << 16 |
               std::uint32_t(option) << 13 | std::uint32_t(amount) << 10 | std::uint32_t(rn) << 5 | std::uint32_t(d);
    }
    case 6: { // AND, ORR, EOR, ANDS immediate
        const int opc = pick(4);
        int n, immr, imms;
        std::optional<std::uint64_t> imm;
        // Draws again until the fields form a valid bitmask, since many combinations are reserved.
        do {
            n = sf ? pick(2) : 0;
            immr = pick(width);
            imms = pick(64) & (sf ? 63 : 31);
            imm = logicalImmediate(n, immr, imms, width);
        } while (!imm);
        // Only the flag-setting AND discards a result sent to 31; the other forms would write SP.
        const int d = (rd == 31 && opc != 3) ? nonZeroReg() : rd;
        const std::uint64_t a = m.r(rn, sf);
        const std::uint64_t r = opc == 1 ? a | *imm : opc == 2 ? a ^ *imm : a & *imm;
        if (opc == 3) m.flags = {bitAt(r, width - 1), (r & ones(width)) == 0, false, false};
        m.w(d, r, sf);
        return sfBit | std::uint32_t(opc) << 29 | 0x24u << 23 | std::uint32_t(n) << 22 | std::uint32_t(immr) << 16 |
               std::uint32_t(imms) << 10 | std::uint32_t(rn) << 5 | std::uint32_t(d);
    }
    case 7: { // AND, BIC, ORR, ORN, EOR, EON, ANDS, BICS (shifted register), MOV among them
        const int opc = pick(4), kind = pick(4), amount = pick(3) == 0 ? 0 : pick(width);
        const bool invert = pick(2);
        // A third of the cases use the zero register as first operand, which turns ORR into a
        // register move, the form that can carry entry values and stack addresses along.
        const int n = pick(3) == 0 ? 31 : rn;
        std::uint64_t b = shiftBy(m.r(rm, sf), kind, amount, width);
        if (invert) b = ~b & ones(width);
        const std::uint64_t a = m.r(n, sf);
        const std::uint64_t r = opc == 1 ? a | b : opc == 2 ? a ^ b : a & b;
        if (opc == 3) m.flags = {bitAt(r, width - 1), (r & ones(width)) == 0, false, false};
        m.w(rd, r, sf);
        return sfBit | std::uint32_t(opc) << 29 | 0x0Au << 24 | std::uint32_t(kind) << 22 | std::uint32_t(invert) << 21 |
               std::uint32_t(rm) << 16 | std::uint32_t(amount) << 10 | std::uint32_t(n) << 5 | std::uint32_t(rd);
    }
    case 8: { // SBFM, BFM, UBFM through their extract and insert readings
        const int opc = pick(3), immr = pick(width), imms = pick(width);
        const std::uint64_t src = m.r(rn, sf), dst = m.r(rd, sf);
        std::uint64_t r;
        // Extract: with immr=8 and imms=15 the length is 8, and source bits 8 to 15 land in bits 0
        // to 7. BFM keeps the destination's remaining bits, the other two fill with sign or zero.
        if (imms >= immr) {
            const int len = imms - immr + 1;
            const std::uint64_t field = (src >> immr) & ones(len);
            r = opc == 0 ? sext(field, len) & ones(width) : opc == 1 ? (dst & ~ones(len)) | field : field;
        } else {
            // Insert: at 64 bits, immr=56 and imms=7 give length 8 and lsb 8, so the low source
            // byte lands in bits 8 to 15.
            const int len = imms + 1, lsb = width - immr;
            const std::uint64_t field = (src & ones(len)) << lsb;
            const std::uint64_t fieldMask = ones(len) << lsb;
            r = opc == 0 ? sext(field, lsb + len) & ones(width) : opc == 1 ? (dst & ~fieldMask) | field : field;
        }
        m.w(rd, r, sf);
        // The N bit at position 22 has to equal the width bit, or the word is not a valid bitfield
        // instruction.
        return sfBit | std::uint32_t(opc) << 29 | 0x26u << 23 | std::uint32_t(sf) << 22 | std::uint32_t(immr) << 16 |
               std::uint32_t(imms) << 10 | std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 9: { // EXTR
        const int lsb = pick(width);
        const std::uint64_t hi = m.r(rn, sf), lo = m.r(rm, sf);
        // With lsb 0 the other operand would be shifted by the full width, undefined at 64 bits,
        // so the low operand is returned directly.
        const std::uint64_t r = lsb == 0 ? lo : ((lo >> lsb) | (hi << (width - lsb))) & ones(width);
        m.w(rd, r, sf);
        return sfBit | 0x27u << 23 | std::uint32_t(sf) << 22 | std::uint32_t(rm) << 16 | std::uint32_t(lsb) << 10 |
               std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 10: { // CSEL, CSINC, CSINV, CSNEG
        const int op = pick(2), op2 = pick(2), cond = pick(16);
        const std::uint64_t b = m.r(rm, sf);
        // The four alternatives are b, b + 1, ~b and -b, for CSEL, CSINC, CSINV and CSNEG.
        const std::uint64_t alt = op == 0 ? (op2 ? b + 1 : b) : (op2 ? 0 - b : ~b);
        m.w(rd, (holds(m.flags, cond) ? m.r(rn, sf) : alt) & ones(width), sf);
        return sfBit | std::uint32_t(op) << 30 | 0xD4u << 21 | std::uint32_t(rm) << 16 | std::uint32_t(cond) << 12 |
               std::uint32_t(op2) << 10 | std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 11: { // CCMP, CCMN, immediate and register
        const bool compare = pick(2), immediate = pick(2);
        const int cond = pick(16), nzcv = pick(16), imm5 = pick(32);
        // The condition reads the old flags before addc overwrites them. If it fails, no
        // comparison takes place and the four immediate bits become N, Z, C and V.
        if (holds(m.flags, cond)) {
            const std::uint64_t b = immediate ? std::uint64_t(imm5) : m.r(rm, sf);
            addc(m.r(rn, sf), compare ? ~b : b, compare, width, &m.flags);
        } else {
            m.flags = {bool(nzcv & 8), bool(nzcv & 4), bool(nzcv & 2), bool(nzcv & 1)};
        }
        return sfBit | std::uint32_t(compare) << 30 | 1u << 29 | 0xD2u << 21 |
               std::uint32_t(immediate ? imm5 : rm) << 16 | std::uint32_t(cond) << 12 | std::uint32_t(immediate) << 11 |
               std::uint32_t(rn) << 5 | std::uint32_t(nzcv);
    }
    case 12: { // UDIV, SDIV, LSLV, LSRV, ASRV, RORV
        static constexpr std::uint32_t opcodes[] = {2, 3, 8, 9, 10, 11};
        const std::uint32_t opcode = opcodes[pick(6)];
        const std::uint64_t a = m.r(rn, sf), b = m.r(rm, sf);
        std::uint64_t r;
        // Division by zero yields 0 on this processor and does not trap.
        if (opcode == 2) r = b == 0 ? 0 : a / b;
        else if (opcode == 3) {
            const std::int64_t sa = std::int64_t(sext(a, width)), sb = std::int64_t(sext(b, width));
            // Dividing by -1 is done as an unsigned negation, because the smallest 64-bit integer
            // divided by -1 overflows in C++. The result wraps to the same value, as on the
            // processor.
            r = sb == 0 ? 0 : sb == -1 ? 0 - std::uint64_t(sa) : std::uint64_t(sa / sb);
        } else r = shiftBy(a, int(opcode - 8), int(b % std::uint64_t(width)), width);
        m.w(rd, r & ones(width), sf);
        return sfBit | 0xD6u << 21 | std::uint32_t(rm) << 16 | opcode << 10 | std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 13: { // MADD, MSUB
        const bool sub = pick(2);
        const int ra = reg();
        const std::uint64_t p = m.r(rn, sf) * m.r(rm, sf);
        m.w(rd, (sub ? m.r(ra, sf) - p : m.r(ra, sf) + p) & ones(width), sf);
        return sfBit | 0x1Bu << 24 | std::uint32_t(rm) << 16 | std::uint32_t(sub) << 15 | std::uint32_t(ra) << 10 |
               std::uint32_t(rn) << 5 | std::uint32_t(rd);
    }
    case 14: { // B.cond, CBZ, CBNZ, TBZ, TBNZ: decided on the machine, not executed
        const int rt = reg();
        switch (pick(3)) {
        case 0: {
            const int cond = pick(16);
            branch_ = holds(m.flags, cond);
            return 0x54000000u | 2u << 5 | std::uint32_t(cond);
        }
        case 1: {
            const bool nz = pick(2);
            // CBZ is taken on zero and CBNZ on nonzero; comparing with nz flips the test for the
            // second.
            branch_ = (m.r(rt, sf) == 0) != nz;
            return sfBit | 0x34000000u | std::uint32_t(nz) << 24 | 2u << 5 | std::uint32_t(rt);
        }
        default: {
            const bool nz = pick(2);
            const int b = pick(64);
            // The bit is tested in the full register. Its number is split in the word: bit 5 goes
            // to the top, the low five bits to position 19.
            branch_ = !bitAt(m.r(rt, true), b) != nz;
            return std::uint32_t(b >> 5) << 31 | 0x36000000u | std::uint32_t(nz) << 24 | std::uint32_t(b & 31) << 19 |
                   2u << 5 | std::uint32_t(rt);
        }
        }
    }
    case 15:
    case 16: return loadStore();
    case 17: return pair();
    case 18: { // BL, SVC, and instructions only forgotten about: REV, CLZ, ADC
        switch (pick(5)) {
        case 0:
            // The tracker has not seen the call yet, so the escape flag read below is the one from
            // before it.
            clobberCall();
            // A callee may write anywhere in a frame whose address escaped.
            if (abs_.frameAddressTaken)
                for (int i = 0; i < 64; ++i) m.store(sp0_ - 512 + std::uint64_t(pick(576)), 1, rand());
            return 0x94000000u | 0x40u;
        case 1:
            // A system call changes x0 to x18 and the flags here, but leaves the link register and
            // memory alone, unlike BL.
            for (int n = 0; n <= 18; ++n) m.x[std::size_t(n)] = rand();
            m.flags = {bool(pick(2)), bool(pick(2)), bool(pick(2)), bool(pick(2))};
            return 0xD4000001u;
        // The real result is not computed: a random one disproves any knowledge the tracker might
        // wrongly keep about the destination.
        case 2: m.w(rd, rand(), true); return 0xDAC00C00u | std::uint32_t(rn) << 5 | std::uint32_t(rd);
        case 3: m.w(rd, rand(), true); return 0xDAC01000u | std::uint32_t(rn) << 5 | std::uint32_t(rd);
        default: m.w(rd, rand(), true); return 0x9A000000u | std::uint32_t(rm) << 16 | std::uint32_t(rn) << 5 | std::uint32_t(rd);
        }
    }
    default: { // LDR, LDRSW literal
        const int opc = pick(3), rt = reg();
        // Half of the offsets stay within 128 bytes of the instruction, inside the image; the
        // others span about 512 KiB each way and mostly miss its 64 KiB.
        const std::int64_t words = pick(2) ? std::int64_t(pick(64)) - 32 : std::int64_t(pick(0x40000)) - 0x20000;
        const std::uint64_t at = address_ + std::uint64_t(words * 4);
        const int size = opc == 1 ? 8 : 4;
        const std::uint64_t v = m.load(at, size);
        if (at >= imageBase && at + std::uint64_t(size) <= imageBase + imageSize)
            m.w(rt, opc == 2 ? sext(v, 32) : v, opc != 0);
        else m.w(rt, rand(), true); // memory the tracker cannot read: anything
        return std::uint32_t(opc) << 30 | 0x18000000u | (std::uint32_t(words) & 0x7FFFF) << 5 | std::uint32_t(rt);
    }
    }
}

// Single-register loads and stores: unsigned offset, unscaled, pre- and post-index, register offset.
std::uint32_t Property::loadStore() {
    Machine& m = m_;
    const int size = pick(4), bytes = 1 << size, rt = reg();
    // opc 0 store, 1 load, 2 signed load to 64 bits, 3 signed load to 32 bits.
    int opc = pick(4);
    // An 8-byte load has nothing to extend, and a 4-byte one cannot be extended to 32 bits, so
    // these reserved combinations become valid neighbours.
    if (size == 3 && opc >= 2) opc = 1;
    if (size == 2 && opc == 3) opc = 2;
    const bool store = opc == 0;
    int rn = store ? storeBase() : reg();
    const int mode = pick(5); // 0 unsigned, 1 unscaled, 2 post, 3 pre, 4 register
    if (mode == 2 || mode == 3) rn = 31; // writeback only of SP, never of the transferred register
    std::int64_t offset = 0;
    std::uint32_t word = std::uint32_t(size) << 30 | std::uint32_t(opc) << 22 | std::uint32_t(rt);
    if (mode == 0) {
        const std::uint32_t imm12 = std::uint32_t(pick(64));
        // The unsigned offset is scaled by the access size: imm12 = 63 with 8-byte accesses
        // reaches 504 bytes.
        offset = std::int64_t(imm12) << size;
        word |= 0x39000000u | imm12 << 10;
    } else if (mode <= 3) {
        const std::int64_t imm9 = std::int64_t(pick(64)) - 32;
        offset = imm9;
        // Indexed by mode, this gives bits 10 and 11: 0 for unscaled, 1 for post-index, 3 for
        // pre-index.
        static constexpr std::uint32_t index[] = {0, 0, 1, 3};
        word |= 0x38000000u | (std::uint32_t(imm9) & 0x1FF) << 12 | index[mode] << 10;
    } else {
        if (store) rn = 31;
        static constexpr std::uint32_t options[] = {2, 3, 6, 7};
        const std::uint32_t option = options[pick(4)];
        const bool s = pick(2);
        // Stores take only small indexes, so that they stay inside the frame; loads go anywhere.
        int rm = reg();
        // An index of 0x100 or more is replaced by the zero register, so the scaled offset is at
        // most 0xFF * 8 = 2040 bytes.
        if (store && m.r(rm, true) >= 0x100) rm = 31;
        std::uint64_t index = m.r(rm, true);
        // Options 2 and 6 take the low 32 bits of the index, zero- or sign-extended; 3 and 7 use
        // all 64.
        index = option == 2 ? index & ones(32) : option == 6 ? sext(index, 32) : index;
        offset = std::int64_t(s ? index << size : index);
        word |= 0x38200800u | std::uint32_t(rm) << 16 | option << 13 | std::uint32_t(s) << 12;
    }
    word |= std::uint32_t(rn) << 5;
    const std::uint64_t b = base(rn);
    // Post-index accesses the old base and applies the offset only to the writeback.
    const std::uint64_t at = mode == 2 ? b : b + std::uint64_t(offset);
    if (store) m.store(at, bytes, m.r(rt, true));
    else {
        const std::uint64_t v = m.load(at, bytes);
        const bool inImage = at >= imageBase && at + std::uint64_t(bytes) <= imageBase + imageSize;
        // A load through a claimed stack address must return the real bytes, because the tracker
        // may answer it from a slot.
        const bool fromStack = rn == 31 || abs_.stackRelative[std::size_t(rn)].has_value();
        // Bytes outside the stack and the image are none of the tracker's business: arbitrary.
        const std::uint64_t loaded = inImage || fromStack ? v : rand() & ones(bytes * 8);
        if (opc == 1) m.w(rt, loaded, true);
        else m.w(rt, sext(loaded, bytes * 8), opc == 2);
    }
    // The base moves last, after the transfer has used its old value.
    if (mode == 2 || mode == 3) moveBase(rn, b + std::uint64_t(offset));
    return word;
}

// Register pairs, with a vector pair now and then.
std::uint32_t Property::pair() {
    Machine& m = m_;
    // Vector pairs occur only as stores, since the machine has no vector registers to load into.
    const bool vector = pick(6) == 0, load = !vector && pick(2);
    int opc = vector ? 2 : (pick(2) ? 2 : 0);
    if (load && pick(4) == 0) opc = 1; // LDPSW
    const int size = vector ? 16 : opc == 2 ? 8 : 4;
    int rt = reg(), rt2 = reg();
    // Loading both halves into one register is unpredictable on the processor, so the second
    // register is changed. Number 31 is exempt, as its writes are dropped.
    if (load && rt == rt2 && rt != 31) rt2 = rt == 0 ? 1 : 0;
    static constexpr std::uint32_t index[] = {0, 1, 2, 3}; // non-temporal, post, offset, pre
    std::uint32_t idx = index[pick(4)];
    // LDPSW has no non-temporal form, so the offset form takes its place.
    if (opc == 1 && idx == 0) idx = 2;
    // Writeback forms and loads use SP; only a plain store may go through another register with a
    // claimed stack address.
    const int rn = (idx == 1 || idx == 3 || load) ? 31 : storeBase();
    const std::int64_t imm7 = std::int64_t(pick(32)) - 16;
    const std::int64_t offset = imm7 * size;
    const std::uint64_t b = base(rn), at = idx == 1 ? b : b + std::uint64_t(offset);
    const std::uint32_t word = std::uint32_t(opc) << 30 | 0x28000000u | std::uint32_t(vector) << 26 | idx << 23 |
                               std::uint32_t(load) << 22 | (std::uint32_t(imm7) & 0x7F) << 15 | std::uint32_t(rt2) << 10 |
                               std::uint32_t(rn) << 5 | std::uint32_t(rt);
    if (vector) {
        // The vector contents are not modelled, so all 32 bytes become random, and any slot the
        // tracker failed to drop there is exposed.
        for (int i = 0; i < 2 * size; ++i) m.store(at + std::uint64_t(i), 1, rand());
    } else if (load) {
        const std::array<int, 2> regs{rt, rt2};
        // Both values are read before either register is written.
        std::array<std::uint64_t, 2> values{m.load(at, size), m.load(at + std::uint64_t(size), size)};
        for (int i = 0; i < 2; ++i) m.w(regs[std::size_t(i)], opc == 1 ? sext(values[std::size_t(i)], 32) : values[std::size_t(i)], opc != 0);
    } else {
        const std::uint64_t v1 = m.r(rt, true), v2 = m.r(rt2, true);
        m.store(at, size, v1);
        m.store(at + std::uint64_t(size), size, v2);
    }
    if (idx == 1 || idx == 3) moveBase(rn, b + std::uint64_t(offset));
    return word;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int stepCount = 100'000; // the sanitizers run the steps about ten times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in its own nested condition because a preprocessor without __has_feature
// could not parse it in the #elif.
constexpr int stepCount = 100'000;
#else
constexpr int stepCount = 1'000'000;
#endif
#else
constexpr int stepCount = 1'000'000;
#endif

TEST(A64SoundnessPropertyTest, EveryClaimHoldsOnTheConcreteMachine) {
    constexpr int sequenceLength = 16;
    // The fixed seed makes each run produce the same sequences, so a failure can be repeated.
    Property p(0xA64);
    int steps = 0, failures = 0;
    while (steps < stepCount && failures < 5) {
        p.start();
        std::vector<std::uint32_t> words;
        // Checks the starting state by itself, so that a bad setup is not blamed on an
        // instruction.
        if (const auto m = p.mismatch()) {
            ADD_FAILURE() << "start: " << *m;
            ++failures;
            continue;
        }
        for (int i = 0; i < sequenceLength && steps < stepCount; ++i, ++steps) {
            const std::uint32_t word = p.step();
            if (word == 0) continue;
            words.push_back(word);
            if (const auto m = p.mismatch()) {
                std::ostringstream seq;
                // The words since the last start() are printed in order, which is enough to replay
                // the sequence up to the failing instruction.
                for (std::uint32_t w : words) seq << std::hex << " " << w;
                ADD_FAILURE() << *m << " after" << seq.str();
                ++failures;
                // A false claim would spoil the rest of the sequence, so a fresh state is started;
                // five failures end the test.
                break;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // One instruction in twenty is a branch on average, so half that share is a floor that random
    // variation will not reach.
    EXPECT_GT(p.checkedBranches, stepCount / 40);
}

} // namespace a64_soundness
} // namespace
} // namespace kx
