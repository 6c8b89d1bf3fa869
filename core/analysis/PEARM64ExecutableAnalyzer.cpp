/*
 * Sets up the PE image and address map of the ARM64 analyzer and gathers the addresses where its
 * code flow starts.
 */
#include "analysis/PEARM64ExecutableAnalyzer.h"

#include "executables/PEAddressMap.h"

namespace kx {

// The base class is built before pe_, so imageBase() is read before pe is moved from.
PEARM64ExecutableAnalyzer::PEARM64ExecutableAnalyzer(std::shared_ptr<const ExecutableInspection> inspection,
                                                     PEExecutable pe)
    : A64Analyzer(inspection, std::make_shared<const PEAddressMap>(*inspection, VirtualAddress(pe.imageBase()))),
      pe_(std::make_shared<const PEExecutable>(std::move(pe))) {}

// An address can occur twice, for example as both an export and a known function start.
std::vector<std::uint64_t> PEARM64ExecutableAnalyzer::codeSeeds() const {
    std::vector<std::uint64_t> seeds;
    if (const auto entry = entryPoint()) seeds.push_back(*entry);
    for (const auto& entry : inspection_->exportsByAddress) seeds.push_back(entry.first);
    const auto known = knownFunctionStarts();
    seeds.insert(seeds.end(), known.begin(), known.end());
    seeds.insert(seeds.end(), extraSeeds_.begin(), extraSeeds_.end());
    return seeds;
}

} // namespace kx
