#include "disk/SecretText.h"

#include <string.h>

namespace kx {

void wipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

SecretText::SecretText(std::string_view text) {
    // Reserve first so the text is never reallocated (which would leave a copy behind).
    text_.reserve(text.size() + 1);
    text_.assign(text);
}

SecretText::SecretText(SecretText&& other) noexcept {
    text_.swap(other.text_);
    other.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        clear();
        text_.swap(other.text_);
    }
    return *this;
}

void SecretText::clear() {
    // The whole capacity, so short-string buffers and old contents go too.
    wipeMemory(text_.data(), text_.capacity());
    text_.clear();
}

} // namespace kx
