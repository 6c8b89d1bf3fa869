#pragma once

// PE executables with their PDBs, built by clang-cl and lld-link at test
// time, with the linker's map as the independent list of addresses.
#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace kx::test {

// Five functions calling each other, a string and a variable in data.
inline constexpr const char* kCodeFixtureSource = R"(static const char greeting[] = "hello from kestrel";
int counter = 5;
__declspec(noinline) int add(int a, int b) { return a + b; }
__declspec(noinline) int twice(int x) { return add(x, x); }
__declspec(noinline) int leaf(int x) { return x * 3 + counter; }
__declspec(noinline) int middle(int x) { return leaf(x) + twice(x); }
__declspec(noinline) const char* message(void) { return greeting; }
int entry(void) { return middle(greeting[0]) + (int)message()[1]; }
)";

// Source lines of the functions above, from 1.
inline constexpr std::uint32_t kMiddleLine = 6;

struct CodeFixture {
    std::filesystem::path exe;
    std::filesystem::path pdb;
    // Undecorated public names by virtual address, from the linker's map.
    std::map<std::string, std::uint64_t> addresses;

    std::uint64_t at(const std::string& name) const { return addresses.at(name); }
};

// target is "i686" or "x86_64"; the files go to folder/<target>.
inline CodeFixture buildCodeFixture(const std::filesystem::path& folder, const std::string& target,
                                    const std::string& source = kCodeFixtureSource) {
    const std::filesystem::path dir = folder / target;
    std::filesystem::create_directories(dir);
    writeFileText(dir / "prog.c", source);
    const std::string d = shellQuoted(dir.string());
    runChecked("cd " + d + " && clang-cl-14 --target=" + target +
               "-pc-windows-msvc /nologo /c /Z7 /GR- /GS- /Od /Foprog.obj -- prog.c");
    runChecked("cd " + d + " && lld-link-14 /nologo /debug /entry:entry /subsystem:console /nodefaultlib /machine:" +
               (target == "i686" ? "X86" : "X64") + " /out:prog.exe /pdb:prog.pdb /map:prog.map prog.obj");
    CodeFixture fixture{dir / "prog.exe", dir / "prog.pdb", {}};
    std::ifstream map(dir / "prog.map");
    static const std::regex row(R"(^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+_?(\w+)\s+([0-9a-f]{16})\s)");
    std::string line;
    std::smatch m;
    while (std::getline(map, line))
        if (std::regex_search(line, m, row)) fixture.addresses[m[1].str()] = std::stoull(m[2].str(), nullptr, 16);
    return fixture;
}

} // namespace kx::test
