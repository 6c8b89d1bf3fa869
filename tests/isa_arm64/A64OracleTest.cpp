// The disassembler against llvm-mc 16 (the tables come from the same LLVM release): words
// sampled inside every encoding, and the code of real arm64 libraries.

#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64InstructionSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "A64LlvmMcEncoding.h"
#include "TestSupport.h"
#include "foundation/ByteReaders.h"

namespace kx {
namespace {

// SetUp looks for this name and llvmTexts runs it, so both must go through the same constant for
// the skip to be right.
constexpr const char* llvmMc = "llvm-mc-16";

// Numbers as unsigned 64-bit decimals (negative ones in two's complement), no "#", single blanks.
std::string normalised(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // The dot and the underscore count as parts of a word, so the digits in "x10", "v0.16b" and
    // the fraction of "0.05" are copied as they are; read as numbers, the fraction would lose its
    // zero.
    const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    while (i < text.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // A minus sign opens a number only when a digit follows. The test looks at the last
        // character written, not the last one read, so a dropped "#" does not get in the way:
        // "#16" after a blank is a number.
        const bool startsNumber = (std::isdigit(static_cast<unsigned char>(c)) ||
                                   (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) &&
                                  (out.empty() || !wordChar(out.back()));
        if (startsNumber) {
            const bool negative = c == '-';
            std::size_t j = negative ? i + 1 : i;
            std::uint64_t value = 0;
            if (j + 1 < text.size() && text[j] == '0' && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
                j += 2;
                while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) {
                    const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text[j++])));
                    // Unsigned arithmetic wraps at 64 bits, so a full-width mask such as
                    // 0xffffffffffffffff is read without a special case.
                    value = value * 16 + static_cast<std::uint64_t>(d <= '9' ? d - '0' : d - 'a' + 10);
                }
            } else {
                while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                    value = value * 10 + static_cast<std::uint64_t>(text[j++] - '0');
            }
            // Subtracting from 0 gives two's complement: "-8" becomes 18446744073709551608, the
            // same text that "0xfffffffffffffff8" gives.
            out += std::to_string(negative ? 0 - value : value);
            i = j;
            continue;
        }
        if (c == '#') {
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            // Leading blanks are dropped, and a tab or a run of blanks becomes one blank, so
            // "\tadd\tx0, x1, #0x10" ends as "add x0, x1, 16".
            if (!out.empty() && out.back() != ' ') out += ' ';
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// llvm-mc's text for every word it decodes, by word. Lines are matched to words by their order
// (llvm-mc names each word it rejects by its input line), not by the encoding it prints: that is
// re-encoded and differs from the word where LLVM ignores bits (exclusive loads, SMULH, ADDG).
std::unordered_map<std::uint32_t, std::string> llvmTexts(const std::vector<std::uint32_t>& words,
                                                         const test::TemporaryFolder& dir) {
    std::ostringstream input;
    char line[64];
    for (std::uint32_t w : words) {
        // The bytes go out lowest first, as the word lies in memory: 0xD65F03C0 becomes
        // 0xc0,0x03,0x5f,0xd6. One word per line makes the line number in an error message the
        // position of the word, counted from 1.
        std::snprintf(line, sizeof line, "0x%02x,0x%02x,0x%02x,0x%02x\n", w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF, w >> 24);
        input << line;
    }
    test::writeFileText(dir / "words.txt", input.str());
    // Errors go to a file of their own, so the output holds the decoded instructions in input
    // order and the rejections can be read first.
    const test::CommandResult result = test::runCommand(
        std::string(llvmMc) + " --disassemble -show-encoding -triple=aarch64 -mattr=+all,+sve2p1 " +
        test::shellQuoted((dir / "words.txt").string()) + " 2>" + test::shellQuoted((dir / "errors.txt").string()));
    std::vector<bool> rejected(words.size());
    const Bytes errorBytes = test::readFileBytes(dir / "errors.txt");
    std::istringstream errors(std::string(errorBytes.begin(), errorBytes.end()));
    std::string text;
    while (std::getline(errors, text)) {
        const std::size_t at = text.find("words.txt:");
        if (at == std::string::npos || text.find("invalid instruction encoding") == std::string::npos) continue;
        // The 10 skips "words.txt:" itself, so that the line number comes next: "words.txt:7:1:"
        // marks rejected[6]. strtoul gives 0 when no digits follow, which the range check below
        // leaves out.
        const std::size_t number = std::strtoul(text.c_str() + at + 10, nullptr, 10);
        if (number >= 1 && number <= words.size()) rejected[number - 1] = true;
    }
    std::unordered_map<std::uint32_t, std::string> texts;
    std::istringstream lines(result.output);
    // next walks through the words while the output is read, passing over rejected ones. With
    // three words of which the second is rejected, the first output line belongs to word 0 and the
    // second to word 2.
    std::size_t next = 0, matched = 0;
    while (std::getline(lines, text)) {
        const auto encoding = test::llvmMcEncoding(text);
        // Output without an encoding, such as a directive, belongs to no word and must not move
        // next forward.
        if (!encoding) continue;
        while (next < words.size() && rejected[next]) ++next;
        if (next == words.size()) break;
        // A word that occurs twice has two output lines but one entry, so the map can be smaller
        // than matched.
        texts[words[next++]] = text.substr(0, encoding->comment);
        ++matched;
    }
    // One line too few would put the texts after the gap on the wrong words, so the number of
    // matches is checked before the texts are used.
    EXPECT_EQ(matched, words.size() - static_cast<std::size_t>(std::count(rejected.begin(), rejected.end(), true)))
        << "llvm-mc's lines do not match the words";
    return texts;
}

// Sorts a form into a row of the printed summary and has no effect on pass or fail. The first
// match wins, so the order counts: a family with both SIMD and FP in its name goes to AdvSIMD.
std::string group(const A64Form& form) {
    const std::string& f = form.family;
    if (f.starts_with("sve")) return "SVE";
    if (f.starts_with("sme") || f.starts_with("mortlach")) return "SME";
    if (f.find("SIMD") != std::string::npos || f.starts_with("Crypto") || f.starts_with("SHA") || f.starts_with("AES"))
        return "AdvSIMD";
    if (f.find("FP") != std::string::npos || f.find("Float") != std::string::npos) return "FP";
    return "base";
}

// Known differences from llvm-mc, each with its reason. Every one that applies is counted and
// printed; a difference that no entry excuses fails the test. ".inst" for a word that llvm-mc
// decodes is a difference like any other.
struct Excuse {
    const char* what;
    // Gets normalised texts, ours first. The objdump test uses the same list, so the third
    // argument can also be objdump's text.
    std::function<bool(const A64Form& form, const std::string& ours, const std::string& llvm)> applies;
    const char* why;
};

// The returned function ignores both texts and compares exact form names. It takes the list over
// by move, because it outlives this call.
std::function<bool(const A64Form&, const std::string&, const std::string&)> formNamed(std::vector<std::string> names) {
    return [names = std::move(names)](const A64Form& form, const std::string&, const std::string&) {
        for (const std::string& n : names)
            if (form.name == n) return true;
        return false;
    };
}

// Built on the first call and then fixed; ExcuseCounts relies on that, since it identifies an
// excuse by its position in this list.
const std::vector<Excuse>& excuses() {
    static const std::vector<Excuse> list = {
        {"sxtl/uxtl for a long left shift by 0",
         [](const A64Form&, const std::string& ours, const std::string& llvm) {
             // The ending ", 0" relies on normalised texts, where "#0" has lost its sign. The
             // prefixes also cover the forms that end in 2, such as sxtl2 against sshll2.
             return (ours.starts_with("sxtl") || ours.starts_with("uxtl")) &&
                    (llvm.starts_with("sshll") || llvm.starts_with("ushll")) && llvm.ends_with(", 0");
         },
         "the architecture's preferred alias, as GNU objdump writes it; llvm-mc 16 keeps the shift"},
        {"SQINC*/SQDEC*_XPiWdI",
         formNamed({"SQINCB_XPiWdI", "SQINCH_XPiWdI", "SQINCW_XPiWdI", "SQINCD_XPiWdI", "SQDECB_XPiWdI",
                    "SQDECH_XPiWdI", "SQDECW_XPiWdI", "SQDECD_XPiWdI"}),
         "the aliases that leave out a multiplier of 1 are missing for the 32-bit saturating forms"},
    };
    return list;
}

// How often each excuse applied, by excuse.
struct ExcuseCounts {
    std::vector<std::size_t> counts = std::vector<std::size_t>(excuses().size());

    // Also counts, so it is to be called once per difference and only after the texts proved
    // unequal. The first entry that applies takes the difference, which keeps the total free of
    // double counts.
    bool excused(const A64Form& form, const std::string& ours, const std::string& theirs) {
        for (std::size_t i = 0; i < excuses().size(); ++i) {
            if (!excuses()[i].applies(form, ours, theirs)) continue;
            ++counts[i];
            return true;
        }
        return false;
    }

    void print(const char* corpus) const {
        std::size_t total = 0;
        for (std::size_t n : counts) total += n;
        std::printf("%s: %zu excused differences\n", corpus, total);
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i]) std::printf("  %6zu  %s: %s\n", counts[i], excuses()[i].what, excuses()[i].why);
    }
};

