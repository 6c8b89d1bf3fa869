/*
 * Checks how assembly text is parsed, from a whole line down to its registers, numbers, mnemonics
 * and the split at commas. Each check feeds a literal text and compares the parsed value, or the
 * thrown AssemblerError, with one built by hand. Errors are compared as values, with the text they
 * carry and the zero-based operand index, so a change in either fails here. The tests share no
 * state and do not depend on their order.
 */
#include <gtest/gtest.h>

#include "isa/x86/X86AssemblyLineParser.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

X86Reg gpr(int index, int size) { return X86Reg{X86RegisterClass::gpr, index, size}; }

// Returns the error a line raises, so that a test can compare it with ==. A line that parses is
// reported through ADD_FAILURE, which does not stop the test; the empty error returned after it
// only satisfies the return type, and the failure stands even where the caller expects that same
// value.
AssemblerError parseError(std::string_view line, X86AddressMode mode = P32) {
    try {
        parseX86Line(line, mode, {});
    } catch (const AssemblerError& e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << line;
    return AssemblerError::empty();
}

} // namespace

TEST(X86AssemblyLineParser, prefixesMnemonicAndOperands) {
    const auto lockAdd = parseX86Line("  lock  add [eax], 1 ; increment", P32, {});
    EXPECT_TRUE(lockAdd.lock);
    EXPECT_EQ(lockAdd.mnemonic, "add");
    ASSERT_EQ(lockAdd.operands.size(), 2u);
    X86Mem expectedMem;
    expectedMem.base = gpr(0, 4);
    EXPECT_EQ(lockAdd.operands[0], X86ParsedOperand(expectedMem));
    EXPECT_EQ(lockAdd.operands[1], X86ParsedOperand(std::int64_t(1)));

    EXPECT_EQ(parseX86Line("rep movsb", P32, {}).rep, 0xF3);
    EXPECT_EQ(parseX86Line("repne scasb", P32, {}).rep, 0xF2);
    EXPECT_EQ(parseX86Line("rep repne cmpsb", P32, {}).rep, 0xF2);
    // A prefix with nothing behind it both sets its flag and serves as the mnemonic.
    const auto lockAlone = parseX86Line("lock", P32, {});
    EXPECT_TRUE(lockAlone.lock);
    EXPECT_EQ(lockAlone.mnemonic, "lock");

    const auto mov = parseX86Line("MOV EAX, DWORD PTR FS:[EBX+ESI*4-8]", P32, {});
    EXPECT_EQ(mov.mnemonic, "mov");
    ASSERT_EQ(mov.operands.size(), 2u);
    EXPECT_EQ(mov.operands[0], X86ParsedOperand(gpr(0, 4)));
    X86Mem fs;
    fs.base = gpr(3, 4);
    fs.index = gpr(6, 4);
    fs.scale = 4;
    fs.disp = -8;
    fs.explicitDisp = true;
    fs.segment = 4;
    fs.size = 4;
    EXPECT_EQ(mov.operands[1], X86ParsedOperand(fs));

    // A trailing comma adds no operand, whereas an empty place between two commas is an error (see
    // operandKinds).
    EXPECT_EQ(parseX86Line("mov eax, ebx,", P32, {}).operands.size(), 2u);
    EXPECT_EQ(parseX86Line("mov\teax,\tebx", P32, {}).operands.size(), 2u);
}

TEST(X86AssemblyLineParser, memoryOperands) {
    auto mem = [](std::string_view text, X86AddressMode mode = P32) { return parseX86Memory(text, mode, {}); };
    EXPECT_EQ(mem("esi*4+ebx").base, gpr(3, 4));
    EXPECT_EQ(mem("esi*4+ebx").index, gpr(6, 4));
    EXPECT_EQ(mem("esi*4+ebx").scale, 4);
    // Without a scale the order decides: the first register is the base, the second the index with
    // scale 1. With a scale, as above, the scaled register is the index even when it comes first.
    EXPECT_EQ(mem("ebx+esi").base, gpr(3, 4));
    EXPECT_EQ(mem("ebx+esi").index, gpr(6, 4));
    EXPECT_EQ(mem("ebx+esi").scale, 1);
    EXPECT_EQ(mem("4*esi"), mem("esi*4"));
    // This flag tells a written +0 from no displacement at all, which the value alone could not.
    EXPECT_FALSE(mem("ebx").explicitDisp);
    EXPECT_TRUE(mem("ebx+0").explicitDisp);
    const X86Mem rip = mem("rip+10h", L64);
    EXPECT_TRUE(rip.rip);
    EXPECT_EQ(rip.disp, 16);
    EXPECT_EQ(mem("ebx--5").disp, 5);
    EXPECT_EQ(mem("ebx+-5").disp, -5);
    // The second text is the one the error must carry: the whole expression, except that "-eax"
    // reports the term without its sign.
    const std::pair<const char*, const char*> errors[] = {
        {"eax*3", "eax*3"}, {"eax+ebx+ecx", "eax+ebx+ecx"}, {"-eax", "eax"}, {"", ""}, {"eax*ebx", "eax*ebx"}};
    for (auto [text, carried] : errors) {
        try {
            mem(text);
            ADD_FAILURE() << text;
        } catch (const AssemblerError& e) {
            EXPECT_EQ(e, AssemblerError::syntax(carried)) << text;
        }
    }
}

