#pragma once

#include "analysis/CallCleanup.h"
#include "analysis/CodeLabel.h"
#include "analysis/DataCodePointers.h"
#include "analysis/ImageMemory.h"
#include "analysis/MachineState.h"
#include "analysis/RegisterAssumption.h"
#include "executables/ExecutableAddressMap.h"
#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

class X86CodeFlowBuilder;

// The image formats whose x86 code the flow and call-graph builders follow.
enum class X86ImageKind { mz, pe, machO };

// The user's settings of an analysis.
struct X86AnalysisSettings {
    bool assumesInitialData = false;
    bool tracksStack = false;
    RegisterAssumption registerAssumption = RegisterAssumption::undefined;
    // Forced outcome of a conditional jump, by instruction address.
    std::unordered_map<std::uint64_t, bool> branchOverrides;
};

// What the code-flow and call-graph builders ask of an image's analyzer. The
// analyzers implement it per format; the defaults are those of a flat image
// without tables.
class X86AnalysisHost {
public:
    virtual ~X86AnalysisHost() = default;

    virtual X86ImageKind kind() const = 0;
    virtual X86AddressMode mode() const = 0;
    virtual const ExecutableAddressMap& addressMap() const = 0;
    virtual const X86AnalysisSettings& settings() const = 0;

    // The code seeds in order: MZ the mapped entry, exports, extra seeds; PE
    // the image base plus the entry RVA, exports, extra seeds; Mach-O the
    // entry, exports, executable function starts, extra seeds.
    virtual std::vector<std::uint64_t> codeSeeds() const = 0;
    // Function starts known from tables (debug symbols, exception or function-start tables).
    virtual std::vector<std::uint64_t> knownFunctionStarts() const { return {}; }
    // Code addresses stored in data sections, in scan order; PE only.
    virtual DataCodePointers dataCodePointers(ByteView) const { return {}; }
    // Whether the pointer-sized word at an address may hold a pointer (PE:
    // base relocations cover it, where the image has them).
    virtual bool mayHoldPointer(std::uint64_t) const { return true; }
    // The function that tables (debug symbols, exception or function-start tables) say holds
    // the address; nothing where they say nothing.
    virtual std::optional<std::uint64_t> boundingFunction(std::uint64_t) const { return std::nullopt; }
    virtual std::optional<std::uint64_t> entryPoint() const = 0;
    // The state at the entry point: the DOS start state, the PE entry state
    // by the register assumption; empty for Mach-O.
    virtual MachineState entryState() const { return MachineState::init(); }
    // The real-mode code segment of the first seed (MZ).
    virtual std::optional<std::uint64_t> initialCodeSegment() const { return std::nullopt; }

    // Whether the address may hold code. Only a definite yes of the address map counts.
    virtual bool isExecutableAddress(std::uint64_t address) const {
        return addressMap().isExecutable(VirtualAddress(address)).value_or(false);
    }
    // Whether the instruction ends the program (MZ: int 20h, DOS exit calls).
    virtual bool isProgramTermination(const X86DecodedInstruction&, const MachineState&) const { return false; }
    // Who removes a call's arguments when the stack is tracked.
    virtual std::optional<CallCleanup> callCleanup(const X86DecodedInstruction&) const {
        return CallCleanup::unknown();
    }
    // The image view that executed instructions read (PE).
    virtual std::optional<ImageMemory> imageMemory(const std::shared_ptr<const Bytes>&) const { return std::nullopt; }
    // The labels of a finished build.
    virtual std::map<std::uint64_t, CodeLabel> makeLabels(const X86CodeFlowBuilder&) const { return {}; }
};

} // namespace kx
