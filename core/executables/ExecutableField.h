#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One node of an executable's field tree.
struct ExecutableField {
    std::string name;
    std::string value;                  // empty for pure groups
    std::optional<std::int64_t> offset; // set only when all bytes lie in the data
    std::int64_t length = 0;
    std::optional<std::int64_t> target; // data offset the value points to
    bool computed = false;
    std::vector<ExecutableField> children;

    bool operator==(const ExecutableField&) const = default;

    // The first child with this name, or nothing.
    const ExecutableField* child(const std::string& childName) const {
        for (const auto& c : children)
            if (c.name == childName) return &c;
        return nullptr;
    }
};

} // namespace kx
