/*
 * Gives the disk's reference path as text, or an empty string without disk or path.
 */
#include "app/PhysicalDiskDocument.h"

#include "diskwindow/DiskDocument.h"

namespace kx {

QString PhysicalDiskDocument::lastActiveURL() const {
    if (!disk() || !disk()->recentReferencePath()) return {};
    return QString::fromStdString(disk()->recentReferencePath()->string());
}

} // namespace kx
