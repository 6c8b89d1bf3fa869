#pragma once

// Architecture-neutral interface of the assemblers behind code patches.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/LocatedDiagnostic.h"
#include "foundation/LocatedDiagnosticText.h"

namespace kx {

// One candidate encoding: its bytes and what they decode to.
struct CodeAssembly {
    Bytes bytes;
    std::string text;

    friend bool operator==(const CodeAssembly&, const CodeAssembly&) = default;
};

// Why a line does not assemble, located at the operand where that is known.
class AssemblerError : public std::exception {
public:
    enum class Kind { syntax, unknownMnemonic, empty, noEncoding };

    static AssemblerError syntax(std::string text) { return AssemblerError(Kind::syntax, std::move(text)); }
    static AssemblerError unknownMnemonic(std::string mnemonic) { return AssemblerError(Kind::unknownMnemonic, std::move(mnemonic)); }
    static AssemblerError empty() { return AssemblerError(Kind::empty, {}); }
    static AssemblerError noEncoding() { return AssemblerError(Kind::noEncoding, {}); }

    // The same error placed at operand index (from 0) unless a deeper parser
    // already placed it.
    AssemblerError atOperand(std::size_t index) const {
        AssemblerError placed = *this;
        if (!placed.operand_) placed.operand_ = static_cast<std::int64_t>(index);
        return placed;
    }

    Kind kind() const { return kind_; }
    // The offending text (syntax) or mnemonic (unknownMnemonic); empty otherwise.
    const std::string& carried() const { return carried_; }
    // The operand it lies in, counted from 0; nothing when not known.
    std::optional<std::int64_t> operand() const { return operand_; }

    LocatedDiagnostic diagnostic() const {
        LocatedDiagnostic d;
        d.severity = LocatedDiagnostic::Severity::error;
        switch (kind_) {
        case Kind::syntax: d.kind = "assembler_error_syntax"; break;
        case Kind::unknownMnemonic: d.kind = "assembler_error_unknown_mnemonic"; break;
        case Kind::empty: d.kind = "assembler_error_empty"; break;
        case Kind::noEncoding: d.kind = "assembler_error_no_encoding"; break;
        }
        if (kind_ == Kind::syntax || kind_ == Kind::unknownMnemonic) d.arguments.emplace_back(carried_);
        if (operand_) {
            d.structure = "assembler_operands";
            d.index = operand_;
        }
        return d;
    }
    // The diagnostic's line in the application's string table.
    std::string message() const { return diagnosticLine(diagnostic()); }
    const char* what() const noexcept override { return "assembler error"; }

    friend bool operator==(const AssemblerError& a, const AssemblerError& b) {
        return a.kind_ == b.kind_ && a.carried_ == b.carried_ && a.operand_ == b.operand_;
    }

private:
    AssemblerError(Kind kind, std::string carried) : kind_(kind), carried_(std::move(carried)) {}
    Kind kind_;
    std::string carried_;
    std::optional<std::int64_t> operand_;
};

class CodeAssembler {
public:
    virtual ~CodeAssembler() = default;
    // Candidates in the order to offer them; never empty (failure throws AssemblerError).
    virtual std::vector<CodeAssembly> assemble(const std::string& line, std::uint64_t address) const = 0;
    virtual std::vector<std::string> completions(const std::string& prefix) const = 0;
    virtual std::vector<std::string> syntaxHints(const std::string& mnemonic) const = 0;
    virtual Bytes nopFill(int count) const = 0;
};

} // namespace kx
