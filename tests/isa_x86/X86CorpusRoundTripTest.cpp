// Every instruction of real code and of random bytes, in each mode: its text,
// assembled at the same address in the same mode, gives back its bytes first,
// or a first candidate of the same length with the same text. What differs
// otherwise is listed below with its reason and counted; a new difference fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "TestSupport.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;
namespace fs = std::filesystem;

namespace {

struct Sample {
    X86AddressMode mode;
    X86DecodedInstruction insn;
};

// Sweeps the code from its start: a decoded instruction moves the offset by its length, an
// undecodable byte by one, so the sweep finds its way again after data. The limit counts decoded
// instructions, not bytes. Each one is decoded at base + offset, so with base 1000h a 3-byte
// instruction at the start puts the next at 1003h.
void addListing(std::vector<Sample>& out, X86AddressMode mode, const Bytes& code, std::uint64_t base, std::size_t limit) {
    std::size_t offset = 0, added = 0;
    while (offset < code.size() && added < limit) {
        auto insn = X86InstructionDecoder(code, offset, base + offset, mode).decode();
        if (!insn) { ++offset; continue; }
        offset += insn->length();
        out.push_back({mode, std::move(*insn)});
        ++added;
    }
}

// What the assembler made of one sample. It refers to the sample and does not copy it, so the
// vector of samples must outlive it and stay unchanged meanwhile.
struct Outcome {
    const Sample& sample;
    std::vector<CodeAssembly> candidates; // empty when the text does not assemble
    std::string error;
};

bool sameText(const Outcome& o) { return !o.candidates.empty() && o.candidates[0].text == o.sample.insn.text(); }
// Looks at every candidate, not just the first. The four-iterator std::equal also compares the
// lengths, so a candidate that is merely a beginning of the bytes does not match.
bool amongCandidates(const Outcome& o) {
    const ByteView b = o.sample.insn.bytes();
    for (const auto& c : o.candidates)
        if (std::equal(c.bytes.begin(), c.bytes.end(), b.begin(), b.end())) return true;
    return false;
}

// 66 is the operand size, 67 the address size, F0 lock, F2 and F3 the repeat prefixes; the others
// are the segments es, cs, ss, ds, fs and gs in this order.
bool isLegacyPrefix(std::uint8_t b) {
    return b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x26 || b == 0x2E || b == 0x36 ||
           b == 0x3E || b == 0x64 || b == 0x65;
}

// The prefix bytes (legacy, then REX in 64-bit code) in front of an encoding.
std::vector<std::uint8_t> prefixesOf(ByteView bytes, X86AddressMode mode) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : bytes) {
        // Only 64-bit code has REX: there 66 48 89 C0 yields 66 48, while in 32-bit code 48 is an
        // instruction itself and the scan ends before it.
        if (isLegacyPrefix(b) || (mode == L64 && (b & 0xF0) == 0x40)) out.push_back(b);
        else break;
        // A REX counts only directly in front of the opcode, so nothing after it is a prefix.
        if ((b & 0xF0) == 0x40 && mode == L64) break;
    }
    return out;
}

// Whether a 66 has nothing to size: byte and x87 operands, fixed-size forms
// (arpl), no operands at all; never a branch or a name that shows a size.
bool operandSizeFree(const X86DecodedInstruction& insn) {
    if (insn.branchKind() != BranchKind::none || insn.shownMnemonic() != insn.mnemonic()) return false;
    // Its operands are words in every encoding; the size checks below would take them for sized
    // ones.
    if (insn.mnemonic() == "arpl") return true;
    // The port number in DX is a word whatever the operand size.
    const bool port = insn.mnemonic() == "in" || insn.mnemonic() == "out" || insn.mnemonic() == "ins" || insn.mnemonic() == "outs";
    // Any operand whose width a 66 could change, or whose register file it could select, ends the
    // search with false. An instruction without operands passes through to true.
    for (const auto& op : insn.operands()) {
        if (const auto* r = op.as<X86Operand::Reg>(); r && r->sizeBytes != 1 && !(port && r->number == 2 && r->sizeBytes == 2))
            return false;
        if (const auto* m = op.as<X86Operand::Mem>(); m && m->operand.sizeBytes > 1 && !m->operand.isFloatPtr &&
                                                      !insn.mnemonic().starts_with("f"))
            return false;
        if (const auto* i = op.as<X86Operand::Imm>(); i && i->sizeBytes > 1) return false;
        if (op.as<X86Operand::Xmm>() || op.as<X86Operand::Mmx>() || op.as<X86Operand::Seg>()) return false;
    }
    return true;
}

