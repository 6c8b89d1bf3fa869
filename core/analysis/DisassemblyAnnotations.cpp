/*
 * Computes two kinds of notes for a list of decoded instructions: previews of text they refer to
 * and the end points of jump thunks they reach. For previews, an instruction yields candidate
 * addresses, which are filtered by mapping, read from the file and tried as 8-bit and then as
 * UTF-16LE text. For thunks, direct call and jump targets are followed from one jump to the next.
 * Both paths turn an address into a file offset and cut the read at the end of its region, so
 * bytes of a neighbouring region are not mistaken for content.
 */
#include "analysis/DisassemblyAnnotations.h"

#include "isa/x86/X86DecodedInstruction.h"

#include <algorithm>
#include <set>

namespace kx {

namespace {

// Tab, line feed, carriage return and ASCII 32 to 126. Bytes from 128 up do not count, so text in
// other scripts ends a preview.
bool isPrintable(std::uint8_t c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126); }

// Bytes readable from the offset to the end of its file region, at most limit.
std::int64_t readableCount(std::int64_t offset, std::int64_t limit, const AnalyzerQueries& analyzer) {
    if (offset < 0) return 0;
    const auto end = analyzer.regionEnd(offset);
    if (!end || *end <= offset) return 0;
    return std::min(*end - offset, limit);
}

// One pass over units of unitSize bytes (1 or 2) whose text byte is the
// first; a unit is taken when it is printable (and its high byte is 0).
std::optional<std::string> previewPass(ByteView bytes, std::size_t unitSize, int minimum, int maximum) {
    std::string characters;
    bool terminated = true; // running out of units counts as a terminator
    for (std::size_t at = 0; at + unitSize <= bytes.size(); at += unitSize) {
        const bool zero = bytes[at] == 0 && (unitSize == 1 || bytes[at + 1] == 0);
        // Tested before the unit is taken: once the maximum is reached, one more unit is looked at
        // only to tell whether the text ends there or is cut. This is why the read limit leaves
        // room for a 49th UTF-16 unit.
        if (characters.size() == std::size_t(maximum)) {
            terminated = zero;
            break;
        }
        if (isPrintable(bytes[at]) && (unitSize == 1 || bytes[at + 1] == 0)) {
            characters += static_cast<char>(bytes[at]);
            continue;
        }
        terminated = zero;
        break;
    }
    if (characters.size() < std::size_t(minimum)) return std::nullopt;
    // Any non-zero unit after a full-length run means cut text, which is still shown; a shorter
    // run that ends that way is taken for binary data.
    if (!terminated && characters.size() != std::size_t(maximum)) return std::nullopt;
    return quotedPreviewText(characters, !terminated);
}

} // namespace

std::string quotedPreviewText(std::string_view characters, bool cut) {
    std::string text = "\"";
    for (const char c : characters) {
        switch (c) {
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '"': text += "\\\""; break;
        default: text += c;
        }
    }
    // The UTF-8 bytes of the ellipsis character.
    if (cut) text += "\xE2\x80\xA6";
    return text + "\"";
}

std::optional<std::string> stringLiteralPreview(ByteView bytes, int minimum, int maximum, std::string_view utf16Prefix) {
    // The order relies on the minimum: in UTF-16LE "File" the 8-bit pass stops at the zero after
    // "F" with one character and fails at minimum 4, leaving the text to the second pass. A
    // minimum of 1 would accept "F" here.
    if (auto text = previewPass(bytes, 1, minimum, maximum)) return text;
    if (auto text = previewPass(bytes, 2, minimum, maximum)) return std::string(utf16Prefix) + *text;
    return std::nullopt;
}

std::vector<std::uint64_t> stringPreviewCandidates(const DecodedInstruction& instruction,
                                                   const AnalyzerQueries& analyzer) {
    std::vector<std::uint64_t> candidates;
    const std::string_view mnemonic = instruction.mnemonic();
    if (mnemonic == "lea" || mnemonic == "add" || mnemonic == "adr") {
        // The address the instruction itself encodes comes first. The code flow is asked only when
        // there is none, which serves addresses that take more than one instruction to form.
        if (const auto referenced = instruction.referencedAddress()) candidates.push_back(*referenced);
        else if (const CodeFlow* flow = analyzer.codeFlow())
            if (const auto target = flow->dataTarget(instruction.address())) candidates.push_back(*target);
    } else if (mnemonic == "mov" || mnemonic == "push") {
        if (const auto* x86 = dynamic_cast<const X86DecodedInstruction*>(&instruction)) {
            for (const X86Operand& operand : x86->operands()) {
                const auto* immediate = operand.as<X86Operand::Imm>();
                // Immediates narrower than four bytes are passed over as too small to hold a full
                // address.
                if (!immediate || immediate->sizeBytes < 4) continue;
                // Keeps the low 32 bits only, so a 32-bit address such as 0x80400000 is looked up
                // as it is and not as 0xFFFFFFFF80400000.
                candidates.push_back(immediate->sizeBytes == 4 ? std::uint64_t(static_cast<std::uint32_t>(immediate->value))
                                                               : static_cast<std::uint64_t>(immediate->value));
            }
        }
    }
    return candidates;
}

