/*
 * Computes what is still certain about ARM64 results when only some operand bits are known. A
 * value travels as a pair of masks, and a bit of value counts only where the same bit of known is
 * set, so the logical, shift and bitfield operations can settle single bits. Addition, subtraction
 * and, apart from a zero factor, multiplication need both operands complete and otherwise give
 * nothing. Flags follow the same idea with optional Booleans, which conditionHolds combines into
 * yes, no or undecided. The functions keep no state.
 */
#include "analysis/A64Arithmetic.h"

namespace kx {

namespace {

constexpr std::uint64_t allOnes = ~std::uint64_t(0);

bool bitOf(std::uint64_t v, int n) { return n >= 0 && n < 64 && ((v >> n) & 1) != 0; }

// Copies bit width - 1 into all higher bits, or clears them when it is 0: at width 8, 0x80 becomes
// 0xFFFFFFFFFFFFFF80 and 0x17F becomes 0x7F.
std::uint64_t signExtendFrom(std::uint64_t v, int width) {
    if (width >= 64) return v;
    const std::uint64_t m = KnownBits::widthMask(width);
    return bitOf(v, width - 1) ? (v | ~m) : (v & m);
}

// Three-valued logic over optional Booleans.
std::optional<bool> negated(std::optional<bool> b) {
    if (!b) return std::nullopt;
    return !*b;
}

} // namespace

A64Flags A64Flags::join(const A64Flags& o) const {
    auto keep = [](std::optional<bool> a, std::optional<bool> b) { return a == b ? a : std::nullopt; };
    return {keep(n, o.n), keep(z, o.z), keep(c, o.c), keep(v, o.v)};
}

// Bits 3 to 1 of the code choose a test and bit 0 inverts it, so EQ (0) and NE (1) share the first
// case. An undecided test stays undecided when inverted.
std::optional<bool> A64Flags::conditionHolds(int cond) const {
    std::optional<bool> even;
    switch ((cond >> 1) & 7) {
    case 0: even = z; break;
    case 1: even = c; break;
    case 2: even = n; break;
    case 3: even = v; break;
    case 4: // HI: C and not Z
        // One flag can settle HI alone: a set Z or a clear C makes it false even if the other is
        // unknown.
        if (z == true || c == false) even = false;
        else if (!z || !c) even = std::nullopt;
        else even = true;
        break;
    case 5: // GE: N = V
        if (n && v) even = *n == *v;
        break;
    case 6: // GT: not Z and N = V
        if (z == true || (n && v && *n != *v)) even = false;
        else if (!z || !n || !v) even = std::nullopt;
        else even = true;
        break;
    // Returns before the inversion, or the odd code 15 would turn into never.
    default: return true; // AL and NV
    }
    return (cond & 1) ? negated(even) : even;
}

A64Arithmetic::Sum A64Arithmetic::addWithCarry(std::uint64_t a, std::uint64_t b, int carry, int width) {
    const std::uint64_t m = bitMask(width);
    const std::uint64_t cin = carry ? 1 : 0;
    Sum out;
    bool c = false;
    if (width < 64) {
        const std::uint64_t s = (a & m) + (b & m) + cin;
        out.result = s & m;
        // Below 64 bits the sum has room for the carry, which lands in bit width: at width 8, 0xFF
        // + 0x01 is 0x100, so the result is 0 with C and Z set.
        c = bitOf(s, width);
    } else {
        const std::uint64_t ab = a + b;
        out.result = ab + cin;
        // At 64 bits the carry is lost and has to be inferred: either a + b wrapped below a, or it
        // came to all ones and the carry in tipped it over.
        c = ab < a || (cin && ab == allOnes);
    }
    const int sign = width - 1;
    const bool sa = bitOf(a, sign), sb = bitOf(b, sign), sr = bitOf(out.result, sign);
    // V is set when both operands have the same sign and the result has the other: at width 8,
    // 0x7F + 0x01 gives 0x80.
    out.flags = A64Flags::known(sr, out.result == 0, c, sa == sb && sr != sa);
    return out;
}

A64Flags A64Arithmetic::logicalFlags(KnownBits bits, int width) {
    const std::uint64_t m = bitMask(width);
    const int sign = width - 1;
    A64Flags f;
    if (bitOf(bits.known, sign)) f.n = bitOf(bits.value, sign);
    // A single known 1 rules out zero, but a zero result needs every bit of the width known.
    if ((bits.value & bits.known & m) != 0) f.z = false;
    else if ((bits.known & m) == m) f.z = true;
    f.c = false;
    f.v = false;
    return f;
}

KnownBits A64Arithmetic::knownNot(KnownBits bits, int width) {
    const std::uint64_t m = bitMask(width);
    return {~bits.value & bits.known & m, bits.known & m};
}

KnownBits A64Arithmetic::knownShift(KnownBits bits, A64Shift kind, int amount, int width) {
    if (width <= 0) return {};
    const std::uint64_t m = bitMask(width);
    const std::uint64_t value = bits.value & m, known = bits.known & m;
    // Brings the amount into 0 to width - 1, negative ones included: -1 at width 32 becomes 31.
    // The zero case leaves early, so the rotation never shifts by the full width.
    const int k = ((amount % width) + width) % width;
    if (k == 0) return {value, known};
    // The k top bits of the width.
    const std::uint64_t top = m & ~(m >> k);
    switch (kind) {
    // The k vacated low bits are known zeros; a higher bit is known if the bit it came from was.
    case A64Shift::lsl: return {(value << k) & m, m & ~((allOnes << k) & ~(known << k))};
    case A64Shift::lsr: return {value >> k, (known >> k) | top};
    case A64Shift::asr: {
        const int sign = width - 1;
        // The sign fills the top k bits, and these are known only if the sign bit itself was.
        const std::uint64_t v = (value >> k) | (bitOf(value, sign) ? top : 0);
        const std::uint64_t kn = (known >> k) | (bitOf(known, sign) ? top : 0);
        return {v, kn};
    }
    case A64Shift::ror: {
        auto rot = [&](std::uint64_t x) { return ((x >> k) | (x << (width - k))) & m; };
        return {rot(value), rot(known)};
    }
    }
    return {};
}

KnownBits A64Arithmetic::knownExtend(KnownBits bits, int from, bool isSigned, int to) {
    KnownBits b = bits.truncated(from);
    if (from < 64 && from > 0) {
        const std::uint64_t above = ~bitMask(from);
        if (!isSigned) b.known |= above;
        else {
            // With from 8, a known 0x80 extends to ones above bit 7; if bit 7 is unknown, the bits
            // above stay unknown too.
            if (bitOf(b.value, from - 1)) b.value |= above;
            if (bitOf(b.known, from - 1)) b.known |= above;
        }
    }
    return b.truncated(to);
}

// A known 1 on either side settles an ORR bit and a known 0 settles an AND bit, whatever the other
// side holds. EOR needs both bits. ANDS takes the AND path, its flags being the work of
// logicalFlags.
KnownBits A64Arithmetic::knownLogical(int opc, KnownBits a, KnownBits b) {
    switch (opc) {
    case 1:
        return {(a.value & a.known) | (b.value & b.known),
                (a.known & b.known) | (a.known & a.value) | (b.known & b.value)};
    case 2: {
        const std::uint64_t k = a.known & b.known;
        return {k & (a.value ^ b.value), k};
    }
    default:
        return {a.value & b.value, (a.known & b.known) | (a.known & ~a.value) | (b.known & ~b.value)};
    }
}

KnownBits A64Arithmetic::knownBitfieldMove(std::string_view mnemonic, KnownBits source, KnownBits destination,
                                           int immr, int imms, int width) {
    const std::uint64_t m = bitMask(width);
    source = source.truncated(width);
    destination = destination.truncated(width);
    KnownBits moved;
    std::uint64_t t = 0;
    int l = 0, p = 0;
    // The field moves down to bit 0: at width 32, immr 4 and imms 7 bring bits 4 to 7 to bits 0 to
    // 3. Here t masks the field's new place and p is its top bit.
    if (imms >= immr) {
        moved = knownShift(source, A64Shift::lsr, immr, width);
        t = bitMask(imms - immr + 1);
        p = imms - immr;
    } else {
        // The low imms + 1 bits move up by l: at width 32, immr 28 and imms 27 are a left shift by
        // 4 that fills bits 4 to 31.
        l = width - immr;
        const std::uint64_t low = bitMask(imms + 1);
        moved = knownShift({source.value & low, source.known & low}, A64Shift::lsl, l, width);
        t = l >= 64 ? 0 : low << l;
        p = imms + l;
    }
    t &= m;
    const std::uint64_t fieldValue = moved.value & t, fieldKnown = moved.known & t, outside = m & ~t;
    if (mnemonic == "UBFM") return {fieldValue, fieldKnown | outside};
    if (mnemonic == "SBFM") {
        // The field's top bit p is copied upwards, while the l bits below the field are known
        // zeros.
        const std::uint64_t above = m & ~bitMask(p + 1);
        return {fieldValue | (bitOf(fieldValue, p) ? above : 0),
                fieldKnown | (m & bitMask(l)) | (bitOf(fieldKnown, p) ? above : 0)};
    }
    return {fieldValue | (destination.value & outside), fieldKnown | (destination.known & outside)};
}

KnownBits A64Arithmetic::knownAddSub(KnownBits a, KnownBits b, bool subtract, int width) {
    if (!a.isFullyKnown(width) || !b.isFullyKnown(width)) return {};
    // Subtracts as a + ~b + 1: at width 8, 5 - 3 is 5 + 0xFC + 1 = 0x102, which masks to 2.
    const Sum s = addWithCarry(a.value, subtract ? ~b.value : b.value, subtract ? 1 : 0, width);
    return {s.result & bitMask(width), allOnes};
}

std::uint64_t A64Arithmetic::knownDivide(std::uint64_t n, std::uint64_t d, bool isSigned, int width) {
    const std::uint64_t m = bitMask(width);
    // ARM64 division by zero yields 0 and does not trap.
    if ((d & m) == 0) return 0;
    if (!isSigned) return ((n & m) / (d & m)) & m;
    const std::uint64_t sn = signExtendFrom(n & m, width), sd = signExtendFrom(d & m, width);
    // Dividing by -1 is a negation that wraps, so the most negative value yields itself: at width
    // 8, 0x80 / 0xFF is 0x80.
    if (sd == allOnes) return (std::uint64_t(0) - sn) & m;
    const bool negative = (static_cast<std::int64_t>(sn) < 0) != (static_cast<std::int64_t>(sd) < 0);
    // Magnitudes as unsigned values so that the most negative operand does not overflow.
    const std::uint64_t an = static_cast<std::int64_t>(sn) < 0 ? std::uint64_t(0) - sn : sn;
    const std::uint64_t ad = static_cast<std::int64_t>(sd) < 0 ? std::uint64_t(0) - sd : sd;
    // Dividing magnitudes rounds towards zero: -7 / 2 gives 3, then -3.
    const std::uint64_t q = an / ad;
    return (negative ? std::uint64_t(0) - q : q) & m;
}

KnownBits A64Arithmetic::knownMultiply(KnownBits a, KnownBits b, int width) {
    const std::uint64_t m = bitMask(width);
    const bool aKnown = a.isFullyKnown(width), bKnown = b.isFullyKnown(width);
    // A zero factor settles the product even when the other one is unknown.
    if (aKnown && (a.value & m) == 0) return KnownBits::exact(0);
    if (!bKnown) return {};
    if (aKnown && (b.value & m) != 0) return KnownBits::exact((a.value * b.value) & m);
    if ((b.value & m) == 0) return KnownBits::exact(0);
    return {};
}

} // namespace kx
