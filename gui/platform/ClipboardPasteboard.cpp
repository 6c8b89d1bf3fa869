/*
 * Keeps one clipboard entry that carries several forms of the same copy. Each setter turns its
 * value into a MIME type and bytes for add(), which builds a new entry from the forms already
 * there plus the new one. written_ ties these calls together, so a copy begins with
 * clearContents() and then sets its forms in turn. The readers ask the clipboard afresh on each
 * call and so also see what other programs put there.
 */
#include "platform/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kx {

ClipboardPasteboard::ClipboardPasteboard(QClipboard* clipboard) : clipboard_(clipboard) {}

QClipboard* ClipboardPasteboard::board() const {
    // Asked at use: the pasteboard may be made before the application.
    return clipboard_ ? clipboard_ : QGuiApplication::clipboard();
}

void ClipboardPasteboard::clearContents() {
    auto* empty = new QMimeData();
    written_ = empty;
    board()->setMimeData(empty);
}

void ClipboardPasteboard::add(const QString& mimeType, const QByteArray& bytes) {
    auto* next = new QMimeData();
    // The clipboard owns its entry and drops it when another is set, so the earlier forms are
    // copied first. After setData() and then setString(), the new entry offers both
    // application/octet-stream and text/plain.
    if (const QMimeData* current = board()->mimeData(); current && current == written_) {
        for (const QString& format : current->formats()) next->setData(format, current->data(format));
    }
    next->setData(mimeType, bytes);
    board()->setMimeData(next);
    written_ = next;
}

void ClipboardPasteboard::setData(ByteView bytes) {
    add(QString::fromLatin1(byteMimeType),
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void ClipboardPasteboard::setString(const std::string& utf8) {
    add(QStringLiteral("text/plain"), QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

void ClipboardPasteboard::setImage(ByteView png) {
    add(QStringLiteral("image/png"), QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())));
}

std::optional<Bytes> ClipboardPasteboard::data() const {
    const QMimeData* mime = board()->mimeData();
    // An entry that offers the type with no bytes in it gives an empty Bytes, not nullopt.
    if (!mime || !mime->hasFormat(QString::fromLatin1(byteMimeType))) return std::nullopt;
    const QByteArray bytes = mime->data(QString::fromLatin1(byteMimeType));
    return Bytes(bytes.begin(), bytes.end());
}

std::optional<std::string> ClipboardPasteboard::string() const {
    const QMimeData* mime = board()->mimeData();
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text().toStdString();
}

bool ClipboardPasteboard::hasData() const {
    const QMimeData* mime = board()->mimeData();
    return mime && mime->hasFormat(QString::fromLatin1(byteMimeType));
}

bool ClipboardPasteboard::hasString() const {
    const QMimeData* mime = board()->mimeData();
    return mime && mime->hasText();
}

} // namespace kx
