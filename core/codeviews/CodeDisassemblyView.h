#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "analysis/VirtualCall.h"
#include "isa/DecodedInstruction.h"
#include "propertygrid/PropertyNode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// The disassembly listing as grid rows: section banners, thunk-table
// headers, code labels with their cross references and signatures, and one
// row per instruction with links, comments and source lines. A value built
// anew from the session on every render; everything the user does leaves
// through the callbacks.
struct CodeDisassemblyView {
    using InstructionList = std::vector<std::shared_ptr<const DecodedInstruction>>;

    InstructionList instructions;
    AnalyzerPtr analyzer;
    int addressDigits = 8;
    std::uint64_t offset = 0;
    std::int64_t loadGeneration = 0;
    std::function<void(std::uint64_t address, const std::string& title)> onNavigate;
    std::function<void(std::uint64_t address)> onSelect;
    std::map<std::uint64_t, VirtualCall> virtualCalls;
    std::map<std::uint64_t, std::string> stringComments;
    std::map<std::uint64_t, std::uint64_t> thunkTargets;
    std::function<void(std::uint64_t address)> onCycleBranch;
    std::optional<std::uint64_t> currentAddress;
    std::function<void(std::uint64_t address, const std::string& name)> onRename;

    // The offset and the load generation in decimal: "4096#7".
    std::string contentID() const;
    std::optional<std::uint64_t> markerTag() const { return currentAddress; }
    // The grid's selection: instruction rows report their address.
    void selectNode(const PropertyNode& node) const;

    std::vector<PropertyNodePtr> listingNodes() const;
    // First address of each run of three or more direct jumps, with the run's length.
    std::map<std::uint64_t, int> thunkTableRuns() const;
    std::vector<LinkableTextSegment> commentSegments(const DecodedInstruction& instruction) const;

    struct Link {
        std::uint64_t target = 0;
        std::string operandText;
    };
    std::optional<Link> linkTarget(const DecodedInstruction& instruction) const;
    std::vector<LinkableTextSegment> xrefSegments(const std::vector<CodeXref>& chunk) const;
    std::vector<PropertyNodePtr> sectionBannerRows(const SectionBanner& banner) const;

    // What a build remembers of the last source line it showed.
    struct SourceMemory {
        std::optional<SourceLine> last;
    };
    std::vector<PropertyNodePtr> rowsForInstruction(const DecodedInstruction& instruction,
                                                    const std::map<std::uint64_t, int>& thunkRuns,
                                                    SourceMemory& memory) const;
    PropertyNodePtr instructionRow(const DecodedInstruction& instruction, SourceMemory& memory) const;
};

} // namespace kx
