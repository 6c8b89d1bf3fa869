/*
 * Picks the analyzer for an inspected executable. The outer function tests which format the
 * inspection holds; Mach-O goes to a helper that chooses by the slice's processor, PE to one that
 * chooses by word size and then machine, and whatever is left is taken as MZ. PE and MZ analyzers
 * get a shared copy of the inspection, while the Mach-O ones are built from the caller's
 * reference.
 */
#include "analysis/ExecutableAnalyzerFactory.h"

#include "analysis/MZExecutableAnalyzer.h"
#include "analysis/MachOARM64ExecutableAnalyzer.h"
#include "analysis/MachOX86Analyzer.h"
#include "analysis/PEARM64ExecutableAnalyzer.h"
#include "analysis/PEAnalyzer.h"

namespace kx {

namespace {

constexpr std::int32_t cpuTypeX86_64 = 0x01000007;
constexpr std::int32_t cpuTypeARM64 = 0x0100000C;

AnalyzerPtr makePEAnalyzer(const std::shared_ptr<const ExecutableInspection>& inspection, const PEExecutable& pe) {
    // Word size is tested before the machine, so a 32-bit image gets this analyzer whatever its
    // machine field says.
    if (!pe.is64()) return std::make_shared<const PE32ExecutableAnalyzer>(inspection, pe);
    if (pe.coff.machine == PEExecutable::machineARM64) return std::make_shared<const PEARM64ExecutableAnalyzer>(inspection, pe);
    return std::make_shared<const PE64ExecutableAnalyzer>(inspection, pe);
}

// The slice passed in, else the preferred one; by its processor.
AnalyzerPtr makeMachOAnalyzer(const ExecutableInspection& inspection, const MachOExecutable& machO,
                              const std::optional<MachOSlice>& chosen) {
    const MachOSlice* slice = chosen ? &*chosen : machO.preferredSlice();
    if (!slice) return nullptr;
    switch (slice->cpuType) {
    case cpuTypeX86_64: return std::make_shared<const MachO64ExecutableAnalyzer>(inspection, machO, *slice);
    case cpuTypeARM64: return std::make_shared<const MachOARM64ExecutableAnalyzer>(inspection, machO, *slice);
    // Every processor type without a case of its own ends here, so a further 64-bit processor
    // needs its own case.
    default: return std::make_shared<const MachO32ExecutableAnalyzer>(inspection, machO, *slice);
    }
}

} // namespace

AnalyzerPtr makeExecutableAnalyzer(const ExecutableInspection& inspection, const std::optional<MachOSlice>& slice) {
    if (!inspection.executable) return nullptr;
    if (const auto* machO = std::get_if<MachOExecutable>(&*inspection.executable))
        return makeMachOAnalyzer(inspection, *machO, slice);
    const auto shared = std::make_shared<const ExecutableInspection>(inspection);
    if (const auto* pe = std::get_if<PEExecutable>(&*inspection.executable)) return makePEAnalyzer(shared, *pe);
    // std::get throws for any other alternative, so a new format must be tested above this line.
    return std::make_shared<const MZExecutableAnalyzer>(shared, std::get<MZExecutable>(*inspection.executable).header);
}

} // namespace kx
