#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kx::bench {

// `cat FILES > /dev/null`: how fast the system itself reads the files out
// of the page cache, the yardstick of every bulk read. Register it with
// UseRealTime(): cat runs in a process of its own.
inline void timeCat(benchmark::State& state, const std::vector<std::string>& paths) {
    std::string command = "exec cat";
    for (const auto& path : paths) command += " '" + path + "'";
    command += " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    }
}

} // namespace kx::bench
