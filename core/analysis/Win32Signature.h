#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One parameter of a known Windows API function; kind names a constant set
// of Win32Constants that renders its values.
struct Win32Parameter {
    std::string name;
    std::optional<std::string> kind;
    friend bool operator==(const Win32Parameter&, const Win32Parameter&) = default;
};

// The parameters of a Windows API (or C runtime, or socket) function that
// Windows programs import, for naming the arguments of a call.
struct Win32Signature {
    std::string name;
    std::vector<Win32Parameter> parameters;
    friend bool operator==(const Win32Signature&, const Win32Signature&) = default;

    // The signature of an import name such as "KERNEL32.dll:CreateFileA":
    // the library prefix is dropped, and an A or W suffix is tried without
    // when the name itself is not known. The answer keeps the import's name.
    static std::optional<Win32Signature> lookup(std::string_view importName);
    // "Name(p1, p2)"; kinds do not appear.
    static std::string callText(std::string_view name, const std::vector<Win32Parameter>& parameters);
    // The lines "Name(param, param:kind, ...)" the table is parsed from.
    static std::string_view embeddedText();
    // Every function of the table, parsed once.
    static const std::vector<Win32Signature>& all();
};

} // namespace kx
