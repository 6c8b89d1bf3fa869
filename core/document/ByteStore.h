#pragma once

#include "foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace kx {

class SectorSource;
struct ByteStoreNode;
struct ByteStoreChunk;

// One stretch of a document's bytes, as a save streams them: a range of the
// original file, or bytes held in memory.
struct ByteStoreSpan {
    bool fromOriginal = false;
    std::uint64_t originalOffset = 0;  // when fromOriginal
    ByteView bytes;                    // when not
    std::uint64_t length = 0;
};

// A document's bytes at one moment. Cheap to copy, never changes, and safe to
// read from any thread while the store goes on being edited.
class ByteStoreSnapshot {
public:
    ByteStoreSnapshot();

    std::int64_t size() const;
    bool empty() const { return size() == 0; }
    // Bytes [offset, offset + count), clamped to the end. Shorter when the
    // original file can no longer be read there (it shrank or fails).
    Bytes read(std::int64_t offset, std::int64_t count) const;
    // Copies bytes from offset into out; answers how many (see read()).
    std::size_t readInto(std::int64_t offset, std::span<std::uint8_t> out) const;
    // The stretches in order; answers false when fn stopped the walk.
    bool forEachSpan(const std::function<bool(const ByteStoreSpan&)>& fn) const;
    std::size_t pieceCount() const;
    // The file the untouched stretches are read from; null for a store made
    // from bytes in memory.
    const std::shared_ptr<SectorSource>& original() const { return original_; }
    // True when both are one state of one store (no edit lies between them).
    bool isSameAs(const ByteStoreSnapshot& other) const {
        return root_ == other.root_ && original_ == other.original_;
    }

private:
    friend class ByteStore;
    std::shared_ptr<const ByteStoreNode> root_;
    std::shared_ptr<SectorSource> original_;
};

// The bytes of one document: the original file, read only where asked, and
// the edits on top of it as pieces in a balanced tree whose nodes are never
// changed once made. An insert or delete copies one path of the tree
// (logarithmic in the number of pieces, independent of the file's size), and
// a snapshot is a pointer to a root. Not thread-safe itself: edit it from one
// thread and hand snapshots to others.
class ByteStore {
public:
    ByteStore();
    explicit ByteStore(Bytes bytes);
    // The whole source as one piece; it is read lazily.
    explicit ByteStore(std::shared_ptr<SectorSource> original);
    // Two stores must not append to one chunk.
    ByteStore(const ByteStore&) = delete;
    ByteStore& operator=(const ByteStore&) = delete;
    ByteStore(ByteStore&&) = default;
    ByteStore& operator=(ByteStore&&) = default;

    std::int64_t size() const { return current_.size(); }
    const ByteStoreSnapshot& snapshot() const { return current_; }
    Bytes read(std::int64_t offset, std::int64_t count) const { return current_.read(offset, count); }

    // Replaces [start, end) by the bytes: no bytes delete, an empty range
    // inserts. Answers false, changing nothing, when the range does not lie
    // in the store.
    bool replace(std::int64_t start, std::int64_t end, ByteView bytes);

private:
    using NodePtr = std::shared_ptr<const ByteStoreNode>;

    // The tree of left followed by the bytes (kept in the current chunk).
    NodePtr appendBytes(NodePtr left, ByteView bytes);
    std::uint32_t nextPriority();

    ByteStoreSnapshot current_;
    // Inserted bytes are appended here; a piece only ever refers to bytes
    // already written, so readers of older snapshots never see a write.
    std::shared_ptr<ByteStoreChunk> chunk_;
    std::uint64_t priorityState_ = 0x9E3779B97F4A7C15ull;
};

} // namespace kx
