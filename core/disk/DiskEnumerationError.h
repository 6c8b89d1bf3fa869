#pragma once

#include <stdexcept>
#include <string>

namespace kx {

// A failure of the disk utility layer; the message is already localized
// and is what the disk chooser shows.
class DiskEnumerationError : public std::runtime_error {
public:
    explicit DiskEnumerationError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace kx
