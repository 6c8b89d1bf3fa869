// The encoding that llvm-mc chooses for a line must be among our candidates
// wherever our tables have the form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86CandidateVerifier.h"
#include "X86FormSamples.h"
#include "TestSupport.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;
namespace fs = std::filesystem;

namespace {

// Lines typed by hand beside those made for every form.
const char* const handLines[] = {
    "mov eax, 1", "mov al, -1", "add eax, 12h", "add dword ptr [eax], 1", "add byte ptr [eax], 1", "sub esp, 100h",
    "mov eax, dword ptr [ebx+ecx*4+10h]", "mov eax, dword ptr [esp+8]", "mov eax, dword ptr [ebp-4]", "lea eax, [eax+eax*2]",
    "lea esi, [esi]", "mov eax, dword ptr [12345678h]", "mov byte ptr [ebx], 0FFh", "push 1", "push 100h", "pop ebx",
    "test al, 1", "test eax, 80000000h", "xor eax, eax", "imul eax, ecx, 10", "imul eax, dword ptr [esi], 1000h",
    "shl eax, 1", "sar eax, cl", "rol byte ptr [eax], 3", "movzx eax, byte ptr [esi]", "movsx ecx, word ptr [edi+2]",
    "cmovz eax, ebx", "setnz al", "bt eax, 5", "bsf eax, ecx", "xchg eax, ecx", "xchg ecx, eax", "cdq", "cbw",
    "lock cmpxchg dword ptr [ecx], edx", "rep stosd", "repne scasb", "movd xmm0, eax", "movq xmm1, xmm2",
    "addps xmm0, xmmword ptr [eax]", "pxor mm0, mm1", "pshufd xmm0, xmm1, 1Bh", "cvtsi2sd xmm0, eax", "fld qword ptr [eax]",
    "fstp tbyte ptr [esi]", "fadd st, st(2)", "fxch st(1)", "int 21h", "in al, dx", "out 80h, al", "ret", "ret 8",
    "leave", "enter 10h, 0", "mov es, ax", "mov ax, ds", "mov cr0, eax", "mov eax, dr7", "bswap ecx", "nop", "hlt",
    "ud2", "prefetcht0 byte ptr [eax]", "prefetchnta byte ptr [eax]", "crc32 eax, byte ptr [ecx]", "popcnt eax, ecx",
    "pinsrw xmm0, eax, 3", "pextrw eax, xmm1, 2", "pmovmskb eax, xmm0", "movnti dword ptr [eax], ecx",
};

// Rewrites each number with an h suffix to the 0x form and copies everything else as it stands. In
// "mov eax, dword ptr [ebx+ecx*4+10h]" the 10h becomes 0x10, while the 4 has no suffix and stays
// decimal.
std::string toLlvmNumbers(const std::string& line) {
    // llvm-mc reads 0x... numbers; our texts write 1Fh.
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        // A digit starts a number only when no letter, digit or underscore stands before it, so
        // the 0 of xmm0 and the 2 of cvtsi2sd are left alone.
        const bool start = i == 0 || !(std::isalnum(static_cast<unsigned char>(line[i - 1])) || line[i - 1] == '_');
        if (start && std::isdigit(static_cast<unsigned char>(line[i]))) {
            std::size_t j = i;
            while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j]))) ++j;
            // The h must also end the word. The scan before it takes hex digits, not just decimal
            // ones, so that 1Bh is seen as one number.
            if (j < line.size() && (line[j] == 'h' || line[j] == 'H') &&
                (j + 1 == line.size() || !std::isalnum(static_cast<unsigned char>(line[j + 1])))) {
                // A leading zero is kept: 0FFh becomes 0x0FF, which has the same value.
                out += "0x" + line.substr(i, j - i);
                i = j + 1;
                continue;
            }
            out += line.substr(i, j - i);
            i = j;
            continue;
        }
        out.push_back(line[i++]);
    }
    return out;
}

// Looks at the first word only, so indirect forms such as "call dword ptr [eax]" count as branches
// too. The leading j covers jmp and every conditional jump.
bool isBranch(const std::string& line) {
    const std::string m = line.substr(0, line.find(' '));
    return m[0] == 'j' || m.starts_with("loop") || m == "call" || m == "jmpe" || m.starts_with("jecxz");
}

