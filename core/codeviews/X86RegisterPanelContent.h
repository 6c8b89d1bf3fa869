#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "analysis/MachineState.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What the x86 register panel shows for the state before one instruction.
// Built once per (instruction, load generation, context); the view only lays
// the rows out.
struct X86RegisterPanelContent {
    using Row = MachineState::DisplayRow;

    static constexpr std::size_t maxStackRows = 16;

    std::optional<std::string> headerAddress; // the instruction's address text
    std::vector<Row> pointerRows;             // CS:IP, EIP or RIP
    bool hasState = false;                    // false: the "unavailable" text stands instead of the sections
    bool showsStackBanner = false;
    bool showsInitialDataBanner = false;
    std::vector<Row> registerRows;
    std::optional<std::string> callText;      // present: the call-argument section is shown
    bool argumentsNeedStack = false;
    std::vector<Row> argumentRows;
    std::vector<Row> segmentRows;             // without CS
    std::vector<Row> flagRows;
    std::vector<Row> stackRows;               // at most maxStackRows
    bool showsSettings = false;               // an x86 analyzer is present

    friend bool operator==(const X86RegisterPanelContent&, const X86RegisterPanelContent&) = default;

    // The whole panel for the instruction, replaying the state once.
    static X86RegisterPanelContent build(const AnalyzerPtr& analyzer, const X86DecodedInstruction* instruction,
                                         const ExecutionContext* context);
};

// The instruction-pointer rows: CS and IP of real-mode code, EIP or RIP.
std::vector<MachineState::DisplayRow> x86PointerRows(ExecutableAnalyzer::Architecture architecture,
                                                     std::uint64_t address, std::optional<std::uint64_t> segment);

// "[bp-1ch]" or "[sp+0h]": a frame slot without a local's name.
std::string frameSlotText(int baseRegister, std::int64_t offset);

} // namespace kx
