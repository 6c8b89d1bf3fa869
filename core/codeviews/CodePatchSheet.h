#pragma once

#include "isa/DecodedInstruction.h"
#include "isa/CodeAssembler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The state of the sheet that replaces one instruction by typed assembly:
// every change of the text assembles it again, offers the encodings and
// preselects the first that fits into `available` bytes.
class CodePatchSheet {
public:
    static constexpr std::size_t maxCompletions = 14;
    static constexpr std::size_t maxSyntaxHints = 8;

    struct Status {
        enum class Kind { none, fits, tooLong };
        Kind kind = Kind::none;
        std::string text;
    };

    CodePatchSheet(std::shared_ptr<const DecodedInstruction> instruction, int available, std::string addressText,
                   std::shared_ptr<const CodeAssembler> assembler,
                   std::function<void(const Bytes&, const std::string&)> onStage, std::function<void()> onCancel);

    const DecodedInstruction& instruction() const { return *instruction_; }
    int available() const { return available_; }
    const std::string& addressText() const { return addressText_; }
    const std::string& text() const { return text_; }
    const std::vector<CodeAssembly>& candidates() const { return candidates_; }
    const std::optional<AssemblerError>& error() const { return error_; }
    std::size_t selection() const { return selection_; }

    // Sets the text and assembles it again.
    void setText(std::string text);
    void reassemble();
    bool fits(const CodeAssembly& assembly) const { return std::ssize(assembly.bytes) <= available_; }
    // Only an encoding that fits can be chosen.
    void select(std::size_t index);
    const CodeAssembly* selectedAssembly() const;
    void stage() const;
    void cancel() const { if (onCancel_) onCancel_(); }

    // Mnemonic completions while the text holds no space.
    std::vector<std::string> completions() const;
    // "mnemonic hint" pieces joined by "   ·   " once the text holds a space.
    std::string syntaxHintText() const;
    // The completion with a space after it, which assembles again.
    void takeCompletion(const std::string& completion) { setText(completion + " "); }
    Status status() const;

    static std::string bytesText(ByteView bytes) { return hexBytesText(bytes); }

private:
    std::shared_ptr<const DecodedInstruction> instruction_;
    int available_ = 0;
    std::string addressText_;
    std::shared_ptr<const CodeAssembler> assembler_;
    std::function<void(const Bytes&, const std::string&)> onStage_;
    std::function<void()> onCancel_;
    std::string text_;
    std::vector<CodeAssembly> candidates_;
    std::optional<AssemblerError> error_;
    std::size_t selection_ = 0;
};

} // namespace kx
