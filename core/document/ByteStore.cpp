#include "document/ByteStore.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/SectorSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <unistd.h>

namespace kx {

// Room for typed and pasted bytes. Its bytes never move and a byte is never
// written twice, so snapshots may read it while the store appends.
struct ByteStoreChunk {
    explicit ByteStoreChunk(std::size_t capacity) : data(capacity) {}
    explicit ByteStoreChunk(Bytes bytes) : data(std::move(bytes)), used(data.size()) {}
    Bytes data;  // sized once, never resized
    std::size_t used = 0;
    std::size_t room() const { return data.size() - used; }
};

namespace {

// A chunk's usual size; a larger paste gets a chunk of its own size.
constexpr std::size_t kChunkCapacity = std::size_t{1} << 20;

// Reads an opened file's bytes straight into the caller's buffer, sparing the
// allocation and the copy of SectorSource::read(); like read(), a failed read
// gives nothing and a read past the end stops there.
std::size_t readFileInto(ImageFileSectorSource& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t total = file.totalByteCount();
    if (offset >= total) return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total - offset));
    return file.withLockedHandle([&](int fd) -> std::size_t {
        std::size_t done = 0;
        while (done < count) {
            if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
            const ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return 0;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    });
}

} // namespace

struct ByteStorePiece {
    std::shared_ptr<const ByteStoreChunk> chunk;  // null: the original file
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct ByteStoreNode {
    ByteStorePiece piece;
    std::uint64_t total = 0;  // bytes in this subtree
    std::size_t count = 0;    // pieces in this subtree
    std::uint32_t priority = 0;
    std::shared_ptr<const ByteStoreNode> left, right;
};

namespace {

using NodePtr = std::shared_ptr<const ByteStoreNode>;

std::uint64_t totalOf(const NodePtr& n) { return n ? n->total : 0; }
std::size_t countOf(const NodePtr& n) { return n ? n->count : 0; }

NodePtr makeNode(ByteStorePiece piece, std::uint32_t priority, NodePtr left, NodePtr right) {
    auto n = std::make_shared<ByteStoreNode>();
    n->total = totalOf(left) + piece.length + totalOf(right);
    n->count = countOf(left) + 1 + countOf(right);
    n->piece = std::move(piece);
    n->priority = priority;
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
}

// The tree is a treap ordered by position with a heap on priority; every
// operation makes new nodes along one path and shares the rest.
NodePtr merge(const NodePtr& a, const NodePtr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority >= b->priority) return makeNode(a->piece, a->priority, a->left, merge(a->right, b));
    return makeNode(b->piece, b->priority, merge(a, b->left), b->right);
}

// The first `at` bytes and the rest; a piece across the cut becomes two.
std::pair<NodePtr, NodePtr> split(const NodePtr& n, std::uint64_t at) {
    if (!n) return {};
    const std::uint64_t leftTotal = totalOf(n->left);
    const std::uint64_t pieceEnd = leftTotal + n->piece.length;
    if (at <= leftTotal) {
        auto [a, b] = split(n->left, at);
        return {std::move(a), makeNode(n->piece, n->priority, std::move(b), n->right)};
    }
    if (at >= pieceEnd) {
        auto [a, b] = split(n->right, at - pieceEnd);
        return {makeNode(n->piece, n->priority, n->left, std::move(a)), std::move(b)};
    }
    // Both halves keep the node's priority: each sits where the node did.
    const std::uint64_t cut = at - leftTotal;
    ByteStorePiece head{n->piece.chunk, n->piece.start, cut};
    ByteStorePiece tail{n->piece.chunk, n->piece.start + cut, n->piece.length - cut};
    return {makeNode(std::move(head), n->priority, n->left, nullptr),
            makeNode(std::move(tail), n->priority, nullptr, n->right)};
}

const ByteStorePiece* lastPiece(const ByteStoreNode* n) {
    if (!n) return nullptr;
    while (n->right) n = n->right.get();
    return &n->piece;
}

NodePtr extendLastPiece(const NodePtr& n, std::uint64_t by) {
    if (n->right) return makeNode(n->piece, n->priority, n->left, extendLastPiece(n->right, by));
    ByteStorePiece longer = n->piece;
    longer.length += by;
    return makeNode(std::move(longer), n->priority, n->left, nullptr);
}

// Calls fn(piece, offset in piece, count) for the pieces over [from, from +
// count) in order; answers false when fn does. Recurses only to the left, so
// the depth is the tree's height.
template <typename Fn>
bool visitRange(const ByteStoreNode* n, std::uint64_t from, std::uint64_t count, Fn& fn) {
    while (n && count > 0) {
        const std::uint64_t leftTotal = totalOf(n->left);
        if (from < leftTotal) {
            const std::uint64_t take = std::min(count, leftTotal - from);
            if (!visitRange(n->left.get(), from, take, fn)) return false;
            from += take;
            count -= take;
            if (count == 0) break;
        }
        const std::uint64_t inPiece = from - leftTotal;
        const std::uint64_t length = n->piece.length;
        if (inPiece < length) {
            const std::uint64_t take = std::min(count, length - inPiece);
            if (!fn(n->piece, inPiece, take)) return false;
            from += take;
            count -= take;
            if (count == 0) break;
        }
        from -= leftTotal + length;
        n = n->right.get();
    }
    return true;
}

} // namespace

