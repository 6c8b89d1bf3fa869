// Every form of every mode's index: encode a line made for the form, decode
// the bytes, assemble the decoded text again and get the same bytes and text.

#include <gtest/gtest.h>

#include <algorithm>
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