// Gives the segment its usual register number, es 0 to gs 5, and -1 for any other byte, so callers
// test for >= 0 before they use it.
int segmentOfPrefix(std::uint8_t b) {
    switch (b) {
    case 0x26: return 0;
    case 0x2E: return 1;
    case 0x36: return 2;
    case 0x3E: return 3;
    case 0x64: return 4;
    case 0x65: return 5;
    default: return -1;
    }
}

// Instructions whose implicit operands a prefix moves: the address size of
// their (e/r)si, (e/r)di, (e/r)bx or counter, and for some the segment of the
// operand that ds addresses. Such a prefix is never idle.
bool addressSizeMovesImplicitOperand(const X86DecodedInstruction& insn) {
    const std::string_view m = insn.mnemonic();
    // The missing operand separates the string instructions from others whose names begin alike,
    // such as the SSE movsd and cmpsd or movsx, which show theirs.
    const bool string = insn.operands()[0].isNone() &&
                        (m.starts_with("movs") || m.starts_with("cmps") || m.starts_with("lods") || m.starts_with("stos") ||
                         m.starts_with("scas") || m == "xlat");
    return string || m == "loop" || m == "loopz" || m == "loopnz" || (m.starts_with("j") && m.ends_with("cxz")) ||
           m == "maskmovq" || m == "maskmovdqu" || m == "monitor";
}
bool segmentMovesImplicitOperand(const X86DecodedInstruction& insn, int segment) {
    const std::string_view m = insn.mnemonic();
    if (segment == 3) return false; // ds is theirs anyway
    // stos and scas are left out here, unlike above: they address only es:(e/r)di, which no prefix
    // can move to another segment.
    const bool source = insn.operands()[0].isNone() &&
                        (m.starts_with("movs") || m.starts_with("cmps") || m.starts_with("lods") || m == "xlat");
    return source || m == "maskmovq" || m == "maskmovdqu" || m == "monitor";
}

// The candidate leaves out only prefixes that change nothing here: a segment
// the memory operand does not use (none shown) and no implicit operand takes,
// an address size without memory or implicit operands, REX bits that select
// nothing the text shows, a repeated prefix, or a 66 with nothing to size.
bool dropsOnlyIdlePrefixes(const Outcome& o) {
    const X86DecodedInstruction& insn = o.sample.insn;
    const X86AddressMode mode = o.sample.mode;
    const auto kept = prefixesOf(insn.bytes(), mode);
    // Each prefix of the candidate is struck from this copy, so what remains is what the candidate
    // dropped: 2E 66 against 66 leaves 2E. A prefix that only the candidate has ends the check
    // with false.
    auto ours = kept;
    const auto theirs = prefixesOf(ByteView(o.candidates[0].bytes.data(), o.candidates[0].bytes.size()), mode);
    for (std::uint8_t b : theirs) {
        auto at = std::find(ours.begin(), ours.end(), b);
        // A REX also matches one that has all of its bits and more: 48 is covered by 4A, as 48 &
        // ~4A is 0, but 4C is not covered by 48, since bit 04 is left over.
        if (at == ours.end() && mode == L64 && (b & 0xF0) == 0x40)  // fewer REX bits
            at = std::find_if(ours.begin(), ours.end(), [&](std::uint8_t x) { return (x & 0xF0) == 0x40 && (b & ~x) == 0; });
        if (at == ours.end()) return false;
        ours.erase(at);
    }
    // With the same prefixes in the same order the difference lies elsewhere in the encoding, and
    // this excuse must not cover it. A changed order or a smaller REX goes on and is accepted.
    if (ours.empty() && theirs.size() == kept.size() && std::equal(theirs.begin(), theirs.end(), kept.begin())) return false;
    const auto& memory = insn.memoryReference();
    for (std::uint8_t b : ours) {
        // Counted in the original prefixes, because one of the pair may already have been struck
        // from ours.
        const bool repeated = std::count(kept.begin(), kept.end(), b) > 1;
        const int segment = segmentOfPrefix(b);
        // 64-bit code ignores overrides of es, cs, ss and ds; only fs and gs still have an effect
        // there.
        const bool segmentInEffect = segment >= 4 || (segment >= 0 && mode != L64);
        // An override shown with the memory operand, or one that moves an implicit operand, does
        // not pass here and is left to the tests below.
        if (segment >= 0 && (!memory || memory->segmentOverride != segment) &&
            !(segmentInEffect && segmentMovesImplicitOperand(insn, segment)))
            continue;
        if (b == 0x67 && !memory && !addressSizeMovesImplicitOperand(insn)) continue;
        if (mode == L64 && (b & 0xF0) == 0x40) continue;
        if (b == 0x66 && (insn.mnemonic() == "nop" || operandSizeFree(insn))) continue;
        if (repeated) continue;
        return false;
    }
    return true;
}

