// Every form of every mode's index: encode a line made for the form, decode
// the bytes, assemble the decoded text again and get the same bytes and text.

#include <gtest/gtest.h>

#include <sstream>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86CandidateVerifier.h"
#include "isa/x86/X86FormEncoder.h"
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
