/*
 * Turns hex into decoded instructions, answers analyzer queries from maps a test fills, and
 * flattens property rows into text that compares as one string. A test typically decodes a list,
 * sets the FakeAnalyzer entries it cares about and hands both to a view. The rows that come back
 * go through dumpRows, which uses segmentsText and colorName for links and colours. A map lookup
 * without an entry gives nullopt, so unset answers simply stay absent.
 */
#pragma once

// Helpers of the code-view tests: x86 instructions decoded from hex, an
// analyzer whose answers a test sets by hand, and a text dump of grid rows.
#include "TestSupport.h"

#include "analysis/ExecutableAnalyzer.h"
#include "codeviews/CodeDisassemblyView.h"
#include "isa/x86/X86Listing.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx::test {

// The base is the address of the first byte and later instructions follow from their lengths: "55
// 8B EC C3" at 0x401000 gives 0x401000, 0x401001 and 0x401003. Bytes and listing are locals, so
// each instruction gets its own shared object before they go.
inline CodeDisassemblyView::InstructionList decodeX86(const std::string& hex, std::uint64_t base,
                                                      X86AddressMode mode = X86AddressMode::protected32,
                                                      std::optional<std::uint64_t> segment = std::nullopt) {
    const Bytes bytes = hexBytes(hex);
    const X86Listing listing(bytes, base, mode, segment);
    CodeDisassemblyView::InstructionList list;
    for (std::size_t i = 0; i < listing.size(); ++i)
        list.push_back(std::make_shared<X86DecodedInstruction>(listing[i]));
    return list;
}

// Every answer the views ask for is a field to fill.
class FakeAnalyzer final : public ExecutableAnalyzer {
public:
    FakeAnalyzer() : ExecutableAnalyzer(nullptr, nullptr) {}

    Architecture arch = Architecture::x86_32;
    std::map<std::uint64_t, CodeLabel> labels;
    std::map<std::uint64_t, std::string> symbols;
    std::map<std::uint64_t, std::string> signatures;
    std::map<std::uint64_t, SectionBanner> banners;
    std::map<std::uint64_t, SourceLine> lines;
    std::map<std::uint64_t, std::string> callTargets;
    // By (base register, frame offset); records every question.
    std::map<std::pair<int, std::int64_t>, LocalVariableInfo> locals;
    // Mutable because localVariable is const. Entries are (base, offset), the reverse of the order
    // in which the parameters arrive.
    mutable std::vector<std::pair<int, std::int64_t>> localQuestions;
    // A half-open range: the low address is executable and the high one is not. With both at 0, no
    // address is executable until a test sets them.
    std::uint64_t executableLow = 0, executableHigh = 0;

    // This and setBranchOverride write state inherited from the base class, unlike the public maps
    // above, which feed the overrides below.
    void setCustomNames(std::map<std::uint64_t, std::string> names) { customNames_ = std::move(names); }
    void setBranchOverride(std::uint64_t address, bool taken) { settings_.branchOverrides[address] = taken; }

