// Every form of the 64-bit tables with and without REX.W, against GNU
// objdump: where objdump names the two differently beyond the size of a
// register or memory operand (fxsave64, sysexitq, cdqe), REX.W changes what
// the instruction does, and our two texts must differ too, so that the text
// assembles back to the instruction it came from.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "isa/x86/X86FormEncoder.h"
#include "isa/x86/X86FormIndex.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "isa/x86/X86OpcodeTables.h"
#include "TestSupport.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

// The bytes of a form, ModRM [rcx] or rcx, with or without REX.W; immediates
// and displacements come from the fill.
std::vector<Bytes> encodingsOf(const X86Form& f, bool rexW) {
    // REX counts only when it stands directly before the opcode, so 0x48 goes in after 9B and the
    // 66, F2 or F3 of the plane.
    Bytes head;
    if (f.waits) head.push_back(0x9B);
    if (f.plane == X86Form::Plane::ext66) head.push_back(0x66);
    if (f.plane == X86Form::Plane::extF2) head.push_back(0xF2);
    if (f.plane == X86Form::Plane::extF3) head.push_back(0xF3);
    if (rexW) head.push_back(0x48);
    head.insert(head.end(), f.opcode.begin(), f.opcode.end());
    bool modrm = f.modrmReg || f.modrmIsRegister || f.modrmRM;
    for (const auto& s : f.slots) modrm = modrm || x86SlotNeedsModRM(s.type);
    // Eight bytes follow every encoding, enough for a 64-bit immediate. A form that needs fewer
    // leaves the rest unread, so the length of an instruction has to come from the decoder and not
    // from the size of these bytes.
    const Bytes fill = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
    std::vector<Bytes> out;
    // The predicate byte sits after ModRM and before the fill; the decoder would otherwise take
    // the first fill byte for it.
    auto add = [&](std::optional<std::uint8_t> m) {
        Bytes b = head;
        if (m) b.push_back(*m);
        if (f.predicate) b.push_back(*f.predicate);
        b.insert(b.end(), fill.begin(), fill.end());
        out.push_back(std::move(b));
    };
    if (!modrm) {
        add(std::nullopt);
        return out;
    }
    // Fields the form leaves open become reg 2 and rm 1: (2 << 3) | 1 = 0x11 is [rcx], and with
    // 0xC0 added it is 0xD1, rcx itself.
    const int reg = f.modrmReg.value_or(2);
    const int rm = f.modrmRM.value_or(1);
    // An unset modrmIsRegister passes both tests and gives a memory and a register encoding; a set
    // one gives just its own. None of this depends on rexW, so the plain and wide lists of a form
    // match index by index.
    if (f.modrmIsRegister != true) add(std::uint8_t((reg << 3) | rm));
    if (f.modrmIsRegister != false) add(std::uint8_t(0xC0 | (reg << 3) | rm));
    return out;
}

// objdump's text without what only the operand size changes: REX and 66
// words, size words, the width of general registers, numbers.
std::string withoutOperandSize(std::string t) {
    if (const auto hash = t.find('#'); hash != std::string::npos) t.erase(hash);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The patterns are in lower case and rely on the lowering above. "add DWORD PTR [rcx],edx" and
    // "add QWORD PTR [rcx],rdx" both end as "add [gpr],gpr", while cdqe against cwde stays
    // different.
    static const std::regex prefixes(R"(\b(rex(\.[wrxb]+)?|data16)\s+)");
    static const std::regex sizes(R"(\b(byte|word|dword|fword|qword|tbyte|xmmword|oword) ptr\s*)");
    static const std::regex legacy(R"(\b[re]?(ax|bx|cx|dx|sp|bp|si|di)\b|\b(al|bl|cl|dl|spl|bpl|sil|dil)\b)");
    static const std::regex numbered(R"(\b(r(8|9|1[0-5]))[bwd]?\b)");
    static const std::regex numbers(R"(\b0x[0-9a-f]+\b)");
    static const std::regex blanks(R"(\s+)");
    t = std::regex_replace(t, prefixes, "");
    t = std::regex_replace(t, sizes, "");
    t = std::regex_replace(t, legacy, "gpr");
    t = std::regex_replace(t, numbered, "$1");
    t = std::regex_replace(t, numbers, "n");
    // Runs last, since the removals above can leave several blanks in a row.
    t = std::regex_replace(t, blanks, " ");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    return t;
}

// One encoding without and with REX.W. In both arrays index 0 belongs to plain and index 1 to
// wide; length is what our decoder consumed, without the unread fill.
struct Pair {
    Bytes plain, wide;
    std::string ours[2];
    std::size_t length[2] = {0, 0};
};

} // namespace

