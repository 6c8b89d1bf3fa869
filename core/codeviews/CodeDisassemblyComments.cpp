// The comments after an instruction's text: branch switch, API prototype,
// virtual-call candidates, thunk note, string preview and frame variable.
#include "codeviews/CodeDisassemblyView.h"

#include "analysis/Win32Signature.h"
#include "codeviews/CodeViewColors.h"
#include "foundation/Localizer.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <charconv>

namespace kx {

namespace {

constexpr const char* separator = "   ; ";
constexpr std::size_t shownCandidates = 6;
// The numbers by which x86 encodes esp/rsp and ebp/rbp, compared below with a memory operand's
// base.
constexpr int stackPointerRegister = 4;
constexpr int framePointerRegister = 5;

LinkableTextSegment plain(std::string text, PropertyColor color) { return {std::move(text), color, {}, false}; }

} // namespace

// Each block below adds its segments independently of the others, so one instruction can carry
// several comments, in the order of the blocks; the result is empty when none applies. Most blocks
// need the analyzer and are skipped without it, but virtual calls and string previews come from
// the view's own maps.
std::vector<LinkableTextSegment> CodeDisassemblyView::commentSegments(const DecodedInstruction& instruction) const {
    std::vector<LinkableTextSegment> segments;
    const std::uint64_t address = instruction.address();
    const auto* x86 = dynamic_cast<const X86DecodedInstruction*>(&instruction);

    if (instruction.branchKind() == BranchKind::jcc && onCycleBranch && analyzer &&
        analyzer->architecture() != ExecutableAnalyzer::Architecture::arm64) {
        const auto& overrides = analyzer->branchOverrides();
        const auto found = overrides.find(address);
        // An override has three states: no entry means both ways are followed, true means taken
        // and false not taken. Only a set override gets the colour of user input.
        const char* key = found == overrides.end() ? "branch_switch_both"
                          : found->second          ? "branch_switch_taken"
                                                   : "branch_switch_not_taken";
        segments.push_back(plain(separator, CodeViewColors::comment));
        // The callback is copied so that the click action holds no pointer to this view.
        auto cycle = onCycleBranch;
        segments.push_back({localized(key), found == overrides.end() ? CodeViewColors::comment : CodeViewColors::userName,
                            [cycle, address] { cycle(address); }, false});
    }

    // The prototype appears only when the call's target has a name and the signature table knows
    // that name.
    if (x86 && analyzer && instruction.mnemonic() == "call")
        if (const auto name = analyzer->callTargetName(*x86, std::nullopt))
            if (const auto signature = Win32Signature::lookup(*name))
                segments.push_back(plain(separator + Win32Signature::callText(signature->name, signature->parameters),
                                         CodeViewColors::comment));

    if (const auto call = virtualCalls.find(address); call != virtualCalls.end()) {
        const VirtualCall& vc = call->second;
        segments.push_back(plain(localized("virtual_call_comment"), CodeViewColors::comment));
        // Without candidates the slot itself is shown, in hexadecimal without a prefix: offset 24
        // appears as 18, next to the class name. A 64-bit value needs at most 16 digits, so the
        // buffer is large enough.
        if (vc.candidates.empty()) {
            char hex[20];
            const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint64_t>(vc.slotOffset), 16).ptr;
            segments.push_back(plain(localizedFormat("virtual_call_slot", {std::string(hex, end), vc.className}),
                                     CodeViewColors::instruction));
        }
        for (std::size_t i = 0; i < vc.candidates.size() && i < shownCandidates; ++i) {
            if (i) segments.push_back(plain("  ", CodeViewColors::instruction));
            const auto& candidate = vc.candidates[i];
            auto navigate = onNavigate;
            // The action owns copies of the callback and the candidate, so it doesn't depend on
            // virtualCalls staying unchanged. Without a callback the link is still drawn, but a
            // click does nothing.
            segments.push_back({candidate.name, CodeViewColors::codeLink,
                                [navigate, candidate] { if (navigate) navigate(candidate.address, candidate.name); },
                                false});
        }
        // Nine candidates show six links and then "… +3".
        if (vc.candidates.size() > shownCandidates)
            segments.push_back(plain("  \u2026 +" + std::to_string(vc.candidates.size() - shownCandidates),
                                     CodeViewColors::instruction));
    }

    const BranchKind kind = instruction.branchKind();
    if ((kind == BranchKind::call || kind == BranchKind::jump) && analyzer)
        if (const auto target = instruction.directTarget(); target && thunkTargets.contains(*target)) {
            // The label is preferred and the symbol is the fallback, the reverse of
            // CallGraphContext::functionName. With neither, no note is added.
            std::optional<std::string> name;
            if (auto label = analyzer->label(*target)) name = std::move(label->name);
            else name = analyzer->symbolName(*target);
            if (name)
                segments.push_back(plain(separator + localizedFormat("thunk_via_comment", {*name}),
                                         CodeViewColors::comment));
        }

    if (const auto preview = stringComments.find(address); preview != stringComments.end())
        segments.push_back(plain(separator + preview->second, CodeViewColors::stringPreview));

    if (x86 && analyzer)
        for (const X86Operand& operand : x86->operands()) {
            const auto* mem = operand.as<X86Operand::Mem>();
            if (!mem) continue;
            const X86MemoryOperand& m = mem->operand;
            // Only a plain stack or frame pointer with an optional displacement can name a frame
            // variable: [ebp-8] passes, while [esp+eax*4] is skipped because its index makes the
            // slot unknown here.
            if (!m.base || (*m.base != stackPointerRegister && *m.base != framePointerRegister) || m.index ||
                m.isRipRelative || m.segmentOverride)
                continue;
            // A missing displacement counts as 0, so [esp] asks for the slot at offset 0. The base
            // goes along because the same displacement means different slots from the two
            // registers.
            if (const auto local = analyzer->localVariable(address, m.hasDisp ? m.disp : 0, *m.base)) {
                segments.push_back(plain(separator + local->name + " (" + local->typeText + ")", CodeViewColors::comment));
                // One variable per instruction is enough; later operands are not looked at once
                // one has matched.
                break;
            }
        }
    return segments;
}

} // namespace kx
