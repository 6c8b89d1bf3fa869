#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx {

// Texts by key, sorted by the keys' bytes, each key once: entries give where
// a key and its text lie in one block of bytes. The build lays the embedded
// tables out in this form as constant data (cmake/EmbedStrings.cmake), so
// that a process neither parses nor copies them.
class StringTable {
public:
    struct Entry {
        std::uint32_t key;
        std::uint32_t keyLength;
        std::uint32_t text;
        std::uint32_t textLength;
    };

    StringTable() = default;
    StringTable(const Entry* entries, std::size_t count, const char* bytes)
        : entries_(entries), count_(count), bytes_(bytes) {}

    std::size_t size() const { return count_; }
    // The text of key, or null.
    const Entry* find(std::string_view key) const {
        std::size_t low = 0, high = count_;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const int order = keyOf(entries_[middle]).compare(key);
            if (order == 0) return &entries_[middle];
            if (order < 0) low = middle + 1;
            else high = middle;
        }
        return nullptr;
    }
    std::string_view keyOf(const Entry& entry) const { return {bytes_ + entry.key, entry.keyLength}; }
    std::string_view textOf(const Entry& entry) const { return {bytes_ + entry.text, entry.textLength}; }

private:
    const Entry* entries_ = nullptr;
    std::size_t count_ = 0;
    const char* bytes_ = nullptr;
};

// The base tables, with the translation of language laid over them where
// there is one; "" or a language without tables gives the base alone.
StringTable embeddedStringTable(std::string_view language);

} // namespace kx
