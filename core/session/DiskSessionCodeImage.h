#pragma once

#include "analysis/ExecutableAnalyzer.h"
#include "disk/SectorSource.h"

#include <memory>

namespace kx {

// The executable's bytes from offset 0, as many as its inspection counts,
// in one read; empty when the read fails.
std::shared_ptr<const Bytes> readCodeImage(SectorSource& source, const ExecutableAnalyzer& analyzer);

// Reads at a virtual address through the analyzer's file offsets: from the
// source, or from an image already read.
AddressByteReader mappedSourceReader(std::shared_ptr<SectorSource> source, AnalyzerPtr analyzer);
AddressByteReader mappedImageReader(std::shared_ptr<const Bytes> image, AnalyzerPtr analyzer);

} // namespace kx
