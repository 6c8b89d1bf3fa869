/*
 * Sets up an arm64 slice analyzer; the base class gets its slice-specific inspection and address
 * map first, because the member initializers then move the slice away.
 */
#include "analysis/MachOARM64ExecutableAnalyzer.h"

#include "executables/MachOAddressMap.h"

namespace kx {

MachOARM64ExecutableAnalyzer::MachOARM64ExecutableAnalyzer(const ExecutableInspection& inspection,
                                                           MachOExecutable machO, MachOSlice slice)
    : A64Analyzer(MachOFormatRules::sliceInspection(inspection, slice),
                  std::make_shared<const MachOAddressMap>(slice, inspection.fileSize)),
      machO_(std::make_shared<const MachOExecutable>(std::move(machO))),
      slice_(std::make_shared<const MachOSlice>(std::move(slice))) {}

} // namespace kx