// Builds the input for one mode: the hand-typed lines, except in 16-bit mode, and the decoder's
// text for a sample of each form that can be encoded and verified. Taking the text from the
// decoder means each generated line is one that our own assembler is expected to read back.
std::vector<std::string> linesFor(X86AddressMode mode) {
    // Different forms and both register preferences can give the same text; the set keeps one of
    // each, in a fixed order.
    std::set<std::string> lines;
    if (mode != R16)
        for (const char* l : handLines) lines.insert(l);
    const X86FormIndex& index = x86FormIndex(mode);
    for (const auto& [canonical, references] : index.byName) {
        for (const auto& ref : references) {
            const X86Form& form = index.forms[ref.form];
            // An operand that may be a register or memory is sampled with either preference, which
            // can yield two different lines.
            for (bool preferRegister : {false, true}) {
                const auto parsed = sampleLine(form, ref, mode, preferRegister, 0);
                if (!parsed) continue;
                const X86FormEncoder encoder{mode, std::nullopt, form, *parsed, 0};
                // The first encoding that verifies supplies the text, and the rest are skipped. A
                // sample with none adds no line.
                for (const Bytes& bytes : encoder.encodeInForm(ref.opsize, ref.addrsize)) {
                    if (auto decoded = verifyCandidate(bytes, *parsed, mode, std::nullopt, 0)) {
                        lines.insert(decoded->text());
                        break;
                    }
                }
            }
        }
    }
    // The colon test below removes far pointers and segment overrides alike, which is why one
    // override line is added back by hand. An int3 left among the lines would be taken for a
    // separator and shift every later result by one.
    std::vector<std::string> out;
    for (const auto& l : lines)
        // int3 separates the lines in llvm-mc's input.
        if (!isBranch(l) && l.find(':') == std::string::npos && !l.starts_with("int 3") && l != "int3") out.push_back(l);
    // Lines with a segment override but no far pointer.
    out.push_back(mode == L64 ? "mov eax, dword ptr fs:[rax+8]" : "mov eax, dword ptr fs:[eax+8]");
    return out;
}

// Where llvm-mc picks an encoding that our candidates do not hold, by design,
// with the number of lines of the three modes it excuses: more is a new
// difference and fails, as does an entry that excuses none.
struct IntendedDifference {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*applies)(X86AddressMode mode, const std::string& line);
    const char* reason;
    std::size_t recorded = 0;
};

// True when a whole operand is a segment register. "mov es, ax" matches, but "mov eax, dword ptr
// fs:[eax+8]" does not, because there fs is only part of an operand.
bool mentionsSegmentRegister(const std::string& line) {
    std::stringstream words(line);
    std::string w;
    words >> w; // mnemonic
    while (std::getline(words, w, ',')) {
        while (!w.empty() && w.front() == ' ') w.erase(0, 1);
        if (w == "es" || w == "cs" || w == "ss" || w == "ds" || w == "fs" || w == "gs") return true;
    }
    return false;
}

// The first entry that applies takes the line, so where two entries overlap their order decides
// which count goes up.
const IntendedDifference differences[] = {
    {"xchg", [](X86AddressMode, const std::string& l) { return l.starts_with("xchg "); },
     "operands are compared in typed order; llvm-mc treats the two operands of xchg as interchangeable", 12},
    {"push and pop of segment registers", [](X86AddressMode, const std::string& l) {
         return (l.starts_with("push ") || l.starts_with("pop ")) && mentionsSegmentRegister(l); },
     "llvm-mc pushes and pops segment registers at 16 bits", 11},
    {"pusha, popa, pushf, popf", [](X86AddressMode, const std::string& l) { return l == "pusha" || l == "popa" || l == "pushf" || l == "popf"; },
     "these names are the 16-bit forms (pushad, pushfd, pushfq name the others); llvm-mc takes them for the default size", 4},
    {"ret and retf in 16-bit mode", [](X86AddressMode m, const std::string& l) { return m == R16 && l.starts_with("ret"); },
     "llvm-mc 14 emits the 32-bit return in 16-bit mode", 4},
    {"size letter r with 64-bit registers", [](X86AddressMode m, const std::string& l) {
         return m == L64 && (l.starts_with("pextrw r") || l.starts_with("pmovmskb r")); },
     "the table's r operands are 8 bytes only at operand size 64, which takes REX.W", 3},
    {"mov from a segment register into a 16- or 32-bit register", [](X86AddressMode, const std::string& l) {
         const auto comma = l.find(", ");
         // Only the source operand is tested. The helper discards the first word, so a mnemonic is
         // put back in front: "mov ax, ds" is passed as "mov ds" and matches, while "mov es, ax"
         // is passed as "mov ax" and does not.
         return l.starts_with("mov ") && comma != std::string::npos && mentionsSegmentRegister("mov " + l.substr(comma + 2)); },
     "llvm-mc writes 8C without 66 whichever register width is named; the candidates encode the width typed", 5},
};