struct Tally {
    // Words here are those our table decodes: words = llvmDecodes + onlyOurs. What is left of
    // llvmDecodes after agree and excused are the real differences, and rendered leaves out those
    // we list as ".inst".
    std::size_t words = 0, llvmDecodes = 0, rendered = 0, agree = 0, onlyOurs = 0, excused = 0;
};

// Decodes every word again through the table, so callers need not say which form they had in mind.
// It returns void because ASSERT_GT leaves the function on failure; the caller then carries on.
void compare(const std::vector<std::uint32_t>& words, const char* corpus) {
    const test::TemporaryFolder dir;
    const auto llvm = llvmTexts(words, dir);
    // If the tool failed to run or gave no output, the words would look rejected and the
    // comparison would have little to compare; this stops before that.
    ASSERT_GT(llvm.size(), words.size() / 10) << "llvm-mc decoded almost nothing";
    std::map<std::string, Tally> tallies;
    ExcuseCounts excused;
    std::size_t differences = 0, missing = 0;
    const A64Disassembler disassembler;
    for (std::uint32_t word : words) {
        const auto decoded = A64InstructionSet::decode(word);
        const auto found = llvm.find(word);
        if (!decoded) {
            // Every word llvm-mc decodes has its encoding in the table.
            if (found != llvm.end() && ++missing <= 20) ADD_FAILURE() << std::hex << word << " not decoded; llvm-mc: " << found->second;
            continue;
        }
        Tally& t = tallies[group(*decoded->form)];
        ++t.words;
        const Bytes bytes = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
        // At address 0 a branch target equals its displacement, which is the number llvm-mc
        // prints.
        const A64DecodedInstruction entry = disassembler.instruction(bytes, 0, 0);
        if (found == llvm.end()) {
            // A word llvm-mc rejects may decode to a form whose operands cannot be written
            // (a reserved immediate), but it must not list as an instruction.
            ++t.onlyOurs;
            // The order of the two conditions matters: differences goes up only for a word that is
            // listed. The limit of 40 messages is shared with the text differences further down,
            // and the count goes on past it.
            if (entry.mnemonic() != ".inst" && ++differences <= 40)
                ADD_FAILURE() << std::hex << word << " is invalid for llvm-mc but lists as \"" << entry.text() << "\"";
            continue;
        }
        ++t.llvmDecodes;
        // A ".inst" for a word llvm-mc decodes is not left out here; it goes on to the text
        // comparison and fails there unless an excuse applies.
        if (entry.mnemonic() != ".inst") ++t.rendered;
        const std::string ours = normalised(entry.text());
        const std::string theirs = normalised(found->second);
        if (ours == theirs) {
            ++t.agree;
            continue;
        }
        if (excused.excused(*decoded->form, ours, theirs)) {
            ++t.excused;
            continue;
        }
        // Prints each unexcused difference, also those past the limit on failure messages.
        if (std::getenv("KX_A64_ORACLE_VERBOSE"))
            std::printf("text %08x %s: %s / %s\n", word, decoded->form->name.c_str(), entry.text().c_str(),
                        found->second.c_str());
        if (++differences <= 40)
            ADD_FAILURE() << std::hex << word << " " << decoded->form->name
                          << (decoded->alias ? "/" + decoded->alias->name : std::string()) << ": ours \"" << entry.text()
                          << "\", llvm-mc \"" << found->second << "\"";
    }
    // The map is ordered, so the groups come out in the same order on each run. The percentage
    // guards against a group in which llvm-mc decoded nothing, which would divide by zero.
    for (const auto& [name, t] : tallies)
        std::printf("%s %-8s words %zu, llvm-mc decodes %zu (rejects %zu), rendered %zu, same text %zu"
                    " (%.2f%% of decoded), excused %zu\n",
                    corpus, name.c_str(), t.words, t.llvmDecodes, t.onlyOurs, t.rendered, t.agree,
                    t.llvmDecodes ? 100.0 * static_cast<double>(t.agree) / static_cast<double>(t.llvmDecodes) : 0.0,
                    t.excused);
    excused.print(corpus);
    // The totals are compared as well, since the messages above stop at 20 and 40.
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(differences, 0u);
}

