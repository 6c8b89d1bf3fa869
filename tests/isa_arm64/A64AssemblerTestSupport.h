#pragma once

#include "foundation/ByteReaders.h"
#include "isa/CodeAssembler.h"
#include "isa/arm64/A64Form.h"

#include <cstdint>
#include <random>

namespace kx::test {

// The instruction word an assembler candidate encodes.
inline std::uint32_t wordOf(const CodeAssembly& candidate) { return readUInt32LE(candidate.bytes, 0); }

// The forms of the table that the 80 mnemonics reach.
inline constexpr const char* formsOfTheMnemonics[] = {
    "(ADD|ADDS|SUB|SUBS)[WX](ri|rs|rx)", "(ADD|ADDS|SUB|SUBS)Xrx64", "(ADC|SBC)[WX]r", "(AND|ORR|EOR|ANDS)[WX]ri",
    "(AND|ORR|EOR|ANDS|BIC|BICS|ORN|EON)[WX]rs", "(UBFM|SBFM)[WX]ri", "EXTR[WX]rri",
    "(LSLV|LSRV|ASRV|RORV|SDIV|UDIV)[WX]r", "(MADD|MSUB)[WX]rrr", "(CSEL|CSINC|CSINV|CSNEG)[WX]r",
    "(MOVZ|MOVN|MOVK)[WX]i", "(CBZ|CBNZ|TBZ|TBNZ)[WX]", "B|BL|Bcc|RET|BR|BLR|SVC|BRK|HLT|UDF|ADR|ADRP|HINT",
    "(LDR|STR)[WX](ui|roW|roX|pre|post)", "LDR[WX]l|LDRSWl",
    "(LDRBB|STRBB|LDRHH|STRHH|LDRSBW|LDRSBX|LDRSHW|LDRSHX|LDRSW)(ui|roW|roX|pre|post)",
    "(LDUR|STUR)(X|W|BB|HH)i", "LDUR(SBW|SBX|SHW|SHX|SW)i", "(LDP|STP)[WX](i|pre|post)",
};

// A word of the form with each of its fields 0, 1, all ones or a random value: random words
// rarely meet a given form, nor a field at its edges.
inline std::uint32_t formWord(const A64Form& form, std::mt19937& random) {
    std::uint32_t word = std::uint32_t(random());
    for (const A64Field& field : form.fields) {
        const std::uint32_t ones = field.width >= 32 ? ~0u : (1u << field.width) - 1;
        const std::uint32_t choices[] = {0, 1, ones, std::uint32_t(random())};
        word = (word & ~(ones << field.lsb)) | ((choices[random() % 4] & ones) << field.lsb);
    }
    return form.value | (word & ~form.mask);
}

} // namespace kx::test
