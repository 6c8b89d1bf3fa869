#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct ExecutableField;

// The entries of a long table, made one at a time when asked: a crafted file
// with tens of thousands of records costs only its compact records until its
// fields are shown.
struct LazyExecutableFields {
    std::size_t count = 0;
    std::function<ExecutableField(std::size_t)> make; // entry i, i < count
};

// One node of an executable's field tree.
struct ExecutableField {
    std::string name;
    std::string value;                  // empty for pure groups
    std::optional<std::int64_t> offset; // set only when all bytes lie in the data
    std::int64_t length = 0;
    std::optional<std::int64_t> target; // data offset the value points to
    bool computed = false;
    std::vector<ExecutableField> children;
    // Children after `children`, made on demand; shared by copies.
    std::shared_ptr<const LazyExecutableFields> lazyChildren;

    bool operator==(const ExecutableField&) const = default;

    std::size_t childCount() const { return children.size() + (lazyChildren ? lazyChildren->count : 0); }
    // Calls visit with every child in order, the lazy ones made one at a time.
    template <typename Visit>
    void forEachChild(Visit&& visit) const {
        for (const auto& c : children) visit(c);
        if (lazyChildren)
            for (std::size_t i = 0; i < lazyChildren->count; ++i) visit(lazyChildren->make(i));
    }
    // Every child, the lazy ones made.
    std::vector<ExecutableField> allChildren() const {
        std::vector<ExecutableField> all;
        all.reserve(childCount());
        forEachChild([&](const ExecutableField& c) { all.push_back(c); });
        return all;
    }

    // The first child with this name, or nothing.
    const ExecutableField* child(const std::string& childName) const {
        for (const auto& c : children)
            if (c.name == childName) return &c;
        return nullptr;
    }
};

} // namespace kx
