#pragma once

#include <string_view>

namespace kx {

// Ordering of file names as file browsers show them: digit runs compare by
// value ("file2" < "file10"), case and accents weigh less than letters.
// Falls back to byte order when the collator is unavailable. Thread-safe.
bool fileNameLess(std::string_view a, std::string_view b);

} // namespace kx
