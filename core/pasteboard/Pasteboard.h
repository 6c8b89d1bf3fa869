#pragma once

#include "foundation/Bytes.h"

#include <optional>
#include <string>

namespace kx {

// The system clipboard as the hex editor uses it: raw bytes
// (application/octet-stream), plain text and a picture (PNG). The GUI wraps
// the real clipboard; tests use MemoryPasteboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setData(ByteView bytes) = 0;
    virtual void setString(const std::string& utf8) = 0;
    virtual void setImage(ByteView png) = 0;
    virtual std::optional<Bytes> data() const = 0;
    virtual std::optional<std::string> string() const = 0;
    virtual bool hasData() const = 0;
    virtual bool hasString() const = 0;
};

// Bytes first as raw data, then as Latin-1 text (one character per byte,
// zero bytes included). Raises PasteboardActivity's generation.
void copyBytesToPasteboard(Pasteboard& pasteboard, ByteView bytes);
// The picture as PNG; nothing is written when there is no encoded picture.
// Raises PasteboardActivity's generation.
void copyImageToPasteboard(Pasteboard& pasteboard, const std::optional<Bytes>& png);
// Raw data unchanged; else a text as hexadecimal bytes when it reads so,
// otherwise its UTF-8 bytes; else nothing.
std::optional<Bytes> readPasteboardBytes(const Pasteboard& pasteboard);
bool pasteboardHasBytes(const Pasteboard& pasteboard);
// Pairs of hexadecimal digits, white space ignored; nothing for an empty or
// odd count, or any other character (also full-width digits or "0x").
std::optional<Bytes> parseHexPasteText(std::string_view text);

// Every byte as the character with the same code (ISO Latin-1), in UTF-8.
std::string latin1ToUTF8(ByteView bytes);

} // namespace kx