// Sorted, so the order does not matter, but the number of each prefix does.
bool samePrefixes(const Outcome& o) {
    auto a = prefixesOf(o.sample.insn.bytes(), o.sample.mode);
    auto b = prefixesOf(ByteView(o.candidates[0].bytes.data(), o.candidates[0].bytes.size()), o.sample.mode);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool isShortBranch(const X86DecodedInstruction& insn) {
    const ByteView b = insn.bytes();
    // Protected mode is passed on purpose of the scan: only legacy prefixes are skipped, and with
    // a REX in front the byte tested is the REX itself, so the answer is false.
    const std::uint8_t opcode = b[prefixesOf(b, X86AddressMode::protected32).size()];
    // 70 to 7F are the conditional jumps, E0 to E3 the loop forms and jcxz, EB the short jmp; each
    // ends in a one-byte displacement.
    return (opcode >= 0x70 && opcode <= 0x7F) || (opcode >= 0xE0 && opcode <= 0xE3) || opcode == 0xEB;
}

// Differences the assembler intends. Each counts how many it excused; more
// than recorded is a new difference, none at all a stale entry.
struct Excuse {
    const char* what;
    std::function<bool(const Outcome&)> applies;
    const char* reason;
    // These counts belong to exactly this corpus. Another library build, compiler output, seed,
    // base or limit shifts them, and so does a change in the order of the list.
    std::size_t recorded;
};

bool shorterWithSameText(const Outcome& o) {
    return sameText(o) && o.candidates[0].bytes.size() < o.sample.insn.length();
}

// The order matters: the test charges a difference to the first entry that applies, so an earlier,
// broader one takes cases from those after it. A predicate also sees outcomes without candidates
// and has to check for that before it reads the first one.
const std::vector<Excuse>& excuses() {
    static const std::vector<Excuse> list = {
        {"a shorter encoding of the same text", [](const Outcome& o) { return shorterWithSameText(o) && amongCandidates(o); },
         "the candidates are sorted by length; the bytes themselves are among them", 473},
        {"prefixes that change nothing", [](const Outcome& o) { return shorterWithSameText(o) && dropsOnlyIdlePrefixes(o); },
         "the text does not show them and the assembler does not write them", 2951},
        {"a rip-relative operand reached from a shorter encoding",
         [](const Outcome& o) {
             // The texts differ here, so sameText cannot be used. The displacement counts from the
             // end of the instruction: at 1000h, 7 bytes with displacement 10h reach 1017h, and 6
             // bytes need 11h for the same place.
             const auto& m = o.sample.insn.memoryReference();
             return m && m->isRipRelative && !o.candidates.empty() &&
                    o.candidates[0].bytes.size() < o.sample.insn.length() && dropsOnlyIdlePrefixes(o);
         },
         "without the idle prefix the displacement that reaches the same memory is another (shown in the candidate's text)", 12},
        {"bswap of a 16-bit register",
         [](const Outcome& o) { return o.candidates.empty() && o.sample.insn.fields().undefinedResult; },
         "the processor leaves the result undefined; the assembler offers no encoding of it", 2},
        {"an address encoding longer than needed",
         [](const Outcome& o) { return shorterWithSameText(o) && o.sample.insn.memoryReference() && samePrefixes(o); },
         "a SIB byte without index or a displacement wider than its value; the assembler writes the shortest", 192},
        {"sal (shift group, ModRM.reg 6)",
         [](const Outcome& o) {
             std::string text = o.sample.insn.text();
             const auto at = text.find("sal ");
             // The npos check has to come before the replace below, which would throw at that
             // position.
             if (o.sample.insn.mnemonic() != "sal" || o.candidates.empty() || at == std::string::npos) return false;
             return o.candidates[0].text == text.replace(at, 3, "shl");
         },
         "the undocumented alias of shl; the assembler writes the shl encoding (ModRM.reg 4)", 256},
        {"82 (a copy of 80)",
         [](const Outcome& o) {
             const ByteView b = o.sample.insn.bytes();
             return shorterWithSameText(o) && b[prefixesOf(b, o.sample.mode).size()] == 0x82;
         },
         "the assembler offers the 80 group and the accumulator forms only", 8},
        {"a short branch with a prefix",
         [](const Outcome& o) {
             if (!isShortBranch(o.sample.insn)) return false;
             // No candidate at all is excused only outside 16-bit code and only when 66 is the
             // first byte.
             if (o.candidates.empty()) return o.sample.mode != R16 && o.sample.insn.bytes()[0] == 0x66;
             // Either direction counts: shorter when just the prefix goes, longer when a near form
             // comes first.
             return sameText(o) && o.candidates[0].bytes.size() != o.sample.insn.length();
         },
         "without the prefix the rel8 of the same target is another value, or out of reach so that a near form comes first; "
         "in 16-bit code a 66 changes only the wrap at 64 KiB; jcxz with 66 reaches a target cut to 16 bits that no "
         "other form reaches (its name shows no operand size)", 4},
        {"a 16-bit absolute address in 32-bit code (67 with moffs)",
         [](const Outcome& o) {
             // With 67 the opcode is followed by a 2-byte address, 4 bytes in all; without it by a
             // 4-byte one, 5 in all. This is why the candidate is longer here.
             return sameText(o) && o.sample.mode == P32 && o.candidates[0].bytes.size() > o.sample.insn.length() &&
                    o.sample.insn.memoryReference() && !o.sample.insn.memoryReference()->base && !o.sample.insn.memoryReference()->index;
         },
         "the assembler writes an absolute address at the mode's address size", 2},
    };
    return list;
}

// Gathers the samples from a system library, a fixture built in several modes, and random bytes. A
// failed step sets error and the rest still runs, so the caller must check error before it trusts
// the samples; a later failure overwrites an earlier one.
std::vector<Sample> corpus(const fs::path& dir, std::string& error) {
    std::vector<Sample> samples;
    // Success is judged by the output file and not by the exit code: without one the result is
    // empty.
    auto textOf = [&](const fs::path& object) {
        const fs::path raw = dir / (object.filename().string() + ".text");
        runCommand("objcopy -O binary --only-section=.text " + shellQuoted(object.string()) + " " + shellQuoted(raw.string()) +
                   " 2>/dev/null");
        return fs::exists(raw) ? readFileBytes(raw) : Bytes{};
    };
    const fs::path library = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    const Bytes libz = textOf(library);
    if (libz.empty()) error = "no .text in " + library.string();
    addListing(samples, L64, libz, 0x10000, 20000);
    // Code linked low: conditional branches to targets below 64 KiB.
    addListing(samples, L64, libz, 0x1000, 20000);
    const std::string source = std::string(KX_FIXTURE_DIR) + "/isa_x86/sample.c";
    const std::pair<const char*, X86AddressMode> builds[] = {
        {"-m32 -O2", P32}, {"-m32 -Os -msse2 -mfpmath=sse", P32}, {"-m16 -O2", R16}, {"-m64 -O1", L64}};
    int n = 0;
    for (const auto& [flags, mode] : builds) {
        const fs::path object = dir / ("sample" + std::to_string(n++) + ".o");
        if (runCommand(std::string("clang-14 ") + flags + " -ffreestanding -fno-stack-protector -c " + shellQuoted(source) +
                       " -o " + shellQuoted(object.string()))
                .exitCode != 0) {
            error = std::string("clang-14 failed: ") + flags;
            continue;
        }
        const Bytes text = textOf(object);
        addListing(samples, mode, text, 0x401000, 100000);
        // The second base puts the same code below 64 KiB, where a target cut to 16 bits is no
        // different. 16-bit code is listed once.
        if (mode != R16) addListing(samples, mode, text, 0x1000, 100000);
    }
    // Random bytes from a fixed seed, at an address above 64 KiB so that a
    // target cut to 16 bits shows, and at 1000h, where a 16-bit target reaches
    // as far as a full one.
    std::mt19937 random(0x5EED);
    for (auto mode : {R16, P32, L64}) {
        Bytes bytes(60000);
        // Takes the low byte of each draw directly. The standard fixes the sequence of mt19937 but
        // not that of its distributions, so the bytes are the same with every standard library.
        for (auto& b : bytes) b = std::uint8_t(random());
        addListing(samples, mode, bytes, mode == R16 ? 0x1000 : 0x401000, 15000);
        if (mode != R16) addListing(samples, mode, bytes, 0x1000, 15000);
    }
    return samples;
}

} // namespace