    AnalyzerDisassembler disassembler() const override { return Protected32Disassembler(); }
    std::optional<std::uint64_t> entryPoint() const override { return std::nullopt; }
    std::optional<EntryDisassembly> entryDisassembly() const override { return std::nullopt; }
    bool isExecutableAddress(std::uint64_t a) const override { return a >= executableLow && a < executableHigh; }
    std::optional<std::string> symbolName(std::uint64_t a) const override { return find(symbols, a); }
    std::optional<std::uint64_t> functionStart(std::uint64_t) const override { return std::nullopt; }
    std::optional<std::string> functionSignature(std::uint64_t a) const override { return find(signatures, a); }
    // The address is ignored, so a local set once is found from every instruction.
    std::optional<LocalVariableInfo> localVariable(std::uint64_t, std::int64_t offset, int base) const override {
        localQuestions.emplace_back(base, offset);
        return find(locals, std::make_pair(base, offset));
    }
    std::optional<SectionBanner> sectionBanner(std::uint64_t a) const override { return find(banners, a); }
    std::vector<std::pair<std::uint64_t, std::string>> allSymbols() const override { return {}; }
    std::optional<SourceLine> sourceLine(std::uint64_t a) const override { return find(lines, a); }
    std::optional<std::uint64_t> owningFunction(std::uint64_t) const override { return std::nullopt; }
    std::vector<std::uint64_t> knownFunctionStarts() const override { return {}; }
    std::optional<CallGraph> buildCallGraph(const std::shared_ptr<const Bytes>&,
                                            const CallGraphProgress&) const override {
        return std::nullopt;
    }
    std::optional<std::uint64_t> addressForName(const std::string&) const override { return std::nullopt; }
    // Looked up by the address of the call instruction, not of its target; the machine state plays
    // no part.
    std::optional<std::string> callTargetName(const X86DecodedInstruction& call,
                                              const std::optional<MachineState>&) const override {
        return find(callTargets, call.address());
    }
    Architecture architecture() const override { return arch; }
    std::shared_ptr<const CodeFlow> codeFlow() const override { return nullptr; }
    // The bytes are not used: the result is a plain copy whose codeFlow is still null.
    AnalyzerPtr withCodeFlow(const std::shared_ptr<const Bytes>&) const override { return clone(); }

protected:
    // Copies the maps and the recorded questions as they stand. Later changes to the original do
    // not reach the clone, and questions put to the clone are recorded there.
    std::shared_ptr<ExecutableAnalyzer> clone() const override { return std::make_shared<FakeAnalyzer>(*this); }
    void dropCodeFlow() override {}
    // Labels are available although codeFlow is null. The pointer refers to the live map, so
    // labels added later are seen, and it lasts only as long as this analyzer.
    const std::map<std::uint64_t, CodeLabel>* flowLabels() const override { return &labels; }

private:
    // Returns a copy of the entry, so a caller's result does not depend on the map staying
    // unchanged.
    template <typename Map, typename Key>
    static std::optional<typename Map::mapped_type> find(const Map& map, const Key& key) {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
};

inline std::string colorName(const PropertyColor& c) {
    using N = PropertyColor::Named;
    switch (c.named) {
    case N::label: return "label";
    case N::secondaryLabel: return "secondary";
    case N::systemRed: return "red";
    case N::systemOrange: return "orange";
    case N::systemBlue: return "blue";
    case N::systemGreen: return "green";
    case N::systemPurple: return "purple";
    case N::systemGray: return "gray";
    // Custom colours leave the switch and are written by their components below.
    case N::custom: break;
    }
    return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

// A segment list as text: links in [brackets] with their colour, other
// colours in {braces}, italics in _underscores_.
inline std::string segmentsText(const std::vector<LinkableTextSegment>& segments) {
    std::string out;
    // The tests run in order of precedence: an action beats italics, and italics beat colour.
    // Secondary is the unmarked default, so plain secondary text is bare, yet a secondary link
    // still prints as [text|secondary].
    for (const auto& s : segments) {
        const std::string color = colorName(s.color);
        if (s.action) out += "[" + s.text + "|" + color + "]";
        else if (s.isItalic) out += "_" + s.text + "|" + color + "_";
        else if (color == "secondary") out += s.text;
        else out += "{" + s.text + "|" + color + "}";
    }
    return out;
}

// One line per row, children indented: blank rows as "--", marks for the
// current position (>) and rename (~).
inline void dumpRows(const std::vector<PropertyNodePtr>& nodes, std::string& out, int depth = 0) {
    for (const auto& node : nodes) {
        out += std::string(std::size_t(depth) * 2, ' ');
        // A separator prints only its indentation and "--"; its title, value and children are
        // skipped.
        if (node->isBlankSeparator) {
            out += "--\n";
            continue;
        }
        if (node->isCurrentPosition) out += "> ";
        if (node->renameAction) out += "~";
        out += node->title;
        if (node->titleColor) out += " {" + colorName(*node->titleColor) + "}";
        // Linked segments win over the plain value, so a row holding both shows only the segments.
        if (node->linkedSegments) out += " | " + segmentsText(*node->linkedSegments);
        else if (node->value) out += " | " + *node->value;
        if (node->help && !node->help->empty()) out += "  ?" + *node->help;
        out += "\n";
        // Children append to the same string straight after their parent, two spaces deeper for
        // each level.
        dumpRows(node->children, out, depth + 1);
    }
}

inline std::string dumpRows(const std::vector<PropertyNodePtr>& nodes) {
    std::string out;
    dumpRows(nodes, out);
    return out;
}

// The rows under the listing's group.
inline std::vector<PropertyNodePtr> listingRows(const CodeDisassemblyView& view) {
    auto nodes = view.listingNodes();
    // A single root with children is taken as the group and unwrapped. Otherwise the nodes come
    // back as they are, so a childless group or several roots still show in a dump.
    return nodes.size() == 1 && !nodes[0]->children.empty() ? nodes[0]->children : nodes;
}

} // namespace kx::test
