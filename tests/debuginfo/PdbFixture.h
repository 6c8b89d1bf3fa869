#pragma once

#include "executables/ExecutableInspection.h"
#include "foundation/Bytes.h"

#include <string>

namespace kx::testing {

// An executable and its PDB built by clang-cl and lld-link at test time.
struct BuiltProgram {
    std::string exe;
    std::string pdb;
    ExecutableInspection inspection;
    bool ok = false;
    std::string log;
};

// target is "i686" or "x86_64"; the program is written to folder.
// optimization is a clang-cl option such as "/Od" or "/O2".
BuiltProgram buildProgram(const std::string& folder, const std::string& target, const std::string& source,
                          const std::string& name = "prog", const std::string& optimization = "/Od");

} // namespace kx::testing
