// Every form of every mode's index: encode a line made for the form, decode
// the bytes, assemble the decoded text again and get the same bytes and text.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86CandidateVerifier.h"
#include "isa/x86/X86FormEncoder.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "X86FormSamples.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

TEST(X86AssemblerRoundTrip, everyFormEncodesDecodesAndAssemblesAgain) {
    const std::uint64_t address = 0x2000;
    for (auto mode : {R16, P32, L64}) {
        const X86FormIndex& index = x86FormIndex(mode);
        const X86Assembler assembler(mode);
        std::vector<bool> formDone(index.forms.size(), false);
        std::vector<bool> formTried(index.forms.size(), false);
        std::ostringstream failures;
        int failureCount = 0;
        for (const auto& [canonical, references] : index.byName) {
            for (const auto& ref : references) {
                const X86Form& form = index.forms[ref.form];
                formTried[ref.form] = true;
                for (bool preferRegister : {false, true}) {
                    const auto line = sampleLine(form, ref, mode, preferRegister, address);
                    if (!line) continue;
                    const X86ParsedInstruction& parsed = *line;
                    const X86FormEncoder encoder{mode, std::nullopt, form, parsed, address};
                    for (const Bytes& bytes : encoder.encodeInForm(ref.opsize, ref.addrsize)) {
                        const auto decoded = verifyCandidate(bytes, parsed, mode, std::nullopt, address);
                        if (!decoded) continue;
                        // The decoded text assembles again to the same bytes and text.
                        std::vector<CodeAssembly> again;
                        try {
                            again = assembler.assemble(decoded->text(), address);
                        } catch (const AssemblerError& e) {
                            if (++failureCount <= 30)
                                failures << "  " << form.name << " " << hexBytesText(bytes) << " \"" << decoded->text()
                                         << "\" does not assemble: " << int(e.kind()) << " " << e.carried() << "\n";
                            continue;
                        }
                        const bool found = std::any_of(again.begin(), again.end(), [&](const CodeAssembly& c) {
                            return c.bytes == bytes && c.text == decoded->text();
                        });
                        if (found) formDone[ref.form] = true;
                        else if (++failureCount <= 30)
                            failures << "  " << form.name << " " << hexBytesText(bytes) << " \"" << decoded->text()
                                     << "\" assembles to other bytes\n";
                    }
                }
            }
        }
        for (std::size_t i = 0; i < index.forms.size(); ++i) {
            if (!formTried[i] || formDone[i]) continue;
            const X86Form& f = index.forms[i];
            if (++failureCount <= 60)
                failures << "  no round trip for " << f.name << " opcode " << hexBytesText(f.opcode) << " plane " << int(f.plane)
                         << (f.modrmReg ? " /" + std::to_string(*f.modrmReg) : "") << "\n";
        }
        EXPECT_EQ(failureCount, 0) << (mode == R16 ? "real16" : mode == P32 ? "protected32" : "long64") << "\n" << failures.str();
    }
}

