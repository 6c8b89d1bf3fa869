#pragma once

// The A64 tables committed under resources/arm64, embedded at build time.

#include <string_view>

namespace kx {

std::string_view a64EncodingText();
std::string_view a64RuleText();
std::string_view a64SystemRegisterText();
std::string_view a64SystemOperationText();
std::string_view a64PstateText();

} // namespace kx