TEST(X86RexWOracle, formsThatRexWChangesHaveTheirOwnText) {
    ASSERT_TRUE(toolExists("objdump")) << "objdump is missing (package binutils)";
    const X86FormIndex& index = x86FormIndex(L64);
    std::vector<Pair> pairs;
    // Different forms can produce the same plain bytes; the first one to do so stands for them
    // all.
    std::set<Bytes> seen;
    for (const X86Form& f : index.forms) {
        const auto plain = encodingsOf(f, false), wide = encodingsOf(f, true);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (!seen.insert(plain[i]).second) continue;
            Pair p{plain[i], wide[i], {}, {}};
            bool both = true;
            for (int w = 0; w < 2; ++w) {
                // A pair needs both halves: if either fails to decode, the whole pair is dropped.
                const auto d = X86InstructionDecoder(w ? p.wide : p.plain, 0, 0, L64).decode();
                if (!d) { both = false; break; }
                p.ours[w] = d->text();
                p.length[w] = d->length();
            }
            if (both) pairs.push_back(std::move(p));
        }
    }
    ASSERT_GT(pairs.size(), 500u);

    TemporaryFolder dir;
    Bytes image;
    for (const Pair& p : pairs)
        for (const Bytes* b : {&p.plain, &p.wide}) {
            // Each encoding gets its own 16 bytes, padded with nop, so pair i lies in slots 2i and
            // 2i + 1. Copying stops at 15 bytes, the longest an x86 instruction may be.
            Bytes slot(16, 0x90);
            std::copy(b->begin(), b->begin() + std::ptrdiff_t(std::min<std::size_t>(b->size(), 15)), slot.begin());
            image.insert(image.end(), slot.begin(), slot.end());
        }
    writeFileBytes(dir / "forms.bin", image);
    // -z keeps objdump from skipping runs of zeros, and a width of 16 keeps all bytes of an
    // instruction on one line, which the byte count below depends on.
    const auto listing = runCommand("objdump -D -z -b binary -m i386:x86-64 -M intel --insn-width=16 " +
                                    shellQuoted((dir / "forms.bin").string()));
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::map<std::size_t, std::pair<std::size_t, std::string>> theirs; // slot: length, text
    std::istringstream in(listing.output);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::string addressText = line.substr(0, colon);
        if (addressText.find_first_not_of(" 0123456789abcdef") != std::string::npos) continue;
        const std::size_t address = std::stoull(addressText, nullptr, 16);
        // Only an instruction at the start of a slot is of interest; the others are decoded from
        // leftover fill and padding. Address 0x20 is slot 2, the plain half of pair 1.
        if (address % 16 != 0) continue;
        const auto tab = line.find('\t', colon + 2);
        if (tab == std::string::npos) continue;
        const std::string hex = line.substr(colon + 2, tab - colon - 2);
        std::size_t count = 0;
        // Counts pairs of hex digits, stepping over the second digit: "48 8b 11" gives 3.
        for (std::size_t i = 0; i + 1 < hex.size(); ++i)
            if (std::isxdigit(static_cast<unsigned char>(hex[i])) && std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
                ++count;
                ++i;
            }
        theirs[address / 16] = {count, line.substr(tab + 1)};
    }

    // Pairs that objdump reads as other instructions (another length, or
    // "(bad)") say nothing about REX.W here; the oracle test compares lengths.
    std::size_t compared = 0, otherLength = 0, renamed = 0, failures = 0;
    std::ostringstream report;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        const auto a = theirs.find(2 * i), b = theirs.find(2 * i + 1);
        if (a == theirs.end() || b == theirs.end() || a->second.first != p.length[0] || b->second.first != p.length[1] ||
            a->second.second.find("(bad)") != std::string::npos || b->second.second.find("(bad)") != std::string::npos) {
            ++otherLength;
            continue;
        }
        ++compared;
        // Equal after normalising means REX.W changed no more than a size, and our texts may then
        // be alike or not.
        if (withoutOperandSize(a->second.second) == withoutOperandSize(b->second.second)) continue;
        ++renamed;
        // Our texts are compared unnormalised, so a difference in a register or size word is
        // enough to pass.
        if (p.ours[0] != p.ours[1]) continue;
        // Every failure is counted, but the report stops after 40.
        if (++failures <= 40)
            report << "  " << hexBytesText(ByteView(p.wide.data(), p.length[1])) << " \"" << p.ours[1] << "\" is shown as "
                   << hexBytesText(ByteView(p.plain.data(), p.length[0])) << "; objdump: \"" << b->second.second << "\" / \""
                   << a->second.second << "\"\n";
    }
    std::printf("%zu form pairs: %zu compared, %zu that objdump names apart, %zu read by objdump as other instructions\n",
                pairs.size(), compared, renamed, otherLength);
    // Without this floor, a listing that could not be parsed would put every pair in otherLength
    // and the test would pass with nothing compared.
    EXPECT_GT(compared, 500u);
    EXPECT_EQ(failures, 0u) << report.str();
}
