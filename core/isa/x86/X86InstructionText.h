#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "isa/x86/X86Operand.h"

namespace kx {

// Numbers in Intel style: 0-9 decimal, else upper-case hex with a leading 0
// before a letter digit and a trailing h (10h, 0Ah, 0FFFFh).
std::string intelHexText(std::uint64_t value);
void appendIntelHex(std::string& out, std::uint64_t value);

// Picks the mnemonic from a table name by its markers. sizeIndex, addressIndex
// and defaultSizeIndex: 0 for 16, 1 for 32, 2 for 64 bits. The marker "%" names
// the default operand size first, then the names for 16, 32 and 64 bits;
// "^" picks the same way.
std::string_view x86MnemonicFromName(const char* name, int sizeIndex, int addressIndex, int defaultSizeIndex = -1);

// Whether a table name picks its mnemonic by the operand size ("?", "&", "%", "^").
bool x86NameMarksOperandSize(std::string_view tableName);
// Whether the name's sized alternative is for the text only ("^"): the
// mnemonic stays the default one (push, shown as pushw).
bool x86NameShowsOperandSize(const char* name);

// "cmpCCsd" and the like with a predicate: cmpeqsd to cmpordsd for 0-7, else
// the plain name (cmpsd) that keeps the predicate as an operand.
std::string_view x86ComparisonMnemonic(std::string_view tableName, std::int64_t predicate);
inline constexpr std::string_view x86ComparisonPrefix = "cmpCC";
inline bool isX86ComparisonName(std::string_view tableName) { return tableName.starts_with(x86ComparisonPrefix); }
inline constexpr int x86ComparisonPredicateCount = 8;

// The waiting form of a no-wait x87 instruction (fnstsw to fstsw), empty for others.
std::string_view x86WaitingMnemonic(std::string_view noWaitMnemonic);

// General-register name of a size in bytes (1, 2, 4, anything else 64-bit).
std::string_view x86RegisterName(int number, int sizeBytes, bool hasRex);

struct X86TextContext {
    bool hasRex = false;
    int addressSizeBytes = 4;                  // 2, 4 or 8: names of base and index
    std::optional<std::uint64_t> codeSegment;  // branch targets are shown within it
};

// Appends the text of one operand; false (and nothing appended) for none.
bool appendOperandText(std::string& out, const X86Operand& operand, const X86TextContext& context);
// The part of a memory operand's text between the brackets ("ebp-8", "rip+2FE2h").
void appendMemoryAddressText(std::string& out, const X86MemoryOperand& memory, const X86TextContext& context);

// Instructions whose memory or counter the text leaves out, and what a prefix
// moves in them: the address size (esi, cx) and the segment of the ds operand.
struct X86ImplicitOperands {
    bool addressSize = false;
    bool dataSegment = false;
    bool explicitForm = false; // shown with its operands (movs, xlat) rather than a prefix word
};
X86ImplicitOperands x86ImplicitOperands(std::string_view mnemonic, bool hasOperands);
// Which of a 67 and a segment prefix the text shows (segmentPrefix -1 for none).
struct X86ShownPrefixes {
    bool addressSize = false;
    bool segment = false;
};
X86ShownPrefixes x86ShownPrefixes(std::string_view mnemonic, bool hasOperands, bool addressPrefix, int segmentPrefix);

// A string instruction's name without its size letter and its operands in text
// order: 'd' es:[(e/r)di], 's' segment:[(e/r)si], 'b' segment:[(e/r)bx], 'a' the accumulator.
struct X86StringForm {
    std::string_view name; // movs, cmps, lods, stos, scas, xlat
    std::string_view operands;
    int elementBytes;
};
std::optional<X86StringForm> x86StringForm(std::string_view mnemonic);
// The sized mnemonic of a string form (movs at 2 bytes is movsw); empty when there is none.
std::string x86StringMnemonic(std::string_view name, int elementBytes);

// Prefix words, mnemonic and operands joined by ", ".
void appendX86InstructionText(std::string& out, bool lock, int repPrefix, std::string_view mnemonic,
                              const std::array<X86Operand, 3>& operands, const X86TextContext& context);
// The same, showing a 67 or segment prefix that moves an implicit operand: as
// operands (movs byte ptr es:[di], byte ptr ds:[si]) or as a word (addr16 loop 1003h).
void appendX86ImplicitOperandText(std::string& out, bool lock, int repPrefix, std::string_view mnemonic, bool addressPrefix,
                                  int segmentPrefix, const std::array<X86Operand, 3>& operands, const X86TextContext& context);

} // namespace kx
