#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"

#include <QIcon>
#include <QMimeType>
#include <QString>

#include <optional>

namespace kx {

// The content type of an entry from the last "."-separated piece of its name
// (a name without a dot is taken whole); nothing when no piece is left or
// the system knows no type for it.
std::optional<QMimeType> isoEntryContentType(const ISO9660DirectoryEntry& entry);

// The folder icon for a directory, else the icon of the content type, else
// the generic data icon.
QIcon isoEntryIcon(const ISO9660DirectoryEntry& entry);

// The system's description of the folder or content type, else our own text.
QString isoEntryKindText(const ISO9660DirectoryEntry& entry);

} // namespace kx