std::map<std::uint64_t, std::string> disassemblyStringComments(const std::vector<const DecodedInstruction*>& instructions,
                                                    const ImageBytesReader& read, const AnalyzerQueries& analyzer) {
    std::map<std::uint64_t, std::string> comments;
    for (const DecodedInstruction* instruction : instructions) {
        // Branches refer to code, and their targets are handled by disassemblyThunkTargets.
        if (instruction->branchKind() != BranchKind::none) continue;
        for (const std::uint64_t candidate : stringPreviewCandidates(*instruction, analyzer)) {
            if (!analyzer.isMapped(candidate) || analyzer.isExecutableAddress(candidate)) continue;
            const auto offset = analyzer.fileOffset(candidate);
            // An address can be mapped and yet have no bytes in the file, in which case there is
            // nothing to preview.
            if (!offset) continue;
            const std::int64_t count = readableCount(*offset, stringPreviewReadLimit, analyzer);
            if (count < 1) continue;
            const Bytes bytes = read(*offset, count);
            // The reader may return fewer bytes than asked, so the view takes the smaller of the
            // two counts.
            const ByteView view = ByteView(bytes).first(std::min<std::size_t>(bytes.size(), std::size_t(count)));
            if (auto preview = stringLiteralPreview(view, stringPreviewMinimum, stringPreviewMaximum)) {
                comments.emplace(instruction->address(), std::move(*preview));
                // The first candidate that reads as text wins; later ones are not tried.
                break;
            }
        }
    }
    return comments;
}

// Decodes just the first instruction at the address, so code that does anything before jumping is
// no thunk. The target's own mapping is not checked here; a chain that leaves executable memory
// ends because the next call refuses that address.
std::optional<std::uint64_t> thunkJumpTarget(std::uint64_t address, const ImageBytesReader& read,
                                             const AnalyzerQueries& analyzer) {
    if (!analyzer.isExecutableAddress(address)) return std::nullopt;
    const auto offset = analyzer.fileOffset(address);
    if (!offset) return std::nullopt;
    const std::int64_t count = readableCount(*offset, thunkReadLimit, analyzer);
    if (count < 1) return std::nullopt;
    const Bytes bytes = read(*offset, count);
    const auto instruction =
        analyzer.firstInstruction(address, ByteView(bytes).first(std::min<std::size_t>(bytes.size(), std::size_t(count))));
    if (!instruction || instruction->branchKind() != BranchKind::jump || instruction->isIndirectBranch())
        return std::nullopt;
    const auto target = instruction->directTarget();
    if (!target || *target == address) return std::nullopt;
    return target;
}

std::map<std::uint64_t, std::uint64_t> disassemblyThunkTargets(const std::vector<const DecodedInstruction*>& instructions,
                                                    const ImageBytesReader& read, const AnalyzerQueries& analyzer) {
    std::map<std::uint64_t, std::uint64_t> targets;
    std::set<std::uint64_t> handled;
    for (const DecodedInstruction* instruction : instructions) {
        const BranchKind kind = instruction->branchKind();
        if (kind != BranchKind::call && kind != BranchKind::jump) continue;
        const auto target = instruction->directTarget();
        // Each distinct target is followed once, however many instructions reach it, including
        // targets that turned out not to be thunks.
        if (!target || !handled.insert(*target).second) continue;
        std::uint64_t destination = *target;
        // The limit also ends cycles. For A to B and back to A, four steps go B, A, B, A, and the
        // result equals the start, so the test below records nothing.
        for (int step = 0; step < thunkChainLimit; ++step) {
            const auto next = thunkJumpTarget(destination, read, analyzer);
            if (!next) break;
            destination = *next;
        }
        if (destination != *target) targets.emplace(*target, destination);
    }
    return targets;
}

} // namespace kx
