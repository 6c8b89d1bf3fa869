/*
 * Keeps typed text, its encodings and the chosen one in step. Each change of text goes through
 * reassemble, which replaces the candidates or the error and picks a new selection; status and
 * stage then read that choice through selectedAssembly. Completions and operand hints depend on
 * the text alone, and its first space switches from one to the other.
 */
#include "codeviews/CodePatchSheet.h"

#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

// The text without leading white space; a blank text gives nothing. A space
// typed after the mnemonic counts, so that it switches to the operand hints.
std::string typedPart(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first);
}

std::string lowered(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// The text is read from the member, as the parameter has been moved from; instruction_ must
// therefore stay declared before text_.
CodePatchSheet::CodePatchSheet(std::shared_ptr<const DecodedInstruction> instruction, int available,
                               std::string addressText, std::shared_ptr<const CodeAssembler> assembler,
                               std::function<void(const Bytes&, const std::string&)> onStage,
                               std::function<void()> onCancel)
    : instruction_(std::move(instruction)), available_(available), addressText_(std::move(addressText)),
      assembler_(std::move(assembler)), onStage_(std::move(onStage)), onCancel_(std::move(onCancel)),
      text_(instruction_->text()) {
    reassemble();
}

void CodePatchSheet::setText(std::string text) {
    text_ = std::move(text);
    reassemble();
}

// Leaves either candidates or an error. A failure clears the old candidates, so an encoding of
// earlier text cannot be staged.
void CodePatchSheet::reassemble() {
    try {
        candidates_ = assembler_->assemble(text_, instruction_->address());
        error_.reset();
    } catch (const AssemblerError& failure) {
        candidates_.clear();
        error_ = failure;
    }
    const auto first = std::find_if(candidates_.begin(), candidates_.end(), [&](const auto& c) { return fits(c); });
    // Sizes 7, 5 and 2 with 5 available select index 1. Index 0 also stands for "none fits", which
    // is why selectedAssembly tests the size again.
    selection_ = first == candidates_.end() ? 0 : std::size_t(first - candidates_.begin());
}

void CodePatchSheet::select(std::size_t index) {
    if (index < candidates_.size() && fits(candidates_[index])) selection_ = index;
}

// The pointer leads into candidates_ and holds only until the next reassemble.
const CodeAssembly* CodePatchSheet::selectedAssembly() const {
    if (selection_ >= candidates_.size() || !fits(candidates_[selection_])) return nullptr;
    return &candidates_[selection_];
}

void CodePatchSheet::stage() const {
    if (const auto* chosen = selectedAssembly(); chosen && onStage_) onStage_(chosen->bytes, chosen->text);
}

std::vector<std::string> CodePatchSheet::completions() const {
    const std::string t = typedPart(text_);
    if (t.empty() || t.find_first_of(" \t") != std::string::npos) return {};
    const std::string self = lowered(t);
    std::vector<std::string> result;
    for (auto& completion : assembler_->completions(t)) {
        // A mnemonic typed in full is not offered again, whatever its case.
        if (completion == self) continue;
        result.push_back(std::move(completion));
        if (result.size() == maxCompletions) break;
    }
    return result;
}

std::string CodePatchSheet::syntaxHintText() const {
    const std::string t = typedPart(text_);
    if (t.empty() || t.find_first_of(" \t") == std::string::npos) return {};
    const std::string mnemonic = t.substr(0, t.find_first_of(" \t"));
    const std::string shown = lowered(mnemonic);
    std::string text;
    const auto hints = assembler_->syntaxHints(mnemonic);
    for (std::size_t i = 0; i < hints.size() && i < maxSyntaxHints; ++i) {
        if (i) text += "   \u00B7   ";
        text += shown + " " + hints[i];
    }
    return text;
}

CodePatchSheet::Status CodePatchSheet::status() const {
    if (const auto* chosen = selectedAssembly()) {
        const int count = int(chosen->bytes.size());
        return {Status::Kind::fits, localizedFormat("patch_sheet_fits", {count, available_, available_ - count})};
    }
    // No candidates means no verdict on length; error() tells of a failed assembly.
    if (candidates_.empty()) return {};
    // The shortest encoding shows how close the text comes: 7 and 6 bytes with 5 available report
    // 6.
    std::size_t shortest = candidates_.front().bytes.size();
    for (const auto& candidate : candidates_) shortest = std::min(shortest, candidate.bytes.size());
    return {Status::Kind::tooLong, localizedFormat("patch_sheet_too_long", {int(shortest), available_})};
}

} // namespace kx
