#pragma once

#include "executables/CodeViewInfo.h"
#include "executables/Executable.h"
#include "executables/ExecutableField.h"
#include "executables/ExecutableSection.h"
#include "executables/RuntimeFunction.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What an executable reader makes of a byte buffer: a field tree for display
// plus the model and tables the code analyzers use.
struct ExecutableInspection {
    std::optional<Executable> executable;
    std::string format = "MZ / DOS (16 Bit)";
    std::vector<ExecutableField> groups;
    std::vector<std::string> warnings; // localized texts, each at most once
    std::vector<ExecutableSection> sections; // PE section table
    std::uint64_t sizeOfHeaders = 0;         // PE SizeOfHeaders
    std::int64_t fileSize = 0;
    std::map<std::uint64_t, std::string> importsByAddress;
    std::map<std::uint64_t, std::string> exportsByAddress;
    std::optional<std::uint64_t> imageBase; // PE optional header's image base
    std::optional<CodeViewInfo> codeView;
    std::vector<RuntimeFunction> runtimeFunctions; // sorted by begin

    // File offset of length bytes at a PE RVA, when they lie wholly in the
    // headers or in one section's raw data and in the file.
    std::optional<std::int64_t> fileOffsetForRVA(std::uint64_t rva, std::int64_t length) const;
    // The RVA of a file offset: headers map to themselves, the rest through
    // the first section whose raw data holds it.
    std::optional<std::uint64_t> rvaForFileOffset(std::int64_t offset) const;
    // The runtime function whose range holds the RVA.
    std::optional<RuntimeFunction> runtimeFunctionContaining(std::uint32_t rva) const;

    // The top-level group with this name, or nothing.
    const ExecutableField* group(const std::string& name) const {
        for (const auto& g : groups)
            if (g.name == name) return &g;
        return nullptr;
    }
    bool hasWarning(const std::string& text) const;
};

} // namespace kx
