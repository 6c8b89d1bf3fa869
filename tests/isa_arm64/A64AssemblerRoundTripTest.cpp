// Every form the assembler uses, through a line of the corpus: assemble, decode, render, and
// assemble the rendered text again, which must give the same word with the same text.

#include "isa/arm64/A64Assembler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "foundation/ByteReaders.h"
#include "isa/arm64/A64InstructionSet.h"

#include "A64AssemblerTestSupport.h"

namespace kx {
namespace {

using test::formsOfTheMnemonics;
using test::wordOf;

constexpr std::uint64_t corpusAddress = 0x10000;

std::vector<std::string> corpusLines() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/isa_arm64/assembler-lines.txt");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The sign-extending unscaled loads are shown as "ldursb", "ldursh" and "ldursw", which are not
// among the mnemonics; the scaled spelling with the same offset falls back to the same form.
std::string listedSpelling(std::string text) {
    for (const char* shown : {"ldursb ", "ldursh ", "ldursw "})
        if (text.starts_with(shown)) text.replace(0, 4, "ldr");
    return text;
}

TEST(A64AssemblerRoundTripTest, EveryFormAssemblesBackFromItsOwnText) {
    const std::vector<std::string> lines = corpusLines();
    ASSERT_FALSE(lines.empty());
    const A64Assembler assembler;
    std::set<std::string> reached;
    std::set<std::string> mnemonicsUsed;
    for (const std::string& line : lines) {
        mnemonicsUsed.insert(line.substr(0, line.find(' ')).starts_with("b.") ? "b.cond" : line.substr(0, line.find(' ')));
        std::vector<CodeAssembly> candidates;
        try {
            candidates = assembler.assemble(line, corpusAddress);
        } catch (const AssemblerError& e) {
            ADD_FAILURE() << line << ": error " << int(e.kind()) << " " << e.carried();
            continue;
        }
        for (const CodeAssembly& candidate : candidates) {
            reached.insert(A64InstructionSet::decode(wordOf(candidate))->form->name);
            const std::string again = listedSpelling(candidate.text);
            try {
                const auto reassembled = assembler.assemble(again, corpusAddress);
                EXPECT_NE(std::find(reassembled.begin(), reassembled.end(), candidate), reassembled.end())
                    << line << " gave " << candidate.text << ", which does not give it back";
            } catch (const AssemblerError& e) {
                ADD_FAILURE() << line << " gave " << candidate.text << ", which fails: " << int(e.kind()) << " " << e.carried();
            }
        }
    }
    for (const std::string& name : A64Assembler::mnemonics()) EXPECT_TRUE(mnemonicsUsed.count(name)) << name;
    for (const char* pattern : formsOfTheMnemonics) {
        const std::regex forms(pattern);
        bool any = false;
        for (const auto& form : A64InstructionSet::table().forms) {
            if (form->kind != A64Form::Kind::instruction || !std::regex_match(form->name, forms)) continue;
            any = true;
            EXPECT_TRUE(reached.count(form->name)) << form->name << " is not reached by the corpus";
        }
        EXPECT_TRUE(any) << pattern << " names no form of the table";
    }
}

} // namespace
} // namespace kx
