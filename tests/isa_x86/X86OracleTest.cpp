// Compares instruction lengths and texts with two independent disassemblers,
// llvm-mc and GNU objdump, on a sweep of opcodes and on real code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <unordered_set>

#include "isa/x86/X86InstructionDecoder.h"
#include "isa/x86/X86InstructionText.h"
#include "TestSupport.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;
namespace fs = std::filesystem;

namespace {

struct Case {
    // Holds only the bytes the decoder consumed, without the filler behind them, so bytes.size()
    // is our length and the figure both tools are measured against.
    Bytes bytes;
    std::uint64_t address = 0;
    X86DecodedInstruction insn;
};

std::string hexOf(const Bytes& b) { return hexBytesText(b); }

// Immediates are compared at the width of our operand: llvm-mc shows them signed.
std::array<std::uint64_t, 3> immediateMasks(const X86DecodedInstruction& insn) {
    // Starts with full masks, so a position without a narrow immediate is not cut. Positions count
    // only operands that are present, because they must line up with the comma-separated operands
    // of the printed text.
    std::array<std::uint64_t, 3> masks{~0ULL, ~0ULL, ~0ULL};
    int position = 0;
    for (const auto& op : insn.operands()) {
        if (op.isNone()) continue;
        int size = 0;
        if (const auto* i = op.as<X86Operand::Imm>()) size = i->sizeBytes;
        if (const auto* i = op.as<X86Operand::IntLiteral>()) size = i->sizeBytes;
        // Only one- and two-byte immediates narrow the mask. For size 1 it is (1 << 8) - 1 = 0xFF,
        // so -1 from llvm-mc and 0ffh from us both become ff.
        if (size == 1 || size == 2) masks[std::size_t(position)] = (1ULL << (size * 8)) - 1;
        ++position;
        if (position == 3) break;
    }
    return masks;
}

std::string findTool(std::initializer_list<const char*> candidates) {
    // The order of the candidates is the order of preference: the first path that exists wins. An
    // empty string means none was found, and the callers test for that.
    for (const char* c : candidates)
        if (fs::exists(c)) return c;
    return {};
}

std::string readFile(const fs::path& p) {
    auto bytes = test::readFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
}

int run(const std::string& command) { return test::runCommand(command).exitCode; }

// ---------------------------------------------------------------------------
// Cases: a sweep of opcodes with ModRM, SIB, displacement and prefix variants.
// ---------------------------------------------------------------------------
class CaseSet {
public:
    explicit CaseSet(X86AddressMode mode) : mode_(mode) {}

    // Candidates that our decoder rejects are dropped here, so the comparison covers only
    // instructions that we accept.
    void add(const Bytes& candidate, std::uint64_t address = 0) {
        if (auto insn = X86InstructionDecoder(candidate, 0, address, mode_).decode()) addDecoded(std::move(*insn));
    }
    void addDecoded(X86DecodedInstruction insn) {
        // The bytes alone are the key, not the address, and the first arrival wins. Since the key
        // ends at the decoded length, a one-byte instruction such as 90 followed by many different
        // tails gives a single case.
        if (!seen_.insert(std::string(insn.bytes().begin(), insn.bytes().end())).second) return;
        Case c;
        // The bytes and the address must be read before insn is moved into the case on the next
        // lines.
        c.bytes = toBytes(insn.bytes());
        c.address = insn.address();
        c.insn = std::move(insn);
        cases_.push_back(std::move(c));
    }
    // The result refers to the set's own vector, so it must not be held while cases are still
    // being added or after the set is gone.
    std::vector<Case>& cases() { return cases_; }
    X86AddressMode mode() const { return mode_; }

private:
    X86AddressMode mode_;
    std::unordered_set<std::string> seen_;
    std::vector<Case> cases_;
};

// Every candidate is prefix + opcode + tail + filler, and the decoder decides how much of it
// belongs to the instruction. An opcode without a ModRM byte simply takes the tail as immediate
// data or ends before it.
void addSweep(CaseSet& set) {
    const X86AddressMode mode = set.mode();
    std::vector<Bytes> opcodes;
    // The one-byte opcodes have to be the first 256 elements, because the loop below recognises
    // them by their index alone.
    for (int op = 0; op < 256; ++op) opcodes.push_back({std::uint8_t(op)});
    for (int b = 0; b < 256; ++b) {
        opcodes.push_back({0x0F, std::uint8_t(b)});
        opcodes.push_back({0x66, 0x0F, std::uint8_t(b)});
        opcodes.push_back({0xF2, 0x0F, std::uint8_t(b)});
        opcodes.push_back({0xF3, 0x0F, std::uint8_t(b)});
        opcodes.push_back({0x0F, 0x38, std::uint8_t(b)});
        opcodes.push_back({0x66, 0x0F, 0x38, std::uint8_t(b)});
        opcodes.push_back({0xF2, 0x0F, 0x38, std::uint8_t(b)});
        opcodes.push_back({0x0F, 0x3A, std::uint8_t(b)});
        opcodes.push_back({0x66, 0x0F, 0x3A, std::uint8_t(b)});
    }
    // ModRM tails: every register form, and memory forms with SIB and displacements.
    std::vector<Bytes> tails;
    // C0 to FF have mod 3, which gives 64 tails with every pair of reg and rm.
    for (int m = 0xC0; m <= 0xFF; ++m) tails.push_back({std::uint8_t(m)});
    const Bytes memoryForms[] = {{0x00}, {0x04, 0x88}, {0x04, 0x25}, {0x05}, {0x44, 0x24}, {0x81}, {0x46}, {0x06}, {0x4C, 0x5D}};
    for (int reg = 0; reg < 8; ++reg)
        for (const Bytes& f : memoryForms) {
            Bytes t = f;
            // Puts reg into bits 3 to 5 of the ModRM byte and leaves mod and rm alone: 0x44 with
            // reg 3 becomes 0x44 | 0x18 = 0x5C. Nine forms times eight reg values add 72 tails,
            // 136 in all.
            t[0] = std::uint8_t(t[0] | (reg << 3));
            tails.push_back(t);
        }
    // These twelve bytes supply the displacement and immediate an opcode may ask for. What the
    // instruction does not need is cut off, since a case keeps only the decoded bytes.
    const Bytes fill = {0x11, 0xF2, 0x33, 0x84, 0x55, 0x16, 0x77, 0x08, 0x99, 0x1A, 0x3B, 0x5C};
    // The empty prefix must stay first: the step below treats p == 0 as the case without a prefix
    // and samples it far more densely.
    std::vector<Bytes> prefixes = {{}, {0x66}, {0x67}, {0xF0}, {0x2E}, {0x64}, {0xF3}, {0xF2}, {0x66, 0x66}, {0x67, 0x67}};
    if (mode == L64) {
        // REX prefixes exist only in 64-bit code; in the other modes 40 to 4F are inc and dec. The
        // values set W, B, X and R one at a time, then all four, then none.
        for (std::uint8_t rex : {0x48, 0x41, 0x42, 0x44, 0x4F, 0x40}) prefixes.push_back({rex});
        prefixes.push_back({0x66, 0x48});
        prefixes.push_back({0xF3, 0x48});
        prefixes.push_back({0x66, 0x41});
    }
    for (std::size_t o = 0; o < opcodes.size(); ++o) {
        const Bytes& op = opcodes[o];
        // One-byte and plain 0F opcodes get every tail; the prefixed planes a thinned set.
        const bool mainMap = o < 256 || (op.size() == 2 && op[0] == 0x0F && op[1] != 0x38 && op[1] != 0x3A);
        for (std::size_t p = 0; p < prefixes.size(); ++p) {
            // With 136 tails, an unprefixed main opcode gets all of them and another opcode every
            // third, which is 46. Behind a prefix the steps of 11 and 23 leave 13 and 6 tails,
            // which keeps the product of prefixes, opcodes and tails manageable.
            const std::size_t step = p == 0 ? (mainMap ? 1 : 3) : (mainMap ? 11 : 23);
            for (std::size_t t = 0; t < tails.size(); t += step) {
                Bytes b = prefixes[p];
                b.insert(b.end(), op.begin(), op.end());
                b.insert(b.end(), tails[t].begin(), tails[t].end());
                b.insert(b.end(), fill.begin(), fill.end());
                set.add(b);
            }
        }
    }
}

// Decodes code from start to end as one run of instructions. The limit counts decoded
// instructions, including those that the set then drops as duplicates, so fewer than limit new
// cases may result.
void addListing(CaseSet& set, const Bytes& code, std::uint64_t base, std::size_t limit) {
    std::size_t offset = 0;
    std::size_t added = 0;
    while (offset < code.size() && added < limit) {
        auto insn = X86InstructionDecoder(code, offset, base + offset, set.mode()).decode();
        // Data or an unknown opcode in the code costs one byte, after which decoding is tried
        // again. Without the step the loop would never end.
        if (!insn) { ++offset; continue; }
        // The length has to be taken before insn is moved into the set.
        offset += insn->length();
        set.addDecoded(std::move(*insn));
        ++added;
    }
}

// ---------------------------------------------------------------------------
// What the comparisons know about one case.
// ---------------------------------------------------------------------------
struct CaseInfo {
    X86AddressMode mode;
    // A reference, not a copy: a CaseInfo is valid only as long as the decoded instruction it
    // describes.
    const X86DecodedInstruction& insn;
    Bytes opcode;            // opcode bytes after the prefixes: xx, 0F xx or 0F 38/3A xx
    bool mandatory66 = false; // 66 selected the 66 0F plane
    bool rexW = false;
    bool hasMemory = false;
    bool hasRex = false;
    bool hasFsGsAndLegacySegment = false;

