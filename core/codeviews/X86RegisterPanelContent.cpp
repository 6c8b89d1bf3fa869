/*
 * Builds the register panel as plain rows and flags in one pass. build() fills the content in
 * stages and returns early when something is lacking: no analyzer gives empty content, no
 * instruction only the settings flag, and a non-x86 instruction or a missing state only the
 * address and pointer rows on top. With a state, the rows come from the machine state, which calls
 * back into lambdas here for origin texts, value notes and slot names.
 */
#include "codeviews/X86RegisterPanelContent.h"

#include "executables/ExecutableText.h"

#include <algorithm>
#include <charconv>

namespace kx {

namespace {

constexpr int basePointerRegister = 5;
constexpr std::uint64_t realModeParagraph = 16;

X86AddressMode modeOf(ExecutableAnalyzer::Architecture architecture) {
    switch (architecture) {
    case ExecutableAnalyzer::Architecture::realMode16: return X86AddressMode::real16;
    case ExecutableAnalyzer::Architecture::x86_32: return X86AddressMode::protected32;
    // arm64 does not get this far, because build() returns before it asks for a mode.
    default: return X86AddressMode::long64;
    }
}

} // namespace

std::vector<MachineState::DisplayRow> x86PointerRows(ExecutableAnalyzer::Architecture architecture,
                                                     std::uint64_t address, std::optional<std::uint64_t> segment) {
    const auto row = [](const char* name, std::string value) {
        return MachineState::DisplayRow{name, std::move(value), false, std::nullopt};
    };
    switch (architecture) {
    case ExecutableAnalyzer::Architecture::realMode16: {
        if (!segment) return {row("IP", paddedHex(address, 4))};
        // Undoes segment * 16 + offset: address 0x10100 in segment 0x1000 gives 0x10100 - 0x10000,
        // shown as 0100. The mask keeps the result within 16 bits.
        const std::uint64_t ip = (address - *segment * realModeParagraph) & 0xFFFF;
        return {row("CS", paddedHex(*segment, 4)), row("IP", paddedHex(ip, 4))};
    }
    case ExecutableAnalyzer::Architecture::x86_32: return {row("EIP", paddedHex(address, 8))};
    case ExecutableAnalyzer::Architecture::x86_64: return {row("RIP", paddedHex(address, 16))};
    default: return {};
    }
}

std::string frameSlotText(int baseRegister, std::int64_t offset) {
    // Negating after the cast to unsigned also works for the lowest 64-bit value, which has no
    // positive counterpart. An offset of -28 gives 28, so the text is "[bp-1ch]" for register 5.
    const std::uint64_t magnitude =
        offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    // Sixteen hex digits hold any 64-bit value, so the conversion cannot run out of room.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, 16).ptr;
    return std::string("[") + (baseRegister == basePointerRegister ? "bp" : "sp") + (offset < 0 ? "-" : "+") +
           std::string(digits, end) + "h]";
}

X86RegisterPanelContent X86RegisterPanelContent::build(const AnalyzerPtr& analyzer,
                                                       const X86DecodedInstruction* instruction,
                                                       const ExecutionContext* context) {
    X86RegisterPanelContent content;
    if (!analyzer) return content;
    const auto architecture = analyzer->architecture();
    const bool isX86 = architecture != ExecutableAnalyzer::Architecture::arm64;
    // Set before the instruction is tested, so the settings appear for an x86 analyzer even with
    // nothing selected.
    content.showsSettings = isX86;
    if (!instruction) return content;

    const std::uint64_t address = instruction->address();
    content.headerAddress = analyzer->addressText(address);
    content.pointerRows = x86PointerRows(architecture, address, instruction->segment());
    if (!isX86) return content;
    const auto state = analyzer->machineState(address, context);
    if (!state) return content;

    const X86AddressMode mode = modeOf(architecture);
    const ExecutableAnalyzer& a = *analyzer;
    // The lambdas hold a reference to the analyzer and are used only within this call, while the
    // shared pointer keeps it alive.
    const MachineState::OriginText originText = [&a, address](const Origin& origin) {
        return a.originText(origin, address).value_or("?");
    };
    const MachineState::ValueNote valueNote = [&a](std::uint64_t value) { return a.referenceName(value); };
    // A local's own name wins; a slot without one gets its frame offset as text.
    const MachineState::SlotName slotName = [&a, address](int base, std::int64_t offset) {
        if (const auto local = a.localVariable(address, offset, base)) return local->name;
        return frameSlotText(base, offset);
    };

    content.hasState = true;
    // A given execution context raises the stack banner even if the state itself made no stack
    // assumption.
    content.showsStackBanner = state->usesStackAssumption || context != nullptr;
    content.showsInitialDataBanner = state->usesInitialData;
    content.registerRows = state->registerRows(mode, originText, valueNote);
    if (auto annotation = analyzer->callAnnotation(*instruction, *state)) {
        content.callText = std::move(annotation->callText);
        // Only 32-bit code sets this, and only when the state has no stack pointer delta.
        content.argumentsNeedStack = !state->spDelta && architecture == ExecutableAnalyzer::Architecture::x86_32;
        content.argumentRows = std::move(annotation->arguments);
    }
    content.segmentRows = state->segmentRows(mode);
    // CS is dropped here because x86PointerRows already shows it beside IP in real mode.
    std::erase_if(content.segmentRows, [](const Row& row) { return row.name == "CS"; });
    content.flagRows = state->flagRows();
    content.stackRows = state->stackRows(mode, slotName, originText, valueNote);
    // Keeps the first 16 rows in the order the state returned them.
    if (content.stackRows.size() > maxStackRows) content.stackRows.resize(maxStackRows);
    return content;
}

} // namespace kx