// GNU objdump's listing of a library's .text by address: branch targets written as bare hex
// with a symbol ("273cc <abort>") become "0x273cc", comments go.
std::unordered_map<std::uint64_t, std::string> objdumpTexts(const char* library) {
    const test::CommandResult result = test::runCommand("aarch64-linux-gnu-objdump -d --no-show-raw-insn -j .text " +
                                                        test::shellQuoted(library));
    std::unordered_map<std::uint64_t, std::string> texts;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long address = 0;
        int used = 0;
        // %n is not part of sscanf's count and stays unset when the colon does not match. For a
        // heading like "00000000000273cc <abort>:" the address is read, but a blank follows, used
        // remains 0 and the line is skipped.
        if (std::sscanf(line.c_str(), " %llx:%n", &address, &used) != 1 || used == 0 || line[static_cast<std::size_t>(used) - 1] != ':')
            continue;
        std::string text = line.substr(static_cast<std::size_t>(used));
        // Comments have to go first: one with a blank in it would move the search for the start of
        // the target below to the wrong place.
        if (const std::size_t comment = text.find("//"); comment != std::string::npos) text.erase(comment);
        if (const std::size_t symbol = text.find(" <"); symbol != std::string::npos) {
            text.erase(symbol);
            // Finds the start of the last operand; without a separator, npos + 1 wraps to 0, the
            // start of the text. The prefix matters because normalised would read "273cc" as
            // decimal 273 with letters after it, while "0x273cc" becomes 160716.
            const std::size_t start = text.find_last_of(" \t,") + 1;
            text.insert(start, "0x");
        }
        texts[address] = text;
    }
    return texts;
}

