#include "analysis/ExecutableAnalyzerFactory.h"

#include "analysis/PEAnalyzer.h"

namespace kx {

namespace {

AnalyzerPtr makePEAnalyzer(const std::shared_ptr<const ExecutableInspection>& inspection, const PEExecutable& pe) {
    if (!pe.is64()) return std::make_shared<const PE32ExecutableAnalyzer>(inspection, pe);
    // The ARM64 analyzer of PE32+ images is not built yet.
    if (pe.coff.machine == PEExecutable::machineARM64) return nullptr;
    return std::make_shared<const PE64ExecutableAnalyzer>(inspection, pe);
}

} // namespace

AnalyzerPtr makeExecutableAnalyzer(const ExecutableInspection& inspection, const std::optional<MachOSlice>&) {
    if (!inspection.executable) return nullptr;
    const auto shared = std::make_shared<const ExecutableInspection>(inspection);
    if (const auto* pe = std::get_if<PEExecutable>(&*inspection.executable)) return makePEAnalyzer(shared, *pe);
    // MZ and Mach-O analyzers are not built yet.
    return nullptr;
}

} // namespace kx