    // The whole opcode must match in length and value, so {0xF6} covers the one-byte F6 but not 0F
    // F6.
    bool opcodeIs(std::initializer_list<int> bytes) const {
        return std::equal(opcode.begin(), opcode.end(), bytes.begin(), bytes.end(),
                          [](std::uint8_t a, int b) { return a == b; });
    }
    bool mnemonicIn(std::initializer_list<const char*> names) const {
        for (const char* n : names)
            if (insn.mnemonic() == n) return true;
        return false;
    }
};

CaseInfo describe(X86AddressMode mode, const X86DecodedInstruction& insn) {
    // The initialisers go by position and must follow the order of the fields in CaseInfo. A field
    // added in the middle would shift them.
    CaseInfo info{mode, insn, {}, false, false, insn.memoryReference().has_value(), false, false};
    bool fsgs = false, legacySegment = false;
    const ByteView b = insn.bytes();
    std::size_t i = 0;
    bool has66 = false, hasRep = false;
    // Walks over the prefix bytes until the first byte that is none. For 66 48 0F AE in 64-bit
    // mode it sees 66, then REX.W, and stops at 0F, so the opcode becomes 0F AE with rexW and
    // mandatory66 set.
    while (i < b.size()) {
        const std::uint8_t x = b[i];
        if (x == 0x66) has66 = true;
        else if (x == 0xF2 || x == 0xF3) hasRep = true;
        else if (x == 0x26 || x == 0x2E || x == 0x36 || x == 0x3E) legacySegment = true;
        else if (x == 0x64 || x == 0x65) fsgs = true;
        else if (x == 0x67 || x == 0xF0) {
        } else if (mode == L64 && (x & 0xF0) == 0x40) {
            // W is bit 3, so 48 sets it and 41 does not. The scan ends after this byte because a
            // REX prefix counts only directly before the opcode.
            info.rexW = (x & 8) != 0;
            info.hasRex = true;
            ++i;
            break;
        } else break;
        ++i;
    }
    info.hasFsGsAndLegacySegment = mode == L64 && fsgs && legacySegment;
    if (i < b.size()) {
        info.opcode.push_back(b[i]);
        if (b[i] == 0x0F && i + 1 < b.size()) {
            info.opcode.push_back(b[i + 1]);
            if ((b[i + 1] == 0x38 || b[i + 1] == 0x3A) && i + 2 < b.size()) info.opcode.push_back(b[i + 2]);
            // F2 and F3 take priority over 66 in choosing the plane, so 66 selects it only when
            // neither is present. This is set for 0F opcodes alone; before a one-byte opcode 66 is
            // just an operand-size prefix.
            info.mandatory66 = has66 && !hasRep;
        }
    }
    return info;
}

// ---------------------------------------------------------------------------
// Differences that the decoder intends, in one place. Each names the
// instructions it covers, why the other tool disagrees and how many
// differences of the corpus it excuses (lengths: llvm-mc and objdump each
// count). A difference beyond that figure is a new one and fails, as does an
// entry that excuses nothing; every entry's count is printed.
// ---------------------------------------------------------------------------
struct IntendedDecodeDifference {
    const char* what;
    // A plain function pointer, so the lambdas in the lists cannot capture anything; all they know
    // about a case has to come from CaseInfo.
    bool (*applies)(const CaseInfo&);
    const char* reason;
    // The figure is the sum over the 16-, 32- and 64-bit runs, since the counts are added up
    // before they are checked. It is an upper limit and depends on the corpus, so a change to the
    // sweep can move it.
    std::size_t recorded = 0;
};

bool isShift(const std::string& m) {
    return m == "rol" || m == "ror" || m == "rcl" || m == "rcr" || m == "shl" || m == "shr" || m == "sal" || m == "sar";
}

// True for a two-byte 0F opcode behind a selecting 66, unless the mnemonic or the opcode range is
// one of those with a 66 form of its own. For example 66 0F AE passes, while 66 0F 6F and
// everything from 66 0F D0 up do not.
bool plane66CopiesPlainEntry(const CaseInfo& c) {
    // The 66 0F map copies the map without prefix apart from its own entries.
    return c.mandatory66 && c.opcode.size() == 2 && c.opcode[1] != 0x38 && c.opcode[1] != 0x3A &&
           !c.mnemonicIn({"psrlw", "psraw", "psllw", "psrld", "psrad", "pslld", "psrlq", "psllq", "psrldq", "pslldq",
                          "movdqa", "pshufd", "pmovmskb", "pinsrw", "pextrw", "movd"}) &&
           !(c.opcode[1] >= 0x60 && c.opcode[1] <= 0x6F) && !(c.opcode[1] >= 0xD0);
}

bool sse66In16BitMode(const CaseInfo& c) { return c.mode == R16 && c.mandatory66; }

bool operandSize66ShowsOrCuts(const CaseInfo& c) {
    // A shown name that differs from the table's mnemonic is enough in any mode. The rest is for
    // branches, whose name may stay the same while 66 changes the target.
    if (c.insn.shownMnemonic() != c.insn.mnemonic()) return true;
    const ByteView b = c.insn.bytes();
    // In 16-bit code the default operand size is already 16 bits, so 66 does not cut the target
    // there and the difference is not excused.
    if (c.mode == R16 || std::find(b.begin(), b.end(), 0x66) == b.end()) return false;
    return std::any_of(c.insn.operands().begin(), c.insn.operands().end(),
                       [](const X86Operand& op) { return op.as<X86Operand::BranchTarget>() != nullptr; });
}

// The first entry that applies takes the count, so the order matters where two overlap. Moving an
// entry shifts counts between them and makes the recorded figures wrong. A case on which both
// tools disagree counts twice.
const IntendedDecodeDifference lengthDifferences[] = {
    {"prefetch, prefetchw (0F 0D)", [](const CaseInfo& c) { return c.mnemonicIn({"prefetch", "prefetchw"}); },
     "the table's Eb operand allows a register and every ModRM.reg; llvm-mc knows some reg values with memory only", 1286},
    {"mov with control and debug registers and a memory ModRM byte", [](const CaseInfo& c) { return c.opcode.size() == 2 && c.opcode[0] == 0x0F && c.opcode[1] >= 0x20 && c.opcode[1] <= 0x23; },
     "the register is taken from ModRM.rm whatever the mod, as the processor does; llvm-mc needs mod 3", 1919},
    {"smi (F1) after a prefix", [](const CaseInfo& c) { return c.insn.mnemonic() == "smi"; }, "llvm-mc rejects F1 after a prefix", 61},
    {"bound (62)", [](const CaseInfo& c) { return c.insn.mnemonic() == "bound"; }, "llvm-mc takes 62 for an EVEX prefix for some ModRM bytes", 67},
    {"fwait after REX", [](const CaseInfo& c) { return c.insn.mnemonic() == "fwait" && c.hasRex; }, "objdump shows the REX byte as an instruction of its own", 9},
    {"0F 19-1E, 0F 18 /4-7 (hint nops)", [](const CaseInfo& c) { return c.opcode.size() == 2 && c.opcode[0] == 0x0F && c.opcode[1] >= 0x18 && c.opcode[1] <= 0x1E && c.insn.mnemonic() == "nop"; },
     "reserved no-operations: llvm-mc 14 rejects them, objdump takes 0F 1A/1B as MPX", 7294},
    {"test F6 /1, F7 /1", [](const CaseInfo& c) { return c.mnemonicIn({"test"}) && (c.opcodeIs({0xF6}) || c.opcodeIs({0xF7})); },
     "the table lists test also at ModRM.reg 1 (an alias of reg 0) that llvm-mc rejects", 246},
    {"sal (shift group reg 6)", [](const CaseInfo& c) { return c.insn.mnemonic() == "sal"; },
     "the table lists sal at ModRM.reg 6 (an alias of shl) that llvm-mc rejects", 716},
    {"movlpd, movhpd with a register", [](const CaseInfo& c) { return c.mnemonicIn({"movlpd", "movhpd"}) && !c.hasMemory; },
     "the table allows a register operand (Wq)", 532},
    {"psrldq, pslldq without 66", [](const CaseInfo& c) { return c.mnemonicIn({"psrldq", "pslldq"}) && !c.mandatory66; },
     "groups 19 to 21 are shared by the planes without prefix and with 66, so these decode with an MMX register", 96},
    {"66 0F entries copied from the plane without prefix", [](const CaseInfo& c) { return plane66CopiesPlainEntry(c); },
     "the 66 0F map is the map without prefix plus its own entries; other tools reject 66 on instructions without a 66 form", 2245},
    {"lfence, mfence, sfence with ModRM.rm other than 0", [](const CaseInfo& c) { return c.mnemonicIn({"lfence", "mfence", "sfence"}); },
     "the table accepts every rm for the fences; objdump only rm 0", 63},
    {"setalc (D6)", [](const CaseInfo& c) { return c.insn.mnemonic() == "setalc"; }, "objdump does not decode D6", 222},
    {"jmpe (0F B8)", [](const CaseInfo& c) { return c.insn.mnemonic() == "jmpe"; }, "the IA-64 jump is known to neither tool", 1338},
    {"mov to and from test registers (0F 24, 0F 26)", [](const CaseInfo& c) { return c.opcodeIs({0x0F, 0x24}) || c.opcodeIs({0x0F, 0x26}); },
     "test registers exist only up to the 486; llvm-mc rejects them", 1800},
    {"66-prefixed SSE forms in 16-bit mode", sse66In16BitMode,
     "llvm-mc in 16-bit mode takes 66 before 0F as an operand-size prefix instead of selecting the 66 0F plane", 5029},
};

// Consulted only when llvm-mc agrees on the length but not on the text. Here too the first match
// counts: a 66 0F form in 16-bit mode falls under the first entry even where the copied-plane
// entry also applies.
const IntendedDecodeDifference textDifferences[] = {
    {"66-prefixed SSE forms in 16-bit mode", sse66In16BitMode, "llvm-mc in 16-bit mode does not select the 66 0F plane", 12795},
    {"relative and far branches, enter and leave with 66", operandSize66ShowsOrCuts,
     "the name shows the operand size that 66 gives and a 16-bit size cuts the target to 16 bits (as objdump does); llvm-mc ignores 66 here", 5917},
    {"66 0F entries copied from the plane without prefix", plane66CopiesPlainEntry,
     "the 66 0F map repeats the plain entries (llvm-mc: clflushopt, tpause and other 66 forms)", 555},
    {"0F 1C /0", [](const CaseInfo& c) { return c.insn.mnemonic() == "nop"; }, "hint no-operations keep the table's name (llvm-mc: cldemote)", 44},
    {"size letter r with REX.W", [](const CaseInfo& c) { return c.rexW && c.mnemonicIn({"pinsrw", "pextrw", "pextrb", "extractps", "pmovmskb", "movmskps", "movmskpd"}); },
     "the table's r operands are 8 bytes at operand size 64", 51},
    {"vmread, vmwrite in 16-bit mode", [](const CaseInfo& c) { return c.mode == R16 && c.mnemonicIn({"vmread", "vmwrite"}); },
     "the table's Ev(d64) and Gv(d64) operands follow the operand size", 378},
    {"cbw, cwd in 16-bit mode", [](const CaseInfo& c) { return c.mode == R16 && c.mnemonicIn({"cbw", "cwd"}); },
     "llvm-mc 14 names 98 and 99 by the 32-bit operand size in 16-bit mode", 20},
    {"indirect near call and jmp with 66", [](const CaseInfo& c) { return c.mode == L64 && (c.opcodeIs({0xFF})) && c.mnemonicIn({"call", "jmp", "push"}); },
     "the operand is 16-bit with 66 as the table's Ev(d64) says (llvm-mc ignores 66)", 10},
    {"pcmpestrmq, pcmpestriq; fxsave64, fxrstor64 after 66", [](const CaseInfo& c) { return c.rexW && c.mnemonicIn({"pcmpestrmq", "pcmpestriq", "fxsave64", "fxrstor64"}); },
     "REX.W makes rax and rdx the lengths and the save area 64-bit (as objdump says); llvm-mc 14 drops the q and reads 66 48 0F AE as fxsave", 12},
    {"66 with REX.W", [](const CaseInfo& c) { return c.rexW && c.insn.bytes().size() > 0 && std::find(c.insn.bytes().begin(), c.insn.bytes().end(), 0x66) != c.insn.bytes().end(); },
     "REX.W wins over 66; llvm-mc keeps the 66 memory size", 33},
    {"FS or GS with another segment prefix in 64-bit code", [](const CaseInfo& c) { return c.hasFsGsAndLegacySegment; },
     "ES, CS, SS and DS prefixes have no effect in 64-bit code and do not replace FS or GS", 8},
    {"unpcklps, unpckhps, unpcklpd, unpckhpd memory", [](const CaseInfo& c) { return c.mnemonicIn({"unpcklps", "unpckhps", "unpcklpd", "unpckhpd"}); },
     "the table gives the memory operand 8 bytes (Wq)", 692},
    {"punpcklbw, punpcklwd, punpckldq with 66", [](const CaseInfo& c) { return c.mnemonicIn({"punpcklbw", "punpcklwd", "punpckldq"}); },
     "the table's Qz operand is 4 bytes, or 8 with 66", 333},
    {"roundss, roundsd", [](const CaseInfo& c) { return c.mnemonicIn({"roundss", "roundsd"}); }, "the table gives them a 16-byte operand (Wo)", 178},
    {"insertq (F2 0F 78)", [](const CaseInfo& c) { return c.insn.mnemonic() == "insertq"; }, "the table reads the two immediates as one Iw", 168},
    {"prefetch (0F 0D)", [](const CaseInfo& c) { return c.insn.mnemonic() == "prefetch"; }, "one name for the ModRM.reg values past 1 (llvm-mc: prefetchwt1 at 2)", 47},
    {"bound", [](const CaseInfo& c) { return c.insn.mnemonic() == "bound"; }, "the memory operand is the bounds pair, two values of the operand size (as objdump says); llvm-mc names the size of one", 187},
    {"pause with REX.W", [](const CaseInfo& c) { return c.insn.mnemonic() == "pause" && c.rexW; },
     "REX.W does not change the spin-loop hint; llvm-mc reads F3 48 90 as xchg rax, rax", 1},
    {"xlat, maskmovq, maskmovdqu with a segment or 67 prefix",
     [](const CaseInfo& c) {
         const auto& f = c.insn.fields();
         // A segmentPrefix below 0 means that no segment prefix is present, so 0 is already a real
         // one. Without either prefix the texts must agree.
         return c.mnemonicIn({"xlat", "maskmovq", "maskmovdqu"}) && (f.addressPrefix || f.segmentPrefix >= 0);
     },
     "the text shows the prefix that moves the implicit operand (xlat byte ptr cs:[ebx], cs maskmovq); llvm-mc drops it", 57},
    {"byte multiply and divide",
     [](const CaseInfo& c) { return c.mnemonicIn({"mul", "imul", "div", "idiv"}) && c.insn.operands()[1].isNone() && c.insn.text().find(" al, ") != std::string::npos; },
     "the text shows the implicit al (mul al, byte ptr [bx]); llvm-mc leaves it out", 404},
    {"ret and retf with 66", [](const CaseInfo& c) { return c.mnemonicIn({"retw", "retd", "retfw", "retfd"}); },
     "the name shows the operand size that 66 gives (as objdump does); llvm-mc ignores 66 here", 101},
};

// Returns the first entry that applies, or null when the difference is not intended. The pointer
// leads into the list itself, which entryIndex needs to turn it into a position.
const IntendedDecodeDifference* findDifference(std::span<const IntendedDecodeDifference> list, const CaseInfo& c) {
    for (const auto& d : list)
        if (d.applies(c)) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Text normalisation: numbers, spacing, size words and synonyms.
// ---------------------------------------------------------------------------
bool isBranchMnemonic(const std::string& m) {
    // The leading j covers jmp and every conditional jump. Far jumps and calls pass this test too
    // once their names are unified, so the caller has to exclude them separately.
    return !m.empty() && (m[0] == 'j' || m.starts_with("loop") || m == "call" || m == "xbegin");
}

// Reads the number styles of both texts: 0x1f, 1fh and decimal. Anything else gives no value, and
// that is how the callers tell a register or symbol from a number.
std::optional<std::uint64_t> parseNumber(std::string s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '-') { negative = true; s.erase(0, 1); }
    if (s.empty()) return std::nullopt;
    auto digit = [](char c) { return std::uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10); };
    std::uint64_t v = 0;
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x') {
        for (std::size_t i = 2; i < s.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 16 + digit(s[i]);
        }
    } else if (s.back() == 'h' && std::isdigit(static_cast<unsigned char>(s[0]))) {
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 16 + digit(s[i]);
        }
    } else {
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 10 + std::uint64_t(c - '0');
        }
    }
    // Negation wraps modulo 2^64, so -8 becomes fffffffffffffff8. The callers mask the value
    // afterwards, which makes signed and unsigned spellings equal.
    return negative ? 0 - v : v;
}

