#pragma once

#include "foundation/ByteReader.h"
#include "debuginfo/DebugLocal.h"
#include "debuginfo/MSFFile.h"
#include "executables/ExecutableSection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class DebugSymbols;

// An opened PDB: its container, the GUID and age of its information stream
// and the stream of its string table "/names".
struct PDBFile {
    MSFFile msf;
    std::array<std::uint8_t, 16> signature{};
    std::uint32_t age = 0;
    std::optional<std::int64_t> namesStreamIndex;

    // Streams with fixed numbers.
    static constexpr std::int64_t infoStream = 1;
    static constexpr std::int64_t tpiStream = 2;
    static constexpr std::int64_t dbiStream = 3;
    static constexpr std::int64_t ipiStream = 4;

    // The stream number the named-stream map gives for name.
    static std::optional<std::int64_t> namedStreamIndex(const std::string& name, ByteReader reader);

    // Undecorated (or, with strip, C-decoration-free) name and the
    // declaration text the undecorator made.
    static std::pair<std::string, std::optional<std::string>> cleanPublicName(const std::string& name, bool strip);

    // The frame-relative locals of the procedure whose record starts at
    // recordOffset of module stream moduleStream. The first parameterCount
    // register-relative records of the procedure itself are its parameters
    // (this included), as the compiler lists them first.
    static std::vector<DebugLocal> parseLocals(std::int64_t moduleStream, std::int64_t recordOffset,
                                               const MSFFile& msf, std::int64_t parameterCount = 0);

    // Reads symbols, modules, contributions and lines; sections map
    // CodeView segments to RVAs; strip is set for 32-bit x86 images.
    DebugSymbols makeDebugSymbols(const std::string& pdbFileName, const std::vector<ExecutableSection>& sections,
                                  bool strip) const;
};

} // namespace kx
