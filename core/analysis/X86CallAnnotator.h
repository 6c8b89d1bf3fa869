#pragma once

#include "analysis/CodeFlowAnalysis.h"
#include "analysis/MachineState.h"
#include "analysis/Origin.h"
#include "analysis/Win32Signature.h"
#include "executables/ExecutableAddressMap.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Explains x86 calls in words: the imported function a call reaches, the
// call text of a known Windows API function with one row per argument as
// value tracking found it, and symbolic value origins as text. The x86
// analyzers hold one per image and answer callTargetName, callAnnotation and
// originText through it.
class X86CallAnnotator {
public:
    enum class Format { mz, pe32, pe64, machO32, machO64 };

    struct Annotation {
        std::string callText;
        std::vector<MachineState::DisplayRow> rows;
        friend bool operator==(const Annotation&, const Annotation&) = default;
    };

    // What the PE analyzers add: names of argument values that are addresses,
    // and the debug-information names of frame slots.
    struct PENames {
        const ExecutableAddressMap* addressMap = nullptr;
        // The plain symbol name at an address (custom name, import, export, PDB symbol).
        std::function<std::optional<std::string>(std::uint64_t)> plainSymbolName;
        const std::map<std::uint64_t, std::string>* rttiVTables = nullptr;
        const std::map<std::uint64_t, std::string>* customNames = nullptr;
        // The PDB local of the function holding the instruction address at a frame slot (base register, offset).
        std::function<std::optional<std::string>(std::uint64_t, int, std::int64_t)> localVariable;
    };

    // imports: import names by slot address. flow may be null (no code flow yet).
    X86CallAnnotator(Format format, const std::map<std::uint64_t, std::string>& imports,
                     const CodeFlowAnalysis* flow);
    X86CallAnnotator(Format format, const std::map<std::uint64_t, std::string>& imports,
                     const CodeFlowAnalysis* flow, PENames peNames);

    X86AddressMode mode() const;
    std::optional<std::string> callTargetName(const X86DecodedInstruction& call, const MachineState* state) const;
    std::optional<Annotation> callAnnotation(const X86DecodedInstruction& call, const MachineState& state) const;
    std::string originText(const Origin& origin, std::uint64_t address) const;

private:
    bool isPE() const { return format_ == Format::pe32 || format_ == Format::pe64; }
    int width() const;
    MachineState::DisplayRow argumentRow(const Win32Parameter& parameter, std::size_t index,
                                         const X86DecodedInstruction& call, const MachineState& state) const;
    std::optional<std::string> addressNote(std::uint64_t value) const;

    Format format_;
    const std::map<std::uint64_t, std::string>& imports_;
    const CodeFlowAnalysis* flow_;
    PENames peNames_;
};

} // namespace kx