// Gives lower-case digits without leading zeros, so equal masked values always give equal strings.
// The buffer has room for the 16 digits of a full 64-bit value.
std::string hexMasked(std::uint64_t v, std::uint64_t mask) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v & mask));
    return buf;
}

// Both texts pass through this, so it only matters that synonyms end in the same word, not which
// word it is. The result therefore must not be used to tell operand sizes apart: retfw and retfd
// both become retf.
std::string canonicalMnemonicFor(const std::string& m) {
    static const std::map<std::string, std::string> synonyms = {
        {"wait", "fwait"}, {"int1", "smi"}, {"salc", "setalc"}, {"xlatb", "xlat"},
        {"movabs", "mov"}, {"loope", "loopz"}, {"loopne", "loopnz"}, {"sgdtd", "sgdt"}, {"sidtd", "sidt"},
        {"lgdtd", "lgdt"}, {"lidtd", "lidt"}, {"sgdtw", "sgdt"}, {"sidtw", "sidt"}, {"lgdtw", "lgdt"},
        {"lidtw", "lidt"}, {"sysretl", "sysret"}, {"sysexitl", "sysexit"}, {"sysretq", "sysret"},
        {"sysexitq", "sysexit"}, {"retfq", "retf"}, {"retfw", "retf"}, {"retfd", "retf"}, {"ud1l", "ud1"},
        {"ud1w", "ud1"}, {"ud1q", "ud1"}, {"fucompi", "fucomip"}, {"fcompi", "fcomip"}, {"ljmp", "jmp"},
        {"lcall", "call"}, {"fxsave64", "fxsave"}, {"fxrstor64", "fxrstor"}, {"pushal", "pushad"},
        {"popal", "popad"}, {"pushaw", "pusha"}, {"popaw", "popa"}, {"pushw", "push"}, {"pushd", "push"},
        {"popw", "pop"}, {"popd", "pop"}};
    auto it = synonyms.find(m);
    std::string r = it != synonyms.end() ? it->second : m;
    static const std::map<std::string, std::string> cc = {
        {"b", "c"}, {"nae", "c"}, {"ae", "nc"}, {"nb", "nc"}, {"e", "z"}, {"ne", "nz"}, {"be", "na"},
        {"nbe", "a"}, {"ge", "nl"}, {"le", "ng"}, {"nge", "l"}, {"nle", "g"}, {"pe", "p"}, {"po", "np"}};
    // Condition codes are unified behind each family name: jae and jnb both become jnc, and
    // cmovnge becomes cmovl. A name whose remainder is no listed condition stays as it is, such as
    // setalc with the remainder alc.
    for (const char* family : {"j", "set", "cmov"}) {
        const std::string f(family);
        if (r.starts_with(f) && r != "jmp" && r != "jmpe") {
            auto c = cc.find(r.substr(f.size()));
            if (c != cc.end()) return f + c->second;
        }
    }
    return r;
}

