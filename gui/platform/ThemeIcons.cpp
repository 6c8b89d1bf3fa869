#include "platform/ThemeIcons.h"

#include <QHash>
#include <QPainter>

namespace kx {

QIcon symbolIcon(const QString& symbolName) {
    static const QHash<QString, QString> themeNames = {
        {QStringLiteral("plus"), QStringLiteral("document-new")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("document-open")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("externaldrive.fill"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("opticaldiscdrive.fill"), QStringLiteral("media-optical")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save")},
        {QStringLiteral("plus.square.on.square"), QStringLiteral("document-save-as")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("document-revert")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-contents")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("doc.fill"), QStringLiteral("document-open")},
        {QStringLiteral("doc.questionmark"), QStringLiteral("dialog-question")},
        {QStringLiteral("lock.fill"), QStringLiteral("changes-prevent")},
        {QStringLiteral("lock.open.fill"), QStringLiteral("changes-allow")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("xmark.circle"), QStringLiteral("process-stop")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("window-close")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("dialog-ok-apply")},
        {QStringLiteral("arrow.counterclockwise.circle.fill"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down"), QStringLiteral("object-flip-vertical")},
        {QStringLiteral("cursorarrow.rays"), QStringLiteral("input-mouse")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("view-split-left-right")},
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("document-edit")},
        {QStringLiteral("checkmark"), QStringLiteral("dialog-ok")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("open-menu")},
    };
    const QString name = themeNames.value(symbolName);
    if (name.isEmpty()) return {};
    return QIcon::fromTheme(name);
}

QPixmap tintedSymbolPixmap(const QIcon& icon, QSize size, QColor color) {
    QPixmap pixmap = icon.pixmap(size);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return pixmap;
}

} // namespace kx
