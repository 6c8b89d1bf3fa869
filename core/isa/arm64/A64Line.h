#pragma once

// The line an instruction's text is written into: a string sized ahead and written through a
// pointer, so that each piece of text is a copy and a compare rather than calls into the
// string's library code. The string's length past the text is room, which finish() drops.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kx {

class A64Line {
public:
    // Pieces of at most this many characters, kept in storage of this many bytes, are copied
    // whole in one move (appendShort).
    static constexpr std::size_t shortPiece = 16;
    // The room a line has at least from its start: a line of most instructions fits, and
    // growing is a doubling.
    static constexpr std::size_t initialRoom = 96;

    // Writes after the text the string holds from start on; the string's length is the room.
    A64Line(std::string& storage, std::size_t start) : storage_(storage), size_(start) {
        if (storage_.size() < start) storage_.resize(start);
        room(initialRoom);
    }
    // Writes after the string's text; finish() gives it the length written.
    explicit A64Line(std::string& storage) : A64Line(storage, storage.size()) {}

    std::size_t size() const { return size_; }
    char* data() { return storage_.data(); }
    std::string_view view(std::size_t from = 0) const { return {storage_.data() + from, size_ - from}; }
    void truncate(std::size_t size) { size_ = std::min(size, size_); }
    void finish() { storage_.resize(size_); }

    // Room for n more characters: write them at the pointer answered, then advance.
    char* room(std::size_t n) {
        if (storage_.size() - size_ < n) grow(n);
        return storage_.data() + size_;
    }
    void advance(std::size_t n) { size_ += n; }

    void append(const char* piece, std::size_t length) {
        std::memcpy(room(length), piece, length);
        size_ += length;
    }
    // piece points at shortPiece readable bytes, of which the first length are the text.
    void appendShort(const char* piece, std::size_t length) {
        std::memcpy(room(shortPiece), piece, shortPiece);
        size_ += length;
    }
    A64Line& operator+=(std::string_view piece) {
        append(piece.data(), piece.size());
        return *this;
    }
    A64Line& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }

private:
    // Out of the way of the writes, which then inline.
    [[gnu::noinline, gnu::cold]] void grow(std::size_t n) {
        storage_.resize(std::max(storage_.size() * 2, size_ + n + initialRoom));
    }

    std::string& storage_;
    std::size_t size_;
};

} // namespace kx
