/*
 * Gives a disc directory entry an icon and a type description by looking up its name in the
 * system's MIME database. Both functions test for a directory first, then ask
 * isoEntryContentType(), and fall back to something generic when it has no answer.
 */
#include "fsviews/ISOEntryType.h"

#include "foundation/Localizer.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace kx {

namespace {

const QString kFolderType = QStringLiteral("inode/directory");

// Goes from the exact icon name to the type's broader one, then to the style's standard icon.
QIcon themeIcon(const QMimeType& type, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

} // namespace

std::optional<QMimeType> isoEntryContentType(const ISO9660DirectoryEntry& entry) {
    // Skipping empty parts makes "NAME." yield NAME, while "." or an empty name leaves nothing.
    const QStringList pieces = QString::fromStdString(entry.name).split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    QMimeDatabase database;
    // The stem "x." turns the last piece into an extension: README.TXT is looked up as x.TXT, a
    // dotless README as x.README. MatchExtension goes by name alone, so no file is opened.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + pieces.last(), QMimeDatabase::MatchExtension);
    // The default type is the generic one: no answer.
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type;
}

QIcon isoEntryIcon(const ISO9660DirectoryEntry& entry) {
    QMimeDatabase database;
    if (entry.isDirectory) return themeIcon(database.mimeTypeForName(kFolderType), QStyle::SP_DirIcon);
    if (const auto type = isoEntryContentType(entry)) return themeIcon(*type, QStyle::SP_FileIcon);
    return themeIcon(database.mimeTypeForName(QStringLiteral("application/octet-stream")), QStyle::SP_FileIcon);
}

QString isoEntryKindText(const ISO9660DirectoryEntry& entry) {
    if (entry.isDirectory) {
        const QString comment = QMimeDatabase().mimeTypeForName(kFolderType).comment();
        return comment.isEmpty() ? QString::fromStdString(localized("iso_entry_type_directory")) : comment;
    }
    const auto type = isoEntryContentType(entry);
    if (type && !type->comment().isEmpty()) return type->comment();
    return QString::fromStdString(localized("iso_finder_info_unknown_type"));
}

} // namespace kx
