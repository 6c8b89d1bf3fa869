#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// Where a tracked value came from: a stack slot, a field behind a pointer
// of known origin, or a named value. An immutable value with shared storage,
// so that machine states copy it cheaply.
class Origin {
public:
    enum class Kind : std::uint8_t { local, field, symbol };
    // Fields of fields nest no deeper than this: a chain of loads through
    // loaded pointers must not build an origin as long as the code.
    static constexpr int maxDepth = 16;

    // The content of the stack slot at register base (4 or 5) plus offset.
    static Origin local(int base, std::int64_t offset);
    // The content at offset bytes from a pointer of the given origin.
    static Origin field(const Origin& pointer, std::int64_t offset);
    // A named value: an import, a register's value at entry, a loader name.
    static Origin symbol(std::string name);

    Kind kind() const { return node_->kind; }
    int base() const { return node_->base; }
    std::int64_t offset() const { return node_->offset; }
    const std::string& name() const { return node_->name; }
    // The pointer's origin of a field; only for Kind::field.
    const Origin& inner() const { return *node_->inner; }
    // 1 for a local slot or a symbol, one more for each field level.
    int depth() const { return node_->depth; }

    friend bool operator==(const Origin& a, const Origin& b);

private:
    struct Node {
        Kind kind = Kind::symbol;
        int base = 0;
        std::int64_t offset = 0;
        std::string name;
        std::shared_ptr<const Origin> inner;
        int depth = 1;
    };
    explicit Origin(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

    std::shared_ptr<const Node> node_;
};

} // namespace kx
