#pragma once

// Whether the text shown for a word assembles back to it: what the corpus round trip counts and
// the decoder's fuzz target stops at.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "isa/arm64/A64Assembler.h"
#include "isa/arm64/A64Disassembler.h"

#include "A64AssemblerTestSupport.h"

namespace kx::test {

// Texts the assembler does not read back yet, each with its reason and how many of them the
// corpus round trip meets: more is a new difference, none at all a stale entry.
struct TextRoundTripGap {
    const char* what;
    std::regex text;
    const char* reason;
    std::size_t recorded;
    bool orBracketedOperand = false; // also the texts whose failing operand holds a "["
};

inline const std::vector<TextRoundTripGap>& textRoundTripGaps() {
    static const std::vector<TextRoundTripGap> list = {
        {"condition nv", std::regex(R"(b\.nv .*|.*, nv)"), "the operand parser does not read nv (the same as al)", 935},
        {"vector elements and SME tile slices", std::regex(R"(.*\[.*)"),
         "operands such as v0.d[1] and za.d[w10, 0] are not read; only memory takes brackets", 34, true},
    };
    return list;
}

struct TextRoundTrip {
    enum class Kind {
        notShown,      // ".inst": no text to assemble
        sameWord,      // a candidate is the word
        sameText,      // a candidate is another word with the same text
        otherMnemonic, // excused: a mnemonic the assembler does not take (it writes a listed set)
        otherRegister, // excused: a floating-point, vector or predicate register (it reads general ones only)
        gap,           // excused by textRoundTripGaps()[gap]
        different,     // anything else: a fault
    };
    Kind kind = Kind::notShown;
    std::string text;
    std::size_t gap = 0;
    std::string detail; // for different: the error or the first candidate
};

inline TextRoundTrip textRoundTrip(const A64Assembler& assembler, std::uint32_t word, std::uint64_t address) {
    using Kind = TextRoundTrip::Kind;
    TextRoundTrip result;
    result.text = A64Disassembler::wordInstruction(word, address).text();
    if (result.text.starts_with(".inst")) return result;
    std::vector<CodeAssembly> again;
    try {
        again = assembler.assemble(result.text, address);
    } catch (const AssemblerError& e) {
        if (e.kind() == AssemblerError::Kind::unknownMnemonic) {
            result.kind = Kind::otherMnemonic;
            return result;
        }
        static const std::regex otherRegister(R"(^[bhsdqvzp][0-9]+(\.[0-9]*[bhsdq])?$)");
        if (e.kind() == AssemblerError::Kind::syntax && std::regex_match(e.carried(), otherRegister)) {
            result.kind = Kind::otherRegister;
            return result;
        }
        const auto& gaps = textRoundTripGaps();
        for (std::size_t k = 0; k < gaps.size(); ++k)
            if (std::regex_match(result.text, gaps[k].text) ||
                (gaps[k].orBracketedOperand && e.carried().find('[') != std::string::npos)) {
                result.kind = Kind::gap;
                result.gap = k;
                return result;
            }
        result.kind = Kind::different;
        result.detail = e.message();
        return result;
    }
    // The candidates keep the encoders' order, so the word, or a word that shows its text, may
    // stand after others (mov gives MOVZ, MOVN and ORR words of one value, each with its own text).
    const auto isWord = [&](const CodeAssembly& c) { return wordOf(c) == word; };
    const auto hasText = [&](const CodeAssembly& c) { return c.text == result.text; };
    if (std::any_of(again.begin(), again.end(), isWord)) {
        result.kind = Kind::sameWord;
    } else if (std::any_of(again.begin(), again.end(), hasText)) {
        result.kind = Kind::sameText;
    } else {
        char first[16];
        std::snprintf(first, sizeof first, "%08x", wordOf(again[0]));
        result.kind = Kind::different;
        result.detail = std::string("first candidate ") + first + " \"" + again[0].text + "\"";
    }
    return result;
}

} // namespace kx::test