ByteStoreSnapshot::ByteStoreSnapshot() = default;

std::int64_t ByteStoreSnapshot::size() const { return static_cast<std::int64_t>(totalOf(root_)); }

std::size_t ByteStoreSnapshot::pieceCount() const { return countOf(root_); }

std::size_t ByteStoreSnapshot::readInto(std::int64_t offset, std::span<std::uint8_t> out) const {
    const std::uint64_t total = totalOf(root_);
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= total || out.empty()) return 0;
    const std::uint64_t count = std::min<std::uint64_t>(out.size(), total - static_cast<std::uint64_t>(offset));
    std::size_t done = 0;
    auto copy = [&](const ByteStorePiece& piece, std::uint64_t at, std::uint64_t n) {
        if (piece.chunk) {
            std::memcpy(out.data() + done, piece.chunk->data.data() + piece.start + at, static_cast<std::size_t>(n));
            done += static_cast<std::size_t>(n);
            return true;
        }
        if (!original_) return false;
        const auto into = out.subspan(done, static_cast<std::size_t>(n));
        std::size_t got = 0;
        if (auto* file = dynamic_cast<ImageFileSectorSource*>(original_.get())) {
            got = readFileInto(*file, piece.start + at, into);
        } else {
            const Bytes bytes = original_->read(piece.start + at, static_cast<std::int64_t>(n));
            got = std::min(bytes.size(), into.size());
            if (got > 0) std::memcpy(into.data(), bytes.data(), got);
        }
        done += got;
        return got == n;
    };
    visitRange(root_.get(), static_cast<std::uint64_t>(offset), count, copy);
    return done;
}

Bytes ByteStoreSnapshot::read(std::int64_t offset, std::int64_t count) const {
    const std::int64_t total = size();
    if (offset < 0 || count <= 0 || offset >= total) return {};
    Bytes bytes(static_cast<std::size_t>(std::min(count, total - offset)));
    bytes.resize(readInto(offset, bytes));
    return bytes;
}

bool ByteStoreSnapshot::forEachSpan(const std::function<bool(const ByteStoreSpan&)>& fn) const {
    auto visit = [&](const ByteStorePiece& piece, std::uint64_t at, std::uint64_t n) {
        ByteStoreSpan span;
        span.length = n;
        if (piece.chunk) {
            span.bytes = ByteView(piece.chunk->data).subspan(static_cast<std::size_t>(piece.start + at), static_cast<std::size_t>(n));
        } else {
            span.fromOriginal = true;
            span.originalOffset = piece.start + at;
        }
        return fn(span);
    };
    return visitRange(root_.get(), 0, totalOf(root_), visit);
}

ByteStore::ByteStore() = default;

ByteStore::ByteStore(Bytes bytes) {
    if (bytes.empty()) return;
    auto chunk = std::make_shared<ByteStoreChunk>(std::move(bytes));
    const std::uint64_t length = chunk->used;
    current_.root_ = makeNode(ByteStorePiece{std::move(chunk), 0, length}, nextPriority(), nullptr, nullptr);
}

ByteStore::ByteStore(std::shared_ptr<SectorSource> original) {
    current_.original_ = std::move(original);
    if (!current_.original_) return;
    const std::uint64_t length = current_.original_->totalByteCount();
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
    if (length > 0) current_.root_ = makeNode(ByteStorePiece{nullptr, 0, length}, nextPriority(), nullptr, nullptr);
}

std::uint32_t ByteStore::nextPriority() {
    // splitmix64: well spread, and the same tree for the same edits.
    std::uint64_t z = (priorityState_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

ByteStore::NodePtr ByteStore::appendBytes(NodePtr left, ByteView bytes) {
    if (!chunk_ || chunk_->room() < bytes.size()) {
        chunk_ = std::make_shared<ByteStoreChunk>(std::max(kChunkCapacity, bytes.size()));
    }
    const std::size_t at = chunk_->used;
    std::memcpy(chunk_->data.data() + at, bytes.data(), bytes.size());
    chunk_->used += bytes.size();
    // Typing goes on where the last typed bytes ended: one piece grows.
    const ByteStorePiece* last = lastPiece(left.get());
    if (last && last->chunk == chunk_ && last->start + last->length == at) return extendLastPiece(left, bytes.size());
    return merge(left, makeNode(ByteStorePiece{chunk_, at, bytes.size()}, nextPriority(), nullptr, nullptr));
}

bool ByteStore::replace(std::int64_t start, std::int64_t end, ByteView bytes) {
    const std::int64_t total = size();
    if (start < 0 || end < start || end > total) return false;
    if (bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - (total - (end - start))))
        return false;
    auto [left, rest] = split(current_.root_, static_cast<std::uint64_t>(start));
    auto right = split(rest, static_cast<std::uint64_t>(end - start)).second;
    if (!bytes.empty()) left = appendBytes(std::move(left), bytes);
    current_.root_ = merge(left, right);
    return true;
}

} // namespace kx