// Texts whose operand size or form the decoder once lost: the bytes decode to
// the text, and the text (and another assembler's spelling of it) assembles
// back to the same bytes first.
TEST(X86AssemblerRoundTrip, decodedTextsAssembleToTheirBytesFirst) {
    struct Case {
        X86AddressMode mode;
        const char* bytes;
        const char* text;
        const char* spelling = nullptr; // another accepted spelling of the line
        const char* first = nullptr;    // the first candidate when it is not the bytes themselves
    };
    const std::uint64_t address = 0x1000;
    const Case cases[] = {
        {L64, "0F 1F 00", "nop dword ptr [rax]"},
        {P32, "0F 1F 40 00", "nop dword ptr [eax+0]"},
        {L64, "66 0F 1F 44 00 00", "nop word ptr [rax+rax+0]"},
        {L64, "66 6A FF", "pushw 0FFFFh"},
        {P32, "66 6A FF", "pushw 0FFFFh"},
        {R16, "66 6A FF", "pushd 0FFFFFFFFh"},
        {P32, "66 68 34 12", "pushw 1234h"},
        {L64, "6A FF", "push -1"},
        {L64, "66 0F A1", "popw fs"},
        {L64, "0F A1", "pop fs"},
        {L64, "66 0F A8", "pushw gs"},
        {P32, "66 1E", "pushw ds"},
        {P32, "1E", "push ds"},
        {R16, "66 07", "popd es"},
        {R16, "66 0F 01 16 00 10", "lgdtd [1000h]"},
        {R16, "0F 01 16 00 10", "lgdt [1000h]"},
        {P32, "66 0F 01 15 00 10 00 00", "lgdtw [1000h]"},
        {P32, "66 0F 01 08", "sidtw [eax]"},
        {L64, "0F 01 10", "lgdt [rax]"},
        {P32, "0F 00 C0", "sldt eax"},
        {L64, "0F 00 C0", "sldt eax"},
        {L64, "48 0F 00 C0", "sldt rax"},
        {P32, "66 0F 00 C0", "sldt ax"},
        {R16, "0F 00 C0", "sldt ax"},
        {P32, "0F 00 00", "sldt word ptr [eax]"},
        {P32, "0F 00 C8", "str eax"},
        {P32, "0F 01 E0", "smsw eax"},
        {P32, "F2 0F C2 C1 06", "cmpnlesd xmm0, xmm1", "cmpsd xmm0, xmm1, 6"},
        {L64, "66 0F C2 C1 00", "cmpeqpd xmm0, xmm1", "cmppd xmm0, xmm1, 0"},
        {L64, "66 48 0F 7E C0", "movq rax, xmm0", "movd rax, xmm0"},
        {L64, "66 48 0F 6E C0", "movq xmm0, rax", "movd xmm0, rax"},
        // The operand size that 66 gives shows in the name, and a 16-bit one cuts the target to 16 bits.
        {P32, "66 C9", "leavew"},
        {L64, "66 C9", "leavew"},
        {R16, "66 C9", "leaved"},
        {L64, "48 C9", "leave", nullptr, "C9"},
        {P32, "66 C8 08 00 00", "enterw 8, 0"},
        {L64, "66 C8 08 00 00", "enterw 8, 0"},
        {R16, "66 C8 08 00 00", "enterd 8, 0"},
        {P32, "66 E8 00 00", "callw 1004h"},
        {L64, "66 E8 00 00", "callw 1004h"},
        {P32, "66 E9 00 01", "jmpw 1104h"},
        {P32, "66 EB FE", "jmpw 1001h"},
        {R16, "66 E8 00 01 00 00", "calld 1106h"},
        {R16, "66 E9 00 01 00 00", "jmpd 1106h"},
        {R16, "66 EA 78 56 34 12 00 F0", "jmpd 0F000h:12345678h"},
        {R16, "66 9A 78 56 34 12 00 F0", "calld 0F000h:12345678h"},
        {P32, "66 EA 34 12 00 F0", "jmpw 0F000h:1234h"},
        {P32, "EA 78 56 34 12 00 F0", "jmp 0F000h:12345678h"},
        // Code below 64 KiB: a plain conditional branch never takes the 16-bit form.
        {P32, "0F 8C B4 00 00 00", "jl 10BAh"},
        {L64, "0F 84 C5 01 00 00", "jz 11CBh", "je 11CBh"},
        {R16, "0F 84 C5 01", "jz 11C9h"},
        {P32, "0F 84 00 80 00 00", "jz 9006h"},
        {L64, "66 0F 87 A2 02", "jaw 12A7h"},
        {P32, "66 0F 8C 00 01", "jlw 1105h"},
        {R16, "66 0F 8C 00 01 00 00", "jld 1107h"},
        {P32, "66 E2 FE", "loopw 1001h"},
        {L64, "66 E1 10", "loopzw 1013h"},
        {P32, "66 E0 10", "loopnzw 1013h"},
        {R16, "66 E2 10", "loopd 1013h"},
        {L64, "48 E2 10", "loop 1013h", nullptr, "E2 11"},
        {P32, "66 67 E2 00", "addr16 loopw 1004h"},
        // A text without "far" is a near branch.
        {R16, "66 FF 10", "call dword ptr [bx+si]"},
        {R16, "66 FF 26 E5 82", "jmp dword ptr [82E5h]"},
        {R16, "FF 18", "call far dword ptr [bx+si]"},
        // A port moves at most 32 bits: REX.W changes nothing.
        {L64, "48 EF", "out dx, eax", nullptr, "EF"},
        {L64, "48 E5 FF", "in eax, 0FFh", nullptr, "E5 FF"},
        {L64, "48 6F", "outs dx, dword ptr [rsi]", nullptr, "6F"},
        // An absolute address that only the other address size reaches.
        {L64, "67 C7 04 25 00 00 00 80 01 00 00 00", "mov dword ptr [80000000h], 1"},
        {R16, "67 A1 45 23 01 00", "mov ax, word ptr [12345h]"},
        // A prefix that moves an implicit operand shows.
        {P32, "67 A4", "movs byte ptr es:[di], byte ptr ds:[si]"},
        {P32, "2E A4", "movs byte ptr es:[edi], byte ptr cs:[esi]"},
        {L64, "65 A5", "movs dword ptr es:[rdi], dword ptr gs:[rsi]"},
        {P32, "67 E2 00", "addr16 loop 1003h"},
        {P32, "F3 67 AA", "repz stos byte ptr es:[di], al", "rep stos byte ptr es:[di], al"},
        {P32, "64 D7", "xlat byte ptr fs:[ebx]"},
        {L64, "67 0F 01 C8", "addr32 monitor"},
        {P32, "2E 0F F7 C1", "cs maskmovq mm0, mm1"},
        // A redundant prefix lets a short loop reach.
        {P32, "64 E2 7F", "loop 1082h", nullptr, "3E E2 7F"},
        // The byte multiply shows al; the line without it means the same.
        {R16, "F6 27", "mul al, byte ptr [bx]", "mul byte ptr [bx]"},
        {P32, "F6 F9", "idiv al, cl", "idiv cl"},
        // The bounds pair is two values of the operand size.
        {R16, "62 07", "bound ax, dword ptr [bx]"},
        {R16, "66 62 07", "bound eax, qword ptr [bx]"},
        {P32, "66 62 03", "bound ax, dword ptr [ebx]"},
        {P32, "62 03", "bound eax, qword ptr [ebx]"},
        // bswap of a 32- and 64-bit register (the 16-bit one is undefined).
        {R16, "66 0F C8", "bswap eax"},
        {P32, "0F C9", "bswap ecx"},
        {L64, "49 0F C8", "bswap r8"},
        // REX.B does not reach the x87 stack registers.
        {L64, "45 D8 C9", "fmul st, st(1)", "fmul st(0), st(1)", "D8 C9"},
        {L64, "41 DD EE", "fucomp st(6)", nullptr, "DD EE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes bytes = hexBytes(c.bytes);
        const auto decoded = X86InstructionDecoder(bytes, 0, address, c.mode).decode();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->length(), bytes.size());
        EXPECT_EQ(decoded->text(), c.text);
        for (const char* line : {c.text, c.spelling}) {
            if (!line) continue;
            SCOPED_TRACE(line);
            std::vector<CodeAssembly> again;
            try {
                again = X86Assembler(c.mode).assemble(line, address);
            } catch (const AssemblerError& e) {
                ADD_FAILURE() << "error " << int(e.kind()) << " " << e.carried();
                continue;
            }
            ASSERT_FALSE(again.empty());
            EXPECT_EQ(hexBytesText(again[0].bytes), c.first ? c.first : c.bytes);
            EXPECT_EQ(again[0].text, c.text);
        }
    }
}

