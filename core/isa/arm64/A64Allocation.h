#pragma once

// Words that a form's fixed bits admit but the architecture leaves unallocated: a shift of 32 or
// more in a 32-bit register form, an odd register of a pair, XZR where only X0-X30 count, an
// unknown PSTATE field. Worked out once per form from its family and operand classes, checked per
// word while decoding, so that such words decode to nothing (or to the next form that allows them).

#include <cstdint>
#include <optional>
#include <vector>

#include "isa/arm64/A64SystemData.h"

namespace kx {

struct A64Form;

struct A64Allocation {
    struct Check {
        enum class Kind : std::uint8_t {
            below,    // the field is less than value
            notEqual, // the field is not value
            even,     // the field is even
            distinct, // the fields at lsb, lsb2 and lsb3 (5 bits each) differ from one another
            pstate,   // op1, op2 and CRm name a PSTATE field of the form's kind
        };
        Kind kind = Kind::below;
        std::uint8_t lsb = 0;
        std::uint8_t width = 0;
        std::uint8_t lsb2 = 0;
        std::uint8_t lsb3 = 0;
        std::uint32_t value = 0;
    };
    std::vector<Check> checks;

    bool allows(std::uint32_t word) const {
        for (const Check& check : checks)
            if (!passes(check, word)) return false;
        return true;
    }

    // The checks of an instruction form; none for alias forms.
    static A64Allocation of(const A64Form& form);

private:
    static bool passes(const Check& check, std::uint32_t word);
};

// The PSTATE field of an MSR (immediate) word as its form names it.
std::optional<A64SystemData::PstateField> pstateFieldOfForm(std::uint32_t op1, std::uint32_t op2, std::uint32_t crm,
                                                            bool fourBitForm);

} // namespace kx
