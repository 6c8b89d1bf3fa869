#pragma once

#include <cstdio>
#include <string>
#include <sys/resource.h>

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

// Processor time (user + system) of this process's threads, or of its
// children that have been waited for, in seconds.
inline double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
inline double ownCpuSeconds() { return cpuSeconds(RUSAGE_SELF); }
inline double childCpuSeconds() { return cpuSeconds(RUSAGE_CHILDREN); }

} // namespace kx::bench