// The reserved hint space 0F 18 /4-7 and 0F 19-1E decodes as nop, but the
// assembler offers only the multi-byte nop 0F 1F.
TEST(X86AssemblerRoundTrip, nopIsNeverAssembledIntoTheHintSpace) {
    const std::pair<X86AddressMode, const char*> lines[] = {
        {L64, "nop dword ptr [rax]"}, {L64, "nop word ptr [rax+rax+0]"}, {L64, "nop qword ptr [rax]"},
        {P32, "nop dword ptr [eax+0]"}, {P32, "nop eax"}, {R16, "nop word ptr [bx]"}};
    for (const auto& [mode, line] : lines) {
        SCOPED_TRACE(line);
        const auto all = X86Assembler(mode).assemble(line, 0);
        ASSERT_FALSE(all.empty());
        for (const auto& c : all) {
            const auto at = std::find(c.bytes.begin(), c.bytes.end(), 0x0F);
            ASSERT_LT(at + 1, c.bytes.end()) << hexBytesText(c.bytes);
            EXPECT_EQ(at[1], 0x1F) << hexBytesText(c.bytes);
        }
    }
}

// Instructions with implicit operands (string instructions, xlat, loop, loopw, jcxz,
// maskmovq, maskmovdqu, monitor) under every address-size and segment prefix
// of every mode: the text shows what the prefixes change, and its first
// candidate is the bytes themselves. A candidate may leave out only a segment
// prefix that changes nothing, counted below.
TEST(X86AssemblerRoundTrip, prefixedImplicitOperandsAssembleToTheirBytes) {
    const char* bases[] = {"A4", "A5", "66 A5", "A6", "A7", "66 A7", "AA", "AB", "AC", "AD", "AE", "AF", "F3 A4", "F2 A6",
                           "D7", "E0 10", "E1 10", "E2 10", "E3 10", "66 E0 10", "66 E1 10", "66 E2 10", "0F F7 C1", "66 0F F7 C1", "0F 01 C8"};
    // The segment of the operand that ds addresses can be overridden; es:[di]
    // and the counter of loop and jcxz take no segment.
    auto readsThroughDs = [](std::string_view base) {
        return base.ends_with("A4") || base.ends_with("A5") || base.ends_with("A6") || base.ends_with("A7") ||
               base == "AC" || base == "AD" || base == "D7" || base.find("F7") != std::string_view::npos || base == "0F 01 C8";
    };
    const std::uint64_t address = 0x1000;
    std::size_t forms = 0, idle = 0;
    for (auto mode : {R16, P32, L64}) {
        std::vector<std::string> bodies(std::begin(bases), std::end(bases));
        if (mode == L64) bodies.insert(bodies.end(), {"48 A5", "48 AB", "48 AF"});
        for (const std::string& body : bodies) {
            for (int segment = -1; segment < 6; ++segment) {
                for (bool address67 : {false, true}) {
                    if (segment < 0 && !address67) continue;
                    static constexpr const char* segmentBytes[6] = {"26", "2E", "36", "3E", "64", "65"};
                    const std::string hex = std::string(segment >= 0 ? segmentBytes[segment] + std::string(" ") : "") +
                                            (address67 ? "67 " : "") + body;
                    SCOPED_TRACE(std::string(modeName(mode)) + " " + hex);
                    const Bytes bytes = hexBytes(hex);
                    const auto decoded = X86InstructionDecoder(bytes, 0, address, mode).decode();
                    ASSERT_TRUE(decoded);
                    ASSERT_EQ(decoded->length(), bytes.size());
                    ++forms;
                    std::vector<CodeAssembly> again;
                    try {
                        again = X86Assembler(mode).assemble(decoded->text(), address);
                    } catch (const AssemblerError& e) {
                        ADD_FAILURE() << "\"" << decoded->text() << "\": error " << int(e.kind()) << " " << e.carried();
                        continue;
                    }
                    EXPECT_EQ(again[0].text, decoded->text());
                    if (withSortedPrefixes(again[0].bytes) == withSortedPrefixes(bytes)) continue;
                    // ds is the default; 26, 2E, 36 and 3E do nothing in 64-bit code.
                    const bool segmentIdle = segment == 3 || (segment >= 0 && ((mode == L64 && segment < 4) || !readsThroughDs(body)));
                    Bytes without = hexBytes((address67 ? "67 " : "") + body);
                    if (segmentIdle && decoded->branchKind() == BranchKind::jcc) {
                        // A branch without the prefix is one byte shorter: its displacement grows by one.
                        without.back() = std::uint8_t(without.back() + 1);
                    }
                    if (segmentIdle && withSortedPrefixes(again[0].bytes) == withSortedPrefixes(without)) ++idle;
                    else ADD_FAILURE() << "\"" << decoded->text() << "\" assembles to " << hexBytesText(again[0].bytes);
                }
            }
        }
    }
    std::printf("%zu prefixed forms; %zu drop a segment prefix that changes nothing\n", forms, idle);
}

