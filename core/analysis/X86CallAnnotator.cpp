/*
 * Puts a name to what a call reaches and text to what its arguments hold, working from a decoded
 * call and the machine state tracked up to it. callAnnotation drives the work: callTargetName
 * finds the import, the signature table gives its parameters, and argumentRow reads one register
 * or stack word for each. Known values may gain a note from Win32 constants or addressNote, while
 * unknown ones with an origin go through originText. Nothing is cached, so the same inputs can be
 * asked about in any order.
 */
#include "analysis/X86CallAnnotator.h"

#include "analysis/Win32Constants.h"

#include <charconv>

namespace kx {

namespace {

// The 64-bit layout passes the first four arguments in rcx, rdx, r8 and r9.
constexpr int registerArguments[] = {1, 2, 8, 9};

// "-" or "+", the magnitude in lower-case hexadecimal, "h]".
std::string signedOffsetText(std::int64_t offset) {
    // The negation is done in unsigned arithmetic because the lowest int64 has no positive
    // counterpart. An offset of -8 gives 0 - FFFFFFFFFFFFFFF8h = 8, printed as "-8h]".
    const std::uint64_t magnitude = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    // Sixteen hexadecimal digits hold any 64-bit value, so to_chars cannot run out of room. It
    // writes no terminator, hence the string built from the range.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, 16).ptr;
    return std::string(offset < 0 ? "-" : "+") + std::string(digits, end) + "h]";
}

} // namespace

X86CallAnnotator::X86CallAnnotator(Format format, const std::map<std::uint64_t, std::string>& imports,
                                   const CodeFlowAnalysis* flow)
    : X86CallAnnotator(format, imports, flow, PENames()) {}

// The import map is kept by reference and the flow by pointer, so both must outlive the annotator.
// Only the PENames struct is owned.
X86CallAnnotator::X86CallAnnotator(Format format, const std::map<std::uint64_t, std::string>& imports,
                                   const CodeFlowAnalysis* flow, PENames peNames)
    : format_(format), imports_(imports), flow_(flow), peNames_(std::move(peNames)) {}

X86AddressMode X86CallAnnotator::mode() const {
    switch (format_) {
    case Format::mz: return X86AddressMode::real16;
    case Format::pe32:
    case Format::machO32: return X86AddressMode::protected32;
    case Format::pe64:
    case Format::machO64: return X86AddressMode::long64;
    }
    return X86AddressMode::protected32;
}

// Real mode also gets 4 here, but argumentRow returns before it reads any cell for that format.
int X86CallAnnotator::width() const { return mode() == X86AddressMode::long64 ? 8 : 4; }

// Tries the fixed target first, as an import slot or a thunk leading to one, and turns to the
// tracked state only when the instruction names no address. A null state therefore still resolves
// direct calls.
std::optional<std::string> X86CallAnnotator::callTargetName(const X86DecodedInstruction& call,
                                                            const MachineState* state) const {
    if (call.mnemonic() != "call") return std::nullopt;
    if (const auto target = call.directTarget()) {
        // For an indirect call such as call [402000h] the direct target is already the slot
        // address. Otherwise it is code, and the slot has to come from the jmp found there.
        std::uint64_t slot = *target;
        if (!call.isIndirectBranch()) {
            // A call to an address names an import only through a jump thunk.
            if (!flow_) return std::nullopt;
            const auto thunk = flow_->instructionContaining(*target);
            if (!thunk || thunk->mnemonic() != "jmp" || !thunk->isIndirectBranch() || !thunk->directTarget())
                return std::nullopt;
            slot = *thunk->directTarget();
        }
        const auto it = imports_.find(slot);
        if (it == imports_.end()) return std::nullopt;
        return it->second;
    }
    if (!state) return std::nullopt;
    // Covers calls through a register or a tracked cell, such as call esi after esi was loaded
    // from an import. Only a symbol origin carries a name to return.
    const auto origin = MachineState::callTargetOrigin(call, mode(), nullptr, *state);
    if (!origin || origin->kind() != Origin::Kind::symbol) return std::nullopt;
    return origin->name();
}

// The state must be the one before the call executes, since argumentRow expects the first stack
// argument at the stack pointer with no return address above it.
std::optional<X86CallAnnotator::Annotation> X86CallAnnotator::callAnnotation(const X86DecodedInstruction& call,
                                                                             const MachineState& state) const {
    const auto name = callTargetName(call, &state);
    if (!name) return std::nullopt;
    const auto signature = Win32Signature::lookup(*name);
    if (!signature || signature->parameters.empty()) return std::nullopt;
    Annotation annotation{Win32Signature::callText(signature->name, signature->parameters), {}};
    for (std::size_t i = 0; i < signature->parameters.size(); ++i)
        annotation.rows.push_back(argumentRow(signature->parameters[i], i, call, state));
    return annotation;
}

MachineState::DisplayRow X86CallAnnotator::argumentRow(const Win32Parameter& parameter, std::size_t index,
                                                       const X86DecodedInstruction& call,
                                                       const MachineState& state) const {
    const int bytes = width();
    // Starts as an unknown value, two question marks for each byte, and stays so when no cell is
    // found.
    MachineState::DisplayRow row{parameter.name, std::string(2 * std::size_t(bytes), '?'), false, std::nullopt};
    // The argument's cell: a register of the 64-bit layout, else a stack word.
    std::optional<KnownBits> bits;
    std::optional<Origin> origin;
    if (format_ == Format::mz) return row;
    if (bytes == 8 && index < std::size(registerArguments)) {
        bits = state.gpr[std::size_t(registerArguments[index])];
        origin = state.origins[std::size_t(registerArguments[index])];
    } else if (state.spDelta) {
        // With 4-byte words and spDelta -12, arguments 0, 1 and 2 lie at -12, -8 and -4. In the
        // 64-bit layout index 4 is the first on the stack, at spDelta + 32, just past the space
        // reserved for the four registers.
        const std::int64_t offset = wrappingAdd(*state.spDelta, static_cast<std::int64_t>(index) * bytes);
        const auto it = state.stackMemory.find(offset);
        // A cell written with another width does not count as the argument, so its row stays
        // unknown.
        if (it != state.stackMemory.end() && it->second.size == bytes) {
            bits = it->second.bits;
            origin = it->second.origin;
        }
    }
    if (!bits) return row;
    const int widthBits = 8 * bytes;
    // A fully known value is shown as bytes even if it has an origin; the origin only stands in
    // when some bits are missing.
    if (bits->isFullyKnown(widthBits)) {
        row.value = bits->byteText(bytes);
        const auto value = bits->truncated(widthBits).value;
        // Constants are rendered from the low 32 bits, also for 64-bit arguments. The address note
        // is tried only if this gives no text.
        if (parameter.kind) row.note = Win32Constants::render(static_cast<std::uint32_t>(value), *parameter.kind);
        if (!row.note && isPE()) row.note = addressNote(value);
    } else if (origin) {
        row.value = "= " + originText(*origin, call.address());
        row.isSymbolic = true;
    } else {
        row.value = bits->byteText(bytes);
    }
    return row;
}

// The first source with a name wins, so the order sets the priority: plain symbols, vtables, then
// custom names and flow labels for code, or the memory description for data.
std::optional<std::string> X86CallAnnotator::addressNote(std::uint64_t value) const {
    if (!peNames_.addressMap || !peNames_.addressMap->isMapped(VirtualAddress(value))) return std::nullopt;
    if (peNames_.plainSymbolName)
        if (auto name = peNames_.plainSymbolName(value)) return name;
    if (peNames_.rttiVTables)
        if (const auto it = peNames_.rttiVTables->find(value); it != peNames_.rttiVTables->end()) return it->second;
    // An address whose executability is unknown is treated as data.
    if (peNames_.addressMap->isExecutable(VirtualAddress(value)).value_or(false)) {
        if (peNames_.customNames)
            if (const auto it = peNames_.customNames->find(value); it != peNames_.customNames->end()) return it->second;
        if (flow_)
            if (const auto it = flow_->labels.find(value); it != flow_->labels.end()) return it->second.name;
        return std::nullopt;
    }
    if (flow_ && flow_->imageMemory) return flow_->imageMemory->describe(value);
    return std::nullopt;
}

std::string X86CallAnnotator::originText(const Origin& origin, std::uint64_t address) const {
    switch (origin.kind()) {
    case Origin::Kind::symbol: return origin.name();
    case Origin::Kind::local: {
        if (isPE() && peNames_.localVariable)
            if (auto name = peNames_.localVariable(address, origin.base(), origin.offset())) return *name;
        const bool wide = mode() == X86AddressMode::long64;
        const char* frame = origin.base() == MachineState::framePointer ? (wide ? "rbp" : "ebp") : (wide ? "rsp" : "esp");
        // The closing bracket comes from signedOffsetText, and a zero offset is still printed, as
        // in "[esp+0h]".
        return "[" + std::string(frame) + signedOffsetText(origin.offset());
    }
    case Origin::Kind::field: {
        // Origins nest at most Origin::maxDepth deep, which bounds the recursion.
        const std::string inner = originText(origin.inner(), address);
        // A zero offset is left out here, so the bracket is closed by hand. A field at 10h behind
        // the local [ebp+8h] reads "[[ebp+8h]+10h]".
        if (origin.offset() == 0) return "[" + inner + "]";
        return "[" + inner + signedOffsetText(origin.offset());
    }
    }
    return {};
}

} // namespace kx
