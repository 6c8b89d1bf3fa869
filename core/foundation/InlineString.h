#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace kx {

// A text that keeps up to kInlineBytes bytes in itself and only
// longer ones on the heap. Listings of tens of thousands of names hold them
// this way: one block for the whole list instead of an allocation a name
// (std::string keeps only 15 bytes in itself, and a name of a few non-Latin
// words takes 20 to 40 bytes of UTF-8).
class InlineString {
public:
    static constexpr std::size_t kInlineBytes = 46;

    InlineString() noexcept { bytes_[0] = '\0'; }
    InlineString(std::string_view text) { assign(text); }
    InlineString(const std::string& text) : InlineString(std::string_view(text)) {}
    InlineString(const char* text) : InlineString(std::string_view(text)) {}
    InlineString(const InlineString& other) { assign(other.view()); }
    InlineString(InlineString&& other) noexcept { take(other); }
    InlineString& operator=(const InlineString& other) {
        if (this != &other) {
            InlineString copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    InlineString& operator=(InlineString&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    // Writes the text in place, with no InlineString made on the way.
    InlineString& operator=(std::string_view text) {
        if (onHeap() && text.data() >= data() && text.data() < data() + size()) return *this = InlineString(text);
        release();
        assign(text);
        return *this;
    }
    InlineString& operator=(const std::string& text) { return *this = std::string_view(text); }
    InlineString& operator=(const char* text) { return *this = std::string_view(text); }
    ~InlineString() { release(); }

    const char* data() const noexcept { return onHeap() ? heap().data : bytes_; }
    std::size_t size() const noexcept { return onHeap() ? heap().size : inlineSize_; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    // One form for every other side (another InlineString, a std::string, a
    // literal), each compared as a view; a template, so that each side is
    // taken as it is and no conversion makes two forms equally good.
    template <typename Text>
        requires std::convertible_to<const Text&, std::string_view>
    friend bool operator==(const InlineString& a, const Text& b) noexcept {
        return a.view() == std::string_view(b);
    }
    template <typename Text>
        requires std::convertible_to<const Text&, std::string_view>
    friend std::strong_ordering operator<=>(const InlineString& a, const Text& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const InlineString& text) { return out << text.view(); }

private:
    static constexpr std::uint8_t kOnHeap = 0xFF;
    static_assert(kInlineBytes < kOnHeap);

    // A longer text's place, kept in the first bytes (the type has no
    // alignment, so that it packs into any entry).
    struct Heap {
        char* data;
        std::size_t size;
    };
    static_assert(sizeof(Heap) <= kInlineBytes);

    bool onHeap() const noexcept { return inlineSize_ == kOnHeap; }
    Heap heap() const noexcept {
        Heap h;
        std::memcpy(&h, bytes_, sizeof h);
        return h;
    }
    void assign(std::string_view text) {
        if (text.size() <= kInlineBytes) {
            // memmove: the text may be a part of this one's own.
            std::memmove(bytes_, text.data(), text.size());
            bytes_[text.size()] = '\0';
            inlineSize_ = static_cast<std::uint8_t>(text.size());
            return;
        }
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        const Heap h{copy, text.size()};
        std::memcpy(bytes_, &h, sizeof h);
        inlineSize_ = kOnHeap;
    }
    // Takes other's text and leaves it empty.
    void take(InlineString& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
        other.bytes_[0] = '\0';
        other.inlineSize_ = 0;
    }
    void release() noexcept {
        if (onHeap()) delete[] heap().data;
    }

    char bytes_[kInlineBytes + 1];
    std::uint8_t inlineSize_ = 0;
};

static_assert(sizeof(InlineString) == InlineString::kInlineBytes + 2);

} // namespace kx