// Where REX.W changes the operation, the text names it (fxsave64, sysexitq),
// and the text and its 64-bit name typed in assemble to the bytes first.
TEST(X86AssemblerRoundTrip, rexWOperationsAssembleBackAtARealBase) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const std::uint64_t address = 0x180001026;
    const Case cases[] = {
        {"48 0F AE 00", "fxsave64 [rax]"},
        {"48 0F AE 08", "fxrstor64 [rax]"},
        {"48 0F 35", "sysexitq"},
        {"0F AE 00", "fxsave [rax]"},
        {"0F 35", "sysexit"},
        {"66 48 0F 3A 61 C1 11", "pcmpestriq xmm0, xmm1, 11h"},
        {"66 0F 3A 61 C1 11", "pcmpestri xmm0, xmm1, 11h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes bytes = hexBytes(c.bytes);
        const auto decoded = X86InstructionDecoder(bytes, 0, address, L64).decode();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->length(), bytes.size());
        EXPECT_EQ(decoded->text(), c.text);
        const auto again = X86Assembler(L64).assemble(c.text, address);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(hexBytesText(again[0].bytes), c.bytes);
        for (const auto& candidate : again) {
            const auto back = X86InstructionDecoder(candidate.bytes, 0, address, L64).decode();
            ASSERT_TRUE(back);
            EXPECT_EQ(back->mnemonic(), decoded->mnemonic()) << hexBytesText(candidate.bytes);
        }
    }
    // 32-bit code has no 64-bit save area.
    EXPECT_THROW(X86Assembler(P32).assemble("fxsave64 [eax]", 0x401000), AssemblerError);
}

