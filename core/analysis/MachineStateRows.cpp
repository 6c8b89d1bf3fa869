/*
 * Turns a machine state into rows of name and text for registers, stack slots, segments and flags,
 * without changing the state. Registers prefer a symbolic text, such as a distance from the entry
 * stack pointer, over their bits, while stack slots prefer a fully known value over an origin.
 * Callbacks supply the wording of origins, slots and notes; those for origins and notes may be
 * empty, but slotName is called without a check.
 */
#include "analysis/MachineState.h"

#include "executables/ExecutableText.h"

#include <span>

namespace kx {
namespace {

constexpr std::string_view entryValueSubscript = "\xE2\x82\x80";  // the entry value: ESP₀, RSP₀
constexpr std::string_view offsetMinusSign = "\xE2\x88\x92";
constexpr std::string_view symbolicPrefix = "= ";

// The order is the processor's register numbering, so an index is a register number;
// stackPointerText relies on entry 4 being the stack pointer.
constexpr std::string_view names16[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
constexpr std::string_view names32[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
constexpr std::string_view names64[] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                        "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
// Indexed by segment number, so it needs an entry for each number below segmentCount.
constexpr std::string_view segmentNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};

struct FlagName {
    std::string_view name;
    int bit;
};
// Positions are those of the x86 FLAGS register. The value and known masks of flags are tested at
// the same bits.
constexpr FlagName flagNames[] = {{"CF", 0}, {"PF", 2}, {"AF", 4}, {"ZF", 6}, {"SF", 7}, {"IF", 9}, {"DF", 10}, {"OF", 11}};

std::span<const std::string_view> registerNames(X86AddressMode mode) {
    switch (mode) {
    case X86AddressMode::real16: return names16;
    case X86AddressMode::protected32: return names32;
    case X86AddressMode::long64: return names64;
    }
    return names32;
}

// In 32-bit mode a distance of -8 becomes the entry ESP, a minus sign, the hexadecimal magnitude 8
// and an h; a distance of 0 gives the bare name.
std::string stackPointerText(X86AddressMode mode, std::int64_t r) {
    std::string text = std::string(symbolicPrefix) + std::string(registerNames(mode)[4]) + std::string(entryValueSubscript);
    if (r == 0) return text;
    text += r > 0 ? std::string_view("+") : offsetMinusSign;
    // Negating as unsigned keeps the smallest 64-bit integer defined, where a signed negation
    // would overflow.
    const std::uint64_t magnitude = r > 0 ? std::uint64_t(r) : 0 - std::uint64_t(r);
    return text + paddedHex(magnitude, 0) + "h";
}

} // namespace

std::vector<MachineState::DisplayRow> MachineState::registerRows(X86AddressMode mode, const OriginText& originText,
                                                                 const ValueNote& valueNote) const {
    const int word = wordSize(mode);
    const int bits = 8 * word;
    std::vector<DisplayRow> rows;
    const auto names = registerNames(mode);
    for (std::size_t i = 0; i < names.size(); ++i) {
        DisplayRow row{std::string(names[i]), {}, false, std::nullopt};
        const KnownBits reg = gpr[i].truncated(bits);
        if (auto r = stackRelativeOf(int(i))) {
            row.value = stackPointerText(mode, *r);
            row.isSymbolic = true;
        } else if (originText && reg.known == 0 && origins[i]) {
            // An origin is shown only if no bit of the register is known at this width; a partly
            // known register shows its bits instead.
            row.value = std::string(symbolicPrefix) + originText(*origins[i]);
            row.isSymbolic = true;
        } else {
            row.value = reg.byteText(word);
            // A note describes one exact number, so a partly known value gets none.
            if (valueNote && reg.isFullyKnown(bits)) row.note = valueNote(reg.value);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<MachineState::DisplayRow> MachineState::stackRows(X86AddressMode mode, const SlotName& slotName,
                                                              const OriginText& originText,
                                                              const ValueNote& valueNote) const {
    std::vector<DisplayRow> rows;
    auto symbolic = [&](std::string name, const Origin& origin) {
        rows.push_back({std::move(name), std::string(symbolicPrefix) + (originText ? originText(origin) : std::string()), true,
                        std::nullopt});
    };
    const auto framePointerOffset = stackRelative[framePointer];
    for (const auto& [offset, cell] : stackMemory) {
        int base;
        std::int64_t slot;
        // Slots are named from the frame pointer if its distance is known, else from the current
        // stack pointer. With the frame pointer at -4, cell -12 becomes slot -8. With neither
        // distance a cell has no name and is skipped.
        if (framePointerOffset) {
            base = framePointer;
            slot = wrappingSub(offset, *framePointerOffset);
        } else if (spDelta) {
            base = stackPointer;
            slot = wrappingSub(offset, *spDelta);
        } else {
            continue;
        }
        if (cell.bits.isFullyKnown(8 * cell.size)) {
            const std::uint64_t v = cell.bits.truncated(8 * cell.size).value;
            rows.push_back({slotName(base, slot), cell.bits.byteText(cell.size), false,
                            valueNote ? valueNote(v) : std::nullopt});
        } else if (cell.origin) {
            // A cell that is neither fully known nor has an origin gets no row.
            symbolic(slotName(base, slot), *cell.origin);
        }
    }
    // The frame map is only a fallback, used when stackMemory gave no rows, so the two models are
    // not mixed in one list.
    if (!rows.empty()) return rows;

    const int word = wordSize(mode);
    for (const auto& [key, slot] : frame) {
        if (slot.bits.isFullyKnown(8 * word)) {
            const KnownBits v = slot.bits.truncated(8 * word);
            rows.push_back({slotName(key.base, key.offset), KnownBits::exact(v.value).byteText(word), false,
                            valueNote ? valueNote(v.value) : std::nullopt});
        } else if (slot.origin) {
            symbolic(slotName(key.base, key.offset), *slot.origin);
        }
    }
    return rows;
}

std::vector<MachineState::DisplayRow> MachineState::segmentRows(X86AddressMode mode) const {
    std::vector<DisplayRow> rows;
    // Segment rows exist in real mode only; the other modes get an empty list.
    if (mode != X86AddressMode::real16) return rows;
    for (int i = 0; i < segmentCount; ++i) {
        auto symbol = segmentSymbols.find(i);
        rows.push_back({std::string(segmentNames[i]),
                        symbol != segmentSymbols.end() ? symbol->second : segments[std::size_t(i)].byteText(2), false,
                        std::nullopt});
    }
    return rows;
}

std::vector<MachineState::DisplayRow> MachineState::flagRows() const {
    std::vector<DisplayRow> rows;
    for (const FlagName& f : flagNames) {
        const std::uint64_t bit = std::uint64_t(1) << f.bit;
        // The known mask is tested first, since the value bit means nothing without it.
        const char* value = (flags.known & bit) ? ((flags.value & bit) ? "1" : "0") : "?";
        rows.push_back({std::string(f.name), value, false, std::nullopt});
    }
    return rows;
}

} // namespace kx
