#include "PdbFixture.h"

#include "ToolRunner.h"
#include "executables/ExecutableInspector.h"

#include <fstream>
#include <iterator>

namespace kx::testing {

Bytes readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BuiltProgram buildProgram(const std::string& folder, const std::string& target, const std::string& source,
                          const std::string& name) {
    BuiltProgram program;
    const std::string base = folder + "/" + name;
    program.exe = base + ".exe";
    program.pdb = base + ".pdb";
    int code = 0;
    program.log = runCommand("clang-cl-14 --target=" + target +
                                 "-pc-windows-msvc /nologo /c /Z7 /GR- /GS- /Od /Fo" + base + ".obj -- " + source +
                                 " 2>&1",
                             &code);
    if (code != 0) return program;
    const std::string machine = target == "i686" ? "X86" : "X64";
    program.log += runCommand("lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:" +
                                  machine + " /out:" + program.exe + " /pdb:" + program.pdb + " " + base + ".obj 2>&1",
                              &code);
    if (code != 0) return program;
    program.inspection = ExecutableInspector::inspect(readWholeFile(program.exe));
    program.ok = true;
    return program;
}

} // namespace kx::testing
