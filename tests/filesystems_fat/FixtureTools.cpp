#include "FixtureTools.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kx::test {

std::string run(const std::string& command) {
    CommandResult result = runCommand(command);
    if (result.exitCode != 0) {
        ADD_FAILURE() << "command failed (" << result.exitCode << "): " << command << "\n" << result.output;
        throw std::runtime_error("command failed: " + command);
    }
    return std::move(result.output);
}

} // namespace kx::test