TEST(X86CorpusRoundTrip, shownTextsAssembleToTheirBytes) {
    ASSERT_TRUE(toolExists("clang-14") && toolExists("objcopy")) << "clang-14 and objcopy (binutils) are needed";
    TemporaryFolder dir;
    std::string error;
    const std::vector<Sample> samples = corpus(dir.path(), error);
    ASSERT_TRUE(error.empty()) << error;
    // Keeps the test from passing on a corpus that has shrunk to little or nothing.
    ASSERT_GT(samples.size(), 50000u);

    // One counter for each excuse, at the same index as in excuses().
    std::vector<std::size_t> excused(excuses().size());
    std::size_t exact = 0, sameLength = 0, failures = 0, ripRelative = 0;
    std::ostringstream report;
    for (const Sample& s : samples) {
        Outcome o{s, {}, {}};
        const std::string text = s.insn.text();
        // As the patch sheet assembles the line in place of its instruction.
        const X86Assembler assembler(s.mode, std::nullopt, {}, int(s.insn.length()));
        // An error is no failure yet: it leaves the candidates empty, and the excuses below
        // decide.
        try {
            o.candidates = assembler.assemble(text, s.insn.address());
        } catch (const AssemblerError& e) {
            o.error = e.message();
        }
        const ByteView b = s.insn.bytes();
        // This check stands before the comparison of bytes, whose continue would otherwise skip it
        // for exact matches.
        if (const auto& m = s.insn.memoryReference(); m && m->isRipRelative) {
            // Every candidate reads the memory the instruction reads.
            ++ripRelative;
            for (const auto& c : o.candidates) {
                const auto again = X86InstructionDecoder(c.bytes, 0, s.insn.address(), s.mode).decode();
                // A candidate that does not decode, or has no memory operand, gives no address and
                // so differs from a resolved one.
                const auto reads = again && again->memoryReference() ? again->memoryReference()->resolvedAddress : std::nullopt;
                if (reads == m->resolvedAddress) continue;
                // Every failure is counted but only the first 40 are written out. Each wrong
                // candidate counts by itself, and its sample can still count as exact below.
                if (++failures <= 40)
                    report << "  " << hexBytesText(b) << " \"" << text << "\" has the candidate " << hexBytesText(c.bytes) << " \""
                           << c.text << "\" that reads other memory\n";
            }
        }
        if (!o.candidates.empty()) {
            const Bytes& first = o.candidates[0].bytes;
            if (std::equal(first.begin(), first.end(), b.begin(), b.end())) { ++exact; continue; }
            if (first.size() == b.size() && o.candidates[0].text == text) { ++sameLength; continue; }
        }
        bool known = false;
        // Stops at the first excuse that applies, so no sample is counted under two.
        for (std::size_t k = 0; k < excuses().size() && !known; ++k)
            if (excuses()[k].applies(o)) { ++excused[k]; known = true; }
        if (known) continue;
        if (++failures <= 40) {
            report << "  " << modeName(s.mode) << " " << hexBytesText(s.insn.bytes()) << " \"" << text << "\" -> ";
            if (o.candidates.empty()) report << "error: " << o.error << "\n";
            else report << hexBytesText(o.candidates[0].bytes) << " \"" << o.candidates[0].text << "\"\n";
        }
    }
    std::printf("%zu instructions: %zu give their bytes back first, %zu a first candidate of their length and text; "
                "%zu rip-relative, every candidate checked by the memory it reads\n",
                samples.size(), exact, sameLength, ripRelative);
    for (std::size_t k = 0; k < excuses().size(); ++k) {
        std::printf("excused: %6zu of %6zu recorded  %s (%s)\n", excused[k], excuses()[k].recorded, excuses()[k].what,
                    excuses()[k].reason);
        // Fewer than recorded passes as long as one is left; more than recorded, or none, fails.
        EXPECT_LE(excused[k], excuses()[k].recorded) << "new differences under \"" << excuses()[k].what << "\"";
        EXPECT_GT(excused[k], 0u) << "\"" << excuses()[k].what << "\" excuses nothing any more";
    }
    EXPECT_EQ(failures, 0u) << report.str();
}
