#pragma once

#include "foundation/Bytes.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kx::test {

// A private folder under the temporary directory, removed with everything in
// it on destruction. Throws std::runtime_error when none can be made.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1; // -1 when the command could not run or ended by a signal
    std::string output; // standard output and standard error together
};

// Runs a shell command built by the test itself (fixed tool names, quoted
// paths). /usr/sbin and /sbin are on its PATH so the mkfs tools are found.
CommandResult runCommand(const std::string& shellCommand);

// Runs a command that must succeed: a non-zero exit records a test failure
// showing the command and what it printed. Answers the output either way.
std::string runChecked(const std::string& shellCommand);

// The text as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

// Whether the tool is found on the PATH runCommand uses.
bool toolExists(const std::string& name);

// Whole files as bytes; both throw std::runtime_error on failure. Writing
// creates missing parent folders and replaces an existing file.
Bytes readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, ByteView bytes);
void writeFileText(const std::filesystem::path& path, std::string_view text);

// The text's characters as bytes.
Bytes textBytes(std::string_view text);

// Bytes written as hexadecimal digits ("48 8B 05", "488b05"); any other
// character separates nothing and is skipped, and an odd last digit is dropped.
Bytes hexBytes(std::string_view hex);

} // namespace kx::test