// The address of a library's .text section, from objdump's section list.
std::optional<std::uint64_t> textAddress(const char* library) {
    const test::CommandResult result = test::runCommand("aarch64-linux-gnu-objdump -h " + test::shellQuoted(library));
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        char name[64] = {};
        unsigned long long size = 0, vma = 0;
        // Reads the columns index (skipped), name, size and address; the size is read just to
        // reach the address. The width 63 leaves room for the closing zero in name, and heading
        // lines fail the count of 3.
        if (std::sscanf(line.c_str(), " %*d %63s %llx %llx", name, &size, &vma) == 3 && std::string(name) == ".text")
            return vma;
    }
    return std::nullopt;
}

// The bytes of a library's .text section.
Bytes textSection(const char* library) {
    // objcopy writes the section without its address, so offset 0 is the first byte of .text and a
    // caller that needs addresses adds textAddress. The folder has to live until the file has been
    // read.
    const test::TemporaryFolder dir;
    test::runChecked("aarch64-linux-gnu-objcopy -O binary --only-section=.text " + test::shellQuoted(library) + " " +
                     test::shellQuoted((dir / "text.bin").string()));
    return test::readFileBytes(dir / "text.bin");
}

// Spellings in which GNU objdump differs from us (and from llvm-mc) on purpose, each applied
// to both normalised texts before they are compared again.
struct ObjdumpSpelling {
    const char* what;
    // Works on normalised text and has to leave a text that is already in the common spelling
    // unchanged, because both sides pass through it.
    std::function<std::string(const std::string&)> rewrite;
};

