#pragma once

#include <string>

namespace kx::testing {

// Runs a shell command; answers its standard output and sets exitCode.
std::string runCommand(const std::string& command, int* exitCode = nullptr);

// Fails the calling test loudly when a fixture tool is missing.
bool toolExists(const std::string& tool);

// A private temporary folder, removed with everything in it on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace kx::testing
