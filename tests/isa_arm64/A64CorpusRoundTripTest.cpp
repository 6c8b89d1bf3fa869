// Every word of real code, of random words and of random fields of the assembler's forms: its
// text, assembled at the same address, gives back the word, or a word with the same text, among
// its candidates. The excused texts are counted with their reasons; any other difference fails.

#include "isa/arm64/A64Assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <sstream>

#include "isa/arm64/A64Disassembler.h"
#include "isa/arm64/A64InstructionSet.h"

#include "A64AssemblerTestSupport.h"
#include "A64TextRoundTrip.h"
#include "TestSupport.h"

namespace kx {
namespace {

TEST(A64CorpusRoundTripTest, ShownTextsAssembleToTheirWords) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> words;
    {
        const test::TemporaryFolder dir;
        const std::string library = "/usr/aarch64-linux-gnu/lib/libc.so.6";
        test::runChecked("aarch64-linux-gnu-objcopy -O binary --only-section=.text " + test::shellQuoted(library) + " " +
                         test::shellQuoted((dir / "libc.text").string()));
        const Bytes text = test::readFileBytes(dir / "libc.text");
        for (std::size_t i = 0; i + 4 <= text.size() && words.size() < 120000; i += 4)
            words.emplace_back(0x10000 + i, readUInt32LE(text, static_cast<std::int64_t>(i)));
    }
    std::mt19937 random(0xA64);
    for (int i = 0; i < 120000; ++i) words.emplace_back(0x400000 + 4 * std::uint64_t(i), std::uint32_t(random()));
    // Every form the assembler writes with its fields at their edges, so that the lines several
    // words assemble from (such as a halfword of all ones) are met too.
    std::uint64_t formAddress = 0x800000;
    for (const char* pattern : test::formsOfTheMnemonics) {
        const std::regex names(pattern);
        for (const auto& form : A64InstructionSet::table().forms) {
            if (form->kind != A64Form::Kind::instruction || !std::regex_match(form->name, names)) continue;
            for (int i = 0; i < 400; ++i, formAddress += 4) words.emplace_back(formAddress, test::formWord(*form, random));
        }
    }

    const A64Assembler assembler;
    const auto& gaps = test::textRoundTripGaps();
    using Kind = test::TextRoundTrip::Kind;
    std::vector<std::size_t> counts(std::size_t(Kind::different) + 1);
    std::vector<std::size_t> gapCounts(gaps.size());
    std::ostringstream report;
    for (const auto& [address, word] : words) {
        const test::TextRoundTrip outcome = test::textRoundTrip(assembler, word, address);
        ++counts[std::size_t(outcome.kind)];
        if (outcome.kind == Kind::gap) ++gapCounts[outcome.gap];
        if (outcome.kind == Kind::different && counts[std::size_t(Kind::different)] <= 40)
            report << "  " << std::hex << word << std::dec << " \"" << outcome.text << "\": " << outcome.detail << "\n";
    }
    const std::size_t same = counts[std::size_t(Kind::sameWord)], failures = counts[std::size_t(Kind::different)];
    std::printf("%zu words: %zu give their word back, %zu a candidate with their text; "
                "excused: %zu texts whose mnemonic the assembler does not take (it writes a listed set of mnemonics), "
                "%zu with a floating-point, vector or predicate register (it reads general registers only)\n",
                words.size(), same, counts[std::size_t(Kind::sameText)], counts[std::size_t(Kind::otherMnemonic)],
                counts[std::size_t(Kind::otherRegister)]);
    for (std::size_t k = 0; k < gaps.size(); ++k) {
        std::printf("not read back: %5zu of %5zu recorded  %s (%s)\n", gapCounts[k], gaps[k].recorded, gaps[k].what,
                    gaps[k].reason);
        EXPECT_LE(gapCounts[k], gaps[k].recorded) << "new differences under \"" << gaps[k].what << "\"";
        EXPECT_GT(gapCounts[k], 0u) << "\"" << gaps[k].what << "\" excuses nothing any more";
    }
    EXPECT_GT(same, 50000u);
    EXPECT_EQ(failures, 0u) << report.str();
}

} // namespace
} // namespace kx