// The body is written in one of three ways: "#" and hex digits for a number, square brackets for
// memory, or the plain name of a register. Bodies can therefore be compared as strings.
struct Operand {
    std::string size; // size word of a memory operand, empty when none
    std::string body;
};

// The prefixes are unique words in sorted order, each followed by a blank, so their order and
// repetition in the original text do not count.
struct Normalised {
    std::string prefixes;
    std::string mnemonic;
    std::vector<Operand> operands;
};

// Splits the address at + and -, adds up the constants and sorts the registers. "eax + 4*ecx +
// 10h" and "ecx*4+eax+16" both become "[eax*1+ecx*4+10]".
std::string normaliseMemory(const std::string& inner, std::uint64_t displacementMask) {
    std::vector<std::string> regs;
    std::uint64_t disp = 0;
    std::string term;
    char sign = '+';
    auto flush = [&] {
        // A leading sign, as in [-8], reaches this with nothing collected yet and must not produce
        // a term.
        if (term.empty()) return;
        if (auto n = parseNumber(term)) {
            // Subtraction wraps, and the mask applied at the end makes the spellings meet: ebp - 8
            // and ebp + 0fffffff8h both give fffffff8 in 32-bit mode.
            disp += sign == '-' ? 0 - *n : *n;
        } else if (term != "eiz" && term != "riz") {
            std::string reg = term;
            std::string scale = "1";
            if (auto star = term.find('*'); star != std::string::npos) {
                std::string a = term.substr(0, star), b = term.substr(star + 1);
                // The scale may stand on either side of the star. Whichever part parses as a
                // number is the scale; a register without a star gets scale 1.
                if (parseNumber(a)) { scale = a; reg = b; } else { scale = b; reg = a; }
            }
            if (reg == "eip") reg = "rip";
            regs.push_back(reg + "*" + scale);
        }
        term.clear();
    };
    for (char c : inner) {
        if (c == ' ') continue;
        if (c == '+' || c == '-') {
            flush();
            sign = c;
            continue;
        }
        term.push_back(c);
    }
    flush();
    // Sorting makes the order of base and index irrelevant, so [eax+ecx] and [ecx+eax] count as
    // equal.
    std::sort(regs.begin(), regs.end());
    std::string out = "[";
    for (const auto& r : regs) out += r + "+";
    // The displacement is written even when it is 0, so [eax] and [eax+0] both give "[eax*1+0]".
    out += hexMasked(disp, displacementMask) + "]";
    return out;
}

