/*
 * Moves bytes between the hex editor and a Pasteboard. Copying clears the old contents and then
 * writes every format; reading prefers raw data and falls back to text, which parseHexPasteText
 * tries as hexadecimal first.
 */
#include "pasteboard/Pasteboard.h"

#include "pasteboard/PasteboardActivity.h"
#include "hexlayout/TextGlyphs.h"

namespace kx {

namespace {

bool isUnicodeWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Gives -1 for anything but ASCII digits and letters, which the parser takes as a refusal.
int hexDigitValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

} // namespace

PasteboardActivity& PasteboardActivity::shared() {
    static PasteboardActivity activity;
    return activity;
}

std::string latin1ToUTF8(ByteView bytes) {
    std::string out;
    // A Latin-1 character takes at most two bytes in UTF-8, so the string does not have to grow.
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) out += encodeUTF8(b);
    return out;
}

void copyBytesToPasteboard(Pasteboard& pasteboard, ByteView bytes) {
    PasteboardActivity::shared().bump();
    pasteboard.clearContents();
    pasteboard.setData(bytes);
    pasteboard.setString(latin1ToUTF8(bytes));
}

void copyImageToPasteboard(Pasteboard& pasteboard, const std::optional<Bytes>& png) {
    PasteboardActivity::shared().bump();
    // The old contents go even when there is no picture to replace them.
    pasteboard.clearContents();
    if (png) pasteboard.setImage(*png);
}

std::optional<Bytes> parseHexPasteText(std::string_view text) {
    const auto codePoints = decodeUTF8Text(text);
    if (!codePoints) return std::nullopt;
    std::u32string digits;
    for (char32_t c : *codePoints)
        if (!isUnicodeWhiteSpace(c)) digits += c;
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigitValue(digits[i]);
        const int low = hexDigitValue(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "4F" gives 4 × 16 + 15 = 79.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<Bytes> readPasteboardBytes(const Pasteboard& pasteboard) {
    if (pasteboard.hasData()) return pasteboard.data();
    if (pasteboard.hasString()) {
        const auto text = pasteboard.string().value_or(std::string());
        // "48 69" pastes as the two bytes 0x48 and 0x69; "abc" has an odd count of digits and
        // pastes as its three characters.
        if (auto bytes = parseHexPasteText(text)) return bytes;
        return Bytes(text.begin(), text.end());
    }
    return std::nullopt;
}

bool pasteboardHasBytes(const Pasteboard& pasteboard) {
    return pasteboard.hasData() || pasteboard.hasString();
}

} // namespace kx
