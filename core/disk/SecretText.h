#pragma once

#include <string>
#include <string_view>

namespace kx {

// A password held in memory only: its bytes are overwritten when it is
// cleared, replaced or destroyed, and it is never copied implicitly.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { clear(); }

    // An explicit copy, for the few places that need a second holder.
    SecretText copy() const { return SecretText(view()); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    void clear();

private:
    std::string text_;
};

// Overwrites a buffer so that the compiler cannot drop the stores.
void wipeMemory(void* data, std::size_t size);

} // namespace kx
