#pragma once

#include "foundation/Bytes.h"

#include <filesystem>
#include <string>

namespace kx::test {

// A private temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command built by the test itself (fixed tool names, paths in
// our temporary folder) and answers its standard output. A failing command
// or a missing tool fails the test loudly by throwing.
std::string run(const std::string& command);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
void writeText(const std::string& path, const std::string& text);

// Quotes a path for the shell.
std::string quoted(const std::string& text);

} // namespace kx::test
