#pragma once

// PE images with PDBs made at test time by clang-14 and lld-link-14, and
// what llvm-pdbutil lists of their procedures.
#include "TestSupport.h"

#include "executables/ExecutableSection.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kx::test {

struct PEToolchainTarget {
    const char* triple;  // clang's target
    const char* machine; // lld-link's /machine
    bool is64() const { return std::string(machine) == "x64"; }
};

struct Procedure {
    std::string name;
    std::uint64_t size = 0;
};

// The procedures of a PDB by start address, as llvm-pdbutil lists them.
inline std::map<std::uint64_t, Procedure> pdbProcedures(const std::filesystem::path& pdb, std::uint64_t imageBase,
                                                        const std::vector<ExecutableSection>& sections) {
    const std::string text = runChecked("llvm-pdbutil-14 dump --symbols " + shellQuoted(pdb.string()));
    static const std::regex name(R"(S_[GL]PROC32 \[size = \d+\] `([^`]*)`)");
    static const std::regex where(R"(addr = (\d{4}):(\d+), code size = (\d+))");
    std::map<std::uint64_t, Procedure> procedures;
    std::istringstream in(text);
    std::string row;
    std::string pending;
    std::smatch m;
    while (std::getline(in, row)) {
        if (std::regex_search(row, m, name)) pending = m[1].str();
        else if (!pending.empty() && std::regex_search(row, m, where)) {
            const std::size_t section = std::stoul(m[1].str());
            const std::uint64_t offset = std::stoull(m[2].str());
            if (section >= 1 && section <= sections.size())
                procedures[imageBase + sections[section - 1].rva + offset] = {pending, std::stoull(m[3].str())};
            pending.clear();
        }
    }
    return procedures;
}

// clang describes a local by S_LOCAL and a frame-relative def range; the
// Microsoft compiler writes one S_REGREL32 record relative to the frame
// register, the form the PDB reader lists. Rewrites the first into the second
// in clang's assembly output.
inline std::string frameLocalsAsRegisterRelative(const std::string& assembly, int codeViewFrameRegister) {
    static const std::regex local(
        R"(\.short\s+4414\s*#[^\n]*\n\s*\.long\s+(\d+)[^\n]*\n\s*\.short\s+\d+[^\n]*\n(\s*\.asciz\s+"[^"]*"\n\s*\.p2align\s+2\n[^\n]*\n)\s*\.cv_def_range\s+[^,\n]+,\s*frame_ptr_rel,\s*(-?\d+)\n)");
    return std::regex_replace(assembly, local,
                              "\t.short\t4369\n\t.long\t$3\n\t.long\t$1\n\t.short\t" +
                                  std::to_string(codeViewFrameRegister) + "\n$2");
}

// Compiles C or C++ sources for the target and links them into `out`, a
// program or (with "/dll") a library with its import library. The locals in
// the PDB are in the Microsoft compiler's frame-relative form.
inline void buildPE(const std::filesystem::path& folder, const PEToolchainTarget& target,
                    const std::vector<std::string>& sources, const std::string& out, const std::string& linkOptions,
                    const std::string& compileOptions = "-O0") {
    constexpr int cvRegisterEBP = 22;
    constexpr int cvRegisterRSP = 335;
    const std::string d = folder.string();
    const std::string compiler = std::string("clang-14 --target=") + target.triple + " ";
    std::string objects;
    for (const std::string& source : sources) {
        const std::string assembly = d + "/" + source + ".s";
        const std::string object = d + "/" + source + ".obj";
        runChecked(compiler + compileOptions + " -g -gcodeview -fno-exceptions -S " + shellQuoted(d + "/" + source) +
                   " -o " + shellQuoted(assembly));
        const Bytes text = readFileBytes(assembly);
        writeFileText(assembly, frameLocalsAsRegisterRelative(std::string(text.begin(), text.end()),
                                                              target.is64() ? cvRegisterRSP : cvRegisterEBP));
        runChecked(compiler + "-c " + shellQuoted(assembly) + " -o " + shellQuoted(object));
        objects += " " + shellQuoted(object);
    }
    runChecked(std::string("lld-link-14 /machine:") + target.machine + " /debug /nodefaultlib " + linkOptions +
               " /out:" + shellQuoted(d + "/" + out) + objects);
}

} // namespace kx::test
