/*
 * Gives names to the 16-bit kind numbers of CodeView symbol records, as constants that compare
 * directly with a kind read from the data. Records of other kinds need no entry here.
 */
#pragma once

#include <cstdint>

namespace kx {

// The kinds of the CodeView symbol records the readers tell apart.
struct CodeViewSymbolKind {
    static constexpr std::uint16_t end = 0x0006;
    static constexpr std::uint16_t thunk32 = 0x1102;
    static constexpr std::uint16_t block32 = 0x1103;
    static constexpr std::uint16_t with32 = 0x1104;
    static constexpr std::uint16_t label32 = 0x1105;
    static constexpr std::uint16_t bpRel32 = 0x110B;
    static constexpr std::uint16_t lData32 = 0x110C;
    static constexpr std::uint16_t gData32 = 0x110D;
    static constexpr std::uint16_t pub32 = 0x110E;
    static constexpr std::uint16_t lProc32 = 0x110F;
    static constexpr std::uint16_t gProc32 = 0x1110;
    static constexpr std::uint16_t regRel32 = 0x1111;
    static constexpr std::uint16_t trampoline = 0x112C;
    static constexpr std::uint16_t local = 0x113E;
    // The Id forms refer to an id record where the plain forms name a type, so their index must
    // not be looked up among the types.
    static constexpr std::uint16_t lProc32Id = 0x1146;
    static constexpr std::uint16_t gProc32Id = 0x1147;
    static constexpr std::uint16_t inlineSite = 0x114D;
    // Scopes close with end, procIdEnd or inlineSiteEnd, so code that tracks nesting has to know
    // all three.
    static constexpr std::uint16_t procIdEnd = 0x114E;
    static constexpr std::uint16_t inlineSiteEnd = 0x114F;
    static constexpr std::uint16_t lProc32Dpc = 0x1155;
    static constexpr std::uint16_t lProc32DpcId = 0x1156;
    static constexpr std::uint16_t inlineSite2 = 0x115D;
};

} // namespace kx
