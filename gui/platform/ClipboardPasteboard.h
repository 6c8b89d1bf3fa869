#pragma once

#include "pasteboard/Pasteboard.h"

#include <QByteArray>
#include <QString>

class QClipboard;

namespace kx {

// The system clipboard: raw bytes as application/octet-stream, text as
// text/plain and pictures as image/png, all in one QMimeData so that a copy
// offers every form at once.
class ClipboardPasteboard final : public Pasteboard {
public:
    explicit ClipboardPasteboard(QClipboard* clipboard = nullptr);

    void clearContents() override;
    void setData(ByteView bytes) override;
    void setString(const std::string& utf8) override;
    void setImage(ByteView png) override;
    std::optional<Bytes> data() const override;
    std::optional<std::string> string() const override;
    bool hasData() const override;
    bool hasString() const override;

    static constexpr const char* byteMimeType = "application/octet-stream";

private:
    // Adds one form to what this pasteboard put on the clipboard last, or
    // starts afresh when someone else wrote it since.
    void add(const QString& mimeType, const QByteArray& bytes);
    QClipboard* board() const;
    QClipboard* clipboard_;
    // What this pasteboard put on the clipboard last; only compared, never
    // dereferenced, since the clipboard owns and may free it.
    const void* written_ = nullptr;
};

} // namespace kx
