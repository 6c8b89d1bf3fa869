/*
 * Turns an abstract ARM64 state into display rows for registers, flags and stack slots. Values are
 * shown as bytes where bits are known, or symbolically as an offset from the entry stack pointer
 * or as a register's entry value. The subscript zero marks such entry values. The rows only read
 * the state, and the naming callback adds notes to fully known 64-bit values.
 */
#include "analysis/A64MachineState.h"

namespace kx {

namespace {

constexpr std::string_view subscriptZero = "\u2080";
constexpr std::string_view minusSign = "\u2212";

std::string registerName(int n) {
    if (n == A64MachineState::framePointer) return "fp";
    if (n == A64MachineState::linkRegister) return "lr";
    return "x" + std::to_string(n);
}

std::string upperHex(std::uint64_t v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop body runs before the test so that 0 gives "0" and not an empty string.
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return out;
}

// "−10" or "+8": the sign, then the magnitude in hexadecimal.
std::string signedHex(std::int64_t offset) {
    const bool negative = offset < 0;
    // Negating as unsigned also works for the smallest offset, whose magnitude 2^63 does not fit
    // in a signed 64-bit integer.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(offset)
                                             : static_cast<std::uint64_t>(offset);
    return std::string(negative ? minusSign : "+") + upperHex(magnitude);
}

std::string stackText(std::int64_t offset) {
    std::string text = "SP" + std::string(subscriptZero);
    if (offset != 0) text += signedHex(offset);
    return text;
}

std::string entryText(int n) { return "= " + registerName(n) + std::string(subscriptZero); }

std::optional<std::string> noteFor(const A64MachineState::Naming& naming, std::uint64_t value) {
    // An empty naming function means no notes; calling it would throw.
    return naming ? naming(value) : std::nullopt;
}

} // namespace

std::vector<A64MachineState::Row> A64MachineState::registerRows(const Naming& naming) const {
    std::vector<Row> rows;
    rows.reserve(32);
    for (int n = 0; n < registerCount; ++n) {
        const KnownBits& bits = x[std::size_t(n)];
        Row row{registerName(n), {}, false, std::nullopt};
        auto entry = entryOf.find(n);
        // Any known bit takes precedence over the symbolic forms, so a partly known register is
        // shown by its bits.
        if (bits.known == 0 && stackRelative[std::size_t(n)]) {
            row.value = "= " + stackText(*stackRelative[std::size_t(n)]);
            row.isSymbolic = true;
        } else if (bits.known == 0 && entry != entryOf.end()) {
            row.value = entryText(entry->second);
            row.isSymbolic = true;
        } else {
            row.value = bits.byteText(8);
            if (bits.isFullyKnown(64)) row.note = noteFor(naming, bits.value);
        }
        rows.push_back(std::move(row));
    }
    // The stack pointer has no entry in x, so its row is built from spDelta alone.
    if (spDelta) rows.push_back({"sp", "= " + stackText(*spDelta), true, std::nullopt});
    else rows.push_back({"sp", std::string(16, '?'), false, std::nullopt});
    return rows;
}

std::vector<A64MachineState::Row> A64MachineState::flagRows() const {
    auto text = [](std::optional<bool> f) { return std::string(!f ? "?" : *f ? "1" : "0"); };
    return {{"N", text(flags.n), false, std::nullopt},
            {"Z", text(flags.z), false, std::nullopt},
            {"C", text(flags.c), false, std::nullopt},
            {"V", text(flags.v), false, std::nullopt}};
}

std::vector<A64MachineState::Row> A64MachineState::stackRows(const Naming& naming) const {
    std::vector<Row> rows;
    for (const auto& [offset, slot] : stack) {
        Row row;
        // Slots are named from the current stack pointer if it is known: offset -16 with spDelta
        // -32 gives "[sp+10]", in hexadecimal. Otherwise the same slot is named "[SP₀−10]".
        row.name = spDelta ? "[sp" + signedHex(wrappingSub(offset, *spDelta)) + "]" : "[" + stackText(offset) + "]";
        if (slot.bits.isFullyKnown(slot.size * 8)) {
            row.value = slot.bits.byteText(slot.size);
            // Only an 8-byte slot can hold a whole 64-bit address to name.
            if (slot.size == 8) row.note = noteFor(naming, slot.bits.value);
        } else if (slot.entryRegister) {
            row.value = entryText(*slot.entryRegister);
            row.isSymbolic = true;
        } else {
            // A slot that is neither fully known nor a saved entry value gets no row.
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kx
