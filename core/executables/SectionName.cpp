/*
 * Keeps a string either in the object's own 11 bytes or, when it is longer, in a heap std::string
 * whose pointer sits in those same bytes. size_ tells the two apart, and heap() reads it for
 * view(), the destructor and move assignment.
 */
#include "executables/SectionName.h"

#include <cstring>
#include <utility>

namespace kx {

// A longer name's std::string* is copied in and out of the inline bytes,
// which are not aligned for it.
static_assert(sizeof(std::string*) <= 11, "the pointer fits the inline bytes");

SectionName::SectionName(std::string_view text) {
    if (text.size() <= inlineCapacity) {
        std::memcpy(bytes_, text.data(), text.size());
        size_ = static_cast<unsigned char>(text.size());
        return;
    }
    const auto* stored = new std::string(text);
    std::memcpy(bytes_, &stored, sizeof stored);
    size_ = onHeap;
}

SectionName::SectionName(SectionName&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    // The source becomes an empty inline name, so its destructor does not delete the string this
    // object has taken over.
    size_ = std::exchange(other.size_, 0);
}

SectionName& SectionName::operator=(const SectionName& other) {
    // The copy is made first, so a failed allocation leaves this name unchanged.
    if (this != &other) *this = SectionName(other);
    return *this;
}

SectionName& SectionName::operator=(SectionName&& other) noexcept {
    if (this != &other) {
        delete heap();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SectionName::~SectionName() { delete heap(); }

std::string* SectionName::heap() const {
    if (size_ != onHeap) return nullptr;
    std::string* stored = nullptr;
    std::memcpy(&stored, bytes_, sizeof stored);
    return stored;
}

std::string_view SectionName::view() const {
    if (const std::string* stored = heap()) return *stored;
    return {reinterpret_cast<const char*>(bytes_), size_};
}

} // namespace kx