// Legacy prefixes may come in any order; compare them as a set.
struct LlvmEncoding {
    // Set only when exactly one encoding was printed for the line.
    bool ok = false;
    // Empty although ok is set when the printed encoding held a byte that was not a plain number.
    Bytes bytes;
};

// Returns one entry per line, at the same index. Each line is followed by an int3, whose lone CC
// byte closes that line's group of encodings. A line that llvm-mc refuses prints no encoding, so
// its group is empty and its entry keeps ok false, while the following lines stay in step.
std::vector<LlvmEncoding> llvmEncodings(const std::string& tool, const fs::path& dir, X86AddressMode mode,
                                        const std::vector<std::string>& lines) {
    const std::string tag = mode == R16 ? "r16" : mode == P32 ? "p32" : "l64";
    const fs::path input = dir / (tag + ".s"), output = dir / (tag + ".out");
    {
        // The inner block closes the stream, so the whole input is on disk before llvm-mc reads
        // it.
        std::ofstream out(input);
        for (const auto& l : lines) out << toLlvmNumbers(l) << "\nint3\n";
    }
    const char* triple = mode == R16 ? "i386-unknown-unknown-code16" : mode == P32 ? "i386-unknown-unknown" : "x86_64-unknown-unknown";
    // Refused lines are expected, so their error messages are discarded and the command's result
    // is not used; the separator count below shows whether the output is complete.
    test::runCommand(tool + " -x86-asm-syntax=intel -show-encoding -triple=" + triple + " " + input.string() + " >" +
                     output.string() + " 2>/dev/null");
    std::ifstream in(output);
    std::vector<LlvmEncoding> result(lines.size());
    std::vector<Bytes> group;
    std::size_t index = 0;
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("# encoding: [");
        if (at == std::string::npos) continue;
        // 13 is the length of "# encoding: [", so "# encoding: [0x31,0xc0]" leaves "0x31,0xc0".
        const std::string list = line.substr(at + 13, line.find(']', at) - at - 13);
        Bytes bytes;
        bool placeholder = false;
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ',')) {
            // An item without 0x stands for a byte to be filled in by a later fixup, so the full
            // encoding is not known.
            if (item.starts_with("0x")) bytes.push_back(std::uint8_t(std::stoul(item, nullptr, 16)));
            else placeholder = true;
        }
        if (bytes == Bytes{0xCC} && !placeholder) {
            // The bound on index keeps surplus separators from writing past the end. An empty
            // group, or one with several encodings, leaves the entry not ok.
            if (index < result.size() && group.size() == 1) result[index] = {true, group[0]};
            ++index;
            group.clear();
            continue;
        }
        // An incomplete encoding still takes a place in the group, so the count of encodings for
        // the line stays right; the test then treats its empty bytes as nothing to compare.
        group.push_back(placeholder ? Bytes{} : bytes);
    }
    // This does not stop the test, but the result has one entry per line whatever the count was,
    // so the caller can still index it.
    EXPECT_EQ(index, lines.size()) << "llvm-mc output out of step";
    return result;
}

} // namespace

