/*
 * Runs a command through the shell and collects its output until end of file; a pipe that fails to
 * open gives an empty string.
 */
#pragma once

#include <cstdio>
#include <string>

namespace kx::bench {

// Standard output of a shell command.
inline std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

} // namespace kx::bench
