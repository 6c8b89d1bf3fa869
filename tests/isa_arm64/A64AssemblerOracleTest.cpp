// The assembler against llvm-mc 16: about 2,000 lines drawn from templates of the operand
// patterns, assembled by both at address 0. Wherever llvm-mc encodes a line, its word must be
// among our candidates, except for the differences listed below with their reasons.

#include "isa/arm64/A64Assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "A64LlvmMcEncoding.h"
#include "TestSupport.h"
#include "foundation/ByteReaders.h"

namespace kx {
namespace {

// "{x}" an X register, "{w}" a W register, "{xsp}"/"{wsp}" one that may be the stack pointer,
// "{xz}"/"{wz}" one that may be the zero register, "{u:N}" 0 to N, "{s:N}" -N to N-1,
// "{m:N}" a multiple of N, "{cond}", "{ext}", "{shift:N}" a shift with amount below N,
// "{mask32}"/"{mask64}" a bit-mask immediate, "{wide}" a value for mov, "{label:N}" a
// word-aligned displacement within N bytes.
const char* const templates[] = {
    "adc {x}, {xz}, {x}", "sbc {w}, {w}, {wz}", "adc {w}, {w}, {w}",
    "add {xsp}, {xsp}, #{u:4095}", "add {w}, {wsp}, #{u:4095}, lsl #12", "add {x}, {x}, {x}, {shift:64}",
    "add {w}, {w}, {w}, {shift:32}", "add {xsp}, {xsp}, {w}, {ext} #{u:4}", "add {wsp}, {wsp}, {w}, {ext}",
    "add {xsp}, {xsp}, {x}, sxtx #{u:4}", "add {x}, {x}, #{m:4096}", "add {x}, {x}, #-{u:4095}",
    "adds {x}, {xsp}, #{u:4095}", "adds {w}, {w}, {w}, {shift:32}", "adds {xz}, {x}, {w}, uxtw #{u:4}",
    "sub {xsp}, {xsp}, #{u:4095}", "sub {x}, {x}, {x}, lsl #{u:63}", "sub {w}, {wsp}, {w}, sxth #{u:4}",
    "subs {w}, {w}, #{u:4095}, lsl #12", "subs {x}, {x}, {x}, asr #{u:63}", "subs {x}, {xsp}, {x}, uxtx #{u:4}",
    "cmp {xsp}, #{u:4095}", "cmp {w}, {w}, lsr #{u:31}", "cmp {x}, {w}, sxtw", "cmp {x}, #-{u:4095}",
    "cmn {wsp}, #{u:4095}", "cmn {x}, {x}", "neg {x}, {x}, lsl #{u:63}", "negs {w}, {w}",
    "and {xsp}, {x}, #{mask64}", "and {wsp}, {w}, #{mask32}", "and {x}, {x}, {x}, ror #{u:63}",
    "ands {x}, {x}, #{mask64}", "ands {w}, {w}, {w}, {shift:32}", "orr {x}, {x}, #{mask64}",
    "orr {w}, {w}, {w}", "eor {w}, {w}, #{mask32}", "eor {x}, {x}, {x}, lsr #{u:63}",
    "bic {x}, {x}, {x}, asr #{u:63}", "bics {w}, {w}, {w}", "orn {w}, {w}, {w}, ror #{u:31}",
    "eon {x}, {x}, {x}", "tst {x}, #{mask64}", "tst {w}, {w}, lsl #{u:31}", "mvn {x}, {x}, lsr #{u:63}",
    "mov {x}, {x}", "mov {w}, {w}", "mov {xsp}, {xsp}", "mov {x}, #{wide}", "mov {w}, #{mask32}",
    "mov {x}, #{mask64}", "mov {w}, #{u:65535}", "mov {x}, #-{u:65536}",
    "movz {x}, #{u:65535}, lsl #{m16:48}", "movn {w}, #{u:65535}, lsl #{m16:16}", "movk {x}, #{u:65535}",
    "movk {w}, #{u:65535}, lsl #16",
    "lsl {x}, {x}, #{u:63}", "lsl {w}, {w}, #{u:31}", "lsr {w}, {w}, #{u:31}", "lsr {x}, {x}, {x}",
    "asr {x}, {x}, #{u:63}", "asr {w}, {w}, {w}", "ror {x}, {x}, #{u:63}", "ror {w}, {w}, #{u:31}",
    "sxtb {x}, {w}", "sxth {w}, {w}", "sxtw {x}, {w}", "uxtb {w}, {w}", "uxth {w}, {w}",
    "mul {x}, {x}, {x}", "mneg {w}, {w}, {w}", "madd {x}, {x}, {x}, {x}", "msub {w}, {w}, {w}, {w}",
    "sdiv {x}, {x}, {x}", "udiv {w}, {w}, {w}",
    "csel {x}, {x}, {x}, {cond}", "csinc {w}, {w}, {w}, {cond}", "csinv {x}, {x}, {x}, {cond}",
    "csneg {w}, {w}, {w}, {cond}", "cset {x}, {cond13}", "csetm {w}, {cond13}", "cinc {x}, {x}, {cond13}",
    "adr {x}, {s:1048576}", "adrp {x}, {m:4096}",
    "b {label:134217728}", "bl {label:134217728}", "b.{cond} {label:1048576}", "cbz {w}, {label:1048576}",
    "cbnz {x}, {label:1048576}", "tbz {x}, #{u:63}, {label:32768}", "tbnz {w}, #{u:31}, {label:32768}",
    "ret", "ret {x}", "br {x}", "blr {x}", "nop",
    "svc #{u:65535}", "brk #{u:65535}", "hlt #{u:65535}", "udf #{u:65535}",
    "ldr {x}, [{xsp}, #{m8:32760}]", "ldr {w}, [{xsp}, #{s:256}]", "ldr {x}, [{xsp}, {x}, lsl #{pick:0,3}]",
    "ldr {w}, [{xsp}, {w}, {ext2} #{pick:0,2}]", "ldr {x}, [{xsp}, #{s:256}]!", "ldr {w}, [{xsp}], #{s:256}",
    "ldr {x}, {label:1048576}", "ldrsw {x}, {label:1048576}",
    "str {w}, [{xsp}, #{m4:16380}]", "str {x}, [{xsp}, {w}, sxtw]", "str {x}, [{xsp}, #{s:256}]!",
    "str {w}, [{xsp}], #{s:256}",
    "ldrb {w}, [{xsp}, #{u:4095}]", "ldrb {w}, [{xsp}, {x}]", "ldrb {w}, [{xsp}, {x}, lsl #0]",
    "ldrb {w}, [{xsp}, {w}, uxtw]", "strb {w}, [{xsp}, #{s:256}]!", "strb {w}, [{xsp}], #{s:256}",
    "ldrh {w}, [{xsp}, #{m2:8190}]", "ldrh {w}, [{xsp}, {x}, lsl #{pick:0,1}]", "strh {w}, [{xsp}, {w}, sxtw #1]",
    "ldrsb {x}, [{xsp}, #{u:4095}]", "ldrsb {w}, [{xsp}, {x}]", "ldrsh {x}, [{xsp}, #{s:256}]",
    "ldrsh {w}, [{xsp}, {w}, uxtw #1]", "ldrsw {x}, [{xsp}, #{m4:16380}]", "ldrsw {x}, [{xsp}, {x}, lsl #2]",
    "ldrsw {x}, [{xsp}], #{s:256}",
    "ldur {x}, [{xsp}, #{s:256}]", "stur {w}, [{xsp}, #{s:256}]", "ldurb {w}, [{xsp}, #{s:256}]",
    "sturh {w}, [{xsp}, #{s:256}]", "ldurh {w}, [{xsp}, #{s:256}]", "sturb {w}, [{xsp}, #{s:256}]",
    "ldp {x}, {x}, [{xsp}, #{m8p}]", "ldp {w}, {w}, [{xsp}, #{m4p}]!", "ldp {x}, {x}, [{xsp}], #{m8p}",
    "stp {x}, {x}, [{xsp}, #{m8p}]!", "stp {w}, {w}, [{xsp}], #{m4p}", "stp {w}, {w}, [{xsp}]",
};

// "al" stands last so that a draw below 16 leaves it out and a draw below 17 takes it in. A new
// condition must go before it, and both bounds in expand() must grow with the list. Both spellings
// of the carry conditions are here, since "cs" and "hs", like "cc" and "lo", must give the same
// word.
constexpr const char* conditions[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                                      "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
// The options that go with a W register. "uxtx" and "sxtx" are missing because the templates write
// them out next to an X register.
constexpr const char* extends[] = {"uxtb", "uxth", "uxtw", "sxtb", "sxth", "sxtw"};
// "ror" is left out because add and sub, which share this list with ands, have no rotated form.
// The logical templates that want a rotation spell it out.
constexpr const char* shifts[] = {"lsl", "lsr", "asr"};

// Each placeholder draws from one shared random stream, so a line depends on the seed and on
// everything drawn before it. Adding, removing or moving a template therefore changes the lines
// made after it.
class LineMaker {
public:
    // The engine gives the same numbers everywhere for one seed, but uniform_int_distribution may
    // map them differently in another standard library, so a line reported on one platform need
    // not turn up on another.
    explicit LineMaker(std::uint32_t seed) : random_(seed) {}

    // Copies plain characters and replaces each "{key}" with what expand() gives for the key, from
    // left to right. Placeholders do not nest, and every "{" in a pattern needs its "}". For
    // example "cbz {w}, {label:1048576}" may become "cbz w7, -4096".
    std::string make(const std::string& pattern) {
        std::string out;
        std::size_t i = 0;
        while (i < pattern.size()) {
            if (pattern[i] != '{') {
                out += pattern[i++];
                continue;
            }
            const std::size_t end = pattern.find('}', i);
            out += expand(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
        }
        return out;
    }

private:
    // Gives 0 to n - 1. The distribution includes both its bounds, hence the subtraction, and n
    // must be at least 1, because 0 would wrap around to the full 64-bit range.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_); }
    // Reads the number after the colon, so "m8:32760" gives 32760 and "u:63" gives 63.
    std::int64_t number(const std::string& key) { return std::stoll(key.substr(key.find(':') + 1)); }
    // Numbers run from 0 to 30 only, since encoding 31 has no numbered name and means the stack
    // pointer or the zero register. Where the special name is allowed, it comes up about once in
    // four draws.
    std::string reg(char width, bool special, const char* specialName) {
        if (special && below(4) == 0) return specialName;
        return width + std::to_string(below(31));
    }
    // Builds a value that the logical instructions can encode: a run of ones, rotated inside an
    // element of 2 to 64 bits, with the element repeated over the whole width. With an element of
    // 8, a run of three ones (0x07) and a rotation of 1, the element becomes 0x83 and the 32-bit
    // value 0x83838383.
    std::uint64_t mask(int width) {
        // The exponent gives 2, 4, 8, 16, 32 and, for 64-bit values alone, 64.
        const int element = 2 << below(width == 64 ? 6 : 5);
        // The run has 1 to element - 1 ones. An element of all zeros or all ones has no encoding
        // as a bit-mask immediate, and the limit also keeps the shift at 63 or less.
        const std::uint64_t run = (1ull << (1 + below(element - 1))) - 1;
        const int rotation = int(below(element));
        // Shifting a 64-bit value by 64 is undefined, so the full-width element gets its mask
        // directly.
        const std::uint64_t elementMask = element == 64 ? ~0ull : (1ull << element) - 1;
        // A rotation of 0 is handled apart because the left shift would then be by the whole
        // element, which is undefined for 64 bits.
        const std::uint64_t rotated = rotation ? ((run >> rotation) | (run << (element - rotation))) & elementMask : run;
        std::uint64_t value = 0;
        for (int at = 0; at < width; at += element) value |= rotated << at;
        return value;
    }
    static std::string hex(std::uint64_t v) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
        return text;
    }

    // The order of the tests matters: the whole names and "m:" come before the last test, which
    // takes any other key starting with "m" as a step and a limit.
    std::string expand(const std::string& key) {
        if (key == "x") return reg('x', false, "");
        if (key == "w") return reg('w', false, "");
        if (key == "xsp") return reg('x', true, "sp");
        if (key == "wsp") return reg('w', true, "wsp");
        if (key == "xz") return reg('x', true, "xzr");
        if (key == "wz") return reg('w', true, "wzr");
        if (key == "cond") return conditions[below(17)];
        // Stops before "al", which cset, csetm and cinc do not accept.
        if (key == "cond13") return conditions[below(16)];
        if (key == "ext") return extends[below(6)];
        if (key == "ext2") return below(2) ? "uxtw" : "sxtw";
        if (key == "mask32") return hex(mask(32));
        if (key == "mask64") return hex(mask(64));
        // A pair's offset is a signed seven-bit count of registers, so this gives -512 to 504 in
        // steps of 8. The line for "m4p" gives -256 to 252 in steps of 4.
        if (key == "m8p") return std::to_string((std::int64_t(below(128)) - 64) * 8);
        if (key == "m4p") return std::to_string((std::int64_t(below(128)) - 64) * 4);
        // One case for each way to load a constant in one instruction: 16 bits at one of four
        // positions for MOVZ, the inverse of that for MOVN, and a bit mask for ORR. Some values
        // fit more than one of them, in which case llvm-mc's choice has to be among ours.
        if (key == "wide") {
            switch (below(3)) {
            case 0: return hex(below(0x10000) << (16 * below(4)));
            case 1: return hex(~(below(0x10000) << (16 * below(4))));
            default: return hex(mask(64));
            }
        }
        // Takes one of two texts as they stand: "pick:0,3" gives "0" or "3", the two shift amounts
        // an 8-byte access allows.
        if (key.starts_with("pick:")) return below(2) ? key.substr(5, key.find(',') - 5) : key.substr(key.find(',') + 1);
        if (key.starts_with("shift:")) return std::string(shifts[below(3)]) + " #" + std::to_string(below(std::uint64_t(number(key))));
        if (key.starts_with("u:")) return std::to_string(below(std::uint64_t(number(key)) + 1));
        // Gives -N to N - 1, the range of a two's complement field: "s:256" draws 0 to 511 and
        // subtracts 256, giving -256 to 255.
        if (key.starts_with("s:")) return std::to_string(std::int64_t(below(2 * std::uint64_t(number(key)))) - number(key));
        // Starts at one step, never at zero, so for add each "m:4096" value exceeds 4095 and needs
        // the shifted form.
        if (key.starts_with("m:")) return std::to_string(number(key) * std::int64_t(1 + below(4095)));
        if (key.starts_with("label:")) {
            // Draws in words to keep the target aligned. "label:32768" has 8192 words each way, so
            // it gives -32768 to 32764, the full reach of tbz.
            const std::int64_t words = number(key) / 4;
            return std::to_string((std::int64_t(below(2 * std::uint64_t(words))) - words) * 4);
        }
        if (key[0] == 'm') { // "m8:32760": a multiple of 8 up to 32760
            // The step is the digits between the "m" and the colon. "m16:48" has step 16 and limit
            // 48 and gives 0, 16, 32 or 48, the shifts of a 64-bit movz.
            const std::int64_t step = std::stoll(key.substr(1, key.find(':') - 1));
            return std::to_string(step * std::int64_t(below(std::uint64_t(number(key) / step) + 1)));
        }
        // The failure is not fatal: the placeholder becomes empty text and the run goes on, so
        // that one run reports every unknown key it meets.
        ADD_FAILURE() << "unknown placeholder " << key;
        return {};
    }

    std::mt19937_64 random_;
};

// Lines llvm-mc encodes differently on purpose: the assembler offers what was typed, not a
// rewrite of it.
struct IntendedDifference {
    // Also the key under which the test counts and prints the differences, so it must be unique in
    // the table.
    const char* what;
    std::function<bool(const std::string& line)> applies;
    const char* why;
};

// An entry is asked only about a line whose llvm-mc word is missing from our candidates, so it
// excuses a mismatch but never hides a match. The two patterns cannot both apply, since one wants
// a digit after the "#" and the other a minus sign.
const IntendedDifference intendedDifferences[] = {
    {"add/sub immediates above 4095",
     [](const std::string& l) {
         std::smatch m;
         // The pattern allows a single "#", which keeps out lines ending in "lsl #12". It does
         // match a register line such as "cmp w1, w2, lsr #7", which the comparison with 4095 then
         // rejects.
         static const std::regex unshifted(R"(^(add|adds|sub|subs|cmp|cmn) [^#]*#(\d+)$)");
         return std::regex_match(l, m, unshifted) && std::stoull(m[2]) > 4095;
     },
     "llvm-mc moves a multiple of 4096 into the shifted form; the assembler takes \"lsl #12\" only as typed"},
    {"negative add/sub/cmp immediates",
     [](const std::string& l) {
         static const std::regex negative(R"(^(add|adds|sub|subs|cmp|cmn) [^#]*#-\d+$)");
         return std::regex_match(l, negative);
     },
     "llvm-mc turns add into sub (and cmp into cmn) for a negative value; the assembler does not switch the operation"},
};

std::string wordText(std::uint32_t word) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", word);
    return text;
}

// Makes the lines, has llvm-mc encode them in one run, pairs each accepted line with its word by
// position, and then looks for that word among the assembler's candidates.
TEST(A64AssemblerOracleTest, LlvmMcEncodingsAreAmongTheCandidates) {
    if (!test::toolExists("llvm-mc-16")) GTEST_SKIP() << "llvm-mc-16 (package llvm-16) is not installed";
    LineMaker maker(0xA64);
    std::vector<std::string> lines;
    // Each round makes one line from every template, so all patterns are tried equally often.
    for (int round = 0; round < 14; ++round)
        for (const char* pattern : templates) lines.push_back(maker.make(pattern));

    const test::TemporaryFolder dir;
    std::string input;
    // One line of input for each entry keeps llvm-mc's line numbers equal to the index plus one.
    for (const std::string& line : lines) input += line + "\n";
    test::writeFileText(dir / "lines.s", input);
    // Errors go to a file of their own so that they cannot mix with the encodings. All extensions
    // are switched on, so no line is refused for want of a processor feature.
    const std::string output = test::runCommand("llvm-mc-16 -triple=aarch64 -mattr=+all -show-encoding " +
                                                test::shellQuoted((dir / "lines.s").string()) + " 2>" +
                                                test::shellQuoted((dir / "errors.txt").string()))
                                   .output;
    // Lines llvm-mc refuses are named in its errors by line number; the others come out in order.
    std::set<std::size_t> refused;
    {
        const Bytes errors = test::readFileBytes(dir / "errors.txt");
        std::istringstream in(std::string(errors.begin(), errors.end()));
        std::string text;
        const std::string prefix = (dir / "lines.s").string() + ":";
        while (std::getline(in, text)) {
            // Skips the quoted source and the caret lines that follow a message, as they do not
            // start with the path.
            if (!text.starts_with(prefix)) continue;
            // The number ends at the next colon and counts from 1, so "12:5: error" after the
            // prefix gives index 11. A set keeps a line with several messages from counting twice.
            refused.insert(std::stoul(text.substr(prefix.size())) - 1);
        }
    }
    std::vector<std::uint32_t> llvmWords;
    {
        std::istringstream in(output);
        std::string text;
        while (std::getline(in, text)) {
            // Output without an encoding, such as a directive, is passed over and takes no place
            // in the list.
            if (const auto encoding = test::llvmMcEncoding(text)) llvmWords.push_back(encoding->word);
        }
    }
    // The pairing below rests on this count. If one word were missing or extra, every later line
    // would be compared with its neighbour's word, so the test stops here.
    ASSERT_EQ(llvmWords.size() + refused.size(), lines.size()) << "llvm-mc's output does not line up with the input";

    const A64Assembler assembler;
    std::map<std::string, int> differences;
    std::size_t compared = 0, matched = 0;
    // Index into llvmWords, which has no entry for a refused line, so it moves on only for lines
    // that were encoded.
    std::size_t next = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (refused.count(i)) continue;
        const std::uint32_t expected = llvmWords[next++];
        ++compared;
        std::string ours;
        bool found = false;
        try {
            // At address 0 a target and a displacement are the same number. Elsewhere the two
            // tools would disagree, since llvm-mc reads a plain number as a displacement and our
            // assembler reads it as an address.
            for (const CodeAssembly& c : assembler.assemble(lines[i], 0)) {
                const std::uint32_t word = readUInt32LE(c.bytes, 0);
                // The loop goes on after a match so that a failure can list every candidate.
                found = found || word == expected;
                ours += " " + wordText(word) + " (" + c.text + ")";
            }
        } catch (const AssemblerError& e) {
            // An error counts as a mismatch like any other: "add x1, x2, #8192" fails here and is
            // then excused by the first intended difference.
            ours = " error " + std::to_string(int(e.kind())) + " " + e.carried();
        }
        if (found) {
            ++matched;
            continue;
        }
        const IntendedDifference* known = nullptr;
        for (const IntendedDifference& d : intendedDifferences)
            if (d.applies(lines[i])) known = &d;
        if (known) ++differences[known->what];
        else ADD_FAILURE() << lines[i] << ": llvm-mc " << wordText(expected) << ", ours" << ours;
    }
    std::printf("%zu lines, %zu encoded by llvm-mc, %zu among our candidates\n", lines.size(), compared, matched);
    for (const auto& [what, count] : differences) std::printf("  intended difference, %s: %d\n", what.c_str(), count);
    // Without a lower limit the test would pass even if llvm-mc refused nearly everything and
    // hardly any line was compared.
    EXPECT_GT(compared, lines.size() * 3 / 4);
}

} // namespace
} // namespace kx