// For each mode, asks llvm-mc for the encoding of every line and looks for it among our
// candidates. A line ends up as not taken by llvm-mc, rejected by us, found, excused by the table
// or missing; only rejected and missing lines fail directly. The excuses are then checked against
// their recorded counts.
TEST(X86AssemblerOracle, llvmMcEncodingIsAmongTheCandidates) {
    // Version 14 is preferred because the table of differences describes what that version does,
    // and its counts depend on it.
    const std::string tool = fs::exists("/usr/bin/llvm-mc-14") ? "/usr/bin/llvm-mc-14" : fs::exists("/usr/bin/llvm-mc") ? "/usr/bin/llvm-mc" : "";
    ASSERT_FALSE(tool.empty()) << "llvm-mc is missing (package llvm-14)";
    const test::TemporaryFolder folder;
    const fs::path dir = folder.path();

    // Kept outside the mode loop because the recorded numbers are totals over the three modes.
    std::vector<std::size_t> excused(std::size(differences));
    for (auto mode : {R16, P32, L64}) {
        const char* modeName = mode == R16 ? "real16" : mode == P32 ? "protected32" : "long64";
        const auto lines = linesFor(mode);
        const auto llvm = llvmEncodings(tool, dir, mode, lines);
        const X86Assembler assembler(mode);
        std::size_t compared = 0, missing = 0, rejected = 0, llvmRejected = 0;
        std::ostringstream report;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line llvm-mc does not take (our size-named mnemonics, forms
            // it lacks) has no encoding to compare with; they are counted.
            if (!llvm[i].ok || llvm[i].bytes.empty()) {
                ++llvmRejected;
                continue;
            }
            ++compared;
            std::vector<CodeAssembly> ours;
            try {
                // Address 0 is also the address at which linesFor encoded and decoded the samples.
                ours = assembler.assemble(lines[i], 0);
            } catch (const AssemblerError&) {
                // Every line is a text of our own or typed by hand: llvm-mc takes it, so must we.
                if (++rejected <= 30) report << "  " << lines[i] << "  llvm-mc: " << hexBytesText(llvm[i].bytes) << "  ours: rejected\n";
                // A rejected line has its own counter and is not also counted as missing.
                continue;
            }
            // Both sides are sorted, so 66 F2 and F2 66 before the same opcode compare equal.
            const Bytes theirs = withSortedPrefixes(llvm[i].bytes);
            const bool found = std::any_of(ours.begin(), ours.end(), [&](const CodeAssembly& c) { return withSortedPrefixes(c.bytes) == theirs; });
            if (found) continue;
            // Excuses are looked up only after the comparison failed, so a line that matches never
            // adds to an entry's count.
            const auto* excuse = std::find_if(std::begin(differences), std::end(differences),
                                              [&](const IntendedDifference& d) { return d.applies(mode, lines[i]); });
            if (excuse != std::end(differences)) {
                ++excused[std::size_t(excuse - std::begin(differences))];
                continue;
            }
            // Every missing line is counted, but only the first 30 are written to the report.
            if (++missing <= 30) {
                report << "  " << lines[i] << "  llvm-mc: " << hexBytesText(llvm[i].bytes) << "  ours:";
                for (const auto& c : ours) report << " [" << hexBytesText(c.bytes) << "]";
                report << "\n";
            }
        }
        std::printf("%s: %zu lines, %zu compared with llvm-mc, %zu not taken by llvm-mc\n", modeName, lines.size(),
                    compared, llvmRejected);
        // Guards against an empty pass: if no encodings could be read from the output, nothing
        // would be missing or rejected either.
        EXPECT_GT(compared, 100u);
        EXPECT_EQ(missing, 0u) << modeName << ": " << compared << " lines compared\n" << report.str();
        EXPECT_EQ(rejected, 0u) << modeName << ": lines llvm-mc encodes and we reject\n" << report.str();
    }
    for (std::size_t k = 0; k < excused.size(); ++k) {
        std::printf("excused lines: %4zu of %4zu recorded  %s (%s)\n", excused[k], differences[k].recorded,
                    differences[k].what, differences[k].reason);
        // The recorded number is an upper limit, not an exact count: with 12 recorded, 13 excused
        // lines fail, 7 pass, and 0 fails the next check.
        EXPECT_LE(excused[k], differences[k].recorded) << "new differences under \"" << differences[k].what << "\"";
        EXPECT_GT(excused[k], 0u) << "\"" << differences[k].what << "\" excuses no line any more";
    }
}
