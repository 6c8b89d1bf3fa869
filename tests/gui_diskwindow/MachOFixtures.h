#pragma once

// Mach-O files built at test time (clang, ld64.lld, llvm-lipo): thin x86-64
// and arm64 files of one small program and a universal file of both.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kx::test {

// "x86_64", "arm64" and the universal "fat" of both.
inline std::filesystem::path machOFile(const std::string& name) {
    static const TemporaryFolder folder;
    static const bool built = [] {
        const std::string d = shellQuoted(folder.path().string());
        writeFileText(folder / "m.c", "__attribute__((noinline)) int helper(int x) { return x * 3 + 1; }\n"
                                      "int start(void) { return helper(2) + 4; }\n");
        for (const std::string arch : {"x86_64", "arm64"})
            runChecked("cd " + d + " && clang-14 -target " + arch + "-apple-macos11 -O1 -c m.c -o " + arch +
                       ".o && ld64.lld-14 -arch " + arch + " -platform_version macos 11.0 11.0 -e _start -o " + arch +
                       " " + arch + ".o");
        runChecked("cd " + d + " && llvm-lipo-14 -create x86_64 arm64 -output fat");
        return true;
    }();
    EXPECT_TRUE(built);
    return folder / name;
}

} // namespace kx::test
