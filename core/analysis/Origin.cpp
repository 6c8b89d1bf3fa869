/*
 * Builds immutable origins as chains, where a field holds its pointer's origin down to a local
 * slot or symbol, and compares them by content.
 */
#include "analysis/Origin.h"

namespace kx {

Origin Origin::local(int base, std::int64_t offset) {
    return Origin(std::make_shared<const Node>(Node{Kind::local, base, offset, {}, nullptr, 1}));
}

// Adds one level to the pointer's depth without checking maxDepth: a field of a field of a local
// slot has depth 3.
Origin Origin::field(const Origin& pointer, std::int64_t offset) {
    return Origin(std::make_shared<const Node>(
        Node{Kind::field, 0, offset, {}, std::make_shared<const Origin>(pointer), pointer.depth() + 1}));
}

Origin Origin::symbol(std::string name) {
    return Origin(std::make_shared<const Node>(Node{Kind::symbol, 0, 0, std::move(name), nullptr, 1}));
}

bool operator==(const Origin& a, const Origin& b) {
    // Origins that share a node are equal at once; otherwise fields recurse through inner().
    if (a.node_ == b.node_) return true;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Origin::Kind::local: return a.base() == b.base() && a.offset() == b.offset();
    case Origin::Kind::field: return a.offset() == b.offset() && a.inner() == b.inner();
    case Origin::Kind::symbol: return a.name() == b.name();
    }
    return false;
}

} // namespace kx