// A line with a rip-relative operand, assembled as the patch sheet does (rip
// counts from the end of the replaced instruction): every candidate reads the
// memory the bytes read, a shorter one with the displacement that reaches it
// from its own end. An absolute address typed in 64-bit code is reached
// rip-relative.
TEST(X86AssemblerRoundTrip, ripRelativeCandidatesReadWhatTheLineReadsAtARealBase) {
    struct Case {
        const char* bytes;
        const char* text;
        const char* first; // the first candidate
        const char* absolute = nullptr; // the line with the address typed
    };
    const std::uint64_t address = 0x180001026;
    const Case cases[] = {
        // MSVC's import tail jump and call with a redundant REX.W.
        {"48 FF 25 D3 EF 00 00", "jmp qword ptr [rip+0EFD3h]", "FF 25 D4 EF 00 00", "jmp qword ptr [180010000h]"},
        {"48 FF 15 D3 EF 00 00", "call qword ptr [rip+0EFD3h]", "FF 15 D4 EF 00 00", "call qword ptr [180010000h]"},
        {"FF 25 D4 EF 00 00", "jmp qword ptr [rip+0EFD4h]", "FF 25 D4 EF 00 00", "jmp qword ptr [180010000h]"},
        // A segment prefix that does nothing in 64-bit code, a REX without bits, a repeated 66.
        {"2E 8B 0D 10 00 00 00", "mov ecx, dword ptr [rip+10h]", "8B 0D 11 00 00 00", "mov ecx, dword ptr [18000103Dh]"},
        // mov with the accumulator writes the whole address (moffs64).
        {"2E 8B 05 10 00 00 00", "mov eax, dword ptr [rip+10h]", "8B 05 11 00 00 00"},
        {"40 8A 05 F0 FF FF FF", "mov al, byte ptr [rip-10h]", "8A 05 F1 FF FF FF"},
        {"66 66 89 05 00 01 00 00", "mov word ptr [rip+100h], ax", "66 89 05 01 01 00 00"},
        {"48 8D 05 00 00 00 80", "lea rax, [rip-80000000h]", "48 8D 05 00 00 00 80"},
        {"F3 0F 10 05 08 00 00 00", "movss xmm0, dword ptr [rip+8]", "F3 0F 10 05 08 00 00 00"},
        {"48 83 3D 10 00 00 00 05", "cmp qword ptr [rip+10h], 5", "48 83 3D 10 00 00 00 05"},
    };
    auto readsAt = [&](const Bytes& b) -> std::optional<std::uint64_t> {
        const auto d = X86InstructionDecoder(b, 0, address, L64).decode();
        if (!d || !d->memoryReference()) return std::nullopt;
        return d->memoryReference()->resolvedAddress;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes bytes = hexBytes(c.bytes);
        const auto decoded = X86InstructionDecoder(bytes, 0, address, L64).decode();
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->length(), bytes.size());
        EXPECT_EQ(decoded->text(), c.text);
        const auto target = readsAt(bytes);
        ASSERT_TRUE(target);
        const X86Assembler sheet(L64, std::nullopt, {}, int(bytes.size()));
        for (const char* line : {c.text, c.absolute}) {
            if (!line) continue;
            SCOPED_TRACE(line);
            std::vector<CodeAssembly> again;
            try {
                again = sheet.assemble(line, address);
            } catch (const AssemblerError& e) {
                ADD_FAILURE() << "error " << int(e.kind()) << " " << e.carried();
                continue;
            }
            ASSERT_FALSE(again.empty());
            EXPECT_EQ(hexBytesText(again[0].bytes), c.first);
            for (const auto& candidate : again) {
                EXPECT_EQ(readsAt(candidate.bytes), target) << hexBytesText(candidate.bytes) << " \"" << candidate.text << "\"";
                const auto back = X86InstructionDecoder(candidate.bytes, 0, address, L64).decode();
                ASSERT_TRUE(back);
                EXPECT_EQ(back->text(), candidate.text);
            }
        }
    }
    // Without a replaced instruction rip counts from the end of the shortest
    // encoding, and every candidate reaches that.
    const auto plain = X86Assembler(L64).assemble("mov eax, dword ptr [rip+10h]", address);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(hexBytesText(plain[0].bytes), "8B 05 10 00 00 00");
    for (const auto& candidate : plain) EXPECT_EQ(readsAt(candidate.bytes), address + 6 + 0x10) << hexBytesText(candidate.bytes);
    // Out of rip's reach, and not an address at all in 32-bit code.
    EXPECT_THROW(X86Assembler(L64).assemble("jmp qword ptr [380010000h]", address), AssemblerError);
    EXPECT_THROW(X86Assembler(P32).assemble("jmp dword ptr [180010000h]", 0x401000), AssemblerError);
}

