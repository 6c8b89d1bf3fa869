/*
 * Keeps raw data, text and picture in three separate optionals, so setting one leaves the others
 * alone and an empty value still counts as present.
 */
#pragma once

#include "pasteboard/Pasteboard.h"

namespace kx {

// A pasteboard in memory, for tests and headless use.
class MemoryPasteboard final : public Pasteboard {
public:
    void clearContents() override {
        data_.reset();
        string_.reset();
        image_.reset();
    }
    // Copies the bytes, since a view does not own them and the caller's buffer may go away.
    void setData(ByteView bytes) override { data_ = Bytes(bytes.begin(), bytes.end()); }
    void setString(const std::string& utf8) override { string_ = utf8; }
    void setImage(ByteView png) override { image_ = Bytes(png.begin(), png.end()); }
    std::optional<Bytes> data() const override { return data_; }
    std::optional<std::string> string() const override { return string_; }
    bool hasData() const override { return data_.has_value(); }
    bool hasString() const override { return string_.has_value(); }
    // Not an override: Pasteboard can take a picture but has no way to read it back.
    std::optional<Bytes> image() const { return image_; }

private:
    std::optional<Bytes> data_;
    std::optional<std::string> string_;
    std::optional<Bytes> image_;
};

} // namespace kx
