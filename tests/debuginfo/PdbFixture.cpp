/*
 * Turns a source file into a real executable and PDB by running the compiler and then the linker,
 * and inspects the linked image. If either command fails, the result comes back early with ok
 * false and the output so far in log, so callers check ok before they use inspection.
 */
#include "PdbFixture.h"

#include "TestSupport.h"
#include "executables/ExecutableInspector.h"

namespace kx::testing {

BuiltProgram buildProgram(const std::string& folder, const std::string& target, const std::string& source,
                          const std::string& name, const std::string& optimization) {
    BuiltProgram program;
    const std::string base = folder + "/" + name;
    program.exe = base + ".exe";
    program.pdb = base + ".pdb";
    // SSE2 on i686 so that vectorcall can pass floating point in XMM registers.
    const std::string architecture = target == "i686" ? " /arch:SSE2" : "";
    // The source must define a function named entry, as no runtime library is linked. "--" keeps a
    // path starting with "/" from being read as an option.
    const auto compiled = test::runCommand("clang-cl-14 --target=" + target +
                                           "-pc-windows-msvc /nologo /c /Z7 /GR- /GS- " + optimization + architecture + " /Fo" +
                                           base + ".obj -- " + source + " 2>&1");
    program.log = compiled.output;
    if (compiled.exitCode != 0) return program;
    const std::string machine = target == "i686" ? "X86" : "X64";
    const auto linked = test::runCommand("lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:" +
                                         machine + " /out:" + program.exe + " /pdb:" + program.pdb + " " + base +
                                         ".obj 2>&1");
    program.log += linked.output;
    if (linked.exitCode != 0) return program;
    program.inspection = ExecutableInspector::inspect(test::readFileBytes(program.exe));
    program.ok = true;
    return program;
}

} // namespace kx::testing
