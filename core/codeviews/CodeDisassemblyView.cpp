/*
 * Builds the listing's grid rows from the decoded instructions. listingNodes finds the thunk runs
 * first, then takes the instructions in order through rowsForInstruction, which sets banners,
 * headers and labels ahead of the row that instructionRow makes. One SourceMemory passes through
 * the whole build, so rows must be made in listing order for source lines to appear only where
 * they change. Link closures hold copies of the callback and the target, not a pointer to the
 * view, so they stay usable after this value is gone.
 */
#include "codeviews/CodeDisassemblyView.h"

#include "codeviews/CodeAddressText.h"
#include "codeviews/CodeViewColors.h"
#include "debuginfo/PathComponents.h"
#include "foundation/Localizer.h"
#include "isa/x86/X86DecodedInstruction.h"
#include "isa/x86/X86InstructionText.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::size_t xrefChunkSize = 3;
constexpr int thunkTableMinimumRun = 3;
constexpr int bannerRuleWidth = 70;
constexpr int bannerMinimumDigits = 8;
constexpr const char* rowCommentPrefix = ";  ";

PropertyNodePtr titleRow(std::string title, PropertyColor color) {
    auto node = PropertyNode::initRow(std::move(title), std::nullopt, {});
    node->titleColor = color;
    return node;
}

// Lower case marks the direct kinds, upper case J and C the indirect branches.
char xrefLetter(CodeXrefType type) {
    switch (type) {
    case CodeXrefType::read: return 'r';
    case CodeXrefType::write: return 'w';
    case CodeXrefType::offset: return 'o';
    case CodeXrefType::jump: return 'j';
    case CodeXrefType::call: return 'c';
    case CodeXrefType::indirectJump: return 'J';
    case CodeXrefType::indirectCall: return 'C';
    }
    // With no default case above, a compiler can still warn when an enumerator is added and not
    // handled.
    return '?';
}

bool isDirectJump(const DecodedInstruction& instruction) {
    return instruction.branchKind() == BranchKind::jump && instruction.directTarget() && !instruction.isIndirectBranch();
}

} // namespace

std::string CodeDisassemblyView::contentID() const {
    return std::to_string(offset) + "#" + std::to_string(loadGeneration);
}

// Rows without a selectionTag report nothing.
void CodeDisassemblyView::selectNode(const PropertyNode& node) const {
    if (node.selectionTag && onSelect) onSelect(*node.selectionTag);
}

std::vector<PropertyNodePtr> CodeDisassemblyView::listingNodes() const {
    if (instructions.empty())
        return {PropertyNode::initRow(localized("disassembly_group_title"), localized("disassembly_empty"), {})};
    const auto runs = thunkTableRuns();
    SourceMemory memory;
    std::vector<PropertyNodePtr> rows;
    // Leaves a quarter extra for labels and headers: 400 instructions reserve 500 rows. More rows
    // than that only cost a reallocation.
    rows.reserve(instructions.size() + instructions.size() / 4);
    for (const auto& instruction : instructions) {
        auto more = rowsForInstruction(*instruction, runs, memory);
        std::move(more.begin(), more.end(), std::back_inserter(rows));
    }
    // A banner, thunk header or label opens with a blank row, which has nothing to separate at the
    // top of the listing.
    if (!rows.empty() && rows.front()->isBlankSeparator) rows.erase(rows.begin());
    return {PropertyNode::initGroup(localized("disassembly_group_title"), std::move(rows), true)};
}

// `start` is the index where the current run began. A non-jump at i closes [start, i) and moves
// start past itself: jumps at 0 to 3 and another instruction at 4 record a run of 4 under the
// address of index 0. Neighbours are judged by list position; gaps between addresses are not
// looked at.
std::map<std::uint64_t, int> CodeDisassemblyView::thunkTableRuns() const {
    std::map<std::uint64_t, int> runs;
    std::size_t start = 0;
    const auto close = [&](std::size_t end) {
        if (end - start >= thunkTableMinimumRun) runs[instructions[start]->address()] = int(end - start);
    };
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (isDirectJump(*instructions[i])) continue;
        close(i);
        start = i + 1;
    }
    // A run that reaches the end of the list has no later instruction to close it. For an empty
    // list the length is 0 and nothing is stored.
    close(instructions.size());
    return runs;
}

std::vector<PropertyNodePtr> CodeDisassemblyView::sectionBannerRows(const SectionBanner& banner) const {
    // The default of 8 address digits gives 7, which the minimum lifts to 8; 16 digits give 15.
    const int width = std::max(addressDigits - 1, bannerMinimumDigits);
    const std::string rule(bannerRuleWidth, '*');
    const std::vector<std::string> lines{
        rule,
        localizedFormat("section_banner_title", {banner.index, banner.name}),
        localizedFormat("section_banner_virtual", {paddedHexText(banner.virtualAddress, width),
                                                   paddedHexText(banner.virtualSize, bannerMinimumDigits)}),
        localizedFormat("section_banner_file", {paddedHexText(banner.fileOffset, bannerMinimumDigits),
                                                paddedHexText(banner.fileSize, bannerMinimumDigits)}),
        rule,
    };
    // The blank rows on both sides belong to the banner. rowsForInstruction counts on this and
    // adds no blank of its own before a label that follows.
    std::vector<PropertyNodePtr> rows{PropertyNode::blankSeparator()};
    for (const auto& line : lines) rows.push_back(titleRow(rowCommentPrefix + line, CodeViewColors::banner));
    rows.push_back(PropertyNode::blankSeparator());
    return rows;
}

