#pragma once

#include "debuginfo/DebugSymbols.h"
#include "debuginfo/PDBFile.h"
#include "executables/ExecutableSection.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Finds the PDB whose GUID and age match an image's CodeView record and reads it.
class PDBLocator {
public:
    struct Outcome {
        enum class Kind { found, mismatch, notFound };
        Kind kind = Kind::notFound;
        std::optional<DebugSymbols> symbols;  // with found
        // With notFound: why the first candidate that exists could not be
        // read; nothing when none exists.
        std::optional<LocatedDiagnostic> failure;
    };

    // Files to try, in order, without duplicates: the PDB's file name next to
    // the image, the image's path with the extension "pdb", and the recorded
    // path itself when it is an absolute POSIX path.
    static std::vector<std::string> candidateURLs(const std::optional<std::string>& imagePath,
                                                  const std::string& pdbPath);

    // The first candidate whose GUID and age both equal the image's; a PDB
    // of the same GUID but another age is from another link of the image.
    static Outcome locate(const std::vector<std::string>& candidates, const std::vector<std::uint8_t>& expectedSignature,
                          std::uint32_t expectedAge, const std::vector<ExecutableSection>& sections, bool isX86);

    // The PDB at path when it is a regular file of sane size holding an MSF
    // container with a readable information stream. The file is read, not
    // mapped, so that nobody can change it underneath the parsers. Nothing
    // otherwise, with the reason in failure when given.
    static std::optional<PDBFile> openPDB(const std::string& path, LocatedDiagnostic* failure = nullptr);

    // Where path does not exist, an entry of its folder whose name differs
    // only in letter case (PDB names come from case-insensitive systems).
    static std::optional<std::string> resolvedPath(const std::string& path);

    static constexpr std::int64_t maximumFileSize = std::int64_t{4} << 30;
};

} // namespace kx