// Replaces whole runs of letters and digits, never parts of them: "b.cs" splits at the dot and
// becomes "b.hs", while "cset" and "ccmp" stay.
std::string replacedWords(const std::string& text, const std::map<std::string, std::string>& words) {
    std::string out, word;
    const auto flush = [&] {
        const auto found = words.find(word);
        out += found == words.end() ? word : found->second;
        word.clear();
    };
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else {
            flush();
            out += c;
        }
    }
    // A condition is often the last operand, as in "csel w0, w1, w2, cc", and no separator follows
    // to write it out.
    flush();
    return out;
}

const std::vector<ObjdumpSpelling>& objdumpSpellings() {
    static const std::vector<ObjdumpSpelling> list = {
        {"conditions hs and lo are written cs and cc",
         [](const std::string& t) { return replacedWords(t, {{"cs", "hs"}, {"cc", "lo"}}); }},
        {"floating-point immediates are written in exponent form",
         [](const std::string& t) {
             // Matches numbers with a decimal point, so "1.500000000000000000e+00" and "1.5" both
             // end as "1.5" through %g. It also finds the 0.2 in "v0.2d", which %g writes back
             // unchanged.
             static const std::regex number(R"(-?[0-9]+\.[0-9]+(e[-+][0-9]+)?)");
             std::string out;
             auto from = t.cbegin();
             for (std::sregex_iterator it(t.begin(), t.end(), number), end; it != end; ++it) {
                 out.append(from, (*it)[0].first);
                 char value[32];
                 std::snprintf(value, sizeof value, "%g", std::strtod(it->str().c_str(), nullptr));
                 out += value;
                 // Continues behind the match, so the text between two numbers is copied once and
                 // as it stands.
                 from = (*it)[0].second;
             }
             return out.append(from, t.cend());
         }},
        {"register lists are written without blanks inside their braces",
         [](std::string t) {
             // The search resumes at the place of the replacement. Each step removes a blank, so
             // the loop ends.
             for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"{ ", "{"}, {" }", "}"}})
                 for (std::size_t at = t.find(from); at != std::string::npos; at = t.find(from, at))
                     t.replace(at, from.size(), to);
             return t;
         }},
        {"immediates of 32-bit forms are written unsigned, not sign-extended",
         [](const std::string& t) {
             // Applies to texts with an operand that starts with w after a blank; others may hold
             // real 64-bit values that the mask would cut.
             if (t.find(" w") == std::string::npos) return t;
             std::string out;
             std::istringstream parts(t);
             for (std::string piece; std::getline(parts, piece, ' ');) {
                 if (!out.empty()) out += ' ';
                 std::string digits = piece;
                 const bool comma = !digits.empty() && digits.back() == ',';
                 if (comma) digits.pop_back();
                 // Takes pieces that are digits throughout, so registers and "16]" stay as they
                 // are. With the comma set aside, 18446744073709551615, which is -1 after
                 // normalising, becomes 4294967295. Normalised numbers fit in 64 bits, so stoull
                 // does not overflow on them.
                 if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
                     digits = std::to_string(std::stoull(digits) & 0xFFFFFFFFull);
                 out += digits + (comma ? "," : "");
             }
             return out;
         }},
    };
    return list;
}

class A64OracleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. The objdump tests derive from this
        // class, so they are skipped without llvm-mc too.
        if (!test::toolExists(llvmMc)) GTEST_SKIP() << llvmMc << " is not installed (package llvm-16)";
    }
};

