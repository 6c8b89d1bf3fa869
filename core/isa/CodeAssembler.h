#pragma once

// Architecture-neutral interface of the assemblers behind code patches.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Bytes.h"
#include "foundation/Localizer.h"

namespace kx {

// One candidate encoding: its bytes and what they decode to.
struct CodeAssembly {
    Bytes bytes;
    std::string text;

    friend bool operator==(const CodeAssembly&, const CodeAssembly&) = default;
};

class AssemblerError : public std::exception {
public:
    enum class Kind { syntax, unknownMnemonic, empty, noEncoding };

    static AssemblerError syntax(std::string text) { return AssemblerError(Kind::syntax, std::move(text)); }
    static AssemblerError unknownMnemonic(std::string mnemonic) { return AssemblerError(Kind::unknownMnemonic, std::move(mnemonic)); }
    static AssemblerError empty() { return AssemblerError(Kind::empty, {}); }
    static AssemblerError noEncoding() { return AssemblerError(Kind::noEncoding, {}); }

    Kind kind() const { return kind_; }
    // The offending text (syntax) or mnemonic (unknownMnemonic); empty otherwise.
    const std::string& carried() const { return carried_; }

    // The message in the application's string table.
    std::string message() const {
        switch (kind_) {
        case Kind::syntax: return localizedFormat("assembler_error_syntax", {carried_});
        case Kind::unknownMnemonic: return localizedFormat("assembler_error_unknown_mnemonic", {carried_});
        case Kind::empty: return localized("assembler_error_empty");
        case Kind::noEncoding: return localized("assembler_error_no_encoding");
        }
        return {};
    }
    const char* what() const noexcept override { return "assembler error"; }

    friend bool operator==(const AssemblerError& a, const AssemblerError& b) {
        return a.kind_ == b.kind_ && a.carried_ == b.carried_;
    }

private:
    AssemblerError(Kind kind, std::string carried) : kind_(kind), carried_(std::move(carried)) {}
    Kind kind_;
    std::string carried_;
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
