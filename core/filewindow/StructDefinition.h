#pragma once

#include "foundation/Localizer.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The fourteen built-in field types of the structure language. Four carry a
// trailing underscore because their plain names are C++ keywords.
enum class StructBuiltinType {
    char_, wchar, byte, short_, word, int32, long32, dword, uint32, float_, double_, int64, longlong, ulonglong
};

// Size in bytes of one value of the type.
int structBuiltinSize(StructBuiltinType type);

// A field's type: a built-in one, or a reference to another structure by name.
struct StructFieldType {
    StructBuiltinType builtin = StructBuiltinType::byte;
    std::optional<std::string> reference;

    static StructFieldType builtinType(StructBuiltinType type) { return {type, std::nullopt}; }
    static StructFieldType referenceTo(std::string name) { return {StructBuiltinType::byte, std::move(name)}; }
    bool isReference() const { return reference.has_value(); }
    bool operator==(const StructFieldType& other) const {
        return reference == other.reference && (reference || builtin == other.builtin);
    }
};

struct StructField {
    std::string name;
    StructFieldType type;
    // Absent: one value; 0: "[]", an open zero-terminated string; N: N elements.
    std::optional<std::int64_t> arrayCount;
    // True when "!" followed the type word; never false.
    std::optional<bool> littleEndianOverride;
    bool operator==(const StructField&) const = default;
};

struct StructDefinition {
    std::string name;
    std::vector<StructField> fields;
    // The definition as written, from "typedef"/"struct" through its ";".
    std::string sourceText;
    bool operator==(const StructDefinition&) const = default;
};

// A parse failure: a message from the string tables and the 1-based line.
class StructParseError : public std::exception {
public:
    StructParseError(std::string message, std::int64_t line)
        : message_(std::move(message)), line_(line), description_(localizedFormat("struct_error_line_format", {line, message_})) {}

    const std::string& message() const { return message_; }
    std::int64_t line() const { return line_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const StructParseError& other) const { return message_ == other.message_ && line_ == other.line_; }

private:
    std::string message_;
    std::int64_t line_;
    std::string description_;
};

} // namespace kx
