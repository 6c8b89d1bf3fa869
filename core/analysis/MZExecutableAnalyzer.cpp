/*
 * Supplies the real-mode rules for DOS MZ programs: where they start, which segment an address
 * runs in, the registers at entry, what ends the program and how labels read. Addresses are linear
 * throughout, and a segment is worked out when one is to be shown. A traced code flow, once
 * present, decides the segment and whether an address is code; before that, the header's entry
 * segment and the address map have to do.
 */
#include "analysis/MZExecutableAnalyzer.h"

#include "analysis/X86CodeFlowBuilder.h"
#include "analysis/X86LabelNaming.h"
#include "executables/MZAddressMap.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <cstdio>

namespace kx {

namespace {

constexpr std::uint64_t paragraphSize = 16;
// Real-mode addresses have 20 bits and wrap at 1 MB.
constexpr std::uint64_t realModeAddressMask = 0xFFFFF;
constexpr std::uint64_t segmentWindowMask = 0xF0000; // bits 16 to 19 of the distance from a segment's base

// Segment register numbers of the x86 encoding.
constexpr int esIndex = 0;
constexpr int csIndex = 1;
constexpr int ssIndex = 2;
constexpr int dsIndex = 3;
constexpr int accumulator = 0; // ax, whose high byte is AH

constexpr std::uint8_t terminateVector = 0x20;
constexpr std::uint8_t dosServicesVector = 0x21;
constexpr std::uint8_t terminateResidentVector = 0x27;
// DOS functions in AH that end the program: terminate, keep resident, exit with code.
constexpr std::uint8_t dosTerminate = 0x00;
constexpr std::uint8_t dosKeepResident = 0x31;
constexpr std::uint8_t dosExit = 0x4C;

// The value of an immediate operand.
std::optional<std::uint64_t> immediateValue(const X86Operand& operand) {
    if (const auto* imm = operand.as<X86Operand::Imm>()) return static_cast<std::uint64_t>(imm->value);
    if (const auto* literal = operand.as<X86Operand::IntLiteral>()) return literal->value;
    return std::nullopt;
}

} // namespace

// The program image follows the header, whose size is counted in paragraphs: 0x20 of them put the
// image at file offset 0x200. The pointer is copied into the base, not moved, because the same
// argument list still reads the file size through it.
MZExecutableAnalyzer::MZExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection,
                                           const MZHeader& header)
    : X86ExecutableAnalyzer(inspection, std::make_shared<const MZAddressMap>(
                                            std::int64_t(header.headerParagraphs) * std::int64_t(paragraphSize),
                                            inspection->fileSize)),
      header_(header) {}

std::int64_t MZExecutableAnalyzer::entryFileOffset() const {
    // The mask handles an entry segment that lies below the image. With 0x20 header paragraphs, CS
    // 0xFFF0 and IP 0x100 the sum is 0x100200, which wraps to file offset 0x200.
    const std::uint64_t linear =
        (std::uint64_t(header_.headerParagraphs) + header_.initialCS) * paragraphSize + header_.initialIP;
    return static_cast<std::int64_t>(linear & realModeAddressMask);
}

std::uint64_t MZExecutableAnalyzer::codeSegment(std::uint64_t address) const {
    // A segment recorded by the trace is the one the code was reached with, so it goes before the
    // estimate below.
    if (x86CodeFlow_)
        if (const auto it = x86CodeFlow_->segments.find(address); it != x86CodeFlow_->segments.end()) return it->second;
    // Looks at bits 16 to 19 only, so a wrapped distance still works. For CS 0x10, address 0x1234
    // is 0x1134 away and stays in that segment. For CS 0xFFF0, address 0x100 gives 0xFFF00200,
    // whose window bits are also zero.
    const std::uint32_t distance = static_cast<std::uint32_t>(address - std::uint64_t(header_.initialCS) * paragraphSize);
    if ((distance & segmentWindowMask) == 0) return header_.initialCS;
    // Out of reach of the entry segment, the paragraph holding the address serves as segment:
    // 0x20345 gives 0x2034 with offset 5.
    return address >> 4;
}

std::optional<std::uint64_t> MZExecutableAnalyzer::entryPoint() const { return virtualAddress(entryFileOffset()); }

std::optional<EntryDisassembly> MZExecutableAnalyzer::entryDisassembly() const {
    return EntryDisassembly{entryFileOffset(), localized("exe_dos_entrypoint_disassembly_title")};
}

bool MZExecutableAnalyzer::isExecutableAddress(std::uint64_t address) const {
    if (!fileOffset(address)) return false;
    // Without a trace, any mapped address may be code.
    if (!x86CodeFlow_) return true;
    if (x86CodeFlow_->coveringInstruction(address)) return true;
    // Outside the traced instructions, a label marks an address that was referred to but not
    // decoded as code, so it is refused. Unlabelled bytes stay allowed, as the trace may simply
    // not have reached them.
    return !x86CodeFlow_->labels.contains(address);
}