TEST(X86AssemblyLineParser, operandKinds) {
    const auto shortJump = parseX86Line("jmp short label", P32, [](const std::string& n) -> std::optional<std::uint64_t> {
        return n == "label" ? std::optional<std::uint64_t>(0x401000) : std::nullopt;
    });
    EXPECT_TRUE(shortJump.wantsShort);
    EXPECT_EQ(shortJump.operands[0], X86ParsedOperand(std::int64_t(0x401000)));
    const auto nearCall = parseX86Line("call near ptr 401000h", P32, {});
    EXPECT_TRUE(nearCall.wantsNear);
    EXPECT_EQ(nearCall.operands[0], X86ParsedOperand(std::int64_t(0x401000)));
    EXPECT_EQ(parseX86Line("jmp 1234h:5678h", P32, {}).operands[0], X86ParsedOperand(X86FarPointer{0x1234, 0x5678}));
    EXPECT_EQ(parseX86Line("mov al, 'A'", P32, {}).operands[1], X86ParsedOperand(std::int64_t(65)));
    EXPECT_EQ(parseX86Line("push 0ffh", P32, {}).operands[0], X86ParsedOperand(std::int64_t(255)));

    EXPECT_EQ(parseError("mov ax, es:5"), AssemblerError::syntax("es:5").atOperand(1));
    EXPECT_EQ(parseError("mov eax, 2*3"), AssemblerError::syntax("2*3").atOperand(1));
    EXPECT_EQ(parseError("mov eax,,ebx"), AssemblerError::syntax("").atOperand(1));
    EXPECT_EQ(parseError("mov eax, dword ptr"), AssemblerError::syntax("dword ptr").atOperand(1));
    // A number with the h suffix has to start with a digit: ffh is refused, where 0ffh above gives
    // 255.
    EXPECT_EQ(parseError("push ffh"), AssemblerError::syntax("ffh").atOperand(0));
    EXPECT_EQ(parseError("mov r8, 1"), AssemblerError::syntax("r8").atOperand(0));
    EXPECT_EQ(parseError("mov eax, ebx+1"), AssemblerError::syntax("ebx+1").atOperand(1));
    EXPECT_EQ(parseError(""), AssemblerError::empty());
    EXPECT_EQ(parseError("  ; nothing"), AssemblerError::empty());
}

TEST(X86AssemblyLineParser, registersNumbersAndMnemonics) {
    struct RegCase { const char* name; X86AddressMode mode; std::optional<X86Reg> reg; };
    using C = X86RegisterClass;
    // For one-byte registers the number alone is ambiguous: 4 is ah or spl and 6 is dh or sil,
    // depending on a REX prefix, so ah and sil differ in their flags as well. An empty value means
    // the name does not exist in that mode. Leading zeros pass in st(01) but not in cr01.
    const RegCase regs[] = {
        {"EAX", P32, gpr(0, 4)}, {"ah", P32, X86Reg{C::gpr, 4, 1, false, true}}, {"sil", L64, X86Reg{C::gpr, 6, 1, true, false}},
        {"sil", P32, std::nullopt}, {"r8", P32, std::nullopt}, {"r8", L64, gpr(8, 8)}, {"r15l", L64, gpr(15, 1)},
        {"r9w", L64, gpr(9, 2)}, {"r10d", L64, gpr(10, 4)}, {"rax", P32, std::nullopt}, {"cr3", P32, X86Reg{C::cr, 3, 0}},
        {"cr8", P32, std::nullopt}, {"cr8", L64, X86Reg{C::cr, 8, 0}}, {"cr01", L64, std::nullopt},
        {"xmm7", P32, X86Reg{C::xmm, 7, 16}}, {"xmm8", P32, std::nullopt}, {"xmm15", L64, X86Reg{C::xmm, 15, 16}},
        {"mm7", P32, X86Reg{C::mmx, 7, 0}}, {"mm8", P32, std::nullopt}, {"st", P32, X86Reg{C::st, 0, 0}},
        {"st(01)", P32, X86Reg{C::st, 1, 0}}, {"st( 1)", P32, std::nullopt}, {"st(8)", P32, std::nullopt},
        {"tr6", R16, X86Reg{C::tr, 6, 0}}, {"gs", R16, X86Reg{C::seg, 5, 2}}, {"dr7", P32, X86Reg{C::dr, 7, 0}}};
    for (const auto& c : regs) EXPECT_EQ(x86RegisterNamed(c.name, c.mode), c.reg) << c.name;

    // The largest 64-bit value still parses; one hex digit more gives no value instead of a
    // wrapped one.
    const std::pair<const char*, std::optional<std::uint64_t>> numbers[] = {
        {"10", 10}, {"10h", 16}, {"0ffh", 255}, {"ffh", std::nullopt}, {"0x1F", 31}, {"'A'", 65},
        {"0xffffffffffffffff", ~0ULL}, {"0x10000000000000000", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
        {"0x", std::nullopt}, {"12a", std::nullopt}};
    for (auto [text, value] : numbers) EXPECT_EQ(parseX86Number(text), value) << text;

    const std::pair<const char*, const char*> mnemonics[] = {
        {"jnae", "jb"}, {"sete", "setz"}, {"cmovge", "cmovnl"}, {"jmp", "jmp"}, {"JE", "jz"}, {"loope", "loopz"},
        {"retn", "ret"}, {"sal", "shl"}, {"jc", "jb"}, {"mov", "mov"}};
    for (auto [name, canonical] : mnemonics) EXPECT_EQ(canonicalMnemonic(name), canonical) << name;

    // Commas inside quotes do not split, so 'a,b' stays one operand.
    EXPECT_EQ(splitX86Operands("eax, [ebx+ecx*4], 'a,b'"), (std::vector<std::string>{"eax", "[ebx+ecx*4]", "'a,b'"}));
    EXPECT_EQ(splitX86Operands(" a ,, b ,"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(splitX86Operands("").empty());
}