Operand normaliseOperand(std::string op, bool branch, std::uint64_t endAddress, bool ours, std::uint64_t mask,
                         X86AddressMode mode) {
    while (!op.empty() && op.front() == ' ') op.erase(0, 1);
    while (!op.empty() && op.back() == ' ') op.pop_back();
    // Memory has to be recognised first, because a segment such as fs: contains the colon that the
    // far-pointer test below looks for.
    if (auto open = op.find('['); open != std::string::npos) {
        const auto close = op.rfind(']');
        std::string prefix;
        // Blanks are removed, so "dword ptr fs:" becomes "dwordptrfs:". The last three characters
        // are then the segment, and "dwordptr" is left as the size word.
        for (char c : op.substr(0, open)) if (c != ' ') prefix.push_back(c);
        std::string segment;
        if (prefix.size() >= 3 && prefix[prefix.size() - 1] == ':') {
            segment = prefix.substr(prefix.size() - 3);
            prefix.resize(prefix.size() - 3);
        }
        // In 64-bit code the ES, CS, SS and DS prefixes have no effect and are not shown.
        if (mode == L64 && segment != "fs:" && segment != "gs:") segment.clear();
        // An address in 16-bit mode wraps at 64 KiB, so its displacement is compared in 16 bits.
        // Elsewhere the low 32 bits are compared, which covers sign-extended displacements in
        // either spelling.
        const std::uint64_t dispMask = mode == R16 ? 0xFFFF : 0xFFFFFFFF;
        return {prefix, segment + normaliseMemory(op.substr(open + 1, close - open - 1), dispMask)};
    }
    if (auto colon = op.find(':'); colon != std::string::npos) {
        auto seg = parseNumber(op.substr(0, colon));
        auto off = parseNumber(op.substr(colon + 1));
        // A far pointer needs a number on both sides of the colon. 10h:1234h gives "#10:#1234",
        // the same form that normalise builds from the two operands of ljmp and lcall.
        if (seg && off) return {"", "#" + hexMasked(*seg, 0xFFFF) + ":#" + hexMasked(*off, 0xFFFFFFFF)};
    }
    if (auto n = parseNumber(op)) {
        std::uint64_t v = *n;
        // We print the target address, llvm-mc the distance from the end of the instruction. For a
        // two-byte jump at 0 to 13h, 13h - 2 = 11h matches the 17 that llvm-mc shows.
        if (branch && ours) v -= endAddress;
        // Even a full mask is cut to 32 bits here, so the upper half of a 64-bit immediate takes
        // no part in the comparison.
        return {"", "#" + hexMasked(v, mask & 0xFFFFFFFF)};
    }
    if (op == "st") op = "st(0)";
    return {"", op};
}