// Makes one line of references, each a letter and an address that navigates to the referring
// place. Without an analyzer the address is plain hex.
std::vector<LinkableTextSegment> CodeDisassemblyView::xrefSegments(const std::vector<CodeXref>& chunk) const {
    std::vector<LinkableTextSegment> segments{{";xref ", CodeViewColors::instruction, {}, false}};
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (i) segments.push_back({"  ", CodeViewColors::instruction, {}, false});
        const std::uint64_t from = chunk[i].fromAddress;
        std::string text = analyzer ? analyzer->addressText(from) : hexAddressText(from);
        auto navigate = onNavigate;
        segments.push_back({xrefLetter(chunk[i].type) + text, CodeViewColors::codeLink,
                            [navigate, from, text] { if (navigate) navigate(from, text); }, false});
    }
    return segments;
}

// The order is fixed: section banner, thunk header, label with its references, signature, and the
// instruction last. An instruction with none of these gives a single row.
std::vector<PropertyNodePtr> CodeDisassemblyView::rowsForInstruction(const DecodedInstruction& instruction,
                                                                     const std::map<std::uint64_t, int>& thunkRuns,
                                                                     SourceMemory& memory) const {
    const std::uint64_t address = instruction.address();
    std::vector<PropertyNodePtr> rows;
    // The banner assignment replaces the contents of `rows`, so it has to come before anything is
    // appended.
    if (analyzer)
        if (const auto banner = analyzer->sectionBanner(address)) rows = sectionBannerRows(*banner);
    if (const auto run = thunkRuns.find(address); run != thunkRuns.end()) {
        rows.push_back(PropertyNode::blankSeparator());
        rows.push_back(titleRow(rowCommentPrefix + localizedFormat("thunk_table_header", {run->second}),
                                CodeViewColors::banner));
    }
    if (const auto label = analyzer ? analyzer->label(address) : std::nullopt) {
        // A banner or thunk header has already set this block apart; only a label that comes first
        // needs the blank row.
        if (rows.empty()) rows.push_back(PropertyNode::blankSeparator());
        std::vector<std::vector<CodeXref>> chunks;
        // Seven references split into 3, 3 and 1; the min keeps the last chunk from running past
        // the end.
        for (std::size_t i = 0; i < label->xrefs.size(); i += xrefChunkSize)
            chunks.emplace_back(label->xrefs.begin() + std::ptrdiff_t(i),
                                label->xrefs.begin() + std::ptrdiff_t(std::min(i + xrefChunkSize, label->xrefs.size())));
        std::optional<std::vector<CodeXref>> last;
        if (!chunks.empty()) {
            // The last chunk shares the row with the label's name and the earlier ones get rows
            // above it. With seven references that is two rows above and one reference beside the
            // name; with none, the label row carries no links.
            last = std::move(chunks.back());
            chunks.pop_back();
        }
        for (const auto& chunk : chunks) rows.push_back(PropertyNode::initLinkedSegments({}, xrefSegments(chunk)));
        // A label is found only through the analyzer, so the pointer is known to be set here.
        const auto signature = analyzer->functionSignature(label->address);
        auto row = PropertyNode::initRow(label->name + ":", std::nullopt, signature.value_or(std::string()));
        row->titleColor = analyzer->customNames().contains(label->address) ? CodeViewColors::userName
                                                                           : CodeViewColors::dataLink;
        if (last) row->linkedSegments = xrefSegments(*last);
        if (onRename) {
            auto rename = onRename;
            // The label is local to this block, so the action keeps its own copy of the address.
            const std::uint64_t at = label->address;
            row->renameAction = [rename, at](const std::string& text) { rename(at, text); };
            row->renameInitialText = label->name;
        }
        rows.push_back(std::move(row));
        // A signature that merely repeats the name would add a row without new information.
        if (signature && *signature != label->name) {
            auto line = PropertyNode::initRow({}, rowCommentPrefix + *signature, *signature);
            line->valueColor = CodeViewColors::instruction;
            rows.push_back(std::move(line));
        }
    }
    rows.push_back(instructionRow(instruction, memory));
    return rows;
}

