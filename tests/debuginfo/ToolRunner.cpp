/*
 * Runs shell commands through popen and provides a temporary folder. runCommand reads until the
 * pipe ends, then takes the exit status from pclose; toolExists relies on that status alone.
 */
#include "ToolRunner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace kx::testing {

std::string runCommand(const std::string& command, int* exitCode) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode) *exitCode = -1;
        return output;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    // A child ended by a signal has no exit code and reports -1, as a failed popen does.
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

bool toolExists(const std::string& tool) {
    int code = 0;
    runCommand("command -v " + tool + " >/dev/null 2>&1", &code);
    return code == 0;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-debuginfo-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TemporaryFolder::~TemporaryFolder() {
    // path_ stays empty when mkdtemp failed, so there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace kx::testing
