#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// A PE section's name in 12 bytes, so that a table of tens of thousands of
// sections stays small: names of up to 11 bytes (every plain 8-byte name and
// most names from the COFF string table) are kept inline, longer ones on the
// heap.
class SectionName {
public:
    SectionName() = default;
    SectionName(std::string_view text);
    SectionName(const char* text) : SectionName(std::string_view(text)) {}
    SectionName(const std::string& text) : SectionName(std::string_view(text)) {}
    SectionName(const SectionName& other) : SectionName(other.view()) {}
    SectionName(SectionName&& other) noexcept;
    SectionName& operator=(const SectionName& other);
    SectionName& operator=(SectionName&& other) noexcept;
    ~SectionName();

    std::string_view view() const;
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }

    friend bool operator==(const SectionName& name, std::string_view text) { return name.view() == text; }
    // Name against name takes an exact match of its own: through the
    // conversion to std::string_view, C++20 finds the comparison above both
    // ways round and calls that ambiguous. A template, so that a text compared
    // with a name still goes to the comparison above.
    template <std::same_as<SectionName> Other>
    friend bool operator==(const SectionName& name, const Other& other) { return name.view() == other.view(); }
    friend std::string operator+(const SectionName& name, std::string_view text) { return name.str().append(text); }

private:
    static constexpr std::size_t inlineCapacity = 11;
    static constexpr unsigned char onHeap = 0xFF; // size_ of a name whose std::string* is in bytes_

    std::string* heap() const;

    unsigned char bytes_[inlineCapacity] = {};
    unsigned char size_ = 0;
};

static_assert(sizeof(SectionName) == 12);

} // namespace kx