// No candidate of any form is an encoding whose result the processor leaves
// undefined: bswap at a 16-bit operand size (66 without REX.W in 32- and
// 64-bit code, no 66 in 16-bit code). Every encoding the encoder makes for a
// line of any form is decoded, and its text assembled again.
TEST(X86AssemblerRoundTrip, noCandidateIsAnEncodingOfUndefinedBehaviour) {
    auto undefinedBehaviour = [](X86AddressMode mode, const Bytes& b) {
        std::size_t i = 0;
        bool has66 = false, rexW = false;
        for (; i < b.size(); ++i) {
            if (b[i] == 0x66) has66 = true;
            else if (b[i] == 0x67 || b[i] == 0xF0 || b[i] == 0xF2 || b[i] == 0xF3 || b[i] == 0x26 || b[i] == 0x2E ||
                     b[i] == 0x36 || b[i] == 0x3E || b[i] == 0x64 || b[i] == 0x65) continue;
            else if (mode == L64 && (b[i] & 0xF0) == 0x40) rexW = (b[i] & 8) != 0;
            else break;
        }
        const bool bswap = i + 1 < b.size() && b[i] == 0x0F && (b[i + 1] & 0xF8) == 0xC8;
        const bool size16 = mode == R16 ? !has66 : has66 && !rexW;
        return bswap && size16;
    };
    const std::uint64_t address = 0x401000;
    std::size_t encodings = 0, undefinedMade = 0;
    for (auto mode : {R16, P32, L64}) {
        SCOPED_TRACE(modeName(mode));
        const X86FormIndex& index = x86FormIndex(mode);
        const X86Assembler assembler(mode);
        std::set<std::string> texts;
        for (const auto& [canonical, references] : index.byName) {
            for (const auto& ref : references) {
                const X86Form& form = index.forms[ref.form];
                for (bool preferRegister : {false, true}) {
                    const auto line = sampleLine(form, ref, mode, preferRegister, address);
                    if (!line) continue;
                    const X86FormEncoder encoder{mode, std::nullopt, form, *line, address};
                    for (const Bytes& bytes : encoder.encodeInForm(ref.opsize, ref.addrsize)) {
                        ++encodings;
                        if (undefinedBehaviour(mode, bytes)) {
                            ++undefinedMade;
                            EXPECT_FALSE(verifyCandidate(bytes, *line, mode, std::nullopt, address)) << hexBytesText(bytes);
                        }
                        if (const auto d = X86InstructionDecoder(bytes, 0, address, mode).decode()) texts.insert(d->text());
                    }
                }
            }
        }
        for (const std::string& text : texts) {
            std::vector<CodeAssembly> candidates;
            try {
                candidates = assembler.assemble(text, address);
            } catch (const AssemblerError&) {
                continue; // texts of undefined encodings (bswap ax) have none
            }
            for (const auto& c : candidates)
                EXPECT_FALSE(undefinedBehaviour(mode, c.bytes)) << "\"" << text << "\": " << hexBytesText(c.bytes);
        }
    }
    std::printf("%zu encodings of every form, %zu of them undefined and refused\n", encodings, undefinedMade);
}
