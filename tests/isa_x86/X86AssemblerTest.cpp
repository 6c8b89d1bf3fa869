/*
 * Checks that X86Assembler turns a line of assembly text into an ordered list of candidate
 * encodings for 16-, 32- and 64-bit code, or else throws an AssemblerError that carries the
 * offending text and the operand it came from. Expected bytes are written as hex text, and the
 * order of the candidates is part of what is checked, because many tests look at the first one
 * alone. Two tests close the loop: one assembles a candidate's own text again, the other runs its
 * bytes through X86InstructionDecoder. The tables hold one line per row, and the last test feeds
 * pseudo-random lines to show that errors leave the assembler as AssemblerError.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

// Keeps the assembler's order and drops the candidate texts, so tests that need the text call the
// assembler directly. An AssemblerError is not caught here and reaches the caller.
std::vector<std::string> candidates(X86AddressMode mode, const std::string& line, std::uint64_t address = 0,
                                    std::optional<std::uint64_t> segment = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& c : X86Assembler(mode, segment).assemble(line, address)) out.push_back(hexBytesText(c.bytes));
    return out;
}

// Turns the thrown error into a return value so that it can be compared with EXPECT_EQ. The line
// is assembled at address 0 without a segment, which matters for jump targets: they are measured
// from there.
AssemblerError errorOf(X86AddressMode mode, const std::string& line, X86SymbolResolver symbols = {}) {
    try {
        X86Assembler(mode, std::nullopt, std::move(symbols)).assemble(line, 0);
    } catch (const AssemblerError& e) {
        return e;
    }
    // Reaching this point means the line assembled. The failure is recorded here because the value
    // returned next is just a filler: a caller that expects empty() would otherwise pass.
    ADD_FAILURE() << "no error for " << line;
    return AssemblerError::empty();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One row of the ordered table. Address and segment come last with defaults, so a row names them
// only when the encoding depends on where the instruction stands.
struct EncodingCase {
    X86AddressMode mode;
    const char* line;
    std::vector<std::string> expected; // exactly these candidates, in order
    std::uint64_t address = 0;
    std::optional<std::uint64_t> segment = std::nullopt;
};

} // namespace

// Rows run from shorter to longer encodings. Without a typed displacement [ebx] gets forms with
// none, 8 and 32 bits, while a typed +0 keeps a displacement field, so 8B 03 is not expected.
// [ebp] has no form without a displacement, since that ModRM value means a bare 32-bit address,
// and [esp] needs the extra SIB byte 24.
TEST(X86Assembler, candidatesInOrder) {
    // Relative targets count from the end of the instruction. For jmp 405h at 400h the short form
    // ends at 402h and stores 3, the near form ends at 405h and stores 0. With segment 7C0h,
    // address 7C10h is offset 10h, so jmp 0 stores 0 - 12h = EEh in the two-byte form and 0 - 13h
    // = FFEDh in the three-byte form.
    const EncodingCase cases[] = {
        {P32, "nop", {"90"}},
        {P32, "mov eax, [ebx]", {"8B 03", "8B 43 00", "8B 83 00 00 00 00"}},
        {P32, "mov eax, [ebx+0]", {"8B 43 00", "8B 83 00 00 00 00"}},
        {P32, "mov eax, [ebp]", {"8B 45 00", "8B 85 00 00 00 00"}},
        {P32, "mov eax, [esp]", {"8B 04 24", "8B 44 24 00", "8B 84 24 00 00 00 00"}},
        {P32, "mov eax, [12345678h]", {"A1 78 56 34 12", "8B 05 78 56 34 12", "8B 04 25 78 56 34 12"}},
        {L64, "mov eax, [rip+10h]", {"8B 05 10 00 00 00"}},
        {L64, "mov eax, [r13]", {"41 8B 45 00", "41 8B 85 00 00 00 00"}},
        {R16, "mov ax, [bx+si+4]", {"8B 40 04", "8B 80 04 00"}},
        {P32, "mov ax, bx", {"66 89 D8", "66 8B C3"}},
        {L64, "mov rax, rbx", {"48 89 D8", "48 8B C3"}},
        {L64, "mov eax, ebx", {"89 D8", "8B C3"}},
        {L64, "mov r8d, eax", {"41 89 C0", "44 8B C0"}},
        {L64, "mov sil, al", {"40 88 C6", "40 8A F0"}},
        {L64, "mov fs:[rax], ebx", {"64 89 18", "64 89 58 00", "64 89 98 00 00 00 00"}},
        {P32, "lock add [eax], ebx", {"F0 01 18", "F0 01 58 00", "F0 01 98 00 00 00 00"}},
        {P32, "rep movsb", {"F3 A4"}},
        {P32, "jmp 405h", {"EB 03", "E9 00 00 00 00"}, 0x400},
        {P32, "jmp near 402h", {"E9 FD FF FF FF"}, 0x400},
        {R16, "jmp 0", {"EB EE", "E9 ED FF"}, 0x7C10, 0x7C0},
        {P32, "mov eax, [bx]", {"67 8B 07", "67 8B 47 00", "67 8B 87 00 00"}},
        {P32, "add word [eax], 1", {"66 83 00 01", "66 81 00 01 00", "66 83 40 00 01", "66 81 40 00 01 00",
                                    "66 83 80 00 00 00 00 01", "66 81 80 00 00 00 00 01 00"}},
        {P32, "fadd st(3)", {"D8 C3"}},
        {P32, "ins byte ptr es:[edi], dx", {"6C"}},
        {L64, "outs dx, dword ptr [rsi]", {"6F"}},
        // Mended: a displacement that is the two's complement of a small negative number.
        {P32, "mov eax,[ebx+0FFFFFFF0h]", {"8B 43 F0", "8B 83 F0 FF FF FF"}},
        {P32, "mov eax, [ebx-10h]", {"8B 43 F0", "8B 83 F0 FF FF FF"}},
        {R16, "mov ax, [bx+0FFF0h]", {"8B 47 F0", "8B 87 F0 FF"}},
        // Mended names (the 66 0F map repeats the entries of the plain map).
        {P32, "ud2", {"0F 0B", "66 0F 0B"}},
        {L64, "ud1 eax, ecx", {"0F B9 C1"}},
        {P32, "prefetcht0 [eax]", {"0F 18 08", "0F 18 48 00", "66 0F 18 08", "66 0F 18 48 00", "0F 18 88 00 00 00 00", "66 0F 18 88 00 00 00 00"}},
        {P32, "prefetcht1 [eax]", {"0F 18 10", "0F 18 50 00", "66 0F 18 10", "66 0F 18 50 00", "0F 18 90 00 00 00 00", "66 0F 18 90 00 00 00 00"}},
        {P32, "prefetcht2 [eax]", {"0F 18 18", "0F 18 58 00", "66 0F 18 18", "66 0F 18 58 00", "0F 18 98 00 00 00 00", "66 0F 18 98 00 00 00 00"}},
        {L64, "xchg r8d, eax", {"41 90", "41 87 C0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Comparing whole vectors makes an extra, missing or reordered candidate fail the row, not
        // just wrong bytes.
        EXPECT_EQ(candidates(c.mode, c.line, c.address, c.segment), c.expected);
    }
}

TEST(X86Assembler, firstCandidatesAndMembers) {
    const auto movImm = candidates(P32, "mov eax, 1");
    // The size is asserted first because the next lines index the list; an EXPECT would go on and
    // read past its end.
    ASSERT_GE(movImm.size(), 2u);
    EXPECT_EQ(movImm[0], "B8 01 00 00 00");
    EXPECT_EQ(movImm[1], "C7 C0 01 00 00 00");
    // The immediate fits in a signed byte, so the three-byte 83 form wins over the forms that
    // store 1 in four bytes.
    EXPECT_EQ(candidates(P32, "add eax, 1")[0], "83 C0 01");

    // Neither operand gives a size here, so byte and dword forms are both offered: 80 00 01 adds
    // to a byte, 83 00 01 to a dword. The word form would need a 66 prefix and must not appear
    // unless the line asks for a word, as "add word [eax], 1" does.
    const auto addMem = candidates(P32, "add [eax], 1");
    ASSERT_GE(addMem.size(), 2u);
    EXPECT_EQ(addMem[0], "80 00 01");
    EXPECT_EQ(addMem[1], "83 00 01");
    EXPECT_TRUE(contains(addMem, "81 00 01 00 00 00"));
    for (const auto& c : addMem) EXPECT_FALSE(c.starts_with("66")) << c;

    // The one-byte opcode comes first, and the longer ModRM form stays available further down the
    // list. The 16-bit register takes the 66 prefix, as 64-bit code pushes 64 bits by default.
    const auto push = candidates(L64, "push rax");
    EXPECT_EQ(push[0], "50");
    EXPECT_TRUE(contains(push, "FF F0"));
    EXPECT_EQ(candidates(L64, "push ax")[0], "66 50");

    // With scale 1 either register can be the base, and both give the same address. SIB 33h has
    // index esi and base ebx, following the typed order; 1Eh swaps them.
    const auto lea = candidates(P32, "lea eax, [ebx+esi]");
    EXPECT_EQ(lea[0], "8D 04 33");
    EXPECT_EQ(lea[1], "8D 04 1E");
    EXPECT_TRUE(contains(candidates(P32, "mov eax, [eax+eax]"), "8B 04 00"));

    // An 8-bit immediate may be typed signed or unsigned: -1 and 255 both end up as the byte FF.
    EXPECT_EQ(candidates(P32, "mov al, -1")[0], "B0 FF");
    EXPECT_EQ(candidates(P32, "mov al, 255")[0], "B0 FF");
    // Mnemonics that name the same instruction must give equal lists, not merely the same first
    // candidate.
    EXPECT_EQ(candidates(P32, "je 405h", 0x400), candidates(P32, "jz 405h", 0x400));
    EXPECT_EQ(candidates(P32, "sal eax, 1"), candidates(P32, "shl eax, 1"));
    EXPECT_EQ(candidates(P32, "lock mov eax, ebx"), (std::vector<std::string>{"F0 89 D8", "F0 8B C3"}));

    // The 66 of the 66 0F plane needs no 16-bit operand as a witness.
    EXPECT_EQ(candidates(P32, "movd xmm0, eax")[0], "66 0F 6E C0");
    // The xmm register sits in the reg field and eax in the r/m field: 11 001 000 in binary is C8,
    // where xmm0 gave C0.
    EXPECT_EQ(candidates(L64, "movd xmm1, eax")[0], "66 0F 6E C8");
    EXPECT_EQ(candidates(P32, "pmovmskb eax, xmm2")[0], "66 0F D7 C2");
    EXPECT_EQ(candidates(R16, "movd xmm0, eax")[0], "66 0F 6E C0");

    // A candidate's text is written anew from the encoding and is no echo of the line: the operand
    // size is filled in, 0FFFFFFF0h becomes -10h, and sal comes back as shl.
    const auto texts = X86Assembler(P32).assemble("mov eax,[ebx+0FFFFFFF0h]", 0);
    EXPECT_EQ(texts[0].text, "mov eax, dword ptr [ebx-10h]");
    EXPECT_EQ(X86Assembler(P32).assemble("sal eax, 1", 0)[0].text, "shl eax, 1");
}

// Lines whose first candidate used to be another instruction or no encoding at all.
TEST(X86Assembler, firstCandidateIsTheTypedInstruction) {
    // Each row gives mode, line and the first candidate alone. The compare names with a built-in
    // condition get it as a trailing immediate: cmpeqps 0, cmpunordpd 3, cmpnlesd 6. The x87 names
    // without "n" begin with the wait byte 9B, and a REX prefix follows it, as in 9B 41 DD 30,
    // because 9B is an instruction of its own. A size that differs from the mode's default shows
    // as 66, as for retw in 64-bit and retd in 16-bit code.
    const std::tuple<X86AddressMode, const char*, const char*> cases[] = {
        {L64, "imul rax, rcx", "48 0F AF C1"}, {P32, "imul eax, ecx", "0F AF C1"},
        {L64, "imul rax, qword ptr [rdx]", "48 0F AF 02"}, {L64, "imul rcx", "48 F7 E9"}, {L64, "mul rcx", "48 F7 E1"},
        {P32, "div byte ptr [eax]", "F6 30"}, {P32, "idiv ecx", "F7 F9"},
        {P32, "call far [eax]", "FF 18"}, {P32, "call fword ptr [eax]", "FF 18"}, {P32, "call [eax]", "FF 10"},
        {P32, "jmp far dword ptr [eax]", "66 FF 28"}, {R16, "jmp far [bx]", "FF 2F"}, {L64, "call far [rax]", "FF 18"},
        {P32, "cmpnlesd xmm0, xmm1", "F2 0F C2 C1 06"}, {P32, "cmpeqps xmm1, [eax]", "0F C2 08 00"},
        {L64, "cmpunordpd xmm8, xmm1", "66 44 0F C2 C1 03"}, {P32, "cmpsd xmm0, xmm1, 8", "F2 0F C2 C1 08"},
        {P32, "movhlps xmm0, xmm1", "0F 12 C1"}, {P32, "movlhps xmm0, xmm1", "0F 16 C1"}, {P32, "movlps xmm0, [eax]", "0F 12 00"},
        {P32, "fnstsw ax", "DF E0"}, {P32, "fstsw ax", "9B DF E0"}, {P32, "finit", "9B DB E3"}, {P32, "fninit", "DB E3"},
        {P32, "fclex", "9B DB E2"}, {P32, "fstcw word ptr [eax]", "9B D9 38"}, {P32, "fnstenv [eax]", "D9 30"},
        {L64, "fsave [r8]", "9B 41 DD 30"},
        {P32, "mov word ptr [edi], ss", "8C 17"}, {L64, "mov [rdi], ss", "8C 17"}, {R16, "mov ds, word ptr [bx]", "8E 1F"},
        {L64, "mov rax, dr0", "0F 21 C0"}, {L64, "mov dr7, rax", "0F 23 F8"},
        {P32, "popcnt ax, bx", "66 F3 0F B8 C3"}, {P32, "crc32 eax, cx", "66 F2 0F 38 F1 C1"}, {P32, "prefetchw [eax]", "0F 0D 08"},
        {P32, "int3", "CC"}, {P32, "int 3", "CD 03"}, {L64, "pause", "F3 90"}, {P32, "wait", "9B"},
        {L64, "movq rax, xmm0", "66 48 0F 7E C0"}, {L64, "movabs rax, 1122334455667788h", "48 B8 88 77 66 55 44 33 22 11"},
        {L64, "retw", "66 C3"}, {L64, "ret", "C3"}, {R16, "retd", "66 C3"}, {L64, "retfq", "48 CB"},
        {L64, "sysretq", "48 0F 07"},
    };
    for (const auto& [mode, line, first] : cases) {
        SCOPED_TRACE(line);
        std::vector<std::string> all;
        try {
            all = candidates(mode, line);
        } catch (const AssemblerError& e) {
            // An error is reported with its kind and text, and the loop moves on, so one rejected
            // line does not hide the results of the rows after it.
            ADD_FAILURE() << "error " << int(e.kind()) << " " << e.carried();
            continue;
        }
        // An empty list has no first element to compare, so this ends the test instead of indexing
        // into it.
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0], first);
    }
    // The one-operand multiply no longer passes for the two-operand one, nor a far call for a near one.
    for (const auto& c : candidates(L64, "imul rax, rcx")) EXPECT_FALSE(c.starts_with("48 F7")) << c;
    for (const auto& c : candidates(P32, "call [eax]")) EXPECT_FALSE(c.starts_with("FF 18")) << c;
    // Outside 64-bit code opcode 82 does the same as 80, so it would be a second encoding of the
    // same addition; the list must leave it out.
    for (const auto& c : candidates(P32, "add al, 1")) EXPECT_FALSE(c.starts_with("82")) << c;
    EXPECT_EQ(X86Assembler(P32).assemble("fstsw ax", 0)[0].text, "fstsw ax");
    EXPECT_EQ(X86Assembler(P32).assemble("call far [eax]", 0)[0].text, "call far fword ptr [eax]");
}

// A segment or address-size word before a mnemonic gives only candidates whose text
// shows that prefix: never other bytes under the text of the line without the word,
// and the text gives back the same bytes.
TEST(X86Assembler, prefixWordsOnlyWhereTheTextShowsThem) {
    const char* words[] = {"es", "cs", "ss", "ds", "fs", "gs", "addr16", "addr32"};
    // The lines cover the different ways a prefix can matter: no memory operand at all, an
    // explicit address, the implied operands of string instructions, xlat, maskmovq and monitor,
    // and loops, whose counter register depends on the address size. The last line already carries
    // its own segment and 16-bit addressing.
    const char* lines[] = {"nop", "mov eax, ebx", "mov al, byte ptr [0]", "push 1", "loop 1000h", "loopz 1000h", "jmp 1000h",
                           "movsb", "cmpsw", "lodsd", "stosb", "scasb", "rep movsb", "xlat", "maskmovq mm0, mm1",
                           "maskmovdqu xmm0, xmm1", "monitor", "movs byte ptr es:[di], byte ptr cs:[si]"};
    // Every line is tried with every word in every mode, 3 x 18 x 8 = 432 combinations, so a new
    // line or word needs no expected value of its own, only the general rules below.
    for (auto mode : {R16, P32, L64}) {
        for (const char* line : lines) {
            std::vector<CodeAssembly> plain;
            try {
                // The result without the word is the yardstick for the prefixed line. If this
                // throws, the list stays empty and the comparison of texts has nothing to do.
                plain = X86Assembler(mode).assemble(line, 0x1000);
            } catch (const AssemblerError&) {
                // No text to tell apart: the prefixed line is held to the rest.
            }
            for (const char* word : words) {
                const std::string prefixed = std::string(word) + " " + line;
                SCOPED_TRACE(prefixed + " mode " + std::to_string(int(mode)));
                std::vector<CodeAssembly> all;
                try {
                    all = X86Assembler(mode).assemble(prefixed, 0x1000);
                } catch (const AssemblerError&) {
                    // No candidate at all is sound.
                }
                for (const auto& c : all) {
                    // Either the text shows the word's prefix, or the word only restates the operands.
                    for (const auto& p : plain) {
                        // Two candidates with the same text must have the same bytes. If "fs nop"
                        // gave 64 90 under the text "nop", it would meet the plain 90 here and
                        // fail.
                        if (c.text == p.text) {
                            EXPECT_EQ(hexBytesText(c.bytes), hexBytesText(p.bytes)) << c.text;
                        }
                    }
                    // The text is assembled without the separate word, so the prefix must be
                    // recoverable from the text alone. This call stands outside the try blocks on
                    // purpose: a candidate text that the assembler rejects is a failure. Among the
                    // results one must match in both bytes and text.
                    const auto again = X86Assembler(mode).assemble(c.text, 0x1000);
                    EXPECT_TRUE(std::any_of(again.begin(), again.end(),
                                            [&](const CodeAssembly& a) { return a.bytes == c.bytes && a.text == c.text; }))
                        << c.text << " " << hexBytesText(c.bytes);
                }
            }
        }
    }
    // The words still reach the instructions whose text shows them.
    EXPECT_EQ(X86Assembler(P32).assemble("fs movsb", 0)[0].text, "movs byte ptr es:[edi], byte ptr fs:[esi]");
    // In 16-bit code the word changes the counter from cx to ecx, so the text shows it. In 32-bit
    // code that size is already the default, and the errors test expects the same line to have no
    // encoding.
    EXPECT_EQ(X86Assembler(R16).assemble("addr32 loop 1000h", 0x1000)[0].text, "addr32 loop 1000h");
    EXPECT_EQ(X86Assembler(P32).assemble("gs maskmovq mm0, mm1", 0)[0].text, "gs maskmovq mm0, mm1");
}

// Every candidate for an absolute address reaches that very address: in 64-bit code a
// 32-bit address field is sign-extended, so [80000000h] needs a 32-bit address or moffs64.
TEST(X86Assembler, absoluteAddressesReachTheTypedLocation) {
    // The address is what the processor must reach, which can differ from the stored field: -8 is
    // stored as F8 FF FF FF and sign-extends to FFFFFFFFFFFFFFF8h.
    struct Case {
        X86AddressMode mode;
        const char* line;
        std::uint64_t address;
        const char* first;
    };
    // 7FFFFFFFh has a clear sign bit, so the ordinary 32-bit field is enough. From 80000000h on,
    // that field would reach FFFFFFFF80000000h instead, which leaves the eight-byte address of
    // opcode A1 or the 67 prefix. Instructions with no A1-like form, such as lea and call, can use
    // only the prefix.
    const Case cases[] = {
        {L64, "mov eax, dword ptr [80000000h]", 0x80000000, "A1 00 00 00 80 00 00 00 00"},
        {L64, "mov eax, [0FFFFFFFFh]", 0xFFFFFFFF, "A1 FF FF FF FF 00 00 00 00"},
        {L64, "mov eax, [7FFFFFFFh]", 0x7FFFFFFF, "8B 04 25 FF FF FF 7F"},
        {L64, "mov eax, [-8]", 0xFFFFFFFFFFFFFFF8, "8B 04 25 F8 FF FF FF"},
        {L64, "mov rax, [123456789h]", 0x123456789, "48 A1 89 67 45 23 01 00 00 00"},
        {P32, "mov eax, [0FFFFFFF0h]", 0xFFFFFFF0, "A1 F0 FF FF FF"},
        {P32, "mov eax, [1234h]", 0x1234, "A1 34 12 00 00"},
        {R16, "mov ax, [0FFF0h]", 0xFFF0, "A1 F0 FF"},
        // Reached only at the other address size: the 67 form.
        {R16, "mov ax, [12345h]", 0x12345, "67 A1 45 23 01 00"},
        {L64, "mov dword ptr [80000000h], 1", 0x80000000, "67 C7 04 25 00 00 00 80 01 00 00 00"},
        {L64, "call qword ptr [80000000h]", 0x80000000, "67 FF 14 25 00 00 00 80"},
        {L64, "lea eax, [80000000h]", 0x80000000, "67 8D 04 25 00 00 00 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto all = X86Assembler(c.mode).assemble(c.line, 0);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(hexBytesText(all[0].bytes), c.first);
        for (const auto& candidate : all) {
            // The bytes are decoded independently of the assembler, and all candidates are
            // checked, not just the first, so a wrong alternative further down is caught too.
            const auto d = X86InstructionDecoder(candidate.bytes, 0, 0, c.mode).decode();
            ASSERT_TRUE(d) << hexBytesText(candidate.bytes);
            ASSERT_TRUE(d->memoryReference()) << hexBytesText(candidate.bytes);
            const X86MemoryOperand& m = *d->memoryReference();
            const int width = d->fields().addressSizeBytes;
            // Cuts the displacement to the address size in force: 4 bytes give the mask FFFFFFFFh.
            // Eight bytes need their own branch, because shifting a 64-bit value by 64 is
            // undefined.
            const std::uint64_t mask = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
            // A base or index register would make the address depend on register contents, so an
            // absolute address must decode with neither.
            EXPECT_FALSE(m.base || m.index) << hexBytesText(candidate.bytes);
            EXPECT_EQ(std::uint64_t(m.disp) & mask, c.address) << hexBytesText(candidate.bytes) << " " << candidate.text;
        }
    }
    // A typed address beyond the mode's addresses has no encoding.
    EXPECT_EQ(errorOf(P32, "mov eax, [100000010h]"), AssemblerError::noEncoding());
    EXPECT_EQ(errorOf(R16, "mov ax, [100000010h]"), AssemblerError::noEncoding());
    // A port moves at most 32 bits.
    EXPECT_EQ(errorOf(L64, "in rax, dx"), AssemblerError::noEncoding());
    EXPECT_EQ(errorOf(L64, "out dx, rax"), AssemblerError::noEncoding());
}

TEST(X86Assembler, errors) {
    // Operand numbers count from 0, and an error about the whole line has none. The text carried
    // is the part that could not be read, or the mnemonic in lower case. [rbx+0FFFFFFF0h] has no
    // encoding because in 64-bit code this is a large positive number beyond a signed 32-bit
    // field, whereas with ebx in 32-bit code the same digits mean -10h.
    const std::pair<const char*, AssemblerError> cases[] = {
        {"", AssemblerError::empty()},
        {"   ", AssemblerError::empty()},
        {"; only a comment", AssemblerError::empty()},
        {"foo eax", AssemblerError::unknownMnemonic("foo")},
        {"FOO", AssemblerError::unknownMnemonic("foo")},
        {"lock", AssemblerError::unknownMnemonic("lock")},
        {"mov al, ebx", AssemblerError::noEncoding()},
        {"jmp short 1000h", AssemblerError::noEncoding()},
        {"mov ax, [bx+bx]", AssemblerError::noEncoding()},
        {"mov ax, [si*2]", AssemblerError::noEncoding()},
        {"mov eax, [ax]", AssemblerError::noEncoding()},
        {"push eax", AssemblerError::noEncoding()},
        {"mov ah, sil", AssemblerError::noEncoding()},
        {"mov es:[eax], ebx", AssemblerError::noEncoding()},
        {"mov eax, [rbx+0FFFFFFF0h]", AssemblerError::noEncoding()},
        // A prefix word only where the text shows that prefix.
        {"fs nop", AssemblerError::noEncoding()},
        {"addr32 nop", AssemblerError::noEncoding()},
        {"addr16 nop", AssemblerError::noEncoding()},
        {"addr32 loop 1000h", AssemblerError::noEncoding()},
        {"addr32 movsb", AssemblerError::noEncoding()},
        {"ds movsb", AssemblerError::noEncoding()},
        {"fs loop 1000h", AssemblerError::noEncoding()},
        {"fs mov eax, ebx", AssemblerError::noEncoding()},
        {"ds maskmovq mm0, mm1", AssemblerError::noEncoding()},
        {"mov r8, 1", AssemblerError::syntax("r8").atOperand(0)},
        {"mov eax, 2*3", AssemblerError::syntax("2*3").atOperand(1)},
        {"mov eax,,ebx", AssemblerError::syntax("").atOperand(1)},
        {"mov ax, es:5", AssemblerError::syntax("es:5").atOperand(1)},
        {"mov eax, [eax*3]", AssemblerError::syntax("eax*3").atOperand(1)},
        {"mov eax, [eax+ebx+ecx]", AssemblerError::syntax("eax+ebx+ecx").atOperand(1)},
        {"mov eax, [-eax]", AssemblerError::syntax("eax").atOperand(1)},
        {"mov eax, [eax", AssemblerError::syntax("[eax").atOperand(1)},
        {"db", AssemblerError::empty()},
        {"db 256", AssemblerError::noEncoding().atOperand(0)},
        {"dw 'A'", AssemblerError::syntax("'A'").atOperand(0)},
        {"db 1 ; x", AssemblerError::syntax("1 ; x").atOperand(0)},
        {"db\t1", AssemblerError::unknownMnemonic("db")},
    };
    for (const auto& [line, expected] : cases) {
        // The table has no mode column, so the mode is picked from the line's text: rbx, sil,
        // "push eax" and a leading "mov es:" mean 64-bit, "[bx" and "si*2" mean 16-bit, and the
        // rest 32-bit. A new row that happens to contain one of these pieces changes mode with it.
        const X86AddressMode mode = std::string(line).find("rbx") != std::string::npos || std::string(line).find("sil") != std::string::npos ||
                                            std::string(line) == "push eax" || std::string(line).starts_with("mov es:")
                                        ? L64
                                        : std::string(line).find("[bx") != std::string::npos || std::string(line).find("si*2") != std::string::npos
                                              ? R16
                                              : P32;
        const AssemblerError e = errorOf(mode, line);
        EXPECT_EQ(e, expected) << line << " gave kind " << int(e.kind()) << " '" << e.carried() << "' at operand "
                                    << e.operand().value_or(-1);
    }
    // Shown as one located line: the offending text in the message, the operand in the place.
    const LocatedDiagnostic located = errorOf(P32, "mov eax, 2*3").diagnostic();
    EXPECT_EQ(located.kind, "assembler_error_syntax");
    EXPECT_EQ(located.severity, LocatedDiagnostic::Severity::error);
    // The stored index counts from 0 while the place shown to the user counts from 1, so index 1
    // reads "operand 2".
    EXPECT_EQ(located.index, 1);
    EXPECT_EQ(diagnosticPlace(located, Localizer::embedded("")), "operand 2");
    ASSERT_EQ(located.arguments.size(), 1u);
    EXPECT_EQ(located.arguments[0].value(), FormatArg::Value(std::string("2*3")));
    EXPECT_EQ(errorOf(P32, "mov eax, 2*3").message(), diagnosticLine(located));
    // An unknown mnemonic belongs to no operand, so the index is absent rather than 0, which would
    // point at the first operand.
    EXPECT_FALSE(errorOf(P32, "foo eax").diagnostic().index.has_value());
    EXPECT_FALSE(AssemblerError::syntax("x").message().empty());
    EXPECT_NE(AssemblerError::syntax("qq").message().find("qq"), std::string::npos);
    // The message must be readable text and not the bare key that identifies the kind.
    EXPECT_NE(AssemblerError::noEncoding().message(), "assembler_error_no_encoding");
}

TEST(X86Assembler, dataLines) {
    const X86Assembler a(P32);
    const auto ab = a.assemble("db 'AB', 0", 0);
    // Data has a single encoding, so there is exactly one candidate. The string contributes one
    // byte per character, 41 and 42, before the 0.
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].bytes, hexBytes("41 42 00"));
    EXPECT_EQ(ab[0].text, "db 'AB', 0");
    EXPECT_EQ(a.assemble("db 1, 2", 0), (std::vector<CodeAssembly>{{hexBytes("01 02"), "db 1, 2"}}));
    // Negative values are stored in two's complement at the item's width, and the text shows the
    // result as unsigned hex. A leading 0 is added where the hex would start with a letter, so
    // that it reads as a number again.
    EXPECT_EQ(a.assemble("db -1", 0)[0], (CodeAssembly{hexBytes("FF"), "db 0FFh"}));
    // Items are stored low byte first: 1234h becomes 34 12, and -2 is FFFEh, stored as FE FF.
    EXPECT_EQ(a.assemble("DW 1234h, -2", 0)[0], (CodeAssembly{hexBytes("34 12 FE FF"), "dw 1234h, 0FFFEh"}));
    EXPECT_EQ(a.assemble("dd 0FFFFFFFFh", 0)[0].bytes, hexBytes("FF FF FF FF"));
    EXPECT_EQ(a.assemble("dq -1", 0)[0].bytes, hexBytes("FF FF FF FF FF FF FF FF"));
}

TEST(X86Assembler, symbolsResolveNames) {
    // The resolver maps a name to an address and returns nullopt for names it does not know. It
    // compares with exact case, so the call below works only if the name arrives as typed.
    const X86Assembler a(P32, std::nullopt, [](const std::string& name) -> std::optional<std::uint64_t> {
        if (name == "Start") return 0x401000;
        return std::nullopt;
    });
    // The call is five bytes long and ends at 401005h, so reaching 401000h takes -5, stored as FB
    // FF FF FF.
    EXPECT_EQ(hexBytesText(a.assemble("call Start", 0x401000)[0].bytes), "E8 FB FF FF FF");
    // A resolved name takes part in address arithmetic: 401000h + 4 is stored as 04 10 40 00.
    EXPECT_EQ(hexBytesText(a.assemble("mov eax, [Start+4]", 0)[0].bytes), "A1 04 10 40 00");
    EXPECT_EQ(errorOf(P32, "call start", [](const std::string&) { return std::nullopt; }), AssemblerError::syntax("start").atOperand(0));
    // A hex number must start with a digit, so ffh is read as a name, and with no resolver to
    // supply it the operand is a syntax error.
    EXPECT_EQ(errorOf(P32, "push ffh"), AssemblerError::syntax("ffh").atOperand(0));
}

TEST(X86Assembler, completionsHintsAndFill) {
    const X86Assembler a(P32);
    // The prefix is matched without regard to case, and the names come sorted. Only the spelling
    // used in candidate texts is offered, so cmovz appears and its alias cmove does not.
    const auto cmov = a.completions("CMOV");
    ASSERT_FALSE(cmov.empty());
    EXPECT_TRUE(std::is_sorted(cmov.begin(), cmov.end()));
    for (const auto& n : cmov) EXPECT_TRUE(n.starts_with("cmov")) << n;
    EXPECT_TRUE(contains(cmov, "cmovz"));
    EXPECT_FALSE(contains(cmov, "cmove"));
    EXPECT_TRUE(a.completions("zz").empty());
    // An empty prefix matches every name, which ties the completion list to the form index of the
    // same mode.
    EXPECT_EQ(a.completions("").size(), x86FormIndex(P32).allNames.size());

    EXPECT_EQ(a.syntaxHints("je"), a.syntaxHints("jz"));
    // Forms in walk order: the 0F map (at opcode 0F) before the one-byte jumps;
    // the 16-bit target is jzw's.
    EXPECT_EQ(a.syntaxHints("JZ"), (std::vector<std::string>{"rel32", "rel8"}));
    EXPECT_EQ(a.syntaxHints("jzw"), (std::vector<std::string>{"rel16", "rel8"}));
    EXPECT_TRUE(a.syntaxHints("frobnicate").empty());
    // The empty string stands for the form without operands, the plain 90.
    EXPECT_EQ(a.syntaxHints("nop"), (std::vector<std::string>{"r/m32", "r/m16", ""}));
    const auto add = a.syntaxHints("add");
    ASSERT_FALSE(add.empty());
    EXPECT_EQ(add[0], "r/m8, r8");
    EXPECT_TRUE(contains(X86Assembler(L64).syntaxHints("mov"), "r64, imm64"));

    // The fill is one 90 per byte, so any count can be met exactly; zero and negative counts give
    // no bytes.
    EXPECT_EQ(a.nopFill(3), hexBytes("90 90 90"));
    EXPECT_TRUE(a.nopFill(0).empty());
    EXPECT_TRUE(a.nopFill(-2).empty());
}

TEST(X86Assembler, arbitraryLinesEitherAssembleOrThrowAssemblerError) {
    // Fragments are joined without separators, so they yield broken brackets, open quotes, odd
    // register names and a number too large for 64 bits, along with some valid lines.
    const char* pieces[] = {"mov", "add", "db", "lock", "rep", "eax", "al", "[", "]", "+", "-", "*", ",", " ", "'", "\"",
                            ":", "fs", "es", "0ffh", "12", "0x", "st(", ")", "ptr", "dword", "short", ";", "\t", "rip",
                            "xmm3", "r8", "ebx*4", "jmp", "fadd", "st", "push", "(", "h", "9999999999999999999999"};
    // A fixed seed gives the same lines on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift drops the low bits, which repeat quickly in
    // this kind of generator. The seed carries on from mode to mode, so each mode sees different
    // lines.
    std::uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (auto mode : {R16, P32, L64}) {
        const X86Assembler assembler(mode);
        for (int i = 0; i < 3000; ++i) {
            std::string line;
            // Zero to eight fragments, so the empty line is tried as well.
            const int count = int(next() % 9);
            for (int j = 0; j < count; ++j) line += pieces[next() % std::size(pieces)];
            try {
                // Success must mean at least one candidate; having none is to be reported by a
                // throw. Only AssemblerError is caught, so another exception type escapes and
                // fails the test.
                EXPECT_FALSE(assembler.assemble(line, 0x1000).empty()) << line;
            } catch (const AssemblerError&) {
            }
        }
    }
}
