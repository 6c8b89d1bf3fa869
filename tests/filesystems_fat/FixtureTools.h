#pragma once

#include "TestSupport.h"

#include <string>

namespace kx::test {

// Runs a fixture command that must succeed and answers what it printed. A
// failing command or a missing tool fails the test loudly by throwing, so
// nothing goes on to read a half-made image.
std::string run(const std::string& command);

} // namespace kx::test