// Tries the instruction's direct target, then its referenced address, then the address the code
// flow found for it. Such a target counts only if the instruction also gives its operand text,
// since instructionRow must find that text to replace it. Otherwise an x86 immediate may still
// serve.
std::optional<CodeDisassemblyView::Link> CodeDisassemblyView::linkTarget(const DecodedInstruction& instruction) const {
    std::optional<std::uint64_t> target = instruction.directTarget();
    if (!target) target = instruction.referencedAddress();
    if (!target && analyzer)
        if (const auto flow = analyzer->codeFlow()) target = flow->dataTarget(instruction.address());
    if (target)
        if (auto text = instruction.targetOperandText()) return Link{*target, std::move(*text)};
    const auto* x86 = dynamic_cast<const X86DecodedInstruction*>(&instruction);
    if (!x86 || !analyzer) return std::nullopt;
    for (const X86Operand& operand : x86->operands()) {
        const auto* imm = operand.as<X86Operand::Imm>();
        // Immediates of one or two bytes are not tried as addresses.
        if (!imm || imm->sizeBytes < 4) continue;
        // A 4-byte immediate is an address by its unsigned low half.
        const std::uint64_t value = imm->sizeBytes == 4 ? std::uint64_t(std::uint32_t(imm->value))
                                                        : std::uint64_t(imm->value);
        // Only a value that hits a label becomes a link, so ordinary constants stay plain text.
        if (analyzer->label(value)) return Link{value, intelHexText(value)};
    }
    return std::nullopt;
}

// Puts the row together from left to right: address and bytes, instruction text with its link,
// comments, source line. If linkTarget's operand text does not occur in the instruction text, the
// text stays whole and unlinked.
PropertyNodePtr CodeDisassemblyView::instructionRow(const DecodedInstruction& instruction, SourceMemory& memory) const {
    const std::uint64_t address = instruction.address();
    std::string title;
    const auto segment = instruction.segment();
    const auto segmentOffset = instruction.segmentOffset();
    if (segment && segmentOffset) {
        title = paddedHexText(*segment, 4);
        // The colon takes the place of the padded segment's last character, so the title still has
        // one separator before the offset.
        title.back() = ':';
        title += paddedHexText(*segmentOffset, 4);
    } else {
        title = paddedHexText(address, addressDigits);
    }
    title += "  " + hexBytesText(instruction);

    const std::string text = instruction.text();
    std::vector<LinkableTextSegment> segments;
    std::optional<std::string> linkName;
    const auto link = linkTarget(instruction);
    // The last occurrence is taken, so for "10h" in "mov [10h], 10h" the second one is linked.
    // Empty operand text is ruled out first because rfind would report a match at the end of the
    // text.
    const std::size_t at = link && !link->operandText.empty() ? text.rfind(link->operandText) : std::string::npos;
    if (link && at != std::string::npos) {
        std::uint64_t target = link->target;
        const BranchKind kind = instruction.branchKind();
        if (kind == BranchKind::call || kind == BranchKind::jump)
            if (const auto thunk = thunkTargets.find(target); thunk != thunkTargets.end()) target = thunk->second;
        // The name comes from the label, then the symbol, then, for segmented code, the analyzer's
        // address text. Plain hex is the last resort, in Intel form for x86 and lower case
        // otherwise.
        std::optional<std::string> name;
        if (analyzer) {
            if (auto label = analyzer->label(target)) name = std::move(label->name);
            else name = analyzer->symbolName(target);
        }
        if (!name && segment && analyzer) name = analyzer->addressText(target);
        if (!name && dynamic_cast<const X86DecodedInstruction*>(&instruction)) name = intelHexText(target);
        if (!name) name = lowerHexText(target);
        PropertyColor color = CodeViewColors::dataLink;
        // A user's name outranks the code colour, so a renamed function shows as renamed.
        if (analyzer && analyzer->customNames().contains(target)) color = CodeViewColors::userName;
        else if (analyzer && analyzer->isExecutableAddress(target)) color = CodeViewColors::codeLink;
        if (at > 0) segments.push_back({text.substr(0, at), CodeViewColors::instruction, {}, false});
        auto navigate = onNavigate;
        segments.push_back({*name, color, [navigate, target, shown = *name] { if (navigate) navigate(target, shown); },
                            false});
        const std::size_t after = at + link->operandText.size();
        if (after < text.size()) segments.push_back({text.substr(after), CodeViewColors::instruction, {}, false});
        // Moved only after the segment and its closure have taken their copies; the preview check
        // below still needs it.
        linkName = std::move(name);
    } else {
        segments.push_back({text, CodeViewColors::instruction, {}, false});
    }
    auto comments = commentSegments(instruction);
    // A string the link already names by its text is not previewed twice.
    if (const auto preview = stringComments.find(address); preview != stringComments.end() && linkName == preview->second)
        std::erase_if(comments, [&](const LinkableTextSegment& s) {
            return s.color == CodeViewColors::stringPreview && s.text.ends_with(preview->second);
        });
    std::move(comments.begin(), comments.end(), std::back_inserter(segments));
    if (analyzer)
        if (auto source = analyzer->sourceLine(address); source && source != memory.last) {
            segments.push_back({"     " + pathLastComponent(source->file) + ":" + std::to_string(source->line),
                                CodeViewColors::sourceLine, {}, true});
            memory.last = std::move(source);
        }
    auto row = PropertyNode::initLinkedSegments(std::move(title), std::move(segments));
    row->selectionTag = address;
    // With no current address the comparison is false and no row is marked.
    row->isCurrentPosition = currentAddress == address;
    return row;
}

} // namespace kx
