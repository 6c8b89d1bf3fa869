#include "platform/ThemeIcons.h"

#include <QHash>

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
    };
    const QString name = themeNames.value(symbolName);
    if (name.isEmpty()) return {};
    return QIcon::fromTheme(name);
}

} // namespace kx
