/*
 * Pins down the single-instruction decoder: hex strings go in, and text, length, branch data,
 * memory operands and raw bytes are compared. Most encodings sit in one large table that a helper
 * decodes row by row; other tests inspect fields that the text does not show, such as branch
 * targets and resolved addresses. The last tests call the decoder directly on a buffer with an
 * offset and write into an existing record, since a reused record must not keep anything from its
 * earlier instruction.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "isa/x86/X86InstructionText.h"
#include "isa/x86/X86OpcodeTables.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

// One row of the table. The large table fills only mode, hex and text, so its rows decode at
// address 0 without a segment, and relative targets in it are worked out from there.
struct TextCase {
    X86AddressMode mode;
    const char* hex;
    const char* text; // nullptr: undecodable
    std::uint64_t address = 0;
    std::optional<std::uint64_t> segment = std::nullopt;
};

// Decodes each row and compares text and length. The length must equal the whole hex string, so a
// decoder that stops early fails even when the text is right.
void checkTable(const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        const auto insn = decodeHex(c.mode, c.hex, c.address, c.segment);
        SCOPED_TRACE(std::string(modeName(c.mode)) + " " + c.hex);
        if (!c.text) {
            // The message is evaluated only when the check fails, which is when insn holds a value
            // to read.
            EXPECT_FALSE(insn.has_value()) << insn->text();
            continue;
        }
        ASSERT_TRUE(insn.has_value());
        EXPECT_EQ(insn->text(), c.text);
        EXPECT_EQ(insn->length(), hexBytes(c.hex).size());
    }
}

} // namespace

TEST(X86InstructionText, intelHexText) {
    // 0 to 9 print as a bare digit. From 10 on the text is hexadecimal with an h, and a 0 goes in
    // front when the first digit is a letter, so that it cannot be read as a name: 10 gives 0Ah,
    // 0x9F gives 9Fh.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {9, "9"}, {10, "0Ah"}, {16, "10h"}, {0xFFFF, "0FFFFh"}, {0x9F, "9Fh"},
        {0x12345678, "12345678h"}, {0xABCDEF012, "0ABCDEF012h"}, {0x100000000, "100000000h"},
        {0x8000000000000000ULL, "8000000000000000h"}, {~0ULL, "0FFFFFFFFFFFFFFFFh"}};
    for (auto [value, text] : cases) EXPECT_EQ(intelHexText(value), text) << value;
}

TEST(X86InstructionText, mnemonicMarkers) {
    // The first character tells how to choose among the names: | takes the first, ? goes by the
    // first number, * by the second, and ~ is dropped. The numbers are positions, not byte sizes:
    // 2 in the cbw list picks the third name, cdqe.
    EXPECT_EQ(x86MnemonicFromName("|jz|je", 1, 1), "jz");
    EXPECT_EQ(x86MnemonicFromName("?cbw|cwde|cdqe", 2, 2), "cdqe");
    EXPECT_EQ(x86MnemonicFromName("*jcxz|jecxz|jrcxz", 0, 1), "jecxz");
    EXPECT_EQ(x86MnemonicFromName("~movzx", 1, 1), "movzx");
    EXPECT_EQ(x86MnemonicFromName("?cmpxchg8b|cmpxchg8b|cmpxchg16b", 0, 1), "cmpxchg8b");
    // Position 2 is past the end of a two-name list, so the last name is used.
    EXPECT_EQ(x86MnemonicFromName("?insw|insd", 2, 1), "insd");
    EXPECT_EQ(x86MnemonicFromName(nullptr, 1, 1), "");
}

// Texts and undecodable bytes in all three modes.
TEST(X86InstructionDecoder, textsAndUndecodableBytes) {
    // E3 FE at address 0 ends at 2 and jumps back 2 to 0; 67 E3 FD ends at 3 and jumps back 3.
    // Sign-extended immediates print as negative numbers in the L64 rows and as unsigned 32-bit
    // values in the P32 rows: 6A F8 is -8 in one and 0FFFFFFF8h in the other. The last rows sit on
    // the 15-byte limit: fourteen 66 bytes and 90 make 15 and decode, while a 48 before the 90
    // makes 16 and does not.
    checkTable({
        // Table edges.
        {L64, "82 C0 01", nullptr},
        {L64, "06", nullptr}, {L64, "07", nullptr}, {L64, "0E", nullptr}, {L64, "16", nullptr},
        {L64, "17", nullptr}, {L64, "1E", nullptr}, {L64, "1F", nullptr}, {L64, "27", nullptr},
        {L64, "2F", nullptr}, {L64, "37", nullptr}, {L64, "3F", nullptr}, {L64, "60", nullptr},
        {L64, "61", nullptr}, {L64, "62 00", nullptr}, {L64, "9A 00 00 00 00 00 00", nullptr},
        {L64, "C4 00", nullptr}, {L64, "C5 00", nullptr}, {L64, "CE", nullptr}, {L64, "D4 0A", nullptr},
        {L64, "D5 0A", nullptr}, {L64, "D6", nullptr}, {L64, "EA 00 00 00 00 00 00", nullptr},
        {L64, "63 C1", "movsxd eax, ecx"}, {L64, "48 63 C1", "movsxd rax, ecx"},
        {P32, "63 C1", "arpl cx, ax"}, {R16, "63 C1", "arpl cx, ax"},
        {P32, "C4 00", "les eax, fword ptr [eax]"}, {P32, "C4 C0", nullptr}, {R16, "C5 07", "lds ax, dword ptr [bx]"},
        {P32, "0F 0F C1 B4", nullptr}, {P32, "0F 04", nullptr}, {P32, "0F 0A", nullptr}, {P32, "0F 0C", nullptr},
        {L64, "F3 0F 1E FA", nullptr}, {L64, "F3 0F BC C1", nullptr},
        {L64, "F3 0F B8 C1", "popcnt eax, ecx"}, {P32, "F2 0F 38 F0 C1", "crc32 eax, cl"},
        {P32, "D9 D8", nullptr}, {P32, "D9 DF", nullptr}, {P32, "DB E2", "fnclex"}, {P32, "DB E3", "fninit"},
        {L64, "9C", "pushfq"}, {L64, "66 9C", "pushf"}, {P32, "9C", "pushfd"}, {R16, "9C", "pushf"},
        // Prefixes.
        {P32, "F3 C3", "repz ret"}, {P32, "F3 0F B8 C1", "popcnt eax, ecx"}, {P32, "66 F3 0F B8 C1", "popcnt ax, cx"},
        {P32, "F0 01 03", "lock add dword ptr [ebx], eax"}, {P32, "F2 F3 A4", "repz movsb"},
        {L64, "48 66 90", nullptr}, {L64, "2E 8B 05 00 00 00 00", "mov eax, dword ptr [rip]"},
        {L64, "64 8B 04 25 10 00 00 00", "mov eax, dword ptr fs:[10h]"},
        {R16, "64 A0 34 12", "mov al, byte ptr fs:[1234h]"},
        {P32, "26 8B 03", "mov eax, dword ptr es:[ebx]"}, {P32, "26 3E 8B 03", "mov eax, dword ptr ds:[ebx]"},
        // Repeated 66/67 count once.
        {P32, "66 66 B8 34 12", "mov ax, 1234h"}, {L64, "66 66 B8 34 12", "mov ax, 1234h"},
        {R16, "66 66 B8 78 56 34 12", "mov eax, 12345678h"}, {P32, "67 67 8B 07", "mov eax, dword ptr [bx]"},
        {R16, "67 67 8B 07", "mov ax, word ptr [edi]"}, {L64, "67 67 8B 07", "mov eax, dword ptr [edi]"},
        // Operand and immediate texts.
        {P32, "CC", "int3"}, {P32, "CD 03", "int 3"}, {P32, "CD 21", "int 21h"}, {P32, "B0 FF", "mov al, 0FFh"},
        {L64, "48 C7 C0 FF FF FF FF", "mov rax, -1"}, {P32, "C7 C0 FF FF FF FF", "mov eax, 0FFFFFFFFh"},
        {P32, "6A F8", "push 0FFFFFFF8h"}, {L64, "6A F8", "push -8"}, {P32, "83 C0 F8", "add eax, 0FFFFFFF8h"},
        {L64, "48 83 C0 F8", "add rax, -8"}, {L64, "48 B8 00 00 00 00 00 00 00 80", "mov rax, 8000000000000000h"},
        {P32, "D9 C1", "fld st, st(1)"}, {P32, "DC C2", "fadd st(2), st"}, {R16, "F6 27", "mul al, byte ptr [bx]"},
        {P32, "66 0F 6E C0", "movd xmm0, eax"}, {P32, "0F 38 00 00", "pshufb mm0, qword ptr [eax]"},
        {P32, "66 0F 38 00 00", "pshufb xmm0, xmmword ptr [eax]"}, {P32, "0F C2 CA 01", "cmpltps xmm1, xmm2"},
        {P32, "8B 45 F8", "mov eax, dword ptr [ebp-8]"}, {P32, "8D 44 8B 10", "lea eax, [ebx+ecx*4+10h]"},
        {L64, "8B 05 E2 2F 00 00", "mov eax, dword ptr [rip+2FE2h]"}, {R16, "8B 40 00", "mov ax, word ptr [bx+si+0]"},
        {P32, "8D 04 24", "lea eax, [esp]"}, {L64, "42 8B 04 20", "mov eax, dword ptr [rax+r12]"},
        {L64, "40 88 F0", "mov al, sil"}, {P32, "88 F0", "mov al, dh"}, {L64, "45 88 C8", "mov r8b, r9b"},
        {L64, "0F 20 C0", "mov rax, cr0"}, {P32, "0F 20 C0", "mov eax, cr0"}, {P32, "8C D8", "mov eax, ds"},
        {P32, "8E F8", nullptr}, {P32, "9A 78 56 34 12 00 10", "call 1000h:12345678h"},
        {R16, "EA 00 01 00 10", "jmp 1000h:100h"}, {P32, "A1 00 20 40 00", "mov eax, dword ptr [402000h]"},
        {P32, "8B 05 F0 FF FF FF", "mov eax, dword ptr [0FFFFFFF0h]"}, {R16, "8B 06 F0 FF", "mov ax, word ptr [0FFF0h]"},
        {P32, "DD 05 00 10 00 00", "fld qword ptr [1000h]"}, {P32, "DB 28", "fld tbyte ptr [eax]"},
        {L64, "0F C7 08", "cmpxchg8b [rax]"}, {L64, "48 0F C7 08", "cmpxchg16b [rax]"}, {L64, "66 0F C7 08", nullptr},
        {R16, "0F C7 08", "cmpxchg8b [bx+si]"}, {L64, "66 0F 3A 16 C0 01", "pextrd eax, xmm0, 1"},
        {L64, "66 48 0F 3A 16 C0 01", "pextrq rax, xmm0, 1"}, {L64, "48 98", "cdqe"}, {P32, "E3 FE", "jecxz 0"},
        {P32, "67 E3 FD", "jcxz 0"}, {L64, "E3 FE", "jrcxz 0"}, {P32, "C8 10 00 01", "enter 10h, 1"},
        {P32, "F1", "smi"}, {P32, "0F 01 C8", "monitor"}, {P32, "0F 01 00", "sgdt [eax]"}, {P32, "0F AE F0", "mfence"},
        {P32, "0F AE 38", "clflush [eax]"}, {P32, "0F AE E8", "lfence"}, {P32, "0F 01 E8", nullptr},
        {P32, "0F 71 D0 03", "psrlw mm0, 3"}, {P32, "66 0F 71 D0 03", "psrlw xmm0, 3"}, {P32, "0F 71 10 03", nullptr},
        {P32, "DF E0", "fnstsw ax"}, {P32, "DE D9", "fcompp"}, {P32, "D8 00", "fadd dword ptr [eax]"},
        {P32, "DC 00", "fadd qword ptr [eax]"}, {P32, "0F 24 C0", "mov eax, tr0"},
        // Mended table entries.
        {P32, "0F 0B", "ud2"}, {P32, "0F B9 C1", "ud1 eax, ecx"}, {L64, "0F B9 04 24", "ud1 eax, dword ptr [rsp]"},
        {P32, "0F 18 00", "prefetchnta [eax]"}, {P32, "0F 18 08", "prefetcht0 [eax]"},
        {P32, "0F 18 10", "prefetcht1 [eax]"}, {P32, "0F 18 18", "prefetcht2 [eax]"},
        {L64, "90", "nop"}, {L64, "41 90", "xchg r8d, eax"}, {L64, "49 90", "xchg r8, rax"},
        {L64, "66 41 90", "xchg r8w, ax"}, {L64, "F3 90", "pause"}, {L64, "40 90", "nop"},
        // One-operand multiply and divide show only the explicit operand, the byte forms also al.
        {L64, "48 F7 E9", "imul rcx"}, {P32, "F7 E1", "mul ecx"}, {L64, "48 F7 3A", "idiv qword ptr [rdx]"},
        {P32, "F6 F1", "div al, cl"}, {L64, "48 0F AF C1", "imul rax, rcx"},
        // Far indirect branches show the pointer size and a far marker.
        {P32, "FF 18", "call far fword ptr [eax]"}, {P32, "66 FF 18", "call far dword ptr [eax]"},
        {P32, "FF 10", "call dword ptr [eax]"}, {R16, "FF 2F", "jmp far dword ptr [bx]"},
        {L64, "FF 28", "jmp far fword ptr [rax]"}, {L64, "FF 10", "call qword ptr [rax]"},
        // Comparison predicates are part of the name; 8 and above stay an operand.
        {P32, "F2 0F C2 C1 06", "cmpnlesd xmm0, xmm1"}, {P32, "0F C2 08 00", "cmpeqps xmm1, xmmword ptr [eax]"},
        {P32, "66 0F C2 C1 03", "cmpunordpd xmm0, xmm1"}, {P32, "F3 0F C2 C1 07", "cmpordss xmm0, xmm1"},
        {P32, "F2 0F C2 C1 08", "cmpsd xmm0, xmm1, 8"},
        // Register forms of 0F 12 and 0F 16.
        {P32, "0F 12 C1", "movhlps xmm0, xmm1"}, {P32, "0F 16 C1", "movlhps xmm0, xmm1"},
        {P32, "0F 12 00", "movlps xmm0, qword ptr [eax]"}, {L64, "0F 16 08", "movhps xmm1, qword ptr [rax]"},
        // No-wait x87 forms, and 9B before them is the waiting form.
        {P32, "D9 38", "fnstcw word ptr [eax]"}, {P32, "DD 38", "fnstsw word ptr [eax]"}, {P32, "D9 30", "fnstenv [eax]"},
        {P32, "DD 30", "fnsave [eax]"}, {P32, "9B DF E0", "fstsw ax"}, {P32, "9B DB E3", "finit"},
        {P32, "9B DB E2", "fclex"}, {L64, "9B D9 38", "fstcw word ptr [rax]"}, {L64, "9B 41 DD 30", "fsave [r8]"},
        {P32, "9B", "fwait"},
        // Segment-register moves to and from memory are word-sized.
        {P32, "8C 17", "mov word ptr [edi], ss"}, {L64, "48 8C 17", "mov word ptr [rdi], ss"},
        {R16, "8E 1F", "mov ds, word ptr [bx]"}, {L64, "48 8C D8", "mov rax, ds"}, {P32, "66 8C D8", "mov ax, ds"},
        // Debug registers move 64-bit registers in long mode.
        {L64, "0F 21 C0", "mov rax, dr0"}, {L64, "0F 23 F8", "mov dr7, rax"}, {P32, "0F 21 C0", "mov eax, dr0"},
        // Valid encodings: 82 outside long mode, 66 beside F2/F3 before 0F, prefetchw.
        {R16, "82 C0 01", "add al, 1"}, {P32, "82 38 05", "cmp byte ptr [eax], 5"},
        {P32, "66 F3 0F B8 C0", "popcnt ax, ax"}, {P32, "66 F2 0F 38 F1 C1", "crc32 eax, cx"},
        {L64, "66 F3 0F B8 C0", "popcnt ax, ax"}, {P32, "0F 0D 08", "prefetchw byte ptr [eax]"},
        {P32, "0F 0D 00", "prefetch byte ptr [eax]"},
        // Names that show the operand size: 66 C3, 48 CB, 48 0F 07; movq for a 64-bit general register.
        {L64, "66 C3", "retw"}, {P32, "66 C3", "retw"}, {R16, "66 C3", "retd"}, {L64, "C3", "ret"},
        {L64, "48 C3", "ret"}, {L64, "66 C2 08 00", "retw 8"}, {L64, "48 CB", "retfq"}, {L64, "CB", "retf"},
        {P32, "66 CB", "retfw"}, {L64, "48 0F 07", "sysretq"}, {L64, "0F 07", "sysret"},
        {L64, "66 48 0F 7E C0", "movq rax, xmm0"}, {L64, "48 0F 6E C0", "movq mm0, rax"}, {L64, "66 0F 7E C0", "movd eax, xmm0"},
        // String operands are memory.
        {P32, "6C", "ins byte ptr es:[edi], dx"}, {P32, "6E", "outs dx, byte ptr [esi]"},
        {P32, "6F", "outs dx, dword ptr [esi]"}, {R16, "6F", "outs dx, word ptr [si]"},
        {L64, "6C", "ins byte ptr es:[rdi], dx"}, {L64, "64 6E", "outs dx, byte ptr fs:[rsi]"},
        {P32, "2E 6C", "ins byte ptr es:[edi], dx"}, {P32, "67 6E", "outs dx, byte ptr [si]"},
        // Lengths at the limits.
        {P32, "8B", nullptr}, {P32, "8B 80 00 00", nullptr}, {L64, "0F", nullptr}, {P32, "", nullptr},
        {P32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", "nop"},
        {L64, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 48 90", nullptr},
        {L64, "66 66 66 66 66 66 66 66 66 66 66 66 66 48 90", "nop"},
    });
}

// 9B stays an instruction of its own before anything but a no-wait x87 form.
TEST(X86InstructionDecoder, waitMergesOnlyWithNoWaitForms) {
    // What follows the first 9B here is an x87 load, another 9B, a nop and a form behind a lock
    // prefix. None of them is a plain no-wait form, so the wait keeps its single byte.
    for (const char* hex : {"9B D9 00", "9B 9B DF E0", "9B 90", "9B F0 DB E3"}) {
        const auto insn = decodeHex(P32, hex);
        ASSERT_TRUE(insn) << hex;
        EXPECT_EQ(insn->text(), "fwait") << hex;
        EXPECT_EQ(insn->length(), 1u) << hex;
    }
    // A prefix before 9B belongs to the wait.
    const auto prefixed = decodeHex(P32, "66 9B DF E0");
    // The two bytes are 66 and 9B. DF E0 stays outside, although 9B DF E0 without the prefix
    // merges into fstsw.
    ASSERT_TRUE(prefixed);
    EXPECT_EQ(prefixed->length(), 2u);
    // The merged form keeps the inner instruction's operands and resolves rip at its full length.
    const auto rip = decodeHex(L64, "9B D9 3D 10 00 00 00", 0x1000);
    ASSERT_TRUE(rip);
    EXPECT_EQ(rip->text(), "fstcw word ptr [rip+10h]");
    // The merged instruction is 7 bytes long with the 9B, so rip is 0x1007 and the address is
    // 0x1017. Leaving the 9B out of the length would give 0x1016.
    EXPECT_EQ(rip->referencedAddress(), 0x1000u + 7 + 0x10);
    EXPECT_EQ(toBytes(rip->bytes()), hexBytes("9B D9 3D 10 00 00 00"));
    // Fifteen bytes at most, 9B included.
    EXPECT_EQ(decodeHex(L64, "9B 66 66 66 66 66 66 66 66 66 66 66 66 66 DF E0")->length(), 1u);
}

TEST(X86InstructionDecoder, operandListAlwaysHasThreeEntries) {
    // Unused places hold a none operand rather than being absent, so callers can read index 0, 1
    // and 2 even when an instruction has fewer operands.
    const auto ret = decodeHex(P32, "C3");
    ASSERT_TRUE(ret);
    for (const auto& op : ret->operands()) EXPECT_TRUE(op.isNone());
    const auto push = decodeHex(P32, "50");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->operands()[0], X86Operand(X86Operand::Reg{0, 4}));
    EXPECT_TRUE(push->operands()[1].isNone());
    EXPECT_TRUE(push->operands()[2].isNone());
}

TEST(X86InstructionDecoder, stringOperandsAreMemory) {
    // 6C has no ModRM byte; its operands are implied. The destination is still reported as memory,
    // with base 7 for rdi, segment 0 for es and 1 byte, followed by dx as register 2 of 2 bytes.
    const auto ins = decodeHex(L64, "6C");
    ASSERT_TRUE(ins);
    const auto* mem = ins->operands()[0].as<X86Operand::Mem>();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->operand.base, 7);
    EXPECT_EQ(mem->operand.segmentOverride, 0);
    EXPECT_EQ(mem->operand.sizeBytes, 1);
    EXPECT_EQ(ins->operands()[1], X86Operand(X86Operand::Reg{2, 2}));
    ASSERT_TRUE(ins->memoryReference());
    // The address depends on rdi at run time, so there is a memory operand but nothing to resolve.
    EXPECT_FALSE(ins->referencedAddress());
}

TEST(X86InstructionDecoder, branchesAndTargets) {
    // Call through a rip-relative word: the target is the word's address.
    const auto viaWord = decodeHex(L64, "FF 15 00 10 00 00", 0x140001000);
    // The instruction ends at 0x140001006 and the displacement adds 0x1000. directTarget gives the
    // place where the pointer is stored, not the code it leads to, and isIndirectBranch tells the
    // two cases apart.
    ASSERT_TRUE(viaWord);
    EXPECT_EQ(viaWord->branchKind(), BranchKind::call);
    EXPECT_EQ(viaWord->directTarget(), 0x140002006u);
    EXPECT_TRUE(viaWord->isIndirectBranch());
    EXPECT_EQ(viaWord->targetOperandText(), "rip+1000h");

    // The destination is only in rax, so no target is given and the indirect flag stays off too:
    // in these cases the flag goes with a known pointer address.
    const auto viaRegister = decodeHex(L64, "FF D0");
    ASSERT_TRUE(viaRegister);
    EXPECT_EQ(viaRegister->text(), "call rax");
    EXPECT_FALSE(viaRegister->directTarget());
    EXPECT_FALSE(viaRegister->isIndirectBranch());

    // This is a jump through a table at 0x401000 indexed by eax * 4. The entry depends on eax, so
    // neither a target nor the flag is set, though the branch kind is still known.
    const auto viaMemoryWithRegister = decodeHex(P32, "FF 24 85 00 10 40 00");
    ASSERT_TRUE(viaMemoryWithRegister);
    EXPECT_EQ(viaMemoryWithRegister->branchKind(), BranchKind::jump);
    EXPECT_FALSE(viaMemoryWithRegister->directTarget());
    EXPECT_FALSE(viaMemoryWithRegister->isIndirectBranch());

    const auto call = decodeHex(P32, "E8 10 00 00 00", 0x401000);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->directTarget(), 0x401015u);
    EXPECT_EQ(call->text(), "call 401015h");
    EXPECT_EQ(call->targetOperandText(), "401015h");

    const auto longCall = decodeHex(L64, "E8 FB 0F 00 00", 0x140000000);
    ASSERT_TRUE(longCall);
    EXPECT_EQ(longCall->text(), "call 140001000h");

    // At operand size 16 the processor keeps the low 16 bits of the new instruction pointer.
    const std::tuple<X86AddressMode, const char*, std::uint64_t, const char*> cut[] = {
        {P32, "66 E8 00 00", 0x1004, "callw 1004h"},
        {L64, "66 E9 10 00", 0x1014, "jmpw 1014h"},
        {P32, "66 EB 10", 0x1013, "jmpw 1013h"},
        {P32, "66 0F 84 10 00", 0x1015, "jzw 1015h"},
        {P32, "66 74 10", 0x1013, "jzw 1013h"},
        {L64, "66 0F 87 A2 02", 0x12A7, "jaw 12A7h"},
        {L64, "48 0F 87 A1 02 00 00", 0x4012A8, "ja 4012A8h"},
        {R16, "66 0F 8C 00 01 00 00", 0x401107, "jld 401107h"},
        {R16, "66 E8 00 00 00 00", 0x401006, "calld 401006h"},
        {P32, "66 E2 10", 0x1013, "loopw 1013h"},
        {L64, "66 E0 10", 0x1013, "loopnzw 1013h"},
        {L64, "E1 10", 0x401012, "loopz 401012h"},
        {R16, "66 E1 10", 0x401013, "loopzd 401013h"},
    };
    // Rows decode at 0x401000. 66 E8 00 00 is 4 bytes long in P32, so the sum 0x401004 is cut to
    // 0x1004; 48 0F 87 keeps the full 0x401007 + 0x2A1 = 0x4012A8. In R16 the 66 selects 32 bits,
    // so nothing is cut. The w or d at the end of a name marks an operand size other than the
    // mode's usual one.
    for (const auto& [mode, hex, target, text] : cut) {
        SCOPED_TRACE(hex);
        const auto d = decodeHex(mode, hex, 0x401000);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->directTarget(), target);
        EXPECT_EQ(d->text(), text);
    }

    // A short jump in a code segment stays inside the segment.
    const auto wrap = decodeHex(R16, "EB 80", 0x1000 * 16 + 0xFFF0, 0x1000);
    ASSERT_TRUE(wrap);
    EXPECT_EQ(wrap->directTarget(), 0x1000u * 16 + 0xFF72);
    const auto forward = decodeHex(R16, "EB 1E", 0x1000 * 16 + 0x100, 0x1000);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->text(), "jmp 120h");
    EXPECT_EQ(forward->targetSegment(), 0x1000u);
    const auto across = decodeHex(R16, "EB 10", 0x1000 * 16 + 0xFFF8, 0x1000);
    ASSERT_TRUE(across);
    // 0xFFF8 + 2 + 0x10 is 0x1000A; the offset wraps to 0x000A and does not run on into the next
    // 64 KB.
    EXPECT_EQ(across->directTarget(), 0x1000u * 16 + 0x0A);

    // Far pointers are targets only in real mode.
    const auto farReal = decodeHex(R16, "9A 34 12 00 20");
    ASSERT_TRUE(farReal);
    // A real-mode segment value counts units of 16 bytes, so 2000h:1234h gives 0x21234. In
    // protected mode the first part is a selector that needs a descriptor table, which the bytes
    // do not hold, so no target is reported below.
    EXPECT_EQ(farReal->directTarget(), 0x2000u * 16 + 0x1234);
    EXPECT_EQ(farReal->targetSegment(), 0x2000u);
    EXPECT_EQ(farReal->targetOperandText(), "2000h:1234h");
    const auto farProtected = decodeHex(P32, "9A 34 12 00 00 00 20");
    ASSERT_TRUE(farProtected);
    EXPECT_FALSE(farProtected->directTarget());

    // Loops and jecxz count as conditional jumps because they may fall through to the next
    // instruction. Far calls, far jumps, far returns and iret are grouped with their near kinds,
    // while int, syscall and sysret count as none. 0F B8 is a jump here because it has no F3
    // prefix, which would make it popcnt.
    const std::pair<const char*, BranchKind> kinds[] = {
        {"C3", BranchKind::ret}, {"CB", BranchKind::ret}, {"CF", BranchKind::ret}, {"74 00", BranchKind::jcc},
        {"E2 00", BranchKind::jcc}, {"E0 00", BranchKind::jcc}, {"E3 00", BranchKind::jcc}, {"EB 00", BranchKind::jump},
        {"0F B8 00 00 00 00", BranchKind::jump}, {"E8 00 00 00 00", BranchKind::call}, {"90", BranchKind::none},
        {"C2 08 00", BranchKind::ret}, {"66 C3", BranchKind::ret}, {"FF 18", BranchKind::call}, {"FF 2C 24", BranchKind::jump},
        {"FF D0", BranchKind::call}, {"0F 84 00 00 00 00", BranchKind::jcc}, {"9A 00 00 00 00 00 00", BranchKind::call},
        {"CD 21", BranchKind::none}, {"0F 05", BranchKind::none}, {"0F 07", BranchKind::none}, {"F3 90", BranchKind::none}};
    for (auto [hex, kind] : kinds) {
        const auto insn = decodeHex(P32, hex);
        ASSERT_TRUE(insn) << hex;
        EXPECT_EQ(insn->branchKind(), kind) << hex;
    }
}

TEST(X86InstructionDecoder, memoryOperandsAndResolvedAddresses) {
    const auto rip = decodeHex(L64, "48 8B 05 00 10 00 00", 0x140001000);
    ASSERT_TRUE(rip);
    EXPECT_EQ(rip->referencedAddress(), 0x140002007u);
    const auto ripWithImmediate = decodeHex(L64, "C7 05 10 00 00 00 01 00 00 00", 0x1000);
    // Four immediate bytes follow the displacement, and rip counts from the end of the whole
    // instruction: 0x1000 + 10 + 0x10 = 0x101A. The address can therefore be resolved only once
    // the full length is known.
    ASSERT_TRUE(ripWithImmediate);
    EXPECT_EQ(ripWithImmediate->referencedAddress(), 0x1000u + 10 + 0x10);

    EXPECT_EQ(decodeHex(P32, "A1 00 20 40 00")->referencedAddress(), 0x402000u);
    EXPECT_FALSE(decodeHex(P32, "8B 43 04")->referencedAddress());
    // The offset 2000h is relative to ds, whose value the instruction does not give.
    EXPECT_FALSE(decodeHex(R16, "8B 06 00 20")->referencedAddress());
    EXPECT_EQ(decodeHex(P32, "8B 04 25 00 30 40 00")->referencedAddress(), 0x403000u);
    // The same four displacement bytes stay a 32-bit address here, but are sign-extended to 64
    // bits in the next line.
    EXPECT_EQ(decodeHex(P32, "8B 05 F0 FF FF FF")->referencedAddress(), 0xFFFFFFF0u);
    EXPECT_EQ(decodeHex(L64, "8B 04 25 F0 FF FF FF")->referencedAddress(), 0xFFFFFFFFFFFFFFF0u);

    // SIB index field 4 normally means no index, as in the lea below. The 42 prefix adds 8 to it,
    // which makes it register 12 and a real index.
    const auto sib = decodeHex(L64, "42 8B 04 20");
    ASSERT_TRUE(sib);
    const auto& mem = *sib->memoryReference();
    EXPECT_EQ(mem.base, 0);
    EXPECT_EQ(mem.index, 12);
    EXPECT_EQ(mem.scale, 1);
    EXPECT_FALSE(mem.hasDisp);
    const auto noIndex = decodeHex(P32, "8D 04 24");
    ASSERT_TRUE(noIndex);
    EXPECT_EQ(noIndex->memoryReference()->base, 4);
    EXPECT_FALSE(noIndex->memoryReference()->index);

    const auto fpu = decodeHex(P32, "DD 00");
    ASSERT_TRUE(fpu);
    // fld reads 8 bytes as a floating-point number, and the flag keeps that apart from an integer
    // operand of the same size.
    EXPECT_TRUE(fpu->memoryReference()->isFloatPtr);
    EXPECT_EQ(fpu->memoryReference()->sizeBytes, 8);
}

TEST(X86InstructionDecoder, bufferOffsetsAndTextOnRequest) {
    const Bytes b = hexBytes("90 8B 45 F8");
    X86DecodedInstruction insn;
    // Decoding starts at offset 1 of the buffer, past the 90. The address is passed separately and
    // not derived from the offset, and 7 becomes the record's id.
    ASSERT_TRUE(X86InstructionDecoder(b, 1, 0x101, P32).decode(insn, 7));
    EXPECT_EQ(insn.id(), 7u);
    EXPECT_EQ(insn.address(), 0x101u);
    EXPECT_EQ(toBytes(insn.bytes()), hexBytes("8B 45 F8"));
    EXPECT_EQ(insn.mnemonic(), "mov");
    EXPECT_EQ(insn.text(), "mov eax, dword ptr [ebp-8]");
    EXPECT_EQ(insn.targetOperandText(), "ebp-8");
    std::string reused = "1: ";
    insn.appendText(reused);
    EXPECT_EQ(reused, "1: mov eax, dword ptr [ebp-8]");
    // Offset 4 is the buffer's end and 99 lies past it; both must fail without producing an
    // instruction.
    EXPECT_FALSE(X86InstructionDecoder(b, 4, 0, P32).decode());
    EXPECT_FALSE(X86InstructionDecoder(b, 99, 0, P32).decode());

    // A record reused for another instruction keeps nothing of the first one.
    const Bytes call = hexBytes("FF 15 00 10 40 00 C3");
    // The first decode sets a target, a memory operand and an operand text; the ret at offset 6
    // has none of these. The comparison with a freshly decoded ret shows that the second decode
    // cleared them.
    ASSERT_TRUE(X86InstructionDecoder(call, 0, 0x1000, P32).decode(insn));
    ASSERT_TRUE(X86InstructionDecoder(call, 6, 0x1006, P32).decode(insn));
    EXPECT_EQ(insn, *decodeHex(P32, "C3", 0x1006));
    EXPECT_FALSE(insn.directTarget());
    EXPECT_FALSE(insn.memoryReference());
    EXPECT_FALSE(insn.targetOperandText());
}

// The record holds exactly the instruction's bytes, zeros after them, whether
// the buffer ends with the instruction or goes on, and whatever the record held.
TEST(X86InstructionDecoder, recordBytesStopAtTheInstruction) {
    // 15 bytes, the longest an instruction may be. Both records are first filled with it, so a
    // byte left over from it would show up behind a shorter instruction.
    const Bytes longest = hexBytes("66 66 66 66 66 66 2E 0F 1F 84 00 00 00 00 00");
    for (const char* hex : {"C3", "8B 45 F8", "48 8B 84 24 80 00 00 00", "48 C7 44 24 08 01 00 00 00",
                            "48 B8 01 02 03 04 05 06 07 08",
                            "48 C7 84 24 80 00 00 00 01 02 03 04", "66 66 66 66 66 66 2E 0F 1F 84 00 00 00 00 00"}) {
        SCOPED_TRACE(hex);
        const Bytes alone = hexBytes(hex);
        // Sixteen CC bytes follow, so copying a fixed-size block without trimming it would put CC
        // into the record, which the buffer that ends with the instruction cannot show.
        Bytes followed = alone;
        followed.insert(followed.end(), 16, 0xCC);
        X86DecodedInstruction atEnd;
        X86DecodedInstruction inside;
        ASSERT_TRUE(X86InstructionDecoder(longest, 0, 0, L64).decode(atEnd));
        ASSERT_TRUE(X86InstructionDecoder(longest, 0, 0, L64).decode(inside));
        ASSERT_TRUE(X86InstructionDecoder(alone, 0, 0x1000, L64).decode(atEnd));
        ASSERT_TRUE(X86InstructionDecoder(followed, 0, 0x1000, L64).decode(inside));
        EXPECT_EQ(toBytes(inside.bytes()), alone);
        EXPECT_EQ(inside, atEnd);
        // The braces zero the array, so the comparison covers the unused tail as well as the
        // instruction's bytes.
        std::array<std::uint8_t, X86DecodedInstruction::maxLength> expected{};
        std::copy(alone.begin(), alone.end(), expected.begin());
        EXPECT_EQ(inside.fields().bytes, expected);
    }
}
