#pragma once

#include <string>
#include <vector>

namespace kx {

// The fifteen built-in structure texts, in the order they join a new store.
// Later ones name earlier ones, so the order matters.
const std::vector<std::string>& structTemplateTexts();

} // namespace kx
