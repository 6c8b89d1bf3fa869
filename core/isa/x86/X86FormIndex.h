#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86OpcodeTables.h"

namespace kx {

// One encodable table entry.
struct X86Form {
    enum class Plane { standard, ext, ext66, extF2, extF3 };

    std::string name; // as in the table, with its markers
    std::array<X86OperandSlot, 3> slots{};
    Bytes opcode;     // without prefixes and ModRM
    Plane plane = Plane::standard;
    std::optional<int> modrmReg;
    std::optional<bool> modrmIsRegister;
    std::optional<int> modrmRM;
    bool waits = false;                      // 9B goes before everything (fstsw is 9B + fnstsw)
    std::optional<std::uint8_t> predicate;   // an immediate byte that the name carries (cmpnlesd)
};

// The encodable forms of one mode and the mnemonics that name them.
class X86FormIndex {
public:
    struct Reference {
        std::size_t form = 0;
        int opsize = 0;   // 2, 4 or 8
        int addrsize = 0; // 2, 4 or 8; 0 when the name does not depend on it
        friend bool operator==(const Reference&, const Reference&) = default;
    };

    std::vector<X86Form> forms;
    std::unordered_map<std::string, std::vector<Reference>> byName; // by canonical mnemonic
    std::vector<std::string> allNames;                                // ascending

    const std::vector<Reference>* referencesFor(const std::string& canonical) const {
        auto it = byName.find(canonical);
        return it == byName.end() ? nullptr : &it->second;
    }

    static X86FormIndex build(X86AddressMode mode);
};

// The indexes of all three modes, built together on first use.
const X86FormIndex& x86FormIndex(X86AddressMode mode);

} // namespace kx