TEST_F(A64OracleTest, WordsSampledInsideEveryEncoding) {
    const auto& table = A64InstructionSet::table();
    std::mt19937 random(16);
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < table.forms.size(); ++i) {
        // Aliases are not sampled on their own; they turn up when a sampled word meets their
        // condition.
        if (table.forms[i]->kind != A64Form::Kind::instruction) continue;
        words.push_back(table.values[i]);
        // Random bits fill the free positions and the fixed ones keep the value of the form.
        // Together with the bare value, where the free bits keep what the table gives, each
        // instruction contributes nine words.
        for (int k = 0; k < 8; ++k) words.push_back((static_cast<std::uint32_t>(random()) & ~table.masks[i]) | table.values[i]);
    }
    compare(words, "sampled");
}

// Every logical immediate of SVE DUPM and AND, and every floating-point immediate of FMOV
// (scalar, vector and SVE), against llvm-mc.
TEST_F(A64OracleTest, EveryLogicalAndFloatingPointImmediate) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t imm13 = 0; imm13 < 8192; ++imm13) {
        words.push_back(0x05C00000u | imm13 << 5);          // dupm z0, #imm
        words.push_back(0x05800000u | imm13 << 5 | 3u);     // and z3, z3, #imm
    }
    for (std::uint32_t imm8 = 0; imm8 < 256; ++imm8) {
        words.push_back(0x1E601000u | imm8 << 13);          // fmov d0, #imm
        words.push_back(0x1E201001u | imm8 << 13);          // fmov s1, #imm
        words.push_back(0x1EE01002u | imm8 << 13);          // fmov h2, #imm
        // The vector form splits imm8: the top three bits go to bit 16 and the low five to bit 5.
        // For 0x70 that is 3 << 16 | 16 << 5.
        words.push_back(0x6F00F400u | (imm8 >> 5) << 16 | (imm8 & 31) << 5);  // fmov v0.2d, #imm
        words.push_back(0x2579C000u | imm8 << 5);           // fmov z0.d, #imm
    }
    compare(words, "immediates");
}

// Random words: whatever llvm-mc calls an invalid encoding must not list as an instruction.
// A fixed seed and 20,000 words; KX_A64_RANDOM_WORDS asks for more in a manual run.
TEST_F(A64OracleTest, RandomWordsLlvmRejectsAreNotListedAsInstructions) {
    std::mt19937 random(66);
    std::size_t count = 20000;
    // Text that is no number gives 0 words, and the check for decoded words below then fails, as 0
    // is not greater than 0.
    if (const char* more = std::getenv("KX_A64_RANDOM_WORDS")) count = std::strtoul(more, nullptr, 10);
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t& w : words) w = static_cast<std::uint32_t>(random());
    const test::TemporaryFolder dir;
    const auto llvm = llvmTexts(words, dir);
    ASSERT_GT(llvm.size(), words.size() / 10) << "llvm-mc decoded almost nothing";
    const A64Disassembler disassembler;
    std::size_t invalid = 0, listed = 0;
    std::map<std::string, std::size_t> byForm;
    for (std::uint32_t word : words) {
        // Words that llvm-mc decodes are passed over: their texts are compared in the other tests,
        // and this one looks at a single direction.
        if (llvm.count(word)) continue;
        ++invalid;
        const Bytes bytes = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
        const A64DecodedInstruction entry = disassembler.instruction(bytes, 0, 0);
        if (entry.mnemonic() == ".inst") continue;
        ++listed;
        // Relies on a listed instruction having a decoded form; ".inst" entries, which may have
        // none, have left the loop by now.
        ++byForm[entry.decoded()->form->name];
        if (std::getenv("KX_A64_ORACLE_VERBOSE")) std::printf("invalid %08x %s: %s\n", word, entry.decoded()->form->name.c_str(), entry.text().c_str());
        if (listed <= 40) ADD_FAILURE() << std::hex << word << " is invalid for llvm-mc but lists as \"" << entry.text() << "\"";
    }
    std::printf("random: %zu words, %zu invalid for llvm-mc, %zu of them listed as instructions\n", words.size(), invalid, listed);
    for (const auto& [form, count] : byForm) std::printf("  %6zu  %s\n", count, form.c_str());
    EXPECT_EQ(listed, 0u);
}