Normalised normalise(std::string text, std::uint64_t endAddress, bool ours, const std::array<std::uint64_t, 3>& masks,
                     X86AddressMode mode) {
    // Drops a trailing remark that the disassembler may add behind the instruction, before its
    // words could be taken for operands.
    if (auto comment = text.find(" #"); comment != std::string::npos) text.resize(comment);
    if (auto comment = text.find("\t#"); comment != std::string::npos) text.resize(comment);
    for (char& c : text) {
        if (c == '\t') c = ' ';
        // Only the other tool's text is lowered. Ours keeps its case, so a name printed in
        // capitals by us would show up as a difference.
        if (!ours) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    std::istringstream words(text);
    std::string word;
    Normalised n;
    // The first word that is not a known prefix is the mnemonic. Size-override words are dropped
    // because the operands already show their effect, and xrelease and xacquire count as repz and
    // repnz since they share the bytes F3 and F2.
    while (words >> word) {
        if (word == "lock") { n.prefixes += "lock "; continue; }
        if (word == "addr32" || word == "addr16" || word == "data16" || word == "data32") continue;
        if (word == "rep" || word == "repe" || word == "repz" || word == "xrelease") { n.prefixes += "repz "; continue; }
        if (word == "repne" || word == "repnz" || word == "xacquire") { n.prefixes += "repnz "; continue; }
        n.mnemonic = word;
        break;
    }
    {
        std::istringstream p(n.prefixes);
        std::set<std::string> unique;
        std::string w;
        while (p >> w) unique.insert(w);
        n.prefixes.clear();
        for (const auto& u : unique) n.prefixes += u + " ";
    }
    std::string rest;
    std::getline(words, rest);
    // Must be worked out before the next line, which turns ljmp and lcall into jmp and call.
    // Afterwards a far target could no longer be told from a relative one and would have the end
    // address subtracted.
    const bool far = n.mnemonic == "ljmp" || n.mnemonic == "lcall";
    n.mnemonic = canonicalMnemonicFor(n.mnemonic);
    const bool branch = isBranchMnemonic(n.mnemonic) && !far;
    std::string current;
    int depth = 0;
    auto push = [&] {
        if (current.find_first_not_of(' ') == std::string::npos) return;
        // The operand's position picks its mask. There are three masks, so the index is capped at
        // 2 and a fourth operand uses the last one.
        n.operands.push_back(normaliseOperand(current, branch, endAddress, ours, masks[std::min<std::size_t>(n.operands.size(), 2)], mode));
        current.clear();
    };
    for (char c : rest) {
        if (c == '[') ++depth;
        if (c == ']') --depth;
        // Only a comma outside brackets separates operands. The clear after push is needed because
        // push returns early on a blank operand and leaves the text in place.
        if (c == ',' && depth == 0) { push(); current.clear(); continue; }
        current.push_back(c);
    }
    push();
    if (far && n.operands.size() == 2) {
        // llvm-mc prints the segment and the offset as two operands. "#10" and "#1234" are joined
        // to "#10:#1234", the form our single operand already has.
        const auto seg = std::stoull(n.operands[0].body.substr(1), nullptr, 16);
        n.operands = {{"", "#" + hexMasked(seg, 0xFFFF) + ":" + n.operands[1].body}};
    }
    // Swapping the operands of xchg does not change what it does, so they are sorted and either
    // order compares equal.
    if (n.mnemonic == "xchg") std::sort(n.operands.begin(), n.operands.end(), [](auto& a, auto& b) { return a.body < b.body; });
    // A shift by one may be printed with or without the count. Dropping the 1 on both sides makes
    // the two spellings equal.
    if (isShift(n.mnemonic) && n.operands.size() == 2 && n.operands[1].body == "#1") n.operands.pop_back();
    return n;
}

// Forms in which llvm-mc leaves an implicit operand out.
void dropImplicitOperands(Normalised& ours, const Normalised& theirs, const CaseInfo& c) {
    // Acts only when we show exactly one operand more, so a form on which both sides already agree
    // is left alone.
    if (ours.operands.size() != theirs.operands.size() + 1) return;
    // D8 to DF are the x87 opcodes, where st(0) may be left unsaid. The front operand is tried
    // first, and at most one is removed.
    if (c.opcode.size() == 1 && c.opcode[0] >= 0xD8 && c.opcode[0] <= 0xDF) {
        if (ours.operands.front().body == "st(0)") ours.operands.erase(ours.operands.begin());
        else if (ours.operands.back().body == "st(0)") ours.operands.pop_back();
    }
}

// Takes our side by value because an implicit operand may be removed from it, while the other side
// is only read.
bool sameText(Normalised ours, const Normalised& theirs, const CaseInfo& c) {
    dropImplicitOperands(ours, theirs, c);
    if (ours.prefixes != theirs.prefixes || ours.mnemonic != theirs.mnemonic || ours.operands.size() != theirs.operands.size())
        return false;
    for (std::size_t i = 0; i < ours.operands.size(); ++i) {
        const auto& a = ours.operands[i];
        const auto& b = theirs.operands[i];
        if (a.body != b.body) return false;
        // Size words are compared where both show one.
        if (!a.size.empty() && !b.size.empty() && a.size != b.size) return false;
    }
    return true;
}

// String instructions: llvm-mc spells out the implicit operands; compare the
// mnemonic with its size letter only.
std::optional<std::string> stringInstructionKey(const X86DecodedInstruction& insn) {
    static const std::set<std::string> names = {
        "movsb", "movsw", "movsd", "movsq", "cmpsb", "cmpsw", "cmpsd", "cmpsq", "stosb", "stosw", "stosd", "stosq",
        "lodsb", "lodsw", "lodsd", "lodsq", "scasb", "scasw", "scasd", "scasq", "insw", "insd", "ins", "outs"};
    const std::string m(insn.mnemonic());
    // No value means that this is not a string instruction, and the caller then compares the full
    // texts.
    if (!names.count(m)) return std::nullopt;
    if (m != "ins" && m != "outs") {
        // movsd names both a string instruction and an SSE move. The string form has no listed
        // operands here, so an operand that is present marks the SSE one.
        for (const auto& op : insn.operands())
            if (!op.isNone()) return std::nullopt; // the SSE movsd
        return m;
    }
    const auto mem = insn.memoryReference();
    // ins and outs carry no size in these names, so the letter comes from the memory operand: 1
    // byte gives insb, 2 give insw, any other size insd. Without a memory operand the ? makes the
    // comparison fail.
    const char suffix = !mem ? '?' : mem->sizeBytes == 1 ? 'b' : mem->sizeBytes == 2 ? 'w' : 'd';
    return m + suffix;
}

std::optional<std::string> llvmStringKey(const std::string& llvmText) {
    std::istringstream words(llvmText);
    std::string w;
    // Skips prefixes and judges the first other word alone. It must be a root plus exactly one
    // letter, so stosb passes and insertq does not.
    while (words >> w) {
        if (w == "rep" || w == "repe" || w == "repne" || w == "lock") continue;
        for (const char* root : {"movs", "cmps", "stos", "lods", "scas", "ins", "outs"})
            if (w.starts_with(root) && w.size() == std::string(root).size() + 1) return w;
        return std::nullopt;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// llvm-mc: every case is one atomic block on its own line, followed by a
// marker block. A block decodes to exactly one instruction without warning
// exactly when llvm-mc agrees on the length.
// ---------------------------------------------------------------------------
struct LlvmResult {
    bool agrees = false;
    // Holds the first line printed for the block even when the lengths disagree, for the report.
    // It is empty when llvm-mc printed nothing, which the report shows as rejected.
    std::string text;
};

// Must be exactly what llvm-mc prints for the marker bytes, with blanks collapsed; 2654435769 is
// 0x9E3779B9, the four immediate bytes read little-endian. A case with this same text would be
// taken for a marker and put all later results out of step.
const char* markerText = "mov eax, 2654435769";

// A line without any words gives false, so a blank line never counts as a prefix.
bool onlyPrefixWords(const std::string& line) {
    static const std::set<std::string> words = {"lock", "rep", "repne", "repe", "xrelease", "xacquire", "data16",
                                                "data32", "addr16", "addr32", "rex64", "rex"};
    std::istringstream in(line);
    std::string w;
    bool any = false;
    while (in >> w) {
        if (!words.count(w)) return false;
        any = true;
    }
    return any;
}

std::vector<LlvmResult> runLlvmMc(const std::string& tool, const fs::path& dir, X86AddressMode mode, const std::vector<Case>& cases) {
    const std::string tag = modeName(mode);
    const fs::path input = dir / (tag + ".txt");
    const fs::path output = dir / (tag + ".out");
    const fs::path errors = dir / (tag + ".err");
    // In 16-bit code B8 takes a 16-bit immediate, so 66 is added there to get the same mov eax
    // with a 32-bit value. The marker text is then the same in all modes.
    const std::string marker = mode == R16 ? "[0x66 0xb8 0xb9 0x79 0x37 0x9e]" : "[0xb8 0xb9 0x79 0x37 0x9e]";
    {
        std::ofstream out(input);
        char buf[8];
        for (const auto& c : cases) {
            out << '[';
            for (std::size_t i = 0; i < c.bytes.size(); ++i) {
                std::snprintf(buf, sizeof buf, "%s0x%02x", i ? " " : "", c.bytes[i]);
                out << buf;
            }
            out << "]\n" << marker << '\n';
        }
    }
    const char* triple = mode == R16 ? "i386-unknown-unknown-code16" : mode == P32 ? "i386-unknown-unknown" : "x86_64-unknown-unknown";
    const std::string cmd = tool + " --disassemble -output-asm-variant=1 -triple=" + triple + " " + input.string() + " >" +
                            output.string() + " 2>" + errors.string();
    // The exit code is not used: rejected blocks are expected, and the result is read from the two
    // output files.
    run(cmd);

    std::vector<LlvmResult> results(cases.size());
    std::set<std::size_t> failedLines;
    {
        std::istringstream err(readFile(errors));
        std::string line;
        // Picks the input line number out of messages of the form file:line:column: warning or
        // error. The file part must not contain a colon.
        const std::regex warning(R"(^[^:]*:(\d+):\d+: (warning|error))");
        std::smatch m;
        while (std::getline(err, line))
            if (std::regex_search(line, m, warning)) failedLines.insert(std::stoul(m[1]));
    }
    std::istringstream out(readFile(output));
    std::string line;
    std::size_t index = 0;
    std::vector<std::string> group;
    std::string pendingPrefix;
    while (std::getline(out, line)) {
        std::string t;
        for (char c : line) t.push_back(c == '\t' ? ' ' : c);
        const auto first = t.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        t.erase(0, first);
        // Assembler directives and remarks are not instructions and would otherwise be counted in
        // the group.
        if (t[0] == '.' || t[0] == '#') continue;
        std::string collapsed;
        for (char c : t) if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed.push_back(c);
        if (collapsed == markerText) {
            // Prefix words with no instruction behind them still count as a printed line, so they
            // cannot vanish from the block's result.
            if (!pendingPrefix.empty()) group.push_back(pendingPrefix);
            pendingPrefix.clear();
            if (index < results.size()) {
                results[index].agrees = group.size() == 1 && !failedLines.count(2 * index + 1);
                if (!group.empty()) results[index].text = group[0];
            }
            ++index;
            group.clear();
            continue;
        }
        // llvm-mc prints some prefixes on a line of their own.
        if (!pendingPrefix.empty()) {
            // The joined line goes through the prefix test again, so "lock" and "rep" on two lines
            // are both carried over to the instruction that follows.
            collapsed = pendingPrefix + " " + collapsed;
            pendingPrefix.clear();
        }
        if (onlyPrefixWords(collapsed)) {
            pendingPrefix = collapsed;
            continue;
        }
        group.push_back(collapsed);
    }
    // Each case must have produced one marker. Any other number means that results were assigned
    // to the wrong cases, whatever they say.
    EXPECT_EQ(index, cases.size()) << "llvm-mc output out of step for " << tag;
    return results;
}

// ---------------------------------------------------------------------------
// GNU objdump: each case in a 16-byte slot padded with one-byte nops, so
// that a different length cannot carry over into the next slot.
// ---------------------------------------------------------------------------
std::vector<std::optional<std::size_t>> runObjdump(const std::string& tool, const fs::path& dir, X86AddressMode mode,
                                                   const std::vector<Case>& cases) {
    const std::string tag = modeName(mode);
    const fs::path input = dir / (tag + ".bin");
    const fs::path output = dir / (tag + ".objdump");
    {
        std::ofstream out(input, std::ios::binary);
        for (const auto& c : cases) {
            // Sixteen bytes hold any x86 instruction, whose length is limited to 15. Fixed slots
            // put case i at address 16 * i, so an output line can be assigned to its case by
            // address alone.
            Bytes slot(16, 0x90);
            std::copy(c.bytes.begin(), c.bytes.end(), slot.begin());
            out.write(reinterpret_cast<const char*>(slot.data()), std::streamsize(slot.size()));
        }
    }
    const char* machine = mode == R16 ? "-m i8086" : mode == P32 ? "-m i386" : "-m i386:x86-64";
    // -z keeps objdump from skipping runs of zero bytes, and --insn-width=16 puts all bytes of an
    // instruction on one line. Otherwise a long instruction would be split and counted too short.
    run(tool + " -D -z -b binary " + machine + " --insn-width=16 " + input.string() + " >" + output.string() + " 2>/dev/null");
    std::vector<std::optional<std::size_t>> lengths(cases.size());
    std::istringstream in(readFile(output));
    std::string line;
    while (std::getline(in, line)) {
        // "   20:\t0f 1f 00             \tnop ..."
        const auto colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const auto hexStart = colon + 2;
        const auto tab = line.find('\t', hexStart);
        const std::string addressText = line.substr(0, colon);
        // Only blanks and hex digits may stand before the colon. Other lines with a colon are
        // headings, and std::stoull could throw on them.
        if (addressText.find_first_not_of(" 0123456789abcdef") != std::string::npos) continue;
        const std::uint64_t address = std::stoull(addressText, nullptr, 16);
        // Only the instruction at the start of a slot matters; address 20h belongs to case 2. The
        // padding behind it and anything past the last case are skipped.
        if (address % 16 != 0 || address / 16 >= cases.size()) continue;
        const std::string hex = line.substr(hexStart, tab == std::string::npos ? std::string::npos : tab - hexStart);
        std::size_t count = 0;
        // Counts pairs of hex digits in the byte column, so "0f 1f 00" gives 3.
        for (std::size_t i = 0; i + 1 < hex.size(); ++i)
            if (std::isxdigit(static_cast<unsigned char>(hex[i])) && std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) { ++count; ++i; }
        // An instruction that objdump cannot decode keeps an empty length, which differs from
        // every size and is reported as (bad). The search starts at the tab so that it covers the
        // text column only.
        if (tab != std::string::npos && line.find("(bad)", tab) != std::string::npos) continue;
        lengths[address / 16] = count;
    }
    return lengths;
}

// There is one set per mode. A non-empty error means that part of the corpus could not be built,
// and the test then stops before comparing anything.
struct Corpus {
    std::map<X86AddressMode, CaseSet> sets;
    std::string error;
};

Corpus buildCorpus(const fs::path& dir) {
    Corpus corpus;
    // All three sets are created up front, since the code below reaches them with at(), which
    // throws for a missing mode.
    for (auto mode : {R16, P32, L64}) corpus.sets.emplace(mode, CaseSet(mode));
    // The sweep comes first, so where real code repeats bytes of the sweep, the case with address
    // 0 is the one that is kept.
    for (auto& [mode, set] : corpus.sets) addSweep(set);

    const std::string objcopy = findTool({"/usr/bin/objcopy"});
    const std::string clang = findTool({"/usr/bin/clang-14", "/usr/bin/clang"});
    if (objcopy.empty() || clang.empty()) {
        corpus.error = "objcopy or clang-14 missing (binutils, clang-14)";
        return corpus;
    }
    auto textOf = [&](const fs::path& object) {
        const fs::path raw = dir / (object.filename().string() + ".text");
        // Extracts the bare bytes of .text, without headers or symbols, so the whole file can be
        // decoded as code from offset 0.
        run(objcopy + " -O binary --only-section=.text " + object.string() + " " + raw.string() + " 2>/dev/null");
        const std::string s = readFile(raw);
        return Bytes(s.begin(), s.end());
    };
    // Real 64-bit code from system libraries.
    int libraries = 0;
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                            "/usr/lib/x86_64-linux-gnu/libz.so.1"}) {
        // A single missing library is tolerated, since paths differ between systems, but at least
        // one must yield code or the corpus counts as failed.
        if (!fs::exists(lib)) continue;
        const Bytes text = textOf(lib);
        if (text.empty()) continue;
        addListing(corpus.sets.at(L64), text, 0x10000, 25000);
        ++libraries;
    }
    if (libraries == 0) corpus.error = "no system library with a .text section found";
    // 16- and 32-bit code built from the fixture source.
    const std::string source = std::string(KX_FIXTURE_DIR) + "/isa_x86/sample.c";
    struct Build { const char* flags; X86AddressMode mode; };
    const Build builds[] = {{"-m32 -O0", P32}, {"-m32 -O2", P32}, {"-m32 -Os -msse2 -mfpmath=sse", P32},
                            {"-m32 -O2 -march=i686", P32}, {"-m16 -O0", R16}, {"-m16 -O2", R16}};
    int n = 0;
    for (const auto& b : builds) {
        // The running number gives each build its own object file, and with it its own .text file
        // in the same folder.
        const fs::path object = dir / ("sample" + std::to_string(n++) + ".o");
        if (run(clang + " " + b.flags + " -ffreestanding -fno-stack-protector -c " + source + " -o " + object.string()) != 0) {
            corpus.error = std::string("clang failed: ") + b.flags;
            // The remaining builds still run after a failure. Because error stays set, the test
            // fails in the end, with the last failure as its message.
            continue;
        }
        const Bytes text = textOf(object);
        if (text.empty()) corpus.error = std::string("empty .text: ") + b.flags;
        addListing(corpus.sets.at(b.mode), text, 0, 100000);
    }
    return corpus;
}

struct ModeReport {
    // The mismatch counters hold only differences that no entry excuses. textCompared counts the
    // cases in which llvm-mc agreed on the length, as only those have their texts compared.
    std::size_t cases = 0, lengthMismatches = 0, textMismatches = 0, objdumpMismatches = 0, textCompared = 0;
    // Differences excused, by entry of lengthDifferences and textDifferences.
    std::vector<std::size_t> lengthExcused = std::vector<std::size_t>(std::size(lengthDifferences));
    std::vector<std::size_t> textExcused = std::vector<std::size_t>(std::size(textDifferences));
    std::string details;
};

std::size_t entryIndex(std::span<const IntendedDecodeDifference> list, const IntendedDecodeDifference* entry) {
    // Works by pointer distance, so entry must point into this very list and must not be null.
    return static_cast<std::size_t>(entry - list.data());
}

ModeReport compareMode(X86AddressMode mode, const std::vector<Case>& cases, const std::vector<LlvmResult>& llvm,
                       const std::vector<std::optional<std::size_t>>& objdumpLengths) {
    // cases, llvm and objdumpLengths run in parallel: element i of each belongs to the same
    // instruction.
    ModeReport r;
    r.cases = cases.size();
    std::ostringstream report;
    std::ofstream dump; // KX_ORACLE_DUMP=<prefix> writes every difference, for study
    if (const char* path = std::getenv("KX_ORACLE_DUMP")) dump.open(std::string(path) + "." + modeName(mode));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& insn = c.insn;
        const CaseInfo info = describe(mode, insn);
        // Looked up once and used for both tools, since the length list covers llvm-mc and objdump
        // alike.
        const IntendedDecodeDifference* lengthExcuse = findDifference(lengthDifferences, info);
        if (!llvm[i].agrees) {
            if (lengthExcuse) {
                ++r.lengthExcused[entryIndex(lengthDifferences, lengthExcuse)];
            } else {
                if (dump) dump << "L\t" << insn.mnemonic() << "\t" << hexOf(c.bytes) << "\t" << insn.text() << "\t" << llvm[i].text << "\n";
                // Only the first 25 are written out to keep the failure message readable, while
                // the counter goes on for the rest.
                if (++r.lengthMismatches <= 25)
                    report << "  length " << hexOf(c.bytes) << "  ours: " << insn.text() << "  llvm-mc: "
                           << (llvm[i].text.empty() ? "(rejected)" : llvm[i].text) << "\n";
            }
        } else {
            ++r.textCompared;
            bool same;
            // String instructions are compared by their key alone. If llvm-mc's text yields no
            // key, the comparison of the optional with our key is false and the case counts as a
            // difference.
            if (auto key = stringInstructionKey(insn)) {
                same = llvmStringKey(llvm[i].text) == key;
            } else {
                // The end address is needed to turn our absolute branch targets into the distances
                // that llvm-mc prints.
                const std::uint64_t end = c.address + c.bytes.size();
                const auto masks = immediateMasks(insn);
                same = sameText(normalise(insn.text(), end, true, masks, mode), normalise(llvm[i].text, end, false, masks, mode), info);
            }
            if (!same) {
                if (const auto* textExcuse = findDifference(textDifferences, info)) {
                    ++r.textExcused[entryIndex(textDifferences, textExcuse)];
                } else {
                    if (dump) dump << "T\t" << insn.mnemonic() << "\t" << hexOf(c.bytes) << "\t" << insn.text() << "\t" << llvm[i].text << "\n";
                    if (++r.textMismatches <= 40)
                        report << "  text " << hexOf(c.bytes) << "  ours: " << insn.text() << "  llvm-mc: " << llvm[i].text << "\n";
                }
            }
        }
        // Checked whether or not llvm-mc agreed, so one case can add to both counts. An empty
        // length compares unequal to any size.
        if (objdumpLengths[i] != c.bytes.size()) {
            if (lengthExcuse) {
                ++r.lengthExcused[entryIndex(lengthDifferences, lengthExcuse)];
            } else {
                const std::string theirs = objdumpLengths[i] ? std::to_string(*objdumpLengths[i]) : "(bad)";
                if (dump) dump << "O\t" << insn.mnemonic() << "\t" << hexOf(c.bytes) << "\t" << insn.text() << "\t" << theirs << "\n";
                if (++r.objdumpMismatches <= 15)
                    report << "  objdump length " << hexOf(c.bytes) << "  ours: " << insn.text() << "  objdump: " << theirs << "\n";
            }
        }
    }
    r.details = report.str();
    return r;
}