std::string MZExecutableAnalyzer::addressText(std::uint64_t address) const {
    return formatAddress(address, codeSegment(address));
}

std::string MZExecutableAnalyzer::formatAddress(std::uint64_t address, std::optional<std::uint64_t> segment) const {
    if (!segment) return hexAddressText(address);
    // Offsets wrap within 64 KB: address 0x100 in segment 0xFFF0 becomes fff0:0200.
    const std::uint64_t offset = (address - *segment * paragraphSize) & 0xFFFF;
    char text[48];
    std::snprintf(text, sizeof text, "%04llx:%04llx", static_cast<unsigned long long>(*segment),
                  static_cast<unsigned long long>(offset));
    return text;
}

std::optional<std::uint64_t> MZExecutableAnalyzer::functionStart(std::uint64_t address) const {
    // No function bounds are looked up; an executable address counts as its own start.
    if (!isExecutableAddress(address)) return std::nullopt;
    return address;
}

std::optional<std::uint64_t> MZExecutableAnalyzer::addressForName(const std::string& name) const {
    // On equal names a label wins over an import, and an import over an export.
    if (const auto address = labelAddress(name)) return address;
    if (const auto address = importAddress(name)) return address;
    return exportAddress(name);
}

std::vector<std::uint64_t> MZExecutableAnalyzer::codeSeeds() const {
    std::vector<std::uint64_t> seeds;
    // The entry point goes first when it is mapped. An address that comes from several sources
    // stays in the list more than once.
    if (const auto entry = entryPoint()) seeds.push_back(*entry);
    for (const auto& entry : inspection_->exportsByAddress) seeds.push_back(entry.first);
    seeds.insert(seeds.end(), extraSeeds_.begin(), extraSeeds_.end());
    return seeds;
}

MachineState MZExecutableAnalyzer::entryState() const {
    MachineState state = MachineState::init();
    // Segments keep the header's values with no load segment added, which matches the addresses
    // codeSegment works with.
    state.segments[csIndex] = KnownBits::exact(header_.initialCS);
    state.segments[ssIndex] = KnownBits::exact(header_.initialSS);
    // At program start DS and ES point at the program segment prefix.
    state.segmentSymbols[dsIndex] = "PSP";
    state.segmentSymbols[esIndex] = "PSP";
    // Just the low 16 bits are marked known, as the header gives no more than SP.
    state.gpr[MachineState::stackPointer] = KnownBits{header_.initialSP, 0xFFFF};
    return state;
}

bool MZExecutableAnalyzer::isProgramTermination(const X86DecodedInstruction& instruction,
                                                const MachineState& state) const {
    if (instruction.mnemonic() == "hlt") return true;
    if (instruction.mnemonic() != "int") return false;
    const auto vector = immediateValue(instruction.operands()[0]);
    if (!vector) return false;
    // An interrupt vector is one byte, so the higher bits of a widened immediate are dropped.
    switch (static_cast<std::uint8_t>(*vector)) {
    case terminateVector:
    case terminateResidentVector: return true;
    case dosServicesVector: {
        const KnownBits& ax = state.gpr[accumulator];
        constexpr std::uint64_t ahMask = 0xFF00;
        // All of AH must be known, or the call is taken to return. AL does not matter: a value of
        // 0x4C00 with known bits 0xFF00 is enough to recognize an exit.
        if ((ax.known & ahMask) != ahMask) return false;
        const auto ah = static_cast<std::uint8_t>((ax.value & ahMask) >> 8);
        return ah == dosTerminate || ah == dosKeepResident || ah == dosExit;
    }
    default: return false;
    }
}

std::map<std::uint64_t, CodeLabel> MZExecutableAnalyzer::makeLabels(const X86CodeFlowBuilder& builder) const {
    X86LabelNaming naming;
    naming.entryPoint = entryPoint();
    // DOS programs have no names of their own.
    naming.nameAt = [](std::uint64_t) { return std::optional<std::string>(); };
    // The lambdas hold the builder by reference, which is sound because naming is used up before
    // this method returns.
    naming.firstInstruction = [&builder](std::uint64_t address) { return builder.decodeInstruction(address); };
    naming.addressText = [this, &builder](std::uint64_t address) {
        // Takes the segment from the builder's own map, so labels do not depend on a finished
        // x86CodeFlow_. An address without an entry there gets plain hex text.
        const auto segment = builder.segmentOf.find(address);
        std::string text = formatAddress(
            address, segment == builder.segmentOf.end() ? std::nullopt : std::optional(segment->second));
        // Gives label text such as 0010_0234 in place of 0010:0234.
        std::replace(text.begin(), text.end(), ':', '_');
        return text;
    };
    return naming.makeLabels(builder, *inspection_);
}

} // namespace kx