TEST_F(A64OracleTest, CodeOfRealLibraries) {
    for (const char* library : {"/usr/aarch64-linux-gnu/lib/libc.so.6", "/usr/aarch64-linux-gnu/lib/libstdc++.so.6"}) {
        // The skip returns from the whole test, so if the first library is missing the second is
        // not compared either.
        if (!std::ifstream(library)) GTEST_SKIP() << library << " is missing (packages libc6-arm64-cross, libstdc++6-arm64-cross)";
        const Bytes text = textSection(library);
        ASSERT_GT(text.size(), 4096u);
        std::vector<std::uint32_t> words;
        // Stops before a tail of fewer than four bytes, which would be read past the end.
        for (std::size_t i = 0; i + 4 <= text.size(); i += 4) words.push_back(readUInt32LE(text, std::int64_t(i)));
        compare(words, library);
    }
}

// One case per library, so that the two spread over the program's shards.
class A64ObjdumpTest : public A64OracleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(A64ObjdumpTest, GnuObjdumpOnRealLibraries) {
    if (!test::toolExists("aarch64-linux-gnu-objdump")) GTEST_SKIP() << "package binutils-aarch64-linux-gnu is missing";
    const char* library = GetParam();
    // scripts/test installs both libraries; a machine set up by hand may lack them.
    if (!std::ifstream(library)) GTEST_SKIP() << library << " is missing (packages libc6-arm64-cross, libstdc++6-arm64-cross)";
    const Bytes text = textSection(library);
    const std::optional<std::uint64_t> base = textAddress(library);
    ASSERT_TRUE(base);
    const auto objdump = objdumpTexts(library);
    std::map<std::string, std::size_t> differences;
    ExcuseCounts excused;
    std::size_t compared = 0, same = 0;
    const A64Disassembler disassembler;
    for (std::size_t offset = 0; offset + 4 <= text.size(); offset += 4) {
        // objdump's listing can have gaps, for example where it shortens a run of zeros to "...",
        // so an address without a text is passed over and not counted.
        const auto found = objdump.find(*base + offset);
        if (found == objdump.end()) continue;
        // Takes the real address, unlike compare, because objdump prints absolute branch targets.
        const A64DecodedInstruction entry = disassembler.instruction(text, offset, *base + offset);
        ++compared;
        std::string ours = normalised(entry.text()), theirs = normalised(found->second);
        // The rewrites run in list order on both sides, each on the result of the one before.
        for (const ObjdumpSpelling& spelling : objdumpSpellings()) {
            ours = spelling.rewrite(ours);
            theirs = spelling.rewrite(theirs);
        }
        if (ours == theirs) {
            ++same;
            continue;
        }
        if (entry.decoded() && excused.excused(*entry.decoded()->form, ours, theirs)) continue;
        // A word without a decoded form has no name to group by, so its mnemonic serves as the
        // key.
        const std::string key = entry.decoded() ? entry.decoded()->form->name : std::string(entry.mnemonic());
        // The increment comes after the comparison, so the first difference of each form is
        // printed as a sample and later ones are just counted.
        if (differences[key]++ == 0 && std::getenv("KX_A64_ORACLE_VERBOSE"))
            std::printf("objdump %s: ours \"%s\", objdump \"%s\"\n", key.c_str(), entry.text().c_str(), found->second.c_str());
    }
    std::printf("%s objdump: compared %zu, same text %zu\n", library, compared, same);
    excused.print(library);
    for (const auto& [form, count] : differences) ADD_FAILURE() << form << ": " << count << " words differ from objdump";
    // A word has four bytes, so size / 8 is half the words; a listing that was empty or mostly
    // unread fails here instead of passing with nothing compared.
    EXPECT_GT(compared, text.size() / 8);
}

INSTANTIATE_TEST_SUITE_P(Libraries, A64ObjdumpTest,
                         ::testing::Values("/usr/aarch64-linux-gnu/lib/libc.so.6", "/usr/aarch64-linux-gnu/lib/libstdc++.so.6"),
                         [](const ::testing::TestParamInfo<const char*>& library) {
                             // Test names may hold just letters, digits and underscores, so the
                             // path cannot be used. The dot in "libc." keeps the match to the C
                             // library.
                             return std::string(library.param).find("libc.") != std::string::npos ? "libc" : "libstdcxx";
                         });

} // namespace
} // namespace kx