// Prints every entry with the differences it excused, and fails where an
// entry excused more than recorded (a new difference) or nothing at all.
void expectExcusesHold(const char* kind, std::span<const IntendedDecodeDifference> list, const std::vector<std::size_t>& counts) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        total += counts[k];
        std::printf("excused %s differences: %6zu of %6zu recorded  %s (%s)\n", kind, counts[k], list[k].recorded,
                    list[k].what, list[k].reason);
        // The recorded figure works as a ceiling: with 61 recorded, 61 passes and 62 fails. Zero
        // fails as well, so an entry that has become useless is noticed, while a smaller count
        // only prints a hint to lower the figure.
        EXPECT_LE(counts[k], list[k].recorded) << "new " << kind << " differences under \"" << list[k].what << "\"";
        EXPECT_GT(counts[k], 0u) << "\"" << list[k].what << "\" excuses no " << kind << " difference any more";
        if (counts[k] < list[k].recorded)
            std::printf("  fewer than recorded: lower the figure of \"%s\" to %zu\n", list[k].what, counts[k]);
    }
    std::printf("excused %s differences: %zu in %zu entries\n", kind, total, list.size());
}

} // namespace

// Builds the corpus once, compares each mode on a thread of its own and then judges the summed
// counts. The test needs both disassemblers, objcopy, clang and a system library, and it fails
// instead of skipping when one of these requirements is not met.
TEST(X86Oracle, lengthsAndTextsAgreeWithLlvmMcAndObjdump) {
    const std::string llvmMc = findTool({"/usr/bin/llvm-mc-14", "/usr/bin/llvm-mc"});
    const std::string objdump = findTool({"/usr/bin/objdump"});
    ASSERT_FALSE(llvmMc.empty()) << "llvm-mc is missing (package llvm-14)";
    ASSERT_FALSE(objdump.empty()) << "objdump is missing (package binutils)";
    test::TemporaryFolder dir;
    ASSERT_FALSE(dir.path().empty());

    Corpus corpus = buildCorpus(dir.path());
    ASSERT_TRUE(corpus.error.empty()) << corpus.error;

    std::map<X86AddressMode, std::future<ModeReport>> runs;
    for (auto& entry : corpus.sets) {
        const X86AddressMode mode = entry.first;
        // Points into corpus, which is declared before runs and therefore outlives the tasks. The
        // sets must not change from here on, as the threads read them without a lock.
        const auto* cases = &entry.second.cases();
        // mode and cases are captured by value because they end with each loop pass, while the
        // tool paths and the folder live until the end of the test.
        runs[mode] = std::async(std::launch::async, [&, mode, cases] {
            // objdump runs beside llvm-mc. Both write to the same folder, but the file names carry
            // the mode and a different ending, so parallel runs do not overwrite each other.
            // std::cref avoids copying the whole case list.
            auto objdumpRun = std::async(std::launch::async, runObjdump, objdump, dir.path(), mode, std::cref(*cases));
            const auto llvm = runLlvmMc(llvmMc, dir.path(), mode, *cases);
            return compareMode(mode, *cases, llvm, objdumpRun.get());
        });
    }
    std::vector<std::size_t> lengthExcused(std::size(lengthDifferences)), textExcused(std::size(textDifferences));
    for (auto& [mode, run] : runs) {
        // get waits for the task and passes on any exception it threw, so results are read in the
        // order of the modes, whichever finishes first.
        const ModeReport r = run.get();
        EXPECT_GT(r.cases, 1000u);
        EXPECT_EQ(r.lengthMismatches, 0u) << modeName(mode) << ": " << r.cases << " instructions\n" << r.details;
        EXPECT_EQ(r.textMismatches, 0u) << modeName(mode) << ": " << r.textCompared << " texts compared\n" << r.details;
        EXPECT_EQ(r.objdumpMismatches, 0u) << modeName(mode) << "\n" << r.details;
        std::printf("%s: %zu instructions, %zu texts compared\n", modeName(mode), r.cases, r.textCompared);
        // The counts of the three modes are added before the check, because each recorded figure
        // covers the whole corpus and not a single mode.
        for (std::size_t k = 0; k < lengthExcused.size(); ++k) lengthExcused[k] += r.lengthExcused[k];
        for (std::size_t k = 0; k < textExcused.size(); ++k) textExcused[k] += r.textExcused[k];
    }
    expectExcusesHold("length", lengthDifferences, lengthExcused);
    expectExcusesHold("text", textDifferences, textExcused);
}
